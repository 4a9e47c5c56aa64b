#pragma once
// The shared application object of the phone-OS stand-in: its delegate, its state and
// life cycle as the simulated user drives it, its key window, and the simulated touches
// that find the visible buttons of the topmost screen by title.
//
// Life cycle. launch() calls the delegate's didFinishLaunchingWithOptions, posts
// UIApplicationDidFinishLaunchingNotification with the launch options as user info, then
// becomes active. sendToBackground() resigns (inactive) and enters the background;
// bringToForeground() enters the foreground and becomes active. Each step calls the
// delegate first, then posts its notification on the default centre, synchronously.
//
// Notifications. Registering for settings or for remote notifications answers the
// delegate a moment later (a step on the main run loop). The device token is 32 bytes
// kept in the sandbox (Library/DeviceToken), so it stays the same for a sandbox. Local
// notifications fire on the main run loop at their fire date; several coexist. The
// simulated push service hands payloads to a running application's delegate at once. As a
// phone's does, it hands over only small payloads: one larger than 4 KB as compact JSON, or
// nested deeper than a decoded JSON text may be, is refused with a console line, at delivery
// and in the launch options alike.
//
// URL opening. openURL() hands a URL with a scheme to the opener seam: by default it only
// records (tests read openedURLs()); the sample installs openWithDesktop, which passes
// http and https addresses to xdg-open as one argument, never through a shell.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/URL.h"
#include "platform/UserNotifications.h"
#include "platform/ViewController.h"
#include "platform/Window.h"

namespace platform {

inline constexpr char UIApplicationDidFinishLaunchingNotification[] = "UIApplicationDidFinishLaunchingNotification";
inline constexpr char UIApplicationDidEnterBackgroundNotification[] = "UIApplicationDidEnterBackgroundNotification";
inline constexpr char UIApplicationWillEnterForegroundNotification[] = "UIApplicationWillEnterForegroundNotification";
inline constexpr char UIApplicationDidBecomeActiveNotification[] = "UIApplicationDidBecomeActiveNotification";
inline constexpr char UIApplicationWillResignActiveNotification[] = "UIApplicationWillResignActiveNotification";
inline constexpr char UIApplicationWillTerminateNotification[] = "UIApplicationWillTerminateNotification";

// Launch-options key of the remote notification's payload that launched the application.
inline constexpr char UIApplicationLaunchOptionsRemoteNotificationKey[] = "UIApplicationLaunchOptionsRemoteNotificationKey";

enum class ApplicationState : int { Active = 0, Inactive = 1, Background = 2 };

class Application;

// Every message has a default that does nothing (and answers what the platform assumes).
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunchingWithOptions(Application&, const nlohmann::json& /*launchOptions*/) { return true; }
    virtual bool openURL(Application&, const URL& /*url*/, const std::optional<std::string>& /*sourceApplication*/,
                         const nlohmann::json& /*annotation*/) {
        return false;
    }
    virtual void didRegisterUserNotificationSettings(Application&, const UserNotificationSettings&) {}
    // The token's bytes.
    virtual void didRegisterForRemoteNotificationsWithDeviceToken(Application&, const std::string& /*deviceToken*/) {}
    virtual void didFailToRegisterForRemoteNotificationsWithError(Application&, const Error&) {}
    virtual void didReceiveRemoteNotification(Application&, const nlohmann::json& /*userInfo*/) {}
    virtual void didReceiveLocalNotification(Application&, const LocalNotification&) {}
    virtual void applicationDidBecomeActive(Application&) {}
    virtual void applicationWillResignActive(Application&) {}
    virtual void applicationDidEnterBackground(Application&) {}
    virtual void applicationWillEnterForeground(Application&) {}
    virtual void applicationWillTerminate(Application&) {}
};

class Application {
public:
    static Application& shared();

    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

    ApplicationState applicationState() const { return state_; }
    // Launched and not terminated.
    bool isRunning() const { return launched_ && !terminated_; }

