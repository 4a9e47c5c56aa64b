// Push registration, the push token, local notifications and the links of remote payloads.
#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Console.h"
#include "platform/RunLoop.h"
#include "sdk/KXAPNSListener.h"
#include "sdk/KXPush.h"
#include "sdk/KXSDK.h"
#include "tests/sdk/ServerFixture.h"

using nlohmann::json;
using Message = KXSDKDelegate::Message;

namespace {

class PushUrlDelegate : public KXSDKDelegate {
public:
    PushUrlDelegate() : KXSDKDelegate({Message::didReceivePushUrl}) {}
    void didFinishedLogin() override {}
    void didFailedLogin(std::int32_t) override {}
    void didReceivePushUrl(const std::optional<std::string>& url) override { urls.push_back(url); }
    std::vector<std::optional<std::string>> urls;
};

class PushTest : public SdkTest {
protected:
    PushTest() {
        platform::RunLoop::main().setVirtualTime(true);
        platform::Console::setSink([this](std::string_view m) { lines.emplace_back(m); });
    }
    ~PushTest() override {
        platform::Console::setSink({});
        KXSDK::setDelgate(nullptr);
        app().reset();
        platform::RunLoop::main().reset();
    }

    static platform::Application& app() { return platform::Application::shared(); }
    static void setAppState(std::int64_t s) { KXSDK::sharedManager()->setAppState(s); }

    // The lines written after the payload's own "userInfo" line.
    std::vector<std::string> linesAfterPayload() const {
        auto it = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.starts_with("[receiveNotification] userInfo : "); });
        return it == lines.end() ? std::vector<std::string>{} : std::vector<std::string>(it + 1, lines.end());
    }
    std::vector<std::string> openedURLs() const {
        std::vector<std::string> out;
        for (const auto& u : app().openedURLs()) out.push_back(u.absoluteString());
        return out;
    }
    void receive(const json& payload) { KXAPNSListener::receiveNotification(app(), payload); }

    std::vector<std::string> lines;
};

json webPayload(const std::string& url) { return {{"linktype", "web"}, {"linkurl", url}}; }

} // namespace

TEST_F(PushTest, AWebLinkOpensOnlyWhileTheApplicationIsNotActive) {
    const std::string url = "https://example.com/event?id=7";
    // Before any background the state is 0, as for a payload handed over at launch.
    receive(webPayload(url));
    EXPECT_EQ(linesAfterPayload(), (std::vector<std::string>{"receiveNotification - web : " + url}));
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(linesAfterPayload(),
              (std::vector<std::string>{"receiveNotification - web : " + url, "receiveNotification - app state : 0",
                                        "receiveNotification - web : app is active."}));
    EXPECT_TRUE(openedURLs().empty());

    lines.clear();
    setAppState(2);
    receive(webPayload(url));
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(linesAfterPayload(),
              (std::vector<std::string>{"receiveNotification - web : " + url, "receiveNotification - app state : 2",
                                        "receiveNotification - open web url."}));
    EXPECT_EQ(openedURLs(), (std::vector<std::string>{url}));
}

TEST_F(PushTest, TheQueuedWebStepReadsTheStateWhenItRuns) {
    receive(webPayload("http://example.com/a"));
    setAppState(2);  // the tap that delivered it brought the application back
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(openedURLs(), (std::vector<std::string>{"http://example.com/a"}));

    receive(webPayload("http://example.com/b"));
    setAppState(0);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(openedURLs(), (std::vector<std::string>{"http://example.com/a"}));
}

