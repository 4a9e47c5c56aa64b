#pragma once
// A clean main loop (virtual time), application object, notification centre and device
// for each test of the platform's application-level pieces.
#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/NotificationCenter.h"
#include "platform/Orientation.h"
#include "platform/RunLoop.h"
#include "platform/Storyboard.h"

namespace platformtest {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }

    static void clean() {
        platform::RunLoop::main().reset();
        platform::RunLoop::main().setVirtualTime(true);
        platform::Application::shared().reset();
        platform::NotificationCenter::defaultCenter().removeAll();
        platform::DeviceOrientation::current().reset();
        platform::Storyboard::resetRegistry();
    }
    static void runLoop() { platform::RunLoop::main().runUntilIdle(); }
};

} // namespace platformtest
