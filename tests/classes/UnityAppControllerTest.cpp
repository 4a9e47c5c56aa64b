#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Classes/UnityAppController.h"
#include "engine/Application.h"
#include "engine/Player.h"
#include "engine/Shell.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/URL.h"
#include "platform/UserNotifications.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"
#include "tests/support/AppSandbox.h"

namespace {

struct Queued {
    std::string object, method, text;
    bool operator==(const Queued&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Queued& q) {
    return out << q.object << "." << q.method << "(\"" << q.text << "\")";
}

// Stands in for another delegate set between two opened URLs.
class OtherDelegate : public KXSDKDelegate {
public:
    void didFinishedLogin() override {}
    void didFailedLogin(std::int32_t) override {}
};

// An account screen that notes what the engine's queue held when it was asked to refresh.
class AccountScreen : public platform::ViewController, public KXUpdatesControls {
public:
    void updateControls() override { onUpdate(); }
    std::function<void()> onUpdate;
};

class AppControllerTest : public ::testing::Test {
protected:
    AppControllerTest() {
        for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "KXDevServerBaseURL", "KXServiceServerBaseURL"})
            unsetenv(v);
        setenv("LANG", "en_US.UTF-8", 1);
        engine::Player::shared().reset();
        engine::Application::setDataPath(app.home() / "Data");
        platform::RunLoop::main().setVirtualTime(true);
        application().setDelegate(controller);
    }
    ~AppControllerTest() override {
        KXSDK::setServiceMode(modeAtStart);
        engine::Player::shared().reset();
        engine::Application::setDataPath({});
        platform::RunLoop::main().reset();
        application().reset();
        // The tests' observers capture their locals.
        platform::NotificationCenter::defaultCenter().removeAll();
    }
    static platform::Application& application() { return platform::Application::shared(); }

    // Takes every queued message out of the engine's queue.
    std::vector<Queued> takeQueued() {
        std::vector<Queued> out;
        engine::Player::shared().messages().deliver([&](auto object, auto method, auto text) {
            out.push_back({std::string(object), std::string(method), std::string(text)});
        });
        return out;
    }
    static bool logContains(const std::string& part) {
        for (const auto& l : KXLog::sharedManager()->logs())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    static bool logHas(const std::string& line) {
        for (const auto& l : KXLog::sharedManager()->logs())
            if (l.size() >= line.size() && l.compare(l.size() - line.size(), line.size(), line) == 0) return true;
        return false;
    }

    testsupport::AppSandbox app;
    std::int32_t modeAtStart = KXSDK::getServiceMode();
    std::shared_ptr<UnityAppController> controller = std::make_shared<UnityAppController>();
};

struct EventCase {
    const char* name;
    std::function<void(UnityAppController&)> send;
    const char* logLine;
    std::optional<Queued> message;
};

const std::vector<EventCase>& eventCases() {
    static const std::vector<EventCase> cases = {
        {"showLogo", [](auto& c) { c.didFinishedShowLogo(); }, "didFinishedShowLogo",
         Queued{"KXListener", "didFinishedShowLogo", ""}},
        {"login", [](auto& c) { c.didFinishedLogin(); }, "didFinishedLogin", Queued{"KXListener", "didFinishedLogin", ""}},
        {"loginForLink", [](auto& c) { c.didFinishedLoginForLink(); }, "didFinishedLoginForLink",
         Queued{"KXListener", "didFinishedLoginForLink", ""}},
        {"failedLogin -1000", [](auto& c) { c.didFailedLogin(-1000); }, "didFailedLogin - code : -1000",
         Queued{"KXListener", "didFailedLogin", "-1000"}},
        {"failedLogin -2", [](auto& c) { c.didFailedLogin(-2); }, "didFailedLogin - code : -2",
         Queued{"KXListener", "didFailedLogin", "-2"}},
        {"logout", [](auto& c) { c.didFinishedLogout(); }, "didFinishedLogout", Queued{"KXListener", "didFinishedLogout", ""}},
        {"failedLogout", [](auto& c) { c.didFailedLogout(); }, "didFailedLogout", Queued{"KXListener", "didFailedLogout", ""}},
        {"notConnected", [](auto& c) { c.didNotConnectedNetwork(); }, "didNotConnectedNetwork", std::nullopt},
        {"agreedTerms", [](auto& c) { c.didAgreedTerms(); }, "didAgreedTerms", Queued{"KXListener", "didAgreedTerms", ""}},
        {"pushUrl", [](auto& c) { c.didReceivePushUrl("http://example.com/a?b=1&c=%20"); },
         "didReceivePushUrl : http://example.com/a?b=1&c=%20",
         Queued{"KXListener", "didReceivePushUrl", "http://example.com/a?b=1&c=%20"}},
        {"pushUrl with an empty URL", [](auto& c) { c.didReceivePushUrl(""); }, "didReceivePushUrl : ",
         Queued{"KXListener", "didReceivePushUrl", ""}},
        {"pushUrl without a URL", [](auto& c) { c.didReceivePushUrl(std::nullopt); }, "didReceivePushUrl : (null)",
         Queued{"KXListener", "didReceivePushUrl", ""}},
        {"billing 1", [](auto& c) { c.didFinishedBilling(1); }, "didFinishedBilling : 1",
         Queued{"KXListener", "didFinishedBilling", "1"}},
        {"billing -2", [](auto& c) { c.didFinishedBilling(-2); }, "didFinishedBilling : -2",
         Queued{"KXListener", "didFinishedBilling", "-2"}},
        {"linkStatus", [](auto& c) { c.didFinishedGetAccountLinkStatus(); }, "didFinishedGetAccountLinkStatus",
         Queued{"KXListener", "didFinishedGetAccountLinkStatus", ""}},
    };
    return cases;
}

} // namespace

