#pragma once
// Each sign-in client test: the sample's bundle, a fresh sandbox, the main loop in virtual
// time and a key window whose root controller presents the clients' screens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/Application.h"
#include "platform/RunLoop.h"
#include "platform/ViewController.h"
#include "platform/Window.h"
#include "tests/support/AppSandbox.h"

class ClientsTest : public ::testing::Test {
protected:
    ClientsTest() {
        for (const char* v : {"FacebookAppID", "GoogleClientID"}) unsetenv(v);
        platform::RunLoop::main().reset();
        platform::RunLoop::main().setVirtualTime(true);
        platform::Application::shared().reset();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        run();
    }
    ~ClientsTest() override {
        platform::Application::shared().reset();
        platform::RunLoop::main().reset();
    }

    static void run() { platform::RunLoop::main().runUntilIdle(); }
    static bool tap(const std::string& title) { return platform::Application::shared().tapButtonWithTitle(title); }
    static std::vector<std::string> titles() { return platform::Application::shared().visibleButtonTitles(); }
    static std::filesystem::perms modeOf(const std::filesystem::path& path) {
        return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
    }

    testsupport::AppSandbox app;
    platform::WindowPtr window = std::make_shared<platform::Window>();
    platform::ViewControllerPtr root = std::make_shared<platform::ViewController>();
};
