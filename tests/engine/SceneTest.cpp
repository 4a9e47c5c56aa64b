#include <fstream>

#include "engine/Shell.h"
#include "tests/engine/EngineFixture.h"

using engine::Application;
using engine::GameObject;

TEST_F(EngineTest, ASceneSwitchRequestedInAFrameCompletesAtTheStartOfTheNext) {
    writeTwoScenes();
    ASSERT_TRUE(player().loadSceneNow("First"));
    auto first = recorderOf("KXListener");
    auto firstObject = GameObject::Find("KXListener");
    UnityQueueScriptMessage("KXListener", "load", "Second");
    player().runFrame();
    EXPECT_EQ(first->levelAfterLoadCall, "First");
    EXPECT_EQ(first->levelSeenInUpdate, "First") << "the rest of the frame keeps the old scene";
    EXPECT_TRUE(engine::exists(firstObject));

    player().runFrame();
    EXPECT_EQ(Application::loadedLevelName(), "Second");
    EXPECT_FALSE(engine::exists(firstObject)) << "the old scene's objects are destroyed";
    EXPECT_FALSE(engine::exists(first));
    EXPECT_EQ(firstObject->GetComponent("Recorder"), nullptr);
    auto second = recorderOf("KXListener");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->label, "second");
    EXPECT_EQ(second->events, (std::vector<std::string>{"Start", "afterStart"}));
}

TEST_F(EngineTest, AnEmptyOrUnknownSceneNameCannotBeLoadedAndTheSceneStays) {
    writeTwoScenes();
    writeScene("NotInBuild", R"({"objects": []})");
    ASSERT_TRUE(player().loadSceneNow("First"));
    for (const char* name : {"", "Nowhere", "NotInBuild", "Build"}) {
        console.clear();
        Application::LoadLevel(name);
        player().runFrame();
        EXPECT_EQ(Application::loadedLevelName(), "First") << name;
        EXPECT_TRUE(consoleHas(std::string("Scene '") + name + "' cannot be loaded: it is not a scene of this build."))
            << name;
    }
    EXPECT_TRUE(recorderOf("KXListener"));
}

TEST_F(EngineTest, SceneFilesGiveObjectsActiveFlagsAndComponentFields) {
    testsupport::writeFile(data() / "Textures" / "face.png", "png");
    writeBuild(R"({"scenes": ["Fields"]})");
    writeScene("Fields", R"({"objects": [
        {"name": "A", "components": [
            {"class": "Recorder", "fields": {"label": "hi", "count": 7, "picture": "Textures/face.png"}},
            {"class": "Silent"}]},
        {"name": "B", "components": [
            {"class": "Recorder", "fields": {"label": 3, "nothing": 1, "picture": "../outside.png"}},
            {"class": "NoSuchScript"}]},
        {"name": "A", "active": false}]})");
    UnityStartEngine();
    auto a = GameObject::Find("A");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->activeSelf());
    auto recorder = a->GetComponent<Recorder>();
    EXPECT_EQ(recorder->label, "hi");
    EXPECT_EQ(recorder->count, 7);
    ASSERT_TRUE(recorder->picture);
    EXPECT_EQ(recorder->picture->path(), data() / "Textures" / "face.png");
    EXPECT_EQ(a->GetComponent("Silent")->className(), "Silent");
    EXPECT_EQ(recorder->GetComponent("Silent"), a->GetComponent("Silent"));
    EXPECT_EQ(a->GetComponent("Missing"), nullptr);

    auto b = recorderOf("B");
    EXPECT_EQ(b->label, "") << "a value of another kind leaves the field";
    EXPECT_EQ(b->picture, nullptr);
    EXPECT_TRUE(consoleHas("Scene 'Fields', object 'B': no script class 'NoSuchScript'"));
    EXPECT_TRUE(consoleHas("Scene 'Fields', object 'B': no field 'nothing' in Recorder"));

    a->SetActive(false);
    EXPECT_EQ(GameObject::Find("A"), nullptr);
}

TEST_F(EngineTest, ABrokenSceneFileKeepsTheLoadedScene) {
    writeTwoScenes();
    ASSERT_TRUE(player().loadSceneNow("First"));
    writeScene("Second", "{ not json");
    Application::LoadLevel("Second");
    player().runFrame();
    EXPECT_EQ(Application::loadedLevelName(), "First");
    EXPECT_TRUE(recorderOf("KXListener"));
}

TEST_F(EngineTest, TheDataPathIsTheBundlesDataFolderUnlessSet) {
    Application::setDataPath({});
    UnityInitWithoutGraphics("/some/app");
    EXPECT_EQ(Application::dataPath(), "/some/app/Data");
    Application::setDataPath("/elsewhere");
    EXPECT_EQ(Application::dataPath(), "/elsewhere");
}

TEST_F(EngineTest, DebugLinesGoToTheConsoleAndThePlayerLog) {
    engine::Debug::Log("plain");
    engine::Debug::LogWarning("careful");
    engine::Debug::LogError("broken");
    EXPECT_EQ(console, (std::vector<std::string>{"plain", "careful", "broken"}));
    std::ifstream in(engine::Debug::playerLogPath());
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "plain\ncareful\nbroken\n");
    EXPECT_EQ(engine::Debug::playerLogPath(), app.home() / "Library" / "Logs" / "Player.log");
}

TEST_F(EngineTest, TheScreenIsTheMainScreenUnlessSet) {
    EXPECT_EQ(engine::Screen::width(), int(platform::Screen::mainScreen().bounds().width));
    engine::Screen::setResolution(640, 1136);
    EXPECT_EQ(engine::Screen::width(), 640);
    EXPECT_EQ(engine::Screen::height(), 1136);
}

TEST_F(EngineTest, ThePushTokenIsNoneUntilTheShellStoresIt) {
    EXPECT_FALSE(engine::NotificationServices::deviceToken());
    UnityStoreDeviceToken(std::string("\x01\x00\xff", 3));
    EXPECT_EQ(engine::NotificationServices::deviceToken(), (std::vector<std::uint8_t>{1, 0, 255}));
    UnityQueueRemoteNotification({{"linktype", "web"}});
    EXPECT_EQ(engine::NotificationServices::remoteNotifications().size(), 1u);
}