TEST_F(AppControllerTest, EachSDKEventIsLoggedAndQueuedForKXListenerWithItsText) {
    for (const auto& c : eventCases()) {
        KXLog::clearLogs();
        c.send(*controller);
        EXPECT_TRUE(logHas(c.logLine)) << c.name;
        auto queued = takeQueued();
        if (c.message)
            EXPECT_EQ(queued, std::vector<Queued>{*c.message}) << c.name;
        else
            EXPECT_TRUE(queued.empty()) << c.name << ": only logged";
    }
}

TEST_F(AppControllerTest, InTheRealModeNothingIsLoggedYetEveryMessageIsQueued) {
    KXLog::clearLogs();
    KXSDK::setServiceMode(EServiceModeReal);
    std::vector<Queued> expected;
    for (const auto& c : eventCases()) {
        c.send(*controller);
        if (c.message) expected.push_back(*c.message);
    }
    EXPECT_TRUE(KXLog::sharedManager()->logs().empty());
    EXPECT_EQ(takeQueued(), expected) << "in the order sent";
}

TEST_F(AppControllerTest, FinishedLoginIsQueuedBeforeTheAccountScreenRefreshes) {
    auto screen = std::make_shared<AccountScreen>();
    std::vector<Queued> queuedAtRefresh;
    screen->onUpdate = [&] { queuedAtRefresh = takeQueued(); };
    KXSDK::setAccountInfoViewController(screen);
    controller->didFinishedLogin();
    EXPECT_EQ(queuedAtRefresh, (std::vector<Queued>{{"KXListener", "didFinishedLogin", ""}}));
    KXSDK::setAccountInfoViewController(nullptr);
}

