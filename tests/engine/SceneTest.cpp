#include <fstream>

#include "engine/Shell.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/LogValues.h"

using engine::Application;
using engine::GameObject;

TEST_F(EngineTest, ASceneSwitchRequestedInAFrameCompletesAtTheStartOfTheNext) {
    writeTwoScenes();
    ASSERT_TRUE(player().loadSceneNow("First"));
    auto first = recorderOf("KXListener");
    auto firstObject = GameObject::Find("KXListener");
    // The receiver asks for the new scene in the middle of the frame, during message delivery, so
    // the Update of that same frame still has to see "First".
    UnityQueueScriptMessage("KXListener", "load", "Second");
    player().runFrame();
    EXPECT_EQ(first->levelAfterLoadCall, "First");
    EXPECT_EQ(first->levelSeenInUpdate, "First") << "the rest of the frame keeps the old scene";
    EXPECT_TRUE(engine::exists(firstObject));

    player().runFrame();
    EXPECT_EQ(Application::loadedLevelName(), "Second");
    EXPECT_FALSE(engine::exists(firstObject)) << "the old scene's objects are destroyed";
    EXPECT_FALSE(engine::exists(first));
    // A pointer to a destroyed object can still be used for calls; it just finds no components any
    // more.
    EXPECT_EQ(firstObject->GetComponent("Recorder"), nullptr);
    auto second = recorderOf("KXListener");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->label, "second");
    // The new scene's components start in the very frame that makes the switch, not one frame
    // later.
    EXPECT_EQ(second->events, (std::vector<std::string>{"Start", "afterStart"}));
}

TEST_F(EngineTest, AnEmptyOrUnknownSceneNameCannotBeLoadedAndTheSceneStays) {
    writeTwoScenes();
    // The file exists, but the build's scene list does not name it, and the list decides.
    writeScene("NotInBuild", R"({"objects": []})");
    ASSERT_TRUE(player().loadSceneNow("First"));
    for (const char* name : {"", "Nowhere", "NotInBuild", "Build"}) {
        // Cleared for each name, so a line left by an earlier round cannot satisfy the check.
        console.clear();
        Application::LoadLevel(name);
        // The request is looked at only when a frame begins, so the refusal is not logged before
        // this.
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
    // Starting loads the first scene of the build without running a frame, so the fields are read
    // here just as the file set them.
    UnityStartEngine();
    // Two objects are called A, but the second is inactive and Find passes over it.
    auto a = GameObject::Find("A");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->activeSelf());
    auto recorder = a->GetComponent<Recorder>();
    EXPECT_EQ(recorder->label, "hi");
    EXPECT_EQ(recorder->count, 7);
    ASSERT_TRUE(recorder->picture);
    EXPECT_EQ(recorder->picture->path(), data() / "Textures" / "face.png");
    EXPECT_EQ(a->GetComponent("Silent")->className(), "Silent");
    // A component's GetComponent searches the object it sits on, so both calls give the same
    // component.
    EXPECT_EQ(recorder->GetComponent("Silent"), a->GetComponent("Silent"));
    EXPECT_EQ(a->GetComponent("Missing"), nullptr);

    auto b = recorderOf("B");
    EXPECT_EQ(b->label, "") << "a value of another kind leaves the field";
    // The path leads out of the data folder, and the field stays null.
    EXPECT_EQ(b->picture, nullptr);
    // An unknown class or field costs one console line each, and the rest of the object is still
    // built.
    EXPECT_TRUE(consoleHas("Scene 'Fields', object 'B': no script class 'NoSuchScript'"));
    EXPECT_TRUE(consoleHas("Scene 'Fields', object 'B': no field 'nothing' in Recorder"));

    a->SetActive(false);
    // Now both objects named A are inactive, so there is nothing left to find.
    EXPECT_EQ(GameObject::Find("A"), nullptr);
}

