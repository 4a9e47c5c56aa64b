/*
 * Puts the process-wide state that the plug-in tests share into a known condition before each test
 * and takes it down again afterwards. Tests write files below the data folder, call the plug-in,
 * and then look at calls() for what reached the bridge and at lines for what was logged.
 */
#pragma once
// The plug-in against the engine stand-in and the recording bridge: a fresh data folder and
// sandbox per test, the engine log caught, the listener's events and the settings cache empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/Player.h"
#include "platform/Console.h"
#include "scripts/plugin/KXEventListener.h"
#include "scripts/plugin/KXSettings.h"
#include "scripts/plugin/PluginClasses.h"
#include "tests/plugin/BridgeDouble.h"
#include "tests/support/AppSandbox.h"

class PluginTest : public ::testing::Test {
protected:
    // The sink goes in first so that messages from the set-up are caught, and lines is emptied
    // last so that a test starts without them.
    void SetUp() override {
        platform::Console::setSink([this](std::string_view line) { lines.emplace_back(line); });
        engine::Player::shared().reset();
        engine::Application::setDataPath(data_.path());
        RegisterPluginClasses();
        bridge_double::reset();
        clearEvents();
        forgetSettings();
        lines.clear();
    }
    void TearDown() override {
        clearEvents();
        engine::Player::shared().reset();
        engine::Application::setDataPath({});
        // The sink holds a pointer to this fixture, so it must be gone before the fixture is
        // destroyed.
        platform::Console::setSink({});
    }

    static void clearEvents() {
// KX_LISTENER_EVENTS applies this macro to the events it lists, so an event added to that list is
// cleared here too. The handler argument is not used.
#define KX_CLEAR_EVENT(event, Handler) KXEventListener::event.clear();
        KX_LISTENER_EVENTS(KX_CLEAR_EVENT)
#undef KX_CLEAR_EVENT
    }
    // The next settings getter loads the asset afresh.
    static void forgetSettings() {
        // Instance() makes the settings if there are none yet, so this works whether or not they
        // were loaded before.
        engine::Object::Destroy(KXSettings::Instance());
        engine::Resources::UnloadAll();
    }

    const std::filesystem::path& dataPath() const { return data_.path(); }
    void writeData(const std::string& relative, const std::string& bytes) {
        testsupport::writeFile(data_.path() / relative, bytes);
    }
    // The fields are wrapped as the loader expects: {"gameKey": "G-1"} is stored under "fields",
    // beside the class name KXSettings.
    void writeSettings(const nlohmann::json& fields) {
        writeData("Resources/KXSettings.asset", nlohmann::json{{"class", "KXSettings"}, {"fields", fields}}.dump());
        forgetSettings();
    }

    std::vector<std::string>& calls() { return bridge_double::calls(); }
    bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    bool loggedSomething(const std::string& part) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    std::vector<std::string> lines;

private:
    testsupport::AppSandbox sandbox_;
    testsupport::TempDir data_;
};
