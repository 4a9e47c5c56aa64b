#include <atomic>
#include <thread>

#include "scripts/plugin/KXSDKPlugin.h"
#include "scripts/plugin/LogoSceneLoader.h"
#include "tests/plugin/PluginFixture.h"
#include "tests/support/LogValues.h"

namespace {

// The two methods match the two handler forms, without and with text. Tests hold a Recorder by
// shared_ptr because a handler shares ownership of its object.
struct Recorder {
    std::vector<std::string> texts;
    int count = 0;
    void onEvent() { ++count; }
    void onText(const std::string& text) { texts.push_back(text); }
};

// A handler made from a plain function carries no object, so its count has to live here. SetUp
// sets it back to zero for each test.
int staticCalls = 0;
void countStatic() { ++staticCalls; }

} // namespace

class KXEventListenerTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        staticCalls = 0;
        // The name must be the one that send addresses, or the messages find no receiver.
        listenerObject = std::make_shared<engine::GameObject>("KXListener");
        listenerObject->AddComponent(KXEventListener::kClassName);
        engine::Player::shared().addObject(listenerObject);
    }
    // Delivers one message the way the engine does, in the next frame.
    void send(const std::string& method, const std::string& text = "") {
        engine::Player::shared().messages().push("KXListener", method, text);
        // push only queues the message. The handlers have run by the time runFrame returns, so a
        // test can check results right after send.
        engine::Player::shared().runFrame();
    }
    std::shared_ptr<KXEventListener> listener() const { return listenerObject->GetComponent<KXEventListener>(); }

    engine::GameObjectPtr listenerObject;
    // gtest builds a new fixture object for each test, so the counts start empty.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(KXEventListenerTest, AMessageWithoutSubscribersOnlyLogs) {
    send("didFinishedLogin");
    // Comparing the whole list also shows that a missing subscriber causes no warning.
    EXPECT_EQ(lines, (std::vector<std::string>{"[KXEventListener] didFinishedLogin"}));
}

TEST_F(KXEventListenerTest, EveryMessageRaisesItsEvent) {
    FinishedLoginHandler counter(recorder, &Recorder::onEvent);
    FailedLoginHandler texts(recorder, &Recorder::onText);
    // Each row holds its subscription as a function so that it runs inside the loop, after the
    // previous row's handlers are gone. Events without text all take the one counter handler, and
    // events with text take the other.
    const std::pair<const char*, std::function<void()>> events[] = {
        {"didFinishedLogin", [&] { KXEventListener::add_OnFinishedLogin(counter); }},
        {"didFinishedLoginForLink", [&] { KXEventListener::add_OnFinishedLoginForLink(counter); }},
        {"didFinishedLogout", [&] { KXEventListener::add_OnFinishedLogout(counter); }},
        {"didFailedLogout", [&] { KXEventListener::add_OnFailedLogout(counter); }},
        {"didNotConnectedNetwork", [&] { KXEventListener::add_OnNotConnectedNetwork(counter); }},
        {"didAgreedTerms", [&] { KXEventListener::add_OnAgreedTerms(counter); }},
        {"didCustomEvent", [&] { KXEventListener::add_OnCustomEvent(counter); }},
        {"didFinishedGetAccountLinkStatus", [&] { KXEventListener::add_OnFinishedGetAccountLinkStatus(counter); }},
        {"didFailedLogin", [&] { KXEventListener::add_OnFailedLogin(texts); }},
        {"didReceiveCode", [&] { KXEventListener::add_OnReceiveCode(texts); }},
        {"didReceivePushUrl", [&] { KXEventListener::add_OnReceivePushUrl(texts); }},
        {"didFinishedBilling", [&] { KXEventListener::add_OnFinishedBilling(texts); }},
    };
    for (const auto& [method, subscribe] : events) {
        SCOPED_TRACE(method);
        // This has to come before subscribe, or it would remove the handler under test.
        clearEvents();
        *recorder = {};
        subscribe();
        // The text is a number because didFailedLogin and didReceiveCode parse it and would fail
        // on an empty one.
        send(method, "12");
        // Only one of the two fields grows, depending on the handler form, so the sum covers both.
        // It also catches an event raised twice.
        EXPECT_EQ(recorder->count + static_cast<int>(recorder->texts.size()), 1);
    }
}