TEST_F(AppControllerTest, LaunchRunsTheShellStepsThenMakesItselfTheSDKsDelegateBeforeTheEngineStarts) {
    EXPECT_EQ(UnityGetRootViewController(), nullptr);
    ASSERT_TRUE(controller->didFinishLaunchingWithOptions(application(), nlohmann::json::object()));
    EXPECT_EQ(KXSDK::sharedManager()->delegate(), controller);
    EXPECT_TRUE(engine::Player::shared().isInitialized());
    EXPECT_EQ(engine::Player::shared().appPath(), platform::Bundle::mainBundle()->bundlePath());
    auto root = UnityGetRootViewController();
    ASSERT_TRUE(root);
    ASSERT_TRUE(controller->window());
    EXPECT_EQ(controller->window()->rootViewController(), root);
    EXPECT_EQ(application().keyWindow(), controller->window());
    EXPECT_FALSE(engine::Player::shared().isStarted()) << "the engine starts on the first activation";

    controller->applicationDidBecomeActive(application());
    EXPECT_TRUE(engine::Player::shared().isStarted());
}

TEST_F(AppControllerTest, AnOpenedURLIsAnsweredYesAndLeavesTheControllerTheSDKsDelegate) {
    std::vector<platform::Notification> posted;
    platform::NotificationCenter::defaultCenter().addObserver(
        kUnityOnOpenURL, [&](const platform::Notification& n) { posted.push_back(n); });
    ASSERT_TRUE(controller->didFinishLaunchingWithOptions(application(), nlohmann::json::object()));
    KXSDK::setDelgate(std::make_shared<OtherDelegate>());

    auto url = platform::URL::URLWithString("otherapp://nobody/claims/this");
    ASSERT_TRUE(url);
    EXPECT_TRUE(controller->openURL(application(), *url, std::string("com.example.source"), nullptr));
    EXPECT_EQ(KXSDK::sharedManager()->delegate(), controller);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].userInfo,
              (nlohmann::json{{"url", "otherapp://nobody/claims/this"}, {"sourceApplication", "com.example.source"}}));
}

TEST_F(AppControllerTest, TokensAndNotificationsReachTheEngineAndThenTheSDK) {
    std::vector<std::string> posted;
    platform::NotificationCenter::defaultCenter().addObserver(
        "", [&](const platform::Notification& n) {
            if (n.name.rfind("kUnity", 0) == 0) posted.push_back(n.name);
        });
    ASSERT_TRUE(controller->didFinishLaunchingWithOptions(application(), nlohmann::json::object()));
    std::string token(32, '\x7f');
    controller->didRegisterForRemoteNotificationsWithDeviceToken(application(), token);
    EXPECT_EQ(engine::NotificationServices::deviceToken(), std::vector<std::uint8_t>(32, 0x7f));
    EXPECT_TRUE(logContains("] didRegisterForRemoteNotificationsWithDeviceToken : "));

    controller->didReceiveRemoteNotification(application(), {{"linktype", "app"}, {"linkurl", "game://x"}});
    EXPECT_EQ(engine::NotificationServices::remoteNotifications().size(), 1u);
    EXPECT_TRUE(logContains("] didReceiveRemoteNotification : "));

    platform::LocalNotification local;
    local.setAlertBody("hello");
    controller->didReceiveLocalNotification(application(), local);
    EXPECT_EQ(engine::NotificationServices::localNotificationCount(), 1u);
    EXPECT_TRUE(logContains("] didReceiveLocalNotification : "));
    EXPECT_EQ(posted, (std::vector<std::string>{kUnityDidRegisterForRemoteNotificationsWithDeviceToken,
                                                kUnityDidReceiveRemoteNotification, kUnityDidReceiveLocalNotification}));
}

namespace {

// An array nested to the given depth, built by the parser, which does not recurse.
nlohmann::json nestedArrays(int depth) {
    return nlohmann::json::parse(std::string(depth, '[') + std::string(depth, ']'));
}

class PushDoorTest : public AppControllerTest {
protected:
    PushDoorTest() {
        platform::Console::setSink([this](std::string_view line) { console.emplace_back(line); });
        KXLog::clearLogs();
    }
    ~PushDoorTest() override {
        platform::Console::setSink({});
        KXSDK::sharedManager()->setAppState(0);
    }
    bool consoleHas(const std::string& line) const {
        return std::find(console.begin(), console.end(), line) != console.end();
    }
    std::vector<std::string> console;
};

} // namespace

