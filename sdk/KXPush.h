#pragma once
// Push and local notifications: registration for remote notifications, the device's push token
// in the user record (sent with the next sign-in), local notifications for the host, and the
// links that a remote notification's payload carries.
//
// A payload's "linktype" "web" opens its "linkurl" in the browser, "app" hands it to the host
// through didReceivePushUrl; both only while the application is not active (KXSDK's appState
// other than 0), and the web step reads that state only when it runs, a moment later.
//
// No state; main thread only.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Application.h"
#include "platform/UserNotifications.h"

class KXPush {
public:
    KXPush() = delete;

    // Asks for badge, sound and alert, registers for remote notifications and clears the badge.
    static void initPush();
    // The token's bytes; none does nothing. Kept in the user record as lower-case hex.
    static void registerPushToken(const std::optional<std::string>& deviceToken);
    // Schedules a local notification `seconds` from now; a missing message only logs, an empty
    // one is scheduled.
    static void sendNotification(double seconds, const std::optional<std::string>& message);

    // A remote notification's payload (a dictionary; anything else counts as none).
    static void receiveNotification(platform::Application* application, const nlohmann::json& payload);
    static void receiveNotification(platform::Application& application, const nlohmann::json& payload) {
        receiveNotification(&application, payload);
    }
    // Local notifications carry no links: only logged.
    static void receiveLocalNotification(platform::Application* application, const platform::LocalNotification& notification);
    static void receiveLocalNotification(platform::Application& application, const platform::LocalNotification& notification) {
        receiveLocalNotification(&application, notification);
    }
    // Acts on the payload's link; nothing without an application or a payload.
    static void parseNotification(platform::Application* application, const nlohmann::json& payload);
    static void parseNotification(platform::Application& application, const nlohmann::json& payload) {
        parseNotification(&application, payload);
    }
};