TEST_F(KXEventListenerTest, SubscriptionsCountEachAddAndRemoveTheLatestEqualOne) {
    FinishedLoginHandler handler(recorder, &Recorder::onEvent);
    auto other = std::make_shared<Recorder>();
    KXEventListener::add_OnFinishedLogin(handler);
    KXEventListener::add_OnFinishedLogin(handler);
    send("didFinishedLogin");
    // The same handler was added twice, so a single message runs it twice.
    EXPECT_EQ(recorder->count, 2);

    // Handlers are equal only if both object and function match. Removing one that is not
    // subscribed is harmless and leaves the count at 2.
    KXEventListener::remove_OnFinishedLogin(FinishedLoginHandler(other, &Recorder::onEvent));  // same function, other object
    KXEventListener::remove_OnFinishedLogin(FinishedLoginHandler(countStatic));                 // never added
    EXPECT_EQ(KXEventListener::OnFinishedLogin.count(), 2u);

    // A newly built handler equal to the subscribed one is enough to remove it. It takes away one
    // of the two entries, so the next message raises the count from 2 to 3.
    KXEventListener::remove_OnFinishedLogin(FinishedLoginHandler(recorder, &Recorder::onEvent));
    send("didFinishedLogin");
    EXPECT_EQ(recorder->count, 3);

    KXEventListener::remove_OnFinishedLogin(handler);
    EXPECT_EQ(KXEventListener::OnFinishedLogin.count(), 0u);
    send("didFinishedLogin");
    // With no entry left the message still arrives, but the count stays at 3.
    EXPECT_EQ(recorder->count, 3);
}

TEST_F(KXEventListenerTest, RemoveTakesTheMostRecentOccurrence) {
    auto a = std::make_shared<Recorder>();
    auto order = std::make_shared<std::vector<std::string>>();
    struct Named {
        std::shared_ptr<std::vector<std::string>> order;
        std::string name;
        void run() { order->push_back(name); }
    };
    auto x = std::make_shared<Named>(Named{order, "x"});
    auto y = std::make_shared<Named>(Named{order, "y"});
    KXEventListener::add_OnAgreedTerms({x, &Named::run});
    KXEventListener::add_OnAgreedTerms({y, &Named::run});
    KXEventListener::add_OnAgreedTerms({x, &Named::run});
    // The list is x, y, x at this point. Removing the last x leaves x, y, while removing the first
    // would leave y, x, so the order tells the two apart.
    KXEventListener::remove_OnAgreedTerms({x, &Named::run});
    send("didAgreedTerms");
    EXPECT_EQ(*order, (std::vector<std::string>{"x", "y"}));
}

TEST_F(KXEventListenerTest, AHandlerKeepsItsObjectAliveWhileSubscribed) {
    std::weak_ptr<Recorder> weak = recorder;
    KXEventListener::add_OnFinishedLogout({recorder, &Recorder::onEvent});
    // From here on the subscription holds the only owning reference.
    recorder.reset();
    EXPECT_FALSE(weak.expired());
    // lock makes a temporary owner, needed to build an equal handler. It is gone at the end of the
    // statement, so the object dies with the removed subscription.
    KXEventListener::remove_OnFinishedLogout({weak.lock(), &Recorder::onEvent});
    EXPECT_TRUE(weak.expired());
}

