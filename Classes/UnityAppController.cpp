/*
 * Connects the phone application's callbacks to two receivers, the engine shell and the KX SDK,
 * and carries the SDK's answers back to the scripts. Launch, device token, notification and URL
 * callbacks serve the shell first and the SDK after it. In the other direction the SDK calls the
 * event methods, which write a log line and, apart from didNotConnectedNetwork, queue a message
 * for the listener object. Launch has to run first, since it builds the window and registers this
 * object as the SDK's delegate; the engine itself starts on activation.
 */
#include "Classes/UnityAppController.h"

#include "engine/Shell.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Orientation.h"
#include "platform/UserNotifications.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"

namespace {

// Launch-options key of the local notification that launched the application.
constexpr char kLaunchOptionsLocalNotificationKey[] = "UIApplicationLaunchOptionsLocalNotificationKey";

// Copies only fields of the expected JSON type, so a missing or mistyped alertBody or userInfo is
// skipped instead of failing the conversion. An entry that is no object gives an empty
// notification.
platform::LocalNotification localNotificationFrom(const nlohmann::json& entry) {
    platform::LocalNotification notification;
    if (entry.is_object()) {
        if (auto body = entry.find("alertBody"); body != entry.end() && body->is_string())
            notification.setAlertBody(body->get<std::string>());
        if (auto info = entry.find("userInfo"); info != entry.end() && info->is_object()) notification.setUserInfo(*info);
    }
    return notification;
}

// The reverse of localNotificationFrom, for observers of the posted notification: an unset field
// leaves its key out, so a receiver has to test for the key rather than for null.
nlohmann::json describe(const platform::LocalNotification& notification) {
    nlohmann::json info = nlohmann::json::object();
    if (notification.alertBody()) info["alertBody"] = *notification.alertBody();
    if (!notification.userInfo().is_null()) info["userInfo"] = notification.userInfo();
    return info;
}

// A message carries one text argument, so an event without data sends an empty string and a number
// has to be formatted by the caller first.
void queueEvent(const char* method, const std::string& text = "") {
    UnityQueueScriptMessage(kKXListenerObjectName, method, text.c_str());
}

// The events without an argument: the log line and the method are the event's name.
void logAndQueue(const char* event) {
    KXLog::pushLog(event);
    queueEvent(event);
}

} // namespace

// The list handed to the base names nine events; didFinishedLogin and didFailedLogin are
// overridden below but not listed. Adding or dropping an event method means looking at this list
// as well.
UnityAppController::UnityAppController()
    : KXSDKDelegate({Message::didFinishedLoginForLink, Message::didFinishedShowLogo, Message::didAgreedTerms,
                     Message::didFinishedLogout, Message::didFailedLogout, Message::didNotConnectedNetwork,
                     Message::didReceivePushUrl, Message::didFinishedBilling, Message::didFinishedGetAccountLinkStatus}) {}

bool UnityAppController::didFinishLaunchingWithOptions(platform::Application& application,
                                                       const nlohmann::json& launchOptions) {
    // The shell's own launch.
    if (launchOptions.is_object())
        if (auto local = launchOptions.find(kLaunchOptionsLocalNotificationKey);
            local != launchOptions.end() && local->is_object())
            UnityQueueLocalNotification(localNotificationFrom(*local));
    platform::DeviceOrientation::current().beginGeneratingDeviceOrientationNotifications();
    UnityInitWithoutGraphics(platform::Bundle::mainBundle()->bundlePath().string().c_str());
    window_ = std::make_shared<platform::Window>(platform::Screen::mainScreen().bounds());
    window_->setRootViewController(UnityCreateRootViewController());
    window_->makeKeyAndVisible();

    // The SDK's.
    KXSDK::didFinishLaunching(application, launchOptions);
    // shared_from_this needs an owning std::shared_ptr and throws std::bad_weak_ptr without one,
    // so this registration could not be done in the constructor.
    KXSDK::sharedManager()->setDelegate(shared_from_this());
    return true;
}

void UnityAppController::applicationDidBecomeActive(platform::Application&) {
    UnityStartEngine();
}

