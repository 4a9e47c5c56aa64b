#pragma once
// Each bridge test: the sample's bundle, a fresh sandbox, and the console caught line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/RunLoop.h"
#include "tests/support/AppSandbox.h"

// Owns a text returned by the bridge; releasing it with free() is the caller's contract.
using BridgeText = std::unique_ptr<char, decltype(&std::free)>;
inline BridgeText take(char* text) { return BridgeText(text, &std::free); }

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() {
        setenv("LANG", "en_US.UTF-8", 1);
        platform::RunLoop::main().setVirtualTime(true);
        platform::Console::setSink([this](std::string_view m) { lines.emplace_back(m); });
    }
    ~BridgeTest() override {
        platform::Console::setSink({});
        platform::RunLoop::main().reset();
    }

    bool logged(const std::string& line) const { return std::count(lines.begin(), lines.end(), line) > 0; }

    testsupport::AppSandbox app;
    std::vector<std::string> lines;
};