TEST_F(KXEventListenerTest, TwoThreadsAddingAtOnceLoseNothing) {
    constexpr int kEach = 500;
    auto a = std::make_shared<Recorder>();
    auto b = std::make_shared<Recorder>();
    std::atomic<bool> go{false};
    auto adder = [&](std::shared_ptr<Recorder> r) {
        // Both threads wait here until go is set, so that their additions overlap. Otherwise the
        // first could finish before the second has started.
        while (!go.load()) {
        }
        for (int i = 0; i < kEach; ++i) KXEventListener::add_OnCustomEvent({r, &Recorder::onEvent});
    };
    std::thread ta(adder, a), tb(adder, b);
    go = true;
    ta.join();
    tb.join();
    // If two additions overwrote each other, the count would be below 1000.
    EXPECT_EQ(KXEventListener::OnCustomEvent.count(), 2u * kEach);
    send("didCustomEvent");
    // Checking each recorder shows that neither thread's entries replaced the other's.
    EXPECT_EQ(a->count, kEach);
    EXPECT_EQ(b->count, kEach);
}

TEST_F(KXEventListenerTest, CodeMessagesLogTheParsedCodeAndPassTheTextOn) {
    // The log shows the parsed number, so "+7" is logged as 7 and " 42 " as 42, while subscribers
    // get the text exactly as sent. The last two rows are the limits of a 32-bit integer.
    const std::pair<const char*, const char*> cases[] = {
        {"-1000", "-1000"}, {"+7", "7"}, {" 42 ", "42"}, {"007", "7"}, {"-2147483648", "-2147483648"}, {"2147483647", "2147483647"},
    };
    KXEventListener::add_OnFailedLogin({recorder, &Recorder::onText});
    KXEventListener::add_OnReceiveCode({recorder, &Recorder::onText});
    for (const auto& [text, logged] : cases) {
        for (const char* method : {"didFailedLogin", "didReceiveCode"}) {
            SCOPED_TRACE(std::string(method) + " " + text);
            // Both lists grow with each message, so they are emptied before each comparison.
            lines.clear();
            recorder->texts.clear();
            send(method, text);
            EXPECT_EQ(lines, (std::vector<std::string>{"[KXEventListener] " + std::string(method) + " : " + logged}));
            EXPECT_EQ(recorder->texts, (std::vector<std::string>{text}));
        }
    }
}

TEST_F(KXEventListenerTest, ACodeThatDoesNotParseEndsTheMethodWithAnError) {
    KXEventListener::add_OnFailedLogin({recorder, &Recorder::onText});
    // Besides texts that are no number, the list has the first values beyond either 32-bit limit,
    // and "1 2", which shows that spaces are accepted around a number but not inside it.
    for (const char* text : {"abc", "", "-", "12x", "2147483648", "-2147483649", "99999999999999999999", "1 2"}) {
        SCOPED_TRACE(text);
        lines.clear();
        // The direct call lets the exception reach the test; through the engine it would be caught
        // and reported.
        EXPECT_ANY_THROW(listener()->didFailedLogin(text));
        // Parsing comes before logging and raising, so a bad code leaves neither a line nor an
        // event.
        EXPECT_TRUE(lines.empty());
    }
    EXPECT_TRUE(recorder->texts.empty());
    // Through the engine the error is reported and the next message still arrives.
    engine::Player::shared().messages().push("KXListener", "didFailedLogin", "abc");
    // Both messages are queued for the same frame, so this one arrives only if the failure before
    // it does not stop delivery.
    engine::Player::shared().messages().push("KXListener", "didFailedLogin", "-2");
    engine::Player::shared().runFrame();
    EXPECT_EQ(recorder->texts, (std::vector<std::string>{"-2"}));
}

TEST_F(KXEventListenerTest, TextMessagesPassTheirTextUnparsed) {
    KXEventListener::add_OnFinishedBilling({recorder, &Recorder::onText});
    KXEventListener::add_OnReceivePushUrl({recorder, &Recorder::onText});
    send("didFinishedBilling", "-2");
    // The same text would make didFailedLogin throw. Here it reaches log and subscriber unchanged,
    // as does the empty text below.
    send("didFinishedBilling", "not a number");
    send("didReceivePushUrl", "");
    EXPECT_EQ(recorder->texts, (std::vector<std::string>{"-2", "not a number", ""}));
    EXPECT_EQ(lines, (std::vector<std::string>{"[KXEventListener] didFinishedBilling : -2",
                                               "[KXEventListener] didFinishedBilling : not a number",
                                               "[KXEventListener] didReceivePushUrl : "}));
}

