#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/NotificationCenter.h"
#include "platform/Orientation.h"
#include "tests/platform/PlatformFixture.h"

using namespace platform;
using nlohmann::json;

namespace {

std::vector<std::string> trail;

// Writes every delegate message as "delegate.<message>:<state>".
class LoggingDelegate : public ApplicationDelegate {
public:
    bool didFinishLaunchingWithOptions(Application& app, const json& options) override {
        note(app, "didFinishLaunching");
        launchOptions = options;
        return answer;
    }
    bool openURL(Application& app, const URL& url, const std::optional<std::string>& source, const json&) override {
        note(app, "openURL " + url.absoluteString() + " from " + source.value_or("(null)"));
        return true;
    }
    void applicationDidBecomeActive(Application& app) override { note(app, "didBecomeActive"); }
    void applicationWillResignActive(Application& app) override { note(app, "willResignActive"); }
    void applicationDidEnterBackground(Application& app) override { note(app, "didEnterBackground"); }
    void applicationWillEnterForeground(Application& app) override { note(app, "willEnterForeground"); }
    void applicationWillTerminate(Application& app) override { note(app, "willTerminate"); }

    static void note(Application& app, const std::string& what) {
        trail.push_back("delegate." + what + ":" + std::to_string(static_cast<int>(app.applicationState())));
    }
    json launchOptions;
    bool answer = true;
};

class ApplicationTest : public platformtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        trail.clear();
        delegate = std::make_shared<LoggingDelegate>();
        Application::shared().setDelegate(delegate);
        for (const char* name :
             {UIApplicationDidFinishLaunchingNotification, UIApplicationDidEnterBackgroundNotification,
              UIApplicationWillEnterForegroundNotification, UIApplicationDidBecomeActiveNotification,
              UIApplicationWillResignActiveNotification, UIApplicationWillTerminateNotification}) {
            NotificationCenter::defaultCenter().addObserver(name, [](const Notification& n) {
                trail.push_back(n.name + (n.userInfo.is_null() ? "" : " " + n.userInfo.dump()));
            });
        }
    }
    std::shared_ptr<LoggingDelegate> delegate;
};

} // namespace

TEST_F(ApplicationTest, LaunchCallsTheDelegateThenPostsTheOptionsThenBecomesActive) {
    auto& app = Application::shared();
    EXPECT_FALSE(app.isRunning());
    json options = {{UIApplicationLaunchOptionsRemoteNotificationKey, {{"linktype", "web"}}}};
    delegate->answer = false;
    EXPECT_FALSE(app.launch(options));
    EXPECT_EQ(delegate->launchOptions, options);
    EXPECT_EQ(trail, (std::vector<std::string>{
                       "delegate.didFinishLaunching:1",
                       std::string(UIApplicationDidFinishLaunchingNotification) + " " + options.dump(),
                       "delegate.didBecomeActive:0",
                       UIApplicationDidBecomeActiveNotification,
                   }));
    EXPECT_EQ(app.applicationState(), ApplicationState::Active);

    trail.clear();
    EXPECT_FALSE(app.launch());  // once only
    EXPECT_TRUE(trail.empty());
}

TEST_F(ApplicationTest, BackgroundAndForegroundRunTheirStepsInOrderOnce) {
    auto& app = Application::shared();
    app.bringToForeground();  // not launched: nothing
    app.sendToBackground();
    EXPECT_TRUE(trail.empty());
    app.launch();
    trail.clear();

    app.sendToBackground();
    app.sendToBackground();
    EXPECT_EQ(app.applicationState(), ApplicationState::Background);
    app.bringToForeground();
    app.bringToForeground();
    EXPECT_EQ(trail, (std::vector<std::string>{
                       "delegate.willResignActive:1", UIApplicationWillResignActiveNotification,
                       "delegate.didEnterBackground:2", UIApplicationDidEnterBackgroundNotification,
                       "delegate.willEnterForeground:2", UIApplicationWillEnterForegroundNotification,
                       "delegate.didBecomeActive:0", UIApplicationDidBecomeActiveNotification,
                   }));
    EXPECT_EQ(app.applicationState(), ApplicationState::Active);

    trail.clear();
    app.terminate();
    app.sendToBackground();
    EXPECT_EQ(trail, (std::vector<std::string>{"delegate.willTerminate:0", UIApplicationWillTerminateNotification}));
    EXPECT_FALSE(app.isRunning());
}

