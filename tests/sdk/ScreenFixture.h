#pragma once
// Screen tests: the sign-in fixture in virtual time, launched (so the screens' classes are
// registered) with the root controller in the key window, and the sign-in clients cancelling.
#include "platform/Application.h"
#include "platform/Orientation.h"
#include "platform/Storyboard.h"
#include "platform/Window.h"
#include "tests/sdk/SignInFixture.h"

class ScreenTest : public SignInTest {
protected:
    ScreenTest() {
        platform::RunLoop::main().setVirtualTime(true);
        KXSDK::didFinishLaunching(platform::Application::shared(), nlohmann::json::object());
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        platform::RunLoop::main().runUntilIdle();
        platform::DeviceOrientation::current().reset();
        facebook->setScriptedLogIn(clients::ScriptedOutcome::cancel());
        google->setScript(clients::ScriptedOutcome::cancel());
        console.clear();
    }
    ~ScreenTest() override {
        platform::RunLoop::main().reset();
        platform::RunLoop::main().setVirtualTime(false);
        platform::Application::shared().reset();
        platform::DeviceOrientation::current().reset();
    }
    // A new controller of the bundle storyboard's scene.
    template <class T = platform::ViewController>
    std::shared_ptr<T> scene(const char* identifier) const {
        auto vc = platform::Storyboard::storyboardWithName("Views")->instantiateViewControllerWithIdentifier(identifier);
        return std::dynamic_pointer_cast<T>(vc);
    }

    std::shared_ptr<platform::Window> window = std::make_shared<platform::Window>();
};