// A message's text comes from the SDK, often from a server: its log line escapes it, and so
// does the error of a code that does not parse.
TEST_F(KXEventListenerTest, MessageTextsAreLoggedEscaped) {
    KXEventListener::add_OnReceivePushUrl({recorder, &Recorder::onText});
    for (const auto& c : testsupport::loggedValues()) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        lines.clear();
        send("didReceivePushUrl", c.value);
        send("didFailedLogin", c.value);
        // An exception's text ends at a NUL.
        const std::string error = c.value.find('\0') == std::string::npos ? c.logged + "\"" : "nul";
        EXPECT_EQ(lines, (std::vector<std::string>{"[KXEventListener] didReceivePushUrl : " + c.logged,
                                                   "Script error: not a decimal number: \"" + error}));
    }
}

TEST_F(KXEventListenerTest, AFailingHandlerEndsThatRaising) {
    struct Thrower {
        void run() { throw std::runtime_error("handler failed"); }
    };
    KXEventListener::add_OnFinishedLogin({recorder, &Recorder::onEvent});
    KXEventListener::add_OnFinishedLogin({std::make_shared<Thrower>(), &Thrower::run});
    // Handlers run in the order they were added, so this one stands behind the one that throws and
    // must not run.
    KXEventListener::add_OnFinishedLogin(FinishedLoginHandler(countStatic));
    EXPECT_THROW(listener()->didFinishedLogin(""), std::runtime_error);
    EXPECT_EQ(recorder->count, 1);
    EXPECT_EQ(staticCalls, 0);
    // The exception ends this one raising but removes nobody: all three stay subscribed.
    EXPECT_EQ(KXEventListener::OnFinishedLogin.count(), 3u);
}

class LogoSceneTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        // Logo and Menu are both listed as scenes, but only Menu is written here. Each test writes
        // Logo itself, with or without a loader.
        writeData("Scenes/Build.json", R"({"scenes":["Logo","Menu"]})");
        writeData("Scenes/Menu.json", R"({"objects":[{"name":"KXListener","components":[{"class":"KXEventListener"}]}]})");
    }
    void writeLogoScene(const std::string& loaderObject) {
        writeData("Scenes/Logo.json", nlohmann::json{{"objects", nlohmann::json::parse(R"([
            {"name":"KXListener","components":[{"class":"KXEventListener"}]}])")}}
                                          .dump());
        // Empty text means a scene with the listener alone, which is already written. The return
        // also keeps the empty text from the parser, which would throw on it.
        if (loaderObject.empty()) return;
        auto scene = nlohmann::json::parse(R"({"objects":[{"name":"KXListener","components":[{"class":"KXEventListener"}]}]})");
        // The loader is appended after the listener, and the file is then written again with both
        // objects.
        scene["objects"].push_back(nlohmann::json::parse(loaderObject));
        writeData("Scenes/Logo.json", scene.dump());
    }
    // ASSERT_TRUE returns only from this helper, so a failed load is reported but the calling test
    // carries on.
    void loadLogoAndFinishIt() {
        auto& player = engine::Player::shared();
        ASSERT_TRUE(player.loadSceneNow("Logo"));
        player.runFrame();  // the loader starts
        player.messages().push("KXListener", "didFinishedShowLogo", "");
        player.runFrame();
    }
};