TEST_F(EngineTest, ABrokenSceneFileKeepsTheLoadedScene) {
    writeTwoScenes();
    ASSERT_TRUE(player().loadSceneNow("First"));
    // Spoiled only after "First" is loaded; the old scene must not be given up before the new file
    // has been read through.
    writeScene("Second", "{ not json");
    Application::LoadLevel("Second");
    player().runFrame();
    EXPECT_EQ(Application::loadedLevelName(), "First");
    EXPECT_TRUE(recorderOf("KXListener"));
}

TEST_F(EngineTest, TheDataPathIsTheBundlesDataFolderUnlessSet) {
    // An empty path counts as unset. Without this the path set earlier would win over the one
    // worked out from the bundle.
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
    // The empty braces make the end-of-stream iterator, so the whole log is read, line ends
    // included.
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "plain\ncareful\nbroken\n");
    EXPECT_EQ(engine::Debug::playerLogPath(), app.home() / "Library" / "Logs" / "Player.log");
}

// Values the engine logs (here a scene name from a script) are escaped as the SDK log escapes
// them; a message's own fixed text keeps its line break.
TEST_F(EngineTest, LoggedValuesCannotBreakOrReorderALine) {
    std::string expected = "fixed\ntext\n";
    engine::Debug::Log("fixed\ntext");
    for (const auto& c : testsupport::loggedValues()) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        EXPECT_EQ(engine::Debug::Escaped(c.value), c.logged);
        console.clear();
        Application::LoadLevel(c.value);
        const std::string line = "Scene '" + c.logged + "' cannot be loaded: it is not a scene of this build.";
        EXPECT_EQ(console, std::vector<std::string>{line});
        expected += line + "\n";
    }
    std::ifstream in(engine::Debug::playerLogPath(), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), expected);
}

TEST_F(EngineTest, TheScreenIsTheMainScreenUnlessSet) {
    EXPECT_EQ(engine::Screen::width(), int(platform::Screen::mainScreen().bounds().width));
    engine::Screen::setResolution(640, 1136);
    EXPECT_EQ(engine::Screen::width(), 640);
    EXPECT_EQ(engine::Screen::height(), 1136);
}

TEST_F(EngineTest, ThePushTokenIsNoneUntilTheShellStoresIt) {
    EXPECT_FALSE(engine::NotificationServices::deviceToken());
    // The length is given because the token holds a zero byte; built from the literal alone, the
    // string would end after the first byte.
    UnityStoreDeviceToken(std::string("\x01\x00\xff", 3));
    // The last byte must come out as 255, not as a negative char.
    EXPECT_EQ(engine::NotificationServices::deviceToken(), (std::vector<std::uint8_t>{1, 0, 255}));
    UnityQueueRemoteNotification({{"linktype", "web"}});
    EXPECT_EQ(engine::NotificationServices::remoteNotifications().size(), 1u);
}