TEST_F(PushTest, WebAddressesAreTestedForTheSchemeAnywhereAndOpenedWhole) {
    setAppState(2);
    struct Case {
        json linkurl;
        bool logged;
        std::vector<std::string> opened;
    };
    const std::string embedded = "kxgame://open?next=http://example.com/x";
    for (const Case& c : {Case{"ftp://example.com/file", false, {}}, Case{"javascript:alert(1)", false, {}},
                          Case{"HTTP://EXAMPLE.COM", false, {}}, Case{nullptr, false, {}}, Case{42, false, {}},
                          Case{embedded, true, {embedded}},
                          // Contains the scheme but is no URL (a space): nothing opens.
                          Case{"see http://example.com", true, {}}}) {
        lines.clear();
        app().reset();
        json payload = {{"linktype", "web"}};
        if (!c.linkurl.is_null()) payload["linkurl"] = c.linkurl;
        receive(payload);
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(!linesAfterPayload().empty(), c.logged) << c.linkurl;
        EXPECT_EQ(openedURLs(), c.opened) << c.linkurl;
    }
}

TEST_F(PushTest, LinkTypesAreExactAndOtherPayloadsAreIgnored) {
    setAppState(2);
    auto delegate = std::make_shared<PushUrlDelegate>();
    KXSDK::setDelgate(delegate);
    for (const json& payload : {json{{"linktype", "Web"}, {"linkurl", "https://example.com"}},
                                json{{"linktype", "APP"}, {"linkurl", "kxgame://shop"}},
                                json{{"linktype", " app"}, {"linkurl", "kxgame://shop"}},
                                json{{"linktype", 1}, {"linkurl", "kxgame://shop"}},
                                json{{"linkurl", "https://example.com"}},
                                json{{"aps", {{"linktype", "web"}, {"linkurl", "https://example.com"}}}}}) {
        lines.clear();
        receive(payload);
        EXPECT_EQ(platform::RunLoop::main().runUntilIdle(), 0u) << payload;
        EXPECT_TRUE(linesAfterPayload().empty()) << payload;
    }
    EXPECT_TRUE(openedURLs().empty());
    EXPECT_TRUE(delegate->urls.empty());
}

TEST_F(PushTest, AnAppLinkGoesToTheDelegateOnlyWhenNotActiveAndAnswered) {
    const json payload = {{"linktype", "app"}, {"linkurl", "kxgame://shop/7"}};
    const std::vector<std::string> firstTwo = {"receiveNotification - app : kxgame://shop/7",
                                               "receiveNotification - app state : 2"};

    // Not active, no delegate: the two lines and nothing more.
    setAppState(2);
    receive(payload);
    EXPECT_EQ(linesAfterPayload(), firstTwo);

    auto delegate = std::make_shared<PushUrlDelegate>();
    KXSDK::setDelgate(delegate);
    lines.clear();
    receive(payload);
    auto expected = firstTwo;
    expected.push_back("receiveNotification - didReceivePushUrl : kxgame://shop/7");
    EXPECT_EQ(linesAfterPayload(), expected);
    EXPECT_EQ(delegate->urls, (std::vector<std::optional<std::string>>{"kxgame://shop/7"}));

    // Without "linkurl" the host gets no URL.
    lines.clear();
    receive({{"linktype", "app"}});
    EXPECT_EQ(linesAfterPayload(),
              (std::vector<std::string>{"receiveNotification - app : (null)", "receiveNotification - app state : 2",
                                        "receiveNotification - didReceivePushUrl : (null)"}));
    EXPECT_EQ(delegate->urls, (std::vector<std::optional<std::string>>{"kxgame://shop/7", std::nullopt}));

    // Active: only logged.
    setAppState(0);
    lines.clear();
    receive(payload);
    EXPECT_EQ(linesAfterPayload(),
              (std::vector<std::string>{"receiveNotification - app : kxgame://shop/7",
                                        "receiveNotification - app state : 0", "receiveNotification - app : app is active."}));
    EXPECT_EQ(delegate->urls.size(), 2u);
    EXPECT_TRUE(openedURLs().empty());
}

