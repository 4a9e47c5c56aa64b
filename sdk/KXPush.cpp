#include "sdk/KXPush.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/Hex.h"
#include "platform/RunLoop.h"
#include "platform/URL.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"

using nlohmann::json;
using Message = KXSDKDelegate::Message;

namespace {

// A payload member counts only when it is text.
std::optional<std::string> textMember(const json& payload, const char* key) {
    if (!payload.is_object()) return std::nullopt;
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::int64_t appState() { return KXSDK::sharedManager()->appState(); }

// Runs after the call that queued it has returned, so it sees the state the application is in
// by then (a tap on the notification brings the application back while the state is still 2).
void openWebLinkLater(platform::Application* application, std::string address) {
    platform::RunLoop::main().post([application, address = std::move(address)] {
        const auto state = appState();
        KXLog::pushLog("receiveNotification - app state : %d", state);
        if (state == 0) {
            KXLog::pushLog("receiveNotification - web : app is active.");
            return;
        }
        auto url = platform::URL::URLWithString(address);
        if (!url) return;  // not a URL: nothing to open
        application->openURL(*url);
        KXLog::pushLog("receiveNotification - open web url.");
    });
}

void handAppLink(const std::optional<std::string>& link) {
    KXLog::pushLog("receiveNotification - app : %@", link);
    const auto state = appState();
    KXLog::pushLog("receiveNotification - app state : %d", state);
    if (state == 0) {
        KXLog::pushLog("receiveNotification - app : app is active.");
        return;
    }
    auto delegate = KXSDK::sharedManager()->delegate();
    if (!delegate || !delegate->respondsTo(Message::didReceivePushUrl)) return;
    KXSDK::sendToDelegate(Message::didReceivePushUrl, link);
    KXLog::pushLog("receiveNotification - didReceivePushUrl : %@", link);
}

// The interval comes from the game's scripts: one the clock cannot hold (huge, infinite, not a
// number) would overflow the fire date, a far-future notification firing at once. A century
// either way is as good as never or as now.
double fireInterval(double seconds) {
    constexpr double kLongest = 100.0 * 365 * 24 * 60 * 60;
    if (std::isnan(seconds)) return 0;
    return std::clamp(seconds, -kLongest, kLongest);
}

} // namespace

void KXPush::initPush() {
    auto& app = platform::Application::shared();
    using namespace platform;
    app.registerUserNotificationSettings(UserNotificationSettings::settingsForTypes(
        UserNotificationTypeBadge | UserNotificationTypeSound | UserNotificationTypeAlert));
    app.registerForRemoteNotifications();
    app.setApplicationIconBadgeNumber(0);
    KXLog::pushLog("[KXPush] initPush");
}

void KXPush::registerPushToken(const std::optional<std::string>& deviceToken) {
    // An empty token would only wipe a good one.
    if (!deviceToken || deviceToken->empty()) return;
    const std::string token = platform::lowerHex(*deviceToken);
    auto user = KXSDK::getUser();
    if (!user) return;
    user->setPushToken(token);
    KXLog::pushLog("[registerPushToken] pushToken : %@", KXLog::maskSecret(token));
}

void KXPush::sendNotification(double seconds, const std::optional<std::string>& message) {
    KXLog::pushLog("[sendNotification] interval : %f, message : %@", seconds, message);
    if (!message) return;
    platform::LocalNotification notification;
    notification.setAlertBody(*message);
    notification.setSoundName(std::string(platform::UILocalNotificationDefaultSoundName));
    notification.setApplicationIconBadgeNumber(0);
    notification.setCategory(std::nullopt);
    notification.setFireDate(std::chrono::system_clock::now() +
                             std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(fireInterval(seconds))));
    notification.setTimeZone(platform::localTimeZoneName());
    platform::Application::shared().scheduleLocalNotification(notification);
}

void KXPush::receiveNotification(platform::Application* application, const json& payload) {
    KXLog::pushLog("[receiveNotification] userInfo : %@", payload);
    parseNotification(application, payload);
}

void KXPush::receiveLocalNotification(platform::Application*, const platform::LocalNotification& notification) {
    KXLog::pushLog("[receiveLocalNotification] notification : %@", notification);
}

void KXPush::parseNotification(platform::Application* application, const json& payload) {
    if (!application || !payload.is_object()) return;
    const auto type = textMember(payload, "linktype");
    const auto link = textMember(payload, "linkurl");
    if (type == "web") {
        if (!link || (link->find("http://") == std::string::npos && link->find("https://") == std::string::npos))
            return;
        KXLog::pushLog("receiveNotification - web : %@", link);
        openWebLinkLater(application, *link);
    } else if (type == "app") {
        handAppLink(link);
    }
}