TEST_F(ApplicationTest, OpenedURLsReachTheDelegateOfARunningApplicationOnly) {
    auto& app = Application::shared();
    auto url = *URL::URLWithString("fb123://authorize?code=1");
    EXPECT_FALSE(app.openURLFromApplication(url));
    app.launch();
    trail.clear();
    EXPECT_TRUE(app.openURLFromApplication(url, "com.example.browser"));
    EXPECT_EQ(trail, (std::vector<std::string>{"delegate.openURL fb123://authorize?code=1 from com.example.browser:0"}));
    app.setDelegate(nullptr);
    EXPECT_FALSE(app.openURLFromApplication(url));
}

TEST_F(ApplicationTest, OrientationReadsUnknownUntilGeneratingAndPostsChangesOnlyThen) {
    auto& device = DeviceOrientation::current();
    int posts = 0;
    NotificationCenter::defaultCenter().addObserver(UIDeviceOrientationDidChangeNotification,
                                                    [&](const Notification&) { ++posts; });
    device.setPhysicalOrientation(DeviceOrientation::LandscapeLeft);
    EXPECT_EQ(device.orientation(), DeviceOrientation::Unknown);
    EXPECT_EQ(posts, 0);

    device.beginGeneratingDeviceOrientationNotifications();
    EXPECT_EQ(device.orientation(), DeviceOrientation::LandscapeLeft);
    device.setPhysicalOrientation(DeviceOrientation::LandscapeLeft);  // no change
    device.setPhysicalOrientation(7);                                 // no such orientation
    device.setPhysicalOrientation(DeviceOrientation::FaceUp);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(device.orientation(), DeviceOrientation::FaceUp);

    device.endGeneratingDeviceOrientationNotifications();
    device.setPhysicalOrientation(DeviceOrientation::Portrait);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(device.orientation(), DeviceOrientation::Unknown);
}

TEST(URL, OnlyTextsOfURLCharactersMakeAURL) {
    struct Case {
        const char* text;
        bool valid;
        const char* scheme;
        const char* host;
    };
    const Case cases[] = {
        {"https://example.com/a?b=1#c", true, "https", "example.com"},
        {"http://user@[::1]:8080/x", true, "http", "::1"},
        // The host comes after any user information, and before the port.
        {"http://user:pw@127.0.0.1:10021", true, "http", "127.0.0.1"},
        {"http://user:pw@[::1]:8080/x", true, "http", "::1"},
        {"http://user:p%40ss@host.test:1/x", true, "http", "host.test"},
        {"http://user:p@ss@host.test:1/x", true, "http", "host.test"},
        {"http://@host.test", true, "http", "host.test"},
        {"http://host.test:8080/a@b?c=d@e#f@g", true, "http", "host.test"},
        {"http://host.test?x=user@evil.test", true, "http", "host.test"},
        {"http://host.test#user@evil.test", true, "http", "host.test"},
        {"see:http://example.com", true, "see", ""},
        {"relative/path", true, "", ""},
        {"http://example.com/a%20b", true, "http", "example.com"},
        {"", false, "", ""},
        {"http://exa mple.com", false, "", ""},
        {"http://example.com/%zz", false, "", ""},
        {"http://example.com/%2", false, "", ""},
        {"http://example.com/\n", false, "", ""},
        {"http://예.kr", false, "", ""},
    };
    for (const auto& c : cases) {
        auto url = URL::URLWithString(c.text);
        EXPECT_EQ(url.has_value(), c.valid) << c.text;
        if (!url) continue;
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
    }
    auto u = *URL::URLWithString("https://example.com/a/b?x=1&y=2#frag");
    EXPECT_EQ(u.path(), "/a/b");
    EXPECT_EQ(u.query(), "x=1&y=2");
}
