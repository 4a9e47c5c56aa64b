// How the SDK follows its host: the application delegate's hooks, the life-cycle observers that
// keep appState, the Google sign-in client's callbacks and the mail composer's.
#include <string>
#include <vector>

#include "clients/FacebookLoginClient.h"
#include "clients/GoogleLoginClient.h"
#include "platform/Application.h"
#include "platform/Hex.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/URL.h"
#include "platform/UserNotifications.h"
#include "sdk/KXAPNSListener.h"
#include "sdk/KXDefines.h"
#include "sdk/KXLog.h"
#include "sdk/KXManager.h"
#include "sdk/KXPlatformAPI.h"
#include "sdk/KXPush.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"
#include "sdk/screens/KXScreens.h"

namespace {

// The time for which appState keeps its old value after the application returns. KXPush ignores
// links while the state is 0, so a notification tapped in the background can still have its link
// handled within this second.
constexpr double kActiveDelaySeconds = 1.0;
// Must match KXPush, which compares appState with a literal 0 and treats any other value as not
// active.
constexpr std::int64_t kAppStateActive = 0;
constexpr std::int64_t kAppStateBackground = 2;

// The storyboard makes the SDK's screens by class name, so their classes must be registered
// before it does. Each screen's registration function belongs in this list.
std::vector<KXSDK::ScreenRegistration>& screenRegistrations() {
    // Built on first use, so addScreenRegistration works even when called from another file's
    // static initialiser, whatever the order of initialisation.
    static std::vector<KXSDK::ScreenRegistration> registrations{registerSDKScreens};
    return registrations;
}

void becomeActiveLater(const char* line) {
    // The line is captured as a bare pointer and read a second later, so it has to be a string
    // literal. Two pending steps do no harm: the second sets 0 again.
    platform::RunLoop::main().postAfter(kActiveDelaySeconds, [line] {
        KXSDK::sharedManager()->setAppState(kAppStateActive);
        KXLog::pushLog("%@", line);
    });
}

} // namespace

void KXSDK::addScreenRegistration(ScreenRegistration registration) {
    // Null is refused here because didFinishLaunching calls each entry without a check. An entry
    // added after that loop has run is not called until didFinishLaunching runs again, so add it
    // before launch.
    if (registration) screenRegistrations().push_back(registration);
}

void KXSDK::didFinishLaunching(platform::Application& application, const nlohmann::json& launchOptions) {
    // A registration must not call addScreenRegistration itself: growing the vector would
    // invalidate this loop's iterators.
    for (auto registration : screenRegistrations()) registration();
    if (auto facebook = clients::FacebookLoginClient::shared())
        facebook->applicationDidFinishLaunching(application, launchOptions);
    // The options are an object only when the launch carried some. A remote notification that
    // started the application is found here under its key and goes directly to KXPush, not through
    // KXAPNSListener as one received while running does.
    if (launchOptions.is_object()) {
        auto payload = launchOptions.find(platform::UIApplicationLaunchOptionsRemoteNotificationKey);
        if (payload != launchOptions.end() && !payload->is_null()) KXPush::receiveNotification(application, *payload);
    }
}

bool KXSDK::openURL(platform::Application& application, const platform::URL& url, const Text& sourceApplication,
                    const nlohmann::json& annotation) {
    const std::string& text = url.absoluteString();
    if (text.empty()) return false;
    KXLog::pushLog("[openURL] url : %@", KXLog::maskSecretsInURL(text));
    // The words are looked for anywhere in the address, case-sensitively, and Facebook is tried
    // first: an address holding both words goes to Facebook and never reaches the Google client.
    // False tells the host that the address was not handled.
    if (text.find("facebook") != std::string::npos) {
        auto facebook = clients::FacebookLoginClient::shared();
        return facebook && facebook->openURL(application, url, sourceApplication, annotation);
    }
    if (text.find("google") != std::string::npos) {
        auto google = clients::GoogleLoginClient::sharedInstance();
        return google && google->handleURL(url, sourceApplication, annotation);
    }
    return false;
}

void KXSDK::didRegisterForRemoteNotificationsWithDeviceToken(platform::Application&, const std::string& deviceToken) {
    KXLog::pushLog("didRegisterForRemoteNotificationsWithDeviceToken : %@", KXLog::maskSecret(platform::lowerHex(deviceToken)));
    // Passes the raw bytes on, since registerPushToken makes the hex text itself: bytes 0A FF are
    // stored as "0aff". Handing it the hex form made for the log would encode the token twice.
    KXPush::registerPushToken(deviceToken);
}

void KXSDK::didReceiveRemoteNotification(platform::Application& application, const nlohmann::json& payload) {
    KXLog::pushLog("didReceiveRemoteNotification : %@", payload);
    KXAPNSListener::receiveNotification(application, payload);
}

void KXSDK::didReceiveLocalNotification(platform::Application& application, const platform::LocalNotification& notification) {
    KXLog::pushLog("didReceiveLocalNotification : %@", notification);
    KXAPNSListener::receiveLocalNotification(application, notification);
}

