#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/NotificationCenter.h"
#include "platform/URL.h"
#include "tests/sdk/SignInFixture.h"

namespace {

platform::Application& application() { return platform::Application::shared(); }

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

int screenRegistrations = 0;
void countScreenRegistration() { ++screenRegistrations; }

const nlohmann::json kWebPayload = {{"linktype", "web"}, {"linkurl", "http://127.0.0.1/event"}};

} // namespace

class HooksTest : public SignInTest {
protected:
    HooksTest() { platform::RunLoop::main().setVirtualTime(true); }
    ~HooksTest() override {
        platform::RunLoop::main().reset();
        platform::RunLoop::main().setVirtualTime(false);
        application().reset();
    }
    std::int64_t appState() const { return KXSDK::sharedManager()->appState(); }
};

TEST_F(HooksTest, OpenedURLsGoToTheClientNamedInThem) {
    struct Case {
        const char* url;
        bool handled;
    };
    const Case cases[] = {
        // Facebook's own scheme.
        {"fb1234567890://authorize/facebook?via=google", true},
        // Both words: Facebook decides, and this is not its scheme (Google would have claimed it).
        {"com.googleusercontent.apps.kxsample-dev://oauth?from=facebook", false},
        {"com.googleusercontent.apps.kxsample-dev://oauth2callback", true},
        // Only "Facebook" with a capital F: nobody is asked.
        {"fb1234567890://authorize?from=Facebook", false},
        {"http://127.0.0.1/other", false},
    };
    for (const auto& c : cases) {
        console.clear();
        auto url = platform::URL::URLWithString(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(KXSDK::openURL(application(), *url, "com.example.source", nullptr), c.handled) << c.url;
        EXPECT_EQ(console, (std::vector<std::string>{std::string("[openURL] url : ") + c.url})) << c.url;
    }
    console.clear();
    EXPECT_FALSE(KXSDK::openURL(application(), platform::URL(), std::nullopt, nullptr));
    EXPECT_TRUE(console.empty());
}

// An opened URL is a sign-in client's return address: its tokens never reach the log in full.
TEST_F(HooksTest, OpenedURLsAreLoggedWithTheirSecretsMasked) {
    struct Case {
        const char* url;
        const char* logged;
    };
    const Case cases[] = {
        {"fb1234://authorize#access_token=EAABsecret0123456789&expires_in=3600",
         "fb1234://authorize#access_token=EAAB********&expires_in=3600"},
        {"com.googleusercontent.apps.kxsample-dev:/oauth2redirect?state=s1&code=4/0AbCdEfGhIjKlMn&scope=email",
         "com.googleusercontent.apps.kxsample-dev:/oauth2redirect?state=s1&code=4/0A********&scope=email"},
        {"myapp://cb?ID_TOKEN=eyJhbGciOiJSUzI1NiJ9.payload#refresh_token=1//0gLongRefreshToken&token=short",
         "myapp://cb?ID_TOKEN=eyJh********#refresh_token=1//0********&token=********"},
        {"myapp://cb?access%5Ftoken=abcdefghijklmnop&code=", "myapp://cb?access%5Ftoken=abcd********&code="},
        {"http://kx:password1234567@127.0.0.1/x?oauth_token=t", "http://kx:pass********@127.0.0.1/x?oauth_token=********"},
        {"myapp://open?page=2&codec=h264#section", "myapp://open?page=2&codec=h264#section"},
        // A single-page redirect's query inside the fragment, and ';' between parameters.
        {"https://x.example/cb#/route?access_token=EAABsecret0123456789&expires_in=3600",
         "https://x.example/cb#/route?access_token=EAAB********&expires_in=3600"},
        {"https://x.example/cb?x=1;access_token=EAABsecret0123456789", "https://x.example/cb?x=1;access_token=EAAB********"},
    };
    for (const auto& c : cases) {
        console.clear();
        auto url = platform::URL::URLWithString(c.url);
        ASSERT_TRUE(url) << c.url;
        KXSDK::openURL(application(), *url, std::nullopt, nullptr);
        EXPECT_EQ(console, (std::vector<std::string>{std::string("[openURL] url : ") + c.logged})) << c.url;
    }
    for (const char* secret : {"EAABsecret0123456789", "4/0AbCdEfGhIjKlMn", "0gLongRefreshToken", "password1234567"})
        EXPECT_EQ(KXLog::sharedManager()->logText().find(secret), std::string::npos) << secret;
}

TEST_F(HooksTest, LaunchRegistersTheScreensAndHandsARemotePayloadToPush) {
    KXSDK::addScreenRegistration(countScreenRegistration);
    KXSDK::didFinishLaunching(application(), nlohmann::json::object());
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(screenRegistrations, 1);
    EXPECT_TRUE(console.empty());

    // While the application is active a launch payload's link is only logged.
    KXSDK::didFinishLaunching(application(), {{platform::UIApplicationLaunchOptionsRemoteNotificationKey, kWebPayload}});
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(screenRegistrations, 2);
    EXPECT_TRUE(logged("receiveNotification - web : app is active."));
    EXPECT_TRUE(application().openedURLs().empty());

    // The same payload in the background opens its link: it did reach the push handling.
    KXSDK::sharedManager()->setAppState(2);
    KXSDK::didFinishLaunching(application(), {{platform::UIApplicationLaunchOptionsRemoteNotificationKey, kWebPayload}});
    platform::RunLoop::main().runUntilIdle();
    ASSERT_EQ(application().openedURLs().size(), 1u);
    EXPECT_EQ(application().openedURLs()[0].absoluteString(), "http://127.0.0.1/event");
}

TEST_F(HooksTest, TheLaunchNotificationRunsTheLaunchHook) {
    KXSDK::addScreenRegistration(countScreenRegistration);
    application().launch({{"origin", "test"}});
    EXPECT_EQ(screenRegistrations, 1);
    EXPECT_TRUE(logged("[addObservers] userInfo : {\"origin\":\"test\"}"));
}

TEST_F(HooksTest, AppStateFollowsBackgroundAndForegroundInVirtualTime) {
    auto& loop = platform::RunLoop::main();
    application().launch();
    loop.advance(1.0);
    EXPECT_EQ(appState(), 0);

    application().sendToBackground();
    EXPECT_EQ(appState(), 2);
    EXPECT_TRUE(logged("applicationDidEnterBackground"));

    console.clear();
    application().bringToForeground();
    EXPECT_EQ(console, (std::vector<std::string>{"applicationWillEnterForeground", "applicationDidBecomeActive"}));
    loop.advance(0.999);
    EXPECT_EQ(appState(), 2);
    loop.advance(0.001);
    EXPECT_EQ(appState(), 0);
    EXPECT_EQ(countOf(console, "applicationWillEnterForeground - application is active now."), 1u);
    EXPECT_EQ(countOf(console, "applicationDidBecomeActive - application is active now."), 1u);
}

TEST_F(HooksTest, ReturnToTheBackgroundWithinTheDelayStillEndsActive) {
    auto& loop = platform::RunLoop::main();
    application().launch();
    loop.advance(1.0);
    application().sendToBackground();
    application().bringToForeground();
    loop.advance(0.5);
    application().sendToBackground();
    EXPECT_EQ(appState(), 2);
    loop.advance(0.5);
    EXPECT_EQ(appState(), 0);  // the pending steps are never cancelled
}

TEST_F(HooksTest, ASecondInitialisationDoesNotDoubleTheObservers) {
    KXSDK::initSDK(kGameKey, EServiceModeBeta, root, nullptr);
    EXPECT_TRUE(logged("addObservers"));
    application().launch();
    platform::RunLoop::main().advance(1.0);
    console.clear();
    application().sendToBackground();
    EXPECT_EQ(countOf(console, "applicationDidEnterBackground"), 1u);
    EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(platform::UIApplicationDidEnterBackgroundNotification), 1u);
}

