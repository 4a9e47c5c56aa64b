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
#include "platform/SystemScreens.h"
#include "tests/support/AppSandbox.h"
#include "tests/support/SystemLanguage.h"
#include "tests/support/ViewTree.h"

// What a client's account screen says under a system language.
struct ScreenTexts {
    const char* lang;
    const char* heading;
    const char* cancel;
};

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

    // A client's account screen as the phone lays out its own: a bar with the centred title and
    // "Cancel" of a finger's size; the heading centred over the account buttons, all readable.
    static void expectLaidOutAsASystemScreen(const platform::ViewControllerPtr& screen) {
        using namespace platform;
        ASSERT_TRUE(screen);
        auto root = screen->view();
        double centre = Screen::mainScreen().bounds().width / 2;
        auto centreOf = [](const ViewPtr& v) {
            Rect r = testsupport::frameOnScreen(v);
            return r.x + r.width / 2;
        };
        auto title = testsupport::viewWithIdentifier<Label>(root, "title");
        ASSERT_TRUE(title);
        EXPECT_EQ(title->textAlignment(), TextAlignment::Center);
        EXPECT_DOUBLE_EQ(centreOf(title), centre);
        auto cancel = testsupport::viewWithIdentifier<Button>(root, "cancel");
        ASSERT_TRUE(cancel);
        Rect c = testsupport::frameOnScreen(cancel);
        EXPECT_GE(c.width, kTouchSize);
        EXPECT_GE(c.height, kTouchSize);
        EXPECT_LE(c.y + c.height, kNavigationBarHeight);

        auto heading = testsupport::viewWithIdentifier<Label>(root, "heading");
        ASSERT_TRUE(heading);
        EXPECT_EQ(heading->textAlignment(), TextAlignment::Center);
        EXPECT_DOUBLE_EQ(centreOf(heading), centre);
        EXPECT_GE(heading->fontSize(), 28);
        EXPECT_GE(testsupport::frameOnScreen(heading).y, kNavigationBarHeight);
        int accounts = 0;
        for (const auto& v : root->allSubviews()) {
            auto b = std::dynamic_pointer_cast<Button>(v);
            if (!b || b->identifier() != "account") continue;
            ++accounts;
            EXPECT_DOUBLE_EQ(centreOf(b), centre) << b->title();
            EXPECT_GE(b->frame().height, kTouchSize) << b->title();
            EXPECT_GE(b->fontSize(), 28) << b->title();
        }
        EXPECT_GT(accounts, 0);
    }

    testsupport::AppSandbox app;
    testsupport::SystemLanguage language{"en_US.UTF-8"};  // the screens' English titles
    platform::WindowPtr window = std::make_shared<platform::Window>();
    platform::ViewControllerPtr root = std::make_shared<platform::ViewController>();
};