TEST_F(PushTest, ADelegateThatDoesNotAnswerTheMessageGetsNothing) {
    class Plain : public KXSDKDelegate {
    public:
        void didFinishedLogin() override {}
        void didFailedLogin(std::int32_t) override {}
        void didReceivePushUrl(const std::optional<std::string>&) override { ++calls; }
        int calls = 0;
    };
    auto plain = std::make_shared<Plain>();
    KXSDK::setDelgate(plain);
    setAppState(2);
    receive({{"linktype", "app"}, {"linkurl", "kxgame://shop"}});
    EXPECT_EQ(plain->calls, 0);
    EXPECT_EQ(linesAfterPayload().size(), 2u);
}

TEST_F(PushTest, NoApplicationOrNoDictionaryOnlyLogsThePayload) {
    setAppState(2);
    KXPush::receiveNotification(nullptr, webPayload("https://example.com"));
    for (const json& payload : {json(), json::array({webPayload("https://example.com")}), json("web")})
        KXPush::receiveNotification(app(), payload);
    EXPECT_EQ(platform::RunLoop::main().runUntilIdle(), 0u);
    EXPECT_EQ(lines.size(), 4u);
    for (const auto& l : lines) EXPECT_TRUE(l.starts_with("[receiveNotification] userInfo : ")) << l;
    EXPECT_TRUE(openedURLs().empty());
}

TEST_F(PushTest, LocalNotificationsAreScheduledAsAskedAndNoneReplacesAnother) {
    setenv("TZ", "Asia/Seoul", 1);
    const auto before = std::chrono::system_clock::now();
    KXSDK::SendLocalPushNotification(0, "now");
    KXSDK::SendLocalPushNotification(30, "");
    KXSDK::SendLocalPushNotification(30, "again");
    KXSDK::SendLocalPushNotification(5, std::nullopt);
    EXPECT_EQ(lines, (std::vector<std::string>{"[sendNotification] interval : 0.000000, message : now",
                                               "[sendNotification] interval : 30.000000, message : ",
                                               "[sendNotification] interval : 30.000000, message : again",
                                               "[sendNotification] interval : 5.000000, message : (null)"}));

    auto scheduled = app().scheduledLocalNotifications();
    ASSERT_EQ(scheduled.size(), 3u);
    EXPECT_EQ(scheduled[1].alertBody(), "");
    for (const auto& n : scheduled) {
        EXPECT_EQ(n.soundName(), platform::UILocalNotificationDefaultSoundName);
        EXPECT_EQ(n.applicationIconBadgeNumber(), 0);
        EXPECT_FALSE(n.category());
        EXPECT_EQ(n.timeZone(), "Asia/Seoul");
    }
    const auto after = std::chrono::system_clock::now();
    EXPECT_GE(*scheduled[0].fireDate(), before);
    EXPECT_LE(*scheduled[0].fireDate(), after);
    EXPECT_GE(*scheduled[1].fireDate(), before + std::chrono::seconds(30));
    EXPECT_LE(*scheduled[1].fireDate(), after + std::chrono::seconds(30));

    platform::RunLoop::main().advance(0);
    ASSERT_EQ(app().deliveredLocalNotifications().size(), 1u);
    EXPECT_EQ(app().deliveredLocalNotifications()[0].alertBody(), "now");
    platform::RunLoop::main().advance(30);
    EXPECT_EQ(app().deliveredLocalNotifications().size(), 3u);
}

