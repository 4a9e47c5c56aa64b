/*
 * Lets tests run scenes written as JSON and see what the engine did with them. The fixture resets
 * the shared player and main run loop before and after each test and points the engine at the
 * sandbox's data folder. Tests write scenes and a build list there, then find the recording script
 * by its object's name and read its events and fields. Scenes name their scripts by class, so the
 * fixture registers both classes before anything is loaded.
 */
#pragma once
// Each engine test: a fresh engine over a data folder of its own, virtual time, and the
// console caught.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Application.h"
#include "engine/GUI.h"
#include "engine/Player.h"
#include "platform/Console.h"
#include "platform/RunLoop.h"
#include "tests/support/AppSandbox.h"

// A script that records what reaches it.
class Recorder : public engine::Component {
public:
    // Messages and scene fields reach the script by the names given here. Fields are registered by
    // address, so a value from the scene lands directly in the member.
    Recorder() {
        addReceiver("hello", &Recorder::hello);
        addReceiver("ping", &Recorder::ping);
        addReceiver("fail", &Recorder::fail);
        addReceiver("load", &Recorder::load);
        addField("label", &label);
        addField("count", &count);
        addField("picture", &picture);
        addStartStep(&Recorder::afterStart);
    }
    void Start() override { events.push_back("Start"); }
    void afterStart() { events.push_back("afterStart"); }
    void Update() override {
        ++updates;
        levelSeenInUpdate = engine::Application::loadedLevelName();
    }
    void hello(const std::string& text) { events.push_back("hello:" + text); }
    void ping() { events.push_back("ping"); }
    void fail(const std::string&) { throw std::runtime_error("receiver failed"); }
    void load(const std::string& scene) {
        engine::Application::LoadLevel(scene);
        // Read straight after the load call, to be compared with what Update sees: the two
        // together show when a load takes effect.
        levelAfterLoadCall = engine::Application::loadedLevelName();
    }

    std::vector<std::string> events;
    int updates = 0;
    std::string levelSeenInUpdate, levelAfterLoadCall;
    std::string label;
    int count = 0;
    engine::TexturePtr picture;
};

// Declares no receivers.
class Silent : public engine::Component {};

class EngineTest : public ::testing::Test {
protected:
    EngineTest() {
        player().reset();
        engine::ClassRegistry::registerClass<Recorder>("Recorder");
        engine::ClassRegistry::registerClass<Silent>("Silent");
        engine::Application::setDataPath(data());
        platform::RunLoop::main().reset();
        platform::RunLoop::main().setVirtualTime(true);
        platform::Console::setSink([this](std::string_view line) { console.emplace_back(line); });
    }
    ~EngineTest() override {
        // The sink holds a pointer to this fixture, so it must be removed before the console
        // vector is destroyed.
        platform::Console::setSink({});
        player().reset();
        engine::Application::setDataPath({});
        platform::RunLoop::main().reset();
    }

    static engine::Player& player() { return engine::Player::shared(); }
    std::filesystem::path data() const { return app.home() / "Data"; }

    void writeScene(const std::string& name, const std::string& json) {
        testsupport::writeFile(data() / "Scenes" / (name + ".json"), json);
    }
    void writeBuild(const std::string& json) { testsupport::writeFile(data() / "Scenes" / "Build.json", json); }

    // A build of two scenes, "First" with an active "KXListener" and an inactive "Hidden".
    void writeTwoScenes() {
        writeBuild(R"({"scenes": ["First", "Second"]})");
        writeScene("First", R"({"objects": [
            {"name": "KXListener", "components": [{"class": "Recorder", "fields": {"label": "first"}}]},
            {"name": "Hidden", "active": false, "components": [{"class": "Recorder"}]},
            {"name": "Mute", "components": [{"class": "Silent"}]}]})");
        writeScene("Second", R"({"objects": [
            {"name": "KXListener", "components": [{"class": "Recorder", "fields": {"label": "second"}}]}]})");
    }

    // Gives null both when the object is not found and when it has no such script.
    std::shared_ptr<Recorder> recorderOf(const std::string& object) {
        auto o = engine::GameObject::Find(object);
        return o ? o->GetComponent<Recorder>() : nullptr;
    }

    // Matches a whole line exactly, not a part of one.
    bool consoleHas(const std::string& line) const {
        return std::find(console.begin(), console.end(), line) != console.end();
    }

    // Members are destroyed after the destructor's body, so the sandbox still exists while the
    // player is reset.
    testsupport::AppSandbox app;
    std::vector<std::string> console;
};