    // The simulated system and user. launch() runs once; answers the delegate's answer.
    bool launch(const nlohmann::json& launchOptions = nlohmann::json::object());
    void sendToBackground();
    void bringToForeground();
    void terminate();
    // Another application opens a URL of ours: the delegate's openURL answers.
    bool openURLFromApplication(const URL& url, const std::optional<std::string>& sourceApplication = std::nullopt,
                                const nlohmann::json& annotation = nullptr);

    WindowPtr keyWindow() const { return keyWindow_; }
    // Makes the window key and the frontmost of the visible windows.
    void setKeyWindow(WindowPtr window);
    // The visible windows, back to front (a system sheet's window above the application's).
    const std::vector<WindowPtr>& windows() const { return windows_; }
    // Hides a window; when it was key, the frontmost remaining window becomes key.
    void removeWindow(const WindowPtr& window);
    // The last controller of the key window's presentation chain; none without a key window.
    ViewControllerPtr topmostViewController() const;

    // The buttons of the topmost screen that are not hidden (themselves or by a superview).
    std::vector<ButtonPtr> visibleButtons() const;
    std::vector<std::string> visibleButtonTitles() const;
    // Taps the first visible, enabled button with exactly this title. Answers whether one was tapped.
    bool tapButtonWithTitle(const std::string& title);

    // Notification settings and remote notifications.
    void registerUserNotificationSettings(const UserNotificationSettings& settings);
    const std::optional<UserNotificationSettings>& currentUserNotificationSettings() const { return settings_; }
    void registerForRemoteNotifications();
    bool isRegisteredForRemoteNotifications() const { return registeredRemote_; }
    // The simulated push service delivers a payload to the running application's delegate.
    // Answers whether it was delivered.
    bool receiveRemoteNotification(const nlohmann::json& payload);
    static constexpr std::size_t kMaxRemoteNotificationBytes = 4096;
    // Why the push service would refuse a payload; nothing when it takes it.
    static std::optional<std::string> remoteNotificationRefusal(const nlohmann::json& payload);

    // Local notifications: a copy is kept until it fires; one without a fire date fires at once.
    void scheduleLocalNotification(const LocalNotification& notification);
    std::vector<LocalNotification> scheduledLocalNotifications() const;
    // Every local notification that fired, in firing order (what the system showed).
    const std::vector<LocalNotification>& deliveredLocalNotifications() const { return delivered_; }

    std::int64_t applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(std::int64_t number) { badge_ = number; }

    // Opens a URL that has a scheme through the opener; answers the opener's answer.
    bool openURL(const URL& url);
    const std::vector<URL>& openedURLs() const { return opened_; }
    using URLOpener = std::function<bool(const URL&)>;
    // An empty opener returns to recording only (every URL with a scheme "opens").
    void setURLOpener(URLOpener opener) { opener_ = std::move(opener); }
    // The desktop's opener: http and https addresses go to xdg-open (found on PATH); other
    // schemes are refused. Answers whether xdg-open was started.
    static bool openWithDesktop(const URL& url);

    // Not launched, no delegate, no window, nothing scheduled or recorded (tests).
    void reset();

private:
    struct Scheduled {
        std::uint64_t id;
        std::uint64_t timer;
        LocalNotification notification;
    };
    void becomeActive();
    void fireLocalNotification(std::uint64_t id);

    std::shared_ptr<ApplicationDelegate> delegate_;
    ApplicationState state_ = ApplicationState::Inactive;
    bool launched_ = false;
    bool terminated_ = false;
    WindowPtr keyWindow_;
    std::vector<WindowPtr> windows_;
    std::optional<UserNotificationSettings> settings_;
    bool registeredRemote_ = false;
    std::vector<Scheduled> scheduled_;
    std::uint64_t nextScheduled_ = 1;
    std::vector<LocalNotification> delivered_;
    std::int64_t badge_ = 0;
    std::vector<URL> opened_;
    URLOpener opener_;
};

// The same searches from a given controller's view (its own screen, not what it presents).
std::vector<ButtonPtr> visibleButtonsOf(const ViewControllerPtr& controller);
bool tapButtonWithTitle(const ViewControllerPtr& controller, const std::string& title);

} // namespace platform
