#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "platform/Application.h"
#include "platform/AtomicFile.h"
#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "platform/Sandbox.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/support/TestSandbox.h"

using namespace platform;
using nlohmann::json;

namespace {

class Recorder : public ApplicationDelegate {
public:
    void didRegisterUserNotificationSettings(Application&, const UserNotificationSettings& s) override {
        settings.push_back(s);
    }
    void didRegisterForRemoteNotificationsWithDeviceToken(Application&, const std::string& token) override {
        tokens.push_back(token);
    }
    void didFailToRegisterForRemoteNotificationsWithError(Application&, const Error& e) override {
        errors.push_back(e);
    }
    void didReceiveRemoteNotification(Application&, const json& payload) override { payloads.push_back(payload); }
    void didReceiveLocalNotification(Application&, const LocalNotification& n) override {
        locals.push_back(n.alertBody().value_or("(null)"));
    }
    std::vector<UserNotificationSettings> settings;
    std::vector<std::string> tokens;
    std::vector<Error> errors;
    std::vector<json> payloads;
    std::vector<std::string> locals;
};

class NotificationServiceTest : public platformtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        Sandbox::setHomeDirectory(home.path());
        delegate = std::make_shared<Recorder>();
        Application::shared().setDelegate(delegate);
    }
    void TearDown() override {
        Sandbox::setHomeDirectory({});
        AppFixture::TearDown();
    }
    static LocalNotification inSeconds(double s, const std::string& body, std::int64_t badge = 0) {
        LocalNotification n;
        n.setFireDate(std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(s)));
        n.setTimeZone(localTimeZoneName());
        n.setAlertBody(body);
        n.setSoundName(std::string(UILocalNotificationDefaultSoundName));
        n.setApplicationIconBadgeNumber(badge);
        return n;
    }
    testsupport::TempDir home;
    std::shared_ptr<Recorder> delegate;
};

} // namespace

TEST_F(NotificationServiceTest, RegistrationAnswersAMomentLaterWithATokenStableForTheSandbox) {
    auto& app = Application::shared();
    app.launch();
    auto types = UserNotificationTypeBadge | UserNotificationTypeSound | UserNotificationTypeAlert;
    app.registerUserNotificationSettings(UserNotificationSettings::settingsForTypes(types));
    app.registerForRemoteNotifications();
    EXPECT_EQ(app.currentUserNotificationSettings()->types(), 7u);
    EXPECT_TRUE(delegate->settings.empty());
    EXPECT_TRUE(delegate->tokens.empty());

    runLoop();
    ASSERT_EQ(delegate->settings.size(), 1u);
    EXPECT_EQ(delegate->settings[0].types(), 7u);
    ASSERT_EQ(delegate->tokens.size(), 1u);
    EXPECT_EQ(delegate->tokens[0].size(), 32u);
    EXPECT_TRUE(app.isRegisteredForRemoteNotifications());

    // The next run of the application (a fresh object) gets the same token from the sandbox.
    app.reset();
    app.setDelegate(delegate);
    app.registerForRemoteNotifications();
    runLoop();
    ASSERT_EQ(delegate->tokens.size(), 2u);
    EXPECT_EQ(delegate->tokens[1], delegate->tokens[0]);

    // Another sandbox, another device.
    testsupport::TempDir other;
    Sandbox::setHomeDirectory(other.path());
    app.registerForRemoteNotifications();
    runLoop();
    ASSERT_EQ(delegate->tokens.size(), 3u);
    EXPECT_NE(delegate->tokens[2], delegate->tokens[0]);
    EXPECT_TRUE(delegate->errors.empty());
}

TEST_F(NotificationServiceTest, ATokenThatCannotBeKeptFailsTheRegistration) {
    // The sandbox's Library folder is a file: nothing can be kept below it.
    ASSERT_TRUE(writeFileAtomically(home.path() / "Library", "not a folder"));
    Application::shared().registerForRemoteNotifications();
    runLoop();
    EXPECT_TRUE(delegate->tokens.empty());
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_FALSE(Application::shared().isRegisteredForRemoteNotifications());
}

TEST_F(NotificationServiceTest, LocalNotificationsFireAtTheirDatesAndNoneReplacesAnother) {
    auto& app = Application::shared();
    app.launch();
    app.scheduleLocalNotification(inSeconds(10, "late"));
    app.scheduleLocalNotification(inSeconds(5, "early", 3));
    app.scheduleLocalNotification(inSeconds(5, "early"));
    app.scheduleLocalNotification(inSeconds(0, ""));
    EXPECT_EQ(app.scheduledLocalNotifications().size(), 4u);

    runLoop();
    EXPECT_EQ(delegate->locals, (std::vector<std::string>{""}));
    RunLoop::main().advance(4.9);
    EXPECT_EQ(delegate->locals.size(), 1u);
    RunLoop::main().advance(0.1);
    EXPECT_EQ(delegate->locals, (std::vector<std::string>{"", "early", "early"}));
    EXPECT_EQ(app.applicationIconBadgeNumber(), 3);  // a badge of 0 leaves it
    ASSERT_EQ(app.scheduledLocalNotifications().size(), 1u);
    EXPECT_EQ(app.scheduledLocalNotifications()[0].alertBody(), "late");

    app.sendToBackground();
    RunLoop::main().advance(5);
    EXPECT_EQ(delegate->locals.back(), "late");
    EXPECT_TRUE(app.scheduledLocalNotifications().empty());
    EXPECT_EQ(app.deliveredLocalNotifications().size(), 4u);
}

