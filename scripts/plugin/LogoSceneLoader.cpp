/*
 * Opens the logo scene: the root view controller is handed over before the logo is requested, and
 * LoadNextScene later leaves the scene.
 */
#include "scripts/plugin/LogoSceneLoader.h"

#include "engine/Application.h"
#include "scripts/plugin/KXSDKPlugin.h"

LogoSceneLoader::LogoSceneLoader() { addField("nextSceneName", &nextSceneName); }

void LogoSceneLoader::Start() {
    KXSDKPlugin::SetGameRootViewController();
    KXSDKPlugin::ShowLogo(false);
}

void LogoSceneLoader::LoadNextScene() { engine::Application::LoadLevel(nextSceneName); }