void KXSDK::addObservers() {
    KXLog::pushLog("addObservers");
    // Once per run: a second initialisation must not make every notification count twice.
    static bool registered = false;
    if (registered) return;
    registered = true;
    auto& center = platform::NotificationCenter::defaultCenter();
    // An observer gets only notifications posted after it was added, so this has to be registered
    // before launching finishes for the launch step to run from here. The notification's userInfo
    // serves as the launch options.
    center.addObserver(platform::UIApplicationDidFinishLaunchingNotification, [](const platform::Notification& n) {
        KXLog::pushLog("[addObservers] userInfo : %@", n.userInfo);
        didFinishLaunching(platform::Application::shared(), n.userInfo);
    });
    center.addObserver(platform::UIApplicationDidEnterBackgroundNotification, applicationDidEnterBackground);
    center.addObserver(platform::UIApplicationWillEnterForegroundNotification, applicationWillEnterForeground);
    center.addObserver(platform::UIApplicationDidBecomeActiveNotification, applicationDidBecomeActive);
}

void KXSDK::applicationDidEnterBackground(const platform::Notification&) {
    KXLog::pushLog("applicationDidEnterBackground");
    // Set at once, unlike the return to active: going to the background gives 2 immediately,
    // coming back gives 0 one second later.
    sharedManager()->appState_ = kAppStateBackground;
}

// The delayed steps are never cancelled: a return to the background within the delay is
// followed by appState 0 all the same.
void KXSDK::applicationWillEnterForeground(const platform::Notification&) {
    KXLog::pushLog("applicationWillEnterForeground");
    becomeActiveLater("applicationWillEnterForeground - application is active now.");
}

void KXSDK::applicationDidBecomeActive(const platform::Notification&) {
    KXLog::pushLog("applicationDidBecomeActive");
    // Needed besides the foreground hook because the application also becomes active without
    // coming from the background, as after a launch or a passing interruption. On a return from
    // the background both hooks queue a step.
    becomeActiveLater("applicationDidBecomeActive - application is active now.");
}

void KXSDK::initPush() { KXPush::initPush(); }

// Google sign-in callbacks

void KXSDK::didSignIn(clients::GoogleLoginClient&, const clients::GoogleUserPtr& googleUser,
                      const std::optional<platform::Error>& error) {
    // An error counts as failure even when a user came with it.
    if (error || !googleUser) {
        // A callback without a user brought no result either; signing in an empty identity
        // would be wrong.
        KXLog::pushLog("[login] google login is failed.(%@)", error ? Text(error->description()) : Text());
        // No value stands for "no reply", the same report that login gives when the server does
        // not answer.
        KXManager::excuteLoginEvent(std::nullopt);
        return;
    }
    KXLog::pushLog("[login] google is logined");
    const auto& auth = googleUser->authentication;
    KXLog::pushLog("[login] google accessToken : %@", KXLog::maskSecret(auth.accessToken));
    auto user = getUser();
    if (!user) return;
    // Comes before the setters so that nothing of the previous identity mixes with the new one and
    // the new values are not cleared again.
    user->clearUserProfile();
    user->setProvider(EIdpGooglePlus);
    user->updateToken(auth.accessToken);
    auto sdk = sharedManager();
    sdk->platformType_ = EPlatformTypeGooglePlus;
    // The cache has to follow the manager's value; logout resets the same pair.
    KXUtil::setCacheData("platformtype", std::to_string(sdk->platformType_));
    // The uid and the provider must be in the record before login is called, because login reads
    // them at once to fill pUserId and pIDP.
    user->setUid(googleUser->userID);
    // Google may give no profile; name and email are then set to none.
    user->setName(googleUser->profile ? Text(googleUser->profile->name) : Text());
    user->setEmail(googleUser->profile ? Text(googleUser->profile->email) : Text());
    user->setAccessToken(auth.accessToken);
    user->setRefreshToken(auth.refreshToken);
    // Success logs the record the sign-in began with, while failure asks for the current user
    // again and clears that one. When the server replied, this runs before login reports its
    // event.
    KXPlatformAPI::login([user](bool success) {
        if (success) {
            KXLog::pushLog("[didSignIn] user : %@", KXLog::maskSecretsInJSON(user->toJSONString()));
            updateAccountInfoViewController();
        } else if (auto current = getUser()) {
            current->clearUserProfile();
        }
    });
}

void KXSDK::didDisconnect(clients::GoogleLoginClient&, const clients::GoogleUserPtr&, const std::optional<platform::Error>& error) {
    if (error) KXLog::pushLog("[didDisconnect] error : %@", *error);
}

void KXSDK::willDispatch(clients::GoogleLoginClient&, const std::optional<platform::Error>& error) {
    KXLog::pushLog("[willDispatch] error : %@", error ? Text(error->description()) : Text());
    // An error at this point is reported as a failed sign-in; without one there is nothing to do,
    // as the result comes through didSignIn.
    if (error) KXManager::excuteLoginEvent(std::nullopt);
}

void KXSDK::presentViewController(clients::GoogleLoginClient&, const platform::ViewControllerPtr& controller) {
    KXLog::pushLog("[presentViewController] viewController : %@", controller);
    if (auto root = gameRootViewController_) root->presentViewController(controller, true);
}

void KXSDK::dismissViewController(clients::GoogleLoginClient&, const platform::ViewControllerPtr& controller) {
    KXLog::pushLog("[dismissViewController] viewController : %@", controller);
    // Asks the root to dismiss what it presents; the controller passed in is only logged.
    if (auto root = gameRootViewController_) root->dismissViewControllerAnimated(true);
}

// The mail composer of the log viewer

void KXSDK::mailComposeController(const platform::ViewControllerPtr&, std::int64_t, const std::optional<platform::Error>&) {
    // The result and the error are not looked at: the composer closes the same way whether the
    // mail was sent, saved, cancelled or failed.
    if (auto root = gameRootViewController_) root->dismissViewControllerAnimated(true);
}