void UnityAppController::didRegisterForRemoteNotificationsWithDeviceToken(platform::Application& application,
                                                                          const std::string& deviceToken) {
    // Posted as a JSON binary value because the token's bytes need not be valid UTF-8: a byte 0xFF
    // inside a JSON string would make a later dump() throw.
    PostAppControllerNotification(kUnityDidRegisterForRemoteNotificationsWithDeviceToken,
                                  nlohmann::json::binary(std::vector<std::uint8_t>(deviceToken.begin(), deviceToken.end())));
    UnityStoreDeviceToken(deviceToken);
    KXSDK::didRegisterForRemoteNotificationsWithDeviceToken(application, deviceToken);
}

void UnityAppController::didReceiveRemoteNotification(platform::Application& application, const nlohmann::json& userInfo) {
    PostAppControllerNotification(kUnityDidReceiveRemoteNotification, userInfo);
    UnityQueueRemoteNotification(userInfo);
    KXSDK::didReceiveRemoteNotification(application, userInfo);
}

void UnityAppController::didReceiveLocalNotification(platform::Application& application,
                                                     const platform::LocalNotification& notification) {
    PostAppControllerNotification(kUnityDidReceiveLocalNotification, describe(notification));
    UnityQueueLocalNotification(notification);
    KXSDK::didReceiveLocalNotification(application, notification);
}

bool UnityAppController::openURL(platform::Application& application, const platform::URL& url,
                                 const std::optional<std::string>& sourceApplication, const nlohmann::json& annotation) {
    // Observers get only the parts that exist: with no source application and a null annotation,
    // the object holds at most the url key.
    nlohmann::json info = nlohmann::json::object();
    if (!url.absoluteString().empty()) info["url"] = url.absoluteString();
    if (sourceApplication) info["sourceApplication"] = *sourceApplication;
    if (!annotation.is_null()) info["annotation"] = annotation;
    PostAppControllerNotification(kUnityOnOpenURL, info);

    // The delegate is set again before the URL is handed over, so that events raised while the SDK
    // handles it find this object as receiver.
    KXSDK::setDelgate(shared_from_this());
    KXSDK::openURL(application, url, sourceApplication, annotation);
    return true;
}

void UnityAppController::didFinishedShowLogo() {
    logAndQueue("didFinishedShowLogo");
}

void UnityAppController::didFinishedLogin() {
    logAndQueue("didFinishedLogin");
    // An open account screen shows the sign-in at once; the scripts hear of it next frame.
    KXSDK::updateAccountInfoViewController();
}

void UnityAppController::didFinishedLoginForLink() {
    logAndQueue("didFinishedLoginForLink");
}

void UnityAppController::didFailedLogin(std::int32_t code) {
    KXLog::pushLog("didFailedLogin - code : %d", code);
    queueEvent("didFailedLogin", platform::stringWithFormat("%d", code));
}

void UnityAppController::didFinishedLogout() {
    logAndQueue("didFinishedLogout");
}

void UnityAppController::didFailedLogout() {
    logAndQueue("didFailedLogout");
}

void UnityAppController::didNotConnectedNetwork() {
    // Goes to the log only; no script message is queued for this event.
    KXLog::pushLog("didNotConnectedNetwork");
}

void UnityAppController::didAgreedTerms() {
    logAndQueue("didAgreedTerms");
}

void UnityAppController::didReceivePushUrl(const std::optional<std::string>& url) {
    KXLog::pushLog("didReceivePushUrl : %@", url);
    // A missing URL and an empty one look the same to the scripts: both arrive as an empty text.
    queueEvent("didReceivePushUrl", url.value_or(""));
}

void UnityAppController::didFinishedBilling(std::int32_t result) {
    KXLog::pushLog("didFinishedBilling : %d", result);
    queueEvent("didFinishedBilling", platform::stringWithFormat("%d", result));
}

void UnityAppController::didFinishedGetAccountLinkStatus() {
    logAndQueue("didFinishedGetAccountLinkStatus");
}