TEST_F(LogoSceneTest, TheLoaderAsksForTheLogoOnceAtStartAndAgainWithTheScene) {
    writeLogoScene(R"({"name":"LogoSceneLoader","components":[{"class":"LogoSceneLoader","fields":{"nextSceneName":"Menu"}}]})");
    auto& player = engine::Player::shared();
    ASSERT_TRUE(player.loadSceneNow("Logo"));
    player.runFrame();
    // A second frame shows that the request is made at the start and not in each frame.
    player.runFrame();
    EXPECT_EQ(calls(), (std::vector<std::string>{"iosSetGameRootViewController", "iosShowLogoPopup(0)"}));
    ASSERT_TRUE(player.loadSceneNow("Logo"));
    player.runFrame();
    // Loading the scene again brings a new loader, which makes the same two calls: 2 + 2 = 4.
    EXPECT_EQ(calls().size(), 4u);
}

TEST_F(LogoSceneTest, TheSubscriberRunsAfterTheRequestWhileTheLogoSceneIsStillLoaded) {
    writeLogoScene(R"({"name":"LogoSceneLoader","components":[{"class":"LogoSceneLoader","fields":{"nextSceneName":"Menu"}}]})");
    struct SceneProbe {
        std::vector<std::string> scenes;
        // The scene name is read while the event is being raised, which a check after the frame
        // could not show.
        void run() { scenes.push_back(engine::Application::loadedLevelName()); }
    };
    auto probe = std::make_shared<SceneProbe>();
    KXEventListener::add_OnFinishedShowLogo({probe, &SceneProbe::run});
    loadLogoAndFinishIt();
    EXPECT_EQ(probe->scenes, (std::vector<std::string>{"Logo"}));
    // The change of scene takes effect only in this further frame, so the subscriber above still
    // saw Logo.
    engine::Player::shared().runFrame();
    EXPECT_EQ(engine::Application::loadedLevelName(), "Menu");
}

TEST_F(LogoSceneTest, WithoutTheLoaderObjectOneWarningAndNothingElse) {
    writeLogoScene("");
    auto probe = std::make_shared<Recorder>();
    KXEventListener::add_OnFinishedShowLogo({probe, &Recorder::onEvent});
    loadLogoAndFinishIt();
    // The extra frame gives a requested scene change time to happen, so finding Logo below means
    // that there was none.
    engine::Player::shared().runFrame();
    EXPECT_EQ(probe->count, 0);
    EXPECT_EQ(engine::Application::loadedLevelName(), "Logo");
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[KXEventListener] didFinishedShowLogo");
    // Only part of the warning is compared, so the rest of its wording may change.
    EXPECT_NE(lines[1].find("no LogoSceneLoader"), std::string::npos);
}

TEST_F(LogoSceneTest, ALoaderObjectWithoutTheComponentDoesNothing) {
    writeLogoScene(R"({"name":"LogoSceneLoader","components":[]})");
    auto probe = std::make_shared<Recorder>();
    KXEventListener::add_OnFinishedShowLogo({probe, &Recorder::onEvent});
    loadLogoAndFinishIt();
    EXPECT_EQ(probe->count, 0);
    // Unlike a missing object, a missing component gives no warning: the message's own line is the
    // only one.
    EXPECT_EQ(lines, (std::vector<std::string>{"[KXEventListener] didFinishedShowLogo"}));
}

TEST_F(LogoSceneTest, AnEmptyNextSceneKeepsTheLogoSceneButStillRaisesTheEvent) {
    // The scene file gives no nextSceneName, so the loader keeps its default.
    writeLogoScene(R"({"name":"LogoSceneLoader","components":[{"class":"LogoSceneLoader"}]})");
    auto probe = std::make_shared<Recorder>();
    KXEventListener::add_OnFinishedShowLogo({probe, &Recorder::onEvent});
    loadLogoAndFinishIt();
    engine::Player::shared().runFrame();
    // The event does not depend on the scene change succeeding: the subscriber runs once although
    // the load is refused and logged.
    EXPECT_EQ(probe->count, 1);
    EXPECT_EQ(engine::Application::loadedLevelName(), "Logo");
    EXPECT_TRUE(loggedSomething("cannot be loaded"));
}