TEST_F(NotificationServiceTest, NotificationsReachOnlyARunningApplication) {
    auto& app = Application::shared();
    app.scheduleLocalNotification(inSeconds(1, "before launch"));
    RunLoop::main().advance(1);
    EXPECT_FALSE(app.receiveRemoteNotification({{"linktype", "app"}}));
    EXPECT_TRUE(delegate->locals.empty());
    EXPECT_EQ(app.deliveredLocalNotifications().size(), 1u);  // shown by the system all the same

    app.launch();
    EXPECT_TRUE(app.receiveRemoteNotification({{"linktype", "app"}, {"linkurl", "game://x"}}));
    app.sendToBackground();
    EXPECT_TRUE(app.receiveRemoteNotification({{"aps", {{"alert", "hi"}}}}));
    ASSERT_EQ(delegate->payloads.size(), 2u);
    EXPECT_EQ(delegate->payloads[0]["linkurl"], "game://x");
    EXPECT_EQ(app.applicationState(), ApplicationState::Background);
}

TEST_F(NotificationServiceTest, PayloadsAndUserInformationNestedTooDeepNeverReachACopy) {
    std::vector<std::string> console;
    Console::setSink([&](std::string_view line) { console.emplace_back(line); });
    // Built by the parser, which does not recurse; a copy would.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    auto& app = Application::shared();
    std::vector<json> launched, posted;
    NotificationCenter::defaultCenter().addObserver(UIApplicationDidFinishLaunchingNotification,
                                                    [&](const Notification& n) { launched.push_back(n.userInfo); });
    NotificationCenter::defaultCenter().addObserver("Deep", [&](const Notification& n) { posted.push_back(n.userInfo); });

    // In the launch options only the refused members are left out.
    app.launch(json::parse(std::string("{\"") + UIApplicationLaunchOptionsRemoteNotificationKey + "\": {\"deep\": " + deep +
                           "}, \"UIApplicationLaunchOptionsURLKey\": \"game://kept\", "
                           "\"UIApplicationLaunchOptionsSourceApplicationKey\": " + deep + "}"));
    EXPECT_EQ(launched, (std::vector<json>{{{"UIApplicationLaunchOptionsURLKey", "game://kept"}}}));
    EXPECT_FALSE(app.receiveRemoteNotification(json::parse("{\"deep\": " + deep + "}")));
    EXPECT_TRUE(delegate->payloads.empty());
    NotificationCenter::defaultCenter().post("Deep", json::parse(deep));
    EXPECT_EQ(posted, std::vector<json>{nullptr});
    EXPECT_EQ(console, (std::vector<std::string>{
                           "Launch option UIApplicationLaunchOptionsRemoteNotificationKey left out: it nests deeper "
                           "than 512 levels.",
                           "Launch option UIApplicationLaunchOptionsSourceApplicationKey left out: it nests too deep.",
                           "Remote notification refused: it nests deeper than 512 levels.",
                           "Notification 'Deep' posted without its user information: it nests deeper than 512 levels."}));
    Console::setSink({});
}

TEST_F(NotificationServiceTest, OpeningRecordsURLsWithASchemeAndHonoursTheOpenersAnswer) {
    auto& app = Application::shared();
    EXPECT_TRUE(app.openURL(*URL::URLWithString("https://example.com/a")));
    EXPECT_FALSE(app.openURL(*URL::URLWithString("no/scheme")));
    EXPECT_FALSE(app.openURL(URL()));
    app.setURLOpener([](const URL& url) { return url.scheme() == "https"; });
    EXPECT_FALSE(app.openURL(*URL::URLWithString("game://level/2")));
    EXPECT_TRUE(app.openURL(*URL::URLWithString("https://example.com/b")));
    ASSERT_EQ(app.openedURLs().size(), 2u);
    EXPECT_EQ(app.openedURLs()[1].absoluteString(), "https://example.com/b");
}

TEST_F(NotificationServiceTest, DesktopOpenerPassesTheAddressAsOneArgumentWithoutAShell) {
    EXPECT_FALSE(Application::openWithDesktop(*URL::URLWithString("file:///etc/passwd")));
    EXPECT_FALSE(Application::openWithDesktop(*URL::URLWithString("javascript:alert(1)")));

    // A stand-in xdg-open that writes its arguments, one per line, into a pipe we read.
    testsupport::TempDir bin;
    auto args = bin.path() / "args";
    ASSERT_EQ(::mkfifo(args.c_str(), 0600), 0);
    int fd = ::open(args.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto script = bin.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << args.string() << "\n";
    ::chmod(script.c_str(), 0755);
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.path().string() + ":" + oldPath).c_str(), 1);

    auto marker = bin.path() / "pwned";
    std::string address = "https://example.com/?a=1;touch%20" + marker.string() + "&$(touch%20" + marker.string() + ")";
    auto url = URL::URLWithString(address);
    ASSERT_TRUE(url);
    bool started = Application::openWithDesktop(*url);
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(started);

    // Read until the opener closes the pipe (poll wakes as soon as it writes or ends).
    std::string received;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) < 0) break;
        char buf[512];
        auto n = ::read(fd, buf, sizeof buf);
        if (n > 0) received.append(buf, std::size_t(n));
        else if (n == 0 && !received.empty()) break;
    }
    ::close(fd);
    EXPECT_EQ(received, address + "\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}