TEST_F(EngineTest, AMemberOfTheWrongKindNamesTheFileAndTheMemberAndKeepsTheLoadedScene) {
    writeTwoScenes();
    ASSERT_TRUE(player().loadSceneNow("First"));
    const auto file = (data() / "Scenes" / "Second.json").string();
    struct Case {
        const char* json;
        const char* fault;
    };
    // Places in the text are counted from 0: objects[1].components[1] is the second component of
    // the second object. The byte of a syntax error is counted from 1: the last text has 13 bytes,
    // so the parser misses something at byte 14.
    const Case cases[] = {
        {R"({"objects": [{"name": 1}]})", "objects[0].name is a number, not a text"},
        {R"({"objects": [{"name": "A", "active": "yes"}]})", "objects[0].active is a text, not a flag"},
        {R"({"objects": [{"name": "A"}, {"components": [{"class": "Recorder"}, {"class": 5}]}]})",
         "objects[1].components[1].class is a number, not a text"},
        {R"({"objects": [{"components": [{"class": "Recorder", "fields": ["label"]}]}]})",
         "objects[0].components[0].fields is a list, not an object"},
        {R"({"objects": [{"components": {"class": "Recorder"}}]})", "objects[0].components is an object, not a list"},
        {R"({"objects": [{"components": ["Recorder"]}]})", "objects[0].components[0] is a text, not an object"},
        {R"({"objects": [null]})", "objects[0] is null, not an object"},
        {R"({"objects": "KXListener"})", "objects is a text, not a list"},
        {R"([{"name": "A"}])", "the top level is a list, not an object"},
        {"", "the text is empty"},
        {R"({"objects": [)", "the text is not valid JSON (at byte 14)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        writeScene("Second", c.json);
        console.clear();
        Application::LoadLevel("Second");
        player().runFrame();
        // The whole console is compared, so a bad file gives exactly one line and no follow-up
        // errors.
        EXPECT_EQ(console, std::vector<std::string>{"Scene 'Second' cannot be loaded: " + file + ": " + c.fault + "."});
        EXPECT_EQ(Application::loadedLevelName(), "First");
        auto listener = recorderOf("KXListener");
        ASSERT_TRUE(listener);
        EXPECT_EQ(listener->label, "first");
    }

    // Nested beyond what a scene may hold: refused before anything copies it.
    writeScene("Second", R"({"objects": [{"components": [{"class": "Recorder", "fields": {"label": )" +
                             std::string(100'000, '[') + std::string(100'000, ']') + "}}]}]}");
    // The brackets are balanced, so the text is valid JSON and only its depth of over 100,000
    // levels can be the reason for the refusal.
    console.clear();
    EXPECT_FALSE(player().loadSceneNow("Second"));
    EXPECT_EQ(console, std::vector<std::string>{"Scene 'Second' cannot be loaded: " + file +
                                                ": the text nests deeper than 512 levels."});
    EXPECT_EQ(Application::loadedLevelName(), "First");
}

namespace {
class Numbers : public engine::Component {
public:
    Numbers() {
        addField("whole", &whole);
        addField("real", &real);
    }
    // No case sets -7, so finding it afterwards means that the field was not written.
    int whole = -7;
    float real = -7;
};
} // namespace

TEST_F(EngineTest, FieldNumbersOutsideTheirTypesRangeAreRefusedAndTheFieldKeepsItsValue) {
    engine::ClassRegistry::registerClass<Numbers>("Numbers");
    struct Case {
        const char* fields;
        int whole;
        float real;
        bool refused;
    };
    // The first two rows reach the ends of int and come close to the ends of float, and are taken.
    // 2147483648 is one past the largest int, and 18446744073709551615 would turn into -1 if cut
    // down to 32 bits. 1.0 is refused for a whole number although it has no fraction, and 1e300
    // and -1e39 lie beyond float's limit of about 3.4e38.
    const Case cases[] = {
        {R"({"whole": 2147483647, "real": 1.5})", 2147483647, 1.5f, false},
        {R"({"whole": -2147483648, "real": -3.4e38})", INT32_MIN, -3.4e38f, false},
        {R"({"whole": 18446744073709551615})", -7, -7, true},
        {R"({"whole": 2147483648})", -7, -7, true},
        {R"({"whole": 1.0})", -7, -7, true},
        {R"({"real": 1e300})", -7, -7, true},
        {R"({"real": -1e39})", -7, -7, true},
    };
    writeBuild(R"({"scenes": ["N"]})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        writeScene("N", std::string(R"({"objects": [{"name": "N", "components": [{"class": "Numbers", "fields": )") +
                            c.fields + "}]}]}");
        console.clear();
        // Each load builds a new component that starts at -7 again. A refused number costs only
        // its field, so the load itself succeeds.
        ASSERT_TRUE(player().loadSceneNow("N"));
        auto numbers = GameObject::Find("N")->GetComponent<Numbers>();
        EXPECT_EQ(numbers->whole, c.whole);
        EXPECT_EQ(numbers->real, c.real);
        EXPECT_EQ(console.size(), c.refused ? 1u : 0u);
    }
}