TEST_F(PushTest, AnIntervalTheClockCannotHoldNeitherFiresAtOnceNorGoesAstray) {
    const auto before = std::chrono::system_clock::now();
    KXSDK::SendLocalPushNotification(1e300, "huge");
    KXSDK::SendLocalPushNotification(std::numeric_limits<double>::infinity(), "forever");
    KXSDK::SendLocalPushNotification(-std::numeric_limits<double>::infinity(), "past");
    KXSDK::SendLocalPushNotification(std::numeric_limits<double>::quiet_NaN(), "nan");
    auto scheduled = app().scheduledLocalNotifications();
    ASSERT_EQ(scheduled.size(), 4u);
    const auto decades = std::chrono::hours(24 * 365 * 50);
    EXPECT_GT(*scheduled[0].fireDate(), before + decades);
    EXPECT_GT(*scheduled[1].fireDate(), before + decades);
    EXPECT_LT(*scheduled[2].fireDate(), before);
    EXPECT_GE(*scheduled[3].fireDate(), before);
    EXPECT_LE(*scheduled[3].fireDate(), std::chrono::system_clock::now());

    platform::RunLoop::main().advance(0);
    std::vector<std::string> delivered;
    for (const auto& n : app().deliveredLocalNotifications()) delivered.push_back(*n.alertBody());
    EXPECT_EQ(delivered, (std::vector<std::string>{"past", "nan"}));
}

TEST_F(PushTest, AReceivedLocalNotificationIsOnlyLogged) {
    setAppState(2);
    platform::LocalNotification n;
    n.setAlertBody(std::string("https://example.com"));
    n.setUserInfo(webPayload("https://example.com"));
    KXAPNSListener::receiveLocalNotification(app(), n);
    EXPECT_EQ(platform::RunLoop::main().runUntilIdle(), 0u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[receiveLocalNotification] notification : " + n.description());
    EXPECT_TRUE(openedURLs().empty());
}

TEST_F(PushTest, InitPushRegistersForEverythingAndClearsTheBadge) {
    app().setApplicationIconBadgeNumber(5);
    KXPush::initPush();
    EXPECT_EQ(lines, (std::vector<std::string>{"[KXPush] initPush"}));
    ASSERT_TRUE(app().currentUserNotificationSettings());
    EXPECT_EQ(app().currentUserNotificationSettings()->types(), 7u);
    EXPECT_TRUE(app().currentUserNotificationSettings()->categories().empty());
    EXPECT_EQ(app().applicationIconBadgeNumber(), 0);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(app().isRegisteredForRemoteNotifications());
}

TEST_F(PushTest, APushTokenIsKeptAsHexAndLoggedMasked) {
    auto user = KXSDK::getUser();
    KXPush::registerPushToken(std::string("\x00\x01\xab\xff\x10\x20\x30\x40\x50\x60\x70\x80", 12));
    EXPECT_EQ(user->pushToken(), "0001abff1020304050607080");
    KXPush::registerPushToken(std::string(32, '\xfe'));
    std::string expected;
    for (int i = 0; i < 32; ++i) expected += "fe";
    EXPECT_EQ(user->pushToken(), expected);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines) {
        EXPECT_TRUE(l.starts_with("[registerPushToken] pushToken : ")) << l;
        EXPECT_EQ(l.find("0001abff1020304050607080"), std::string::npos) << l;
        EXPECT_EQ(l.find(expected), std::string::npos) << l;
    }

    // No token, or no user record: nothing happens.
    lines.clear();
    KXPush::registerPushToken(std::nullopt);
    EXPECT_EQ(user->pushToken(), expected);
    KXSDK::sharedManager()->setUserInfo(nullptr);
    KXPush::registerPushToken(std::string("\x01\x02", 2));
    EXPECT_TRUE(lines.empty());
    KXSDK::sharedManager()->setUserInfo(user);
}

TEST_F(ServerTest, ASecondPushTokenReplacesTheFirstAndTheNextSignInSendsIt) {
    server.setReply(KXPlatformAPI::kLoginPath, testsupport::ScriptedReply::json({{"code", 200}, {"userkey", "UK-1"}}));
    KXPush::registerPushToken(std::string(16, '\x11'));
    KXPush::registerPushToken(std::string(16, '\x22'));
    KXPlatformAPI::login(journalCompletion());
    waitForJournal(2);
    EXPECT_EQ(onlyRequestBody().value("pPushKey", ""), std::string(32, '2'));
}
