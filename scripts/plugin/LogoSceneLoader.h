#pragma once
// The logo scene's script: at start it hands the engine's root view controller to the SDK and
// asks for the logo screen; when that has ended the listener has it load the next scene.
#include <string>

#include "engine/Component.h"

class LogoSceneLoader : public engine::Component {
public:
    // Also the name of the scene object it sits on, by which the listener finds it.
    static constexpr const char* kClassName = "LogoSceneLoader";

    LogoSceneLoader();

    void Start() override;
    // Requests the scene named by nextSceneName; the switch completes at the next frame.
    void LoadNextScene();

    std::string nextSceneName;
};