TEST_F(PushDoorTest, APayloadTooDeepOrTooLargeIsRefusedAtTheDoorAndTheApplicationRunsOn) {
    ASSERT_TRUE(application().launch());
    struct Case {
        const char* name;
        nlohmann::json payload;
        const char* refusal;  // none: delivered
    };
    const Case cases[] = {
        {"100,000 levels", {{"linktype", "app"}, {"deep", nestedArrays(100'000)}},
         "Remote notification refused: it nests deeper than 512 levels."},
        {"one level too deep", {{"deep", nestedArrays(512)}}, "Remote notification refused: it nests deeper than 512 levels."},
        {"as deep as a decoded text may be", {{"deep", nestedArrays(511)}}, nullptr},
        {"a 5 KB link", {{"linktype", "web"}, {"linkurl", "https://example.com/" + std::string(5000, 'a')}},
         "Remote notification refused: it is 5051 bytes, more than 4096."},
        {"a 2 KB link", {{"linktype", "web"}, {"linkurl", "https://example.com/" + std::string(2000, 'a')}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.clear();
        auto before = engine::NotificationServices::remoteNotifications().size();
        EXPECT_EQ(application().receiveRemoteNotification(c.payload), c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_EQ(console, std::vector<std::string>{c.refusal});
            EXPECT_EQ(engine::NotificationServices::remoteNotifications().size(), before) << "nothing reached the engine";
        } else {
            EXPECT_EQ(engine::NotificationServices::remoteNotifications().size(), before + 1);
        }
    }
    EXPECT_TRUE(application().isRunning());
    KXLog::clearLogs();
    EXPECT_TRUE(application().receiveRemoteNotification({{"linktype", "app"}, {"linkurl", "game://after"}}));
    EXPECT_TRUE(logHas("receiveNotification - app : game://after"));
}

TEST_F(PushDoorTest, ALaunchFromAPayloadTooDeepLaunchesWithoutIt) {
    nlohmann::json options = {{platform::UIApplicationLaunchOptionsRemoteNotificationKey,
                               {{"linktype", "app"}, {"linkurl", "game://deep"}, {"deep", nestedArrays(100'000)}}}};
    std::vector<nlohmann::json> launched;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        platform::UIApplicationDidFinishLaunchingNotification,
        [&](const platform::Notification& n) { launched.push_back(n.userInfo); });
    bool answer = application().launch(options);
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(consoleHas(std::string("Launch option ") + platform::UIApplicationLaunchOptionsRemoteNotificationKey +
                           " left out: it nests deeper than 512 levels."));
    EXPECT_EQ(launched, std::vector<nlohmann::json>{nlohmann::json::object()});
    EXPECT_FALSE(logContains("game://deep"));
    EXPECT_TRUE(application().isRunning());
    EXPECT_TRUE(engine::Player::shared().isStarted());

    // A small payload at launch still reaches the SDK.
    application().reset();
    application().setDelegate(controller);
    options = {{platform::UIApplicationLaunchOptionsRemoteNotificationKey, {{"linktype", "app"}, {"linkurl", "game://small"}}}};
    ASSERT_TRUE(application().launch(options));
    EXPECT_TRUE(logHas("receiveNotification - app : game://small"));
}

TEST_F(PushDoorTest, AnAppPushWithoutALinkReachesTheHostAsAnAbsentURL) {
    ASSERT_TRUE(application().launch());
    KXSDK::sharedManager()->setAppState(2);
    KXLog::clearLogs();
    ASSERT_TRUE(application().receiveRemoteNotification({{"linktype", "app"}}));
    EXPECT_TRUE(logHas("] didReceivePushUrl : (null)"));
    EXPECT_EQ(takeQueued(), std::vector<Queued>{(Queued{"KXListener", "didReceivePushUrl", ""})});
}