TEST_F(HooksTest, NotificationHooksLogAndPassOn) {
    const std::string token("\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef", 16);
    KXSDK::didRegisterForRemoteNotificationsWithDeviceToken(application(), token);
    EXPECT_EQ(user->pushToken(), "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(logged("didRegisterForRemoteNotificationsWithDeviceToken : " + KXLog::maskSecret(*user->pushToken())));
    for (const auto& line : console) EXPECT_EQ(line.find(*user->pushToken()), std::string::npos) << line;

    KXSDK::sharedManager()->setAppState(2);
    KXSDK::didReceiveRemoteNotification(application(), kWebPayload);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(logged("didReceiveRemoteNotification : " + kWebPayload.dump()));
    EXPECT_EQ(application().openedURLs().size(), 1u);

    platform::LocalNotification local;
    local.setAlertBody("hello");
    KXSDK::didReceiveLocalNotification(application(), local);
    EXPECT_TRUE(logged("didReceiveLocalNotification : " + local.description()));
}

TEST_F(HooksTest, FinishedMailComposerIsDismissedFromTheRoot) {
    auto composer = std::make_shared<platform::ViewController>();
    root->presentViewController(composer, true);
    platform::RunLoop::main().runUntilIdle();
    console.clear();
    KXSDK::sharedManager()->mailComposeController(composer, 2, platform::Error("mail", 1, "failed"));
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_TRUE(composer->lastTransitionAnimated());
    EXPECT_TRUE(console.empty());
}
