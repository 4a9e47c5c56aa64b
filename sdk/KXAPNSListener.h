/*
 * Offers static entry points only, so a host can forward notifications without holding an object.
 * The pointer forms do the forwarding; the reference forms serve callers that have an object at
 * hand and delegate to them.
 */
#pragma once
// The door through which the host's notification hooks pass received notifications to KXPush.
#include <nlohmann/json.hpp>

#include "platform/Application.h"
#include "platform/UserNotifications.h"

class KXAPNSListener {
public:
    // Deleted so that no instance can be made.
    KXAPNSListener() = delete;

    static void receiveNotification(platform::Application* application, const nlohmann::json& payload);
    static void receiveNotification(platform::Application& application, const nlohmann::json& payload) {
        receiveNotification(&application, payload);
    }
    static void receiveLocalNotification(platform::Application* application, const platform::LocalNotification& notification);
    static void receiveLocalNotification(platform::Application& application, const platform::LocalNotification& notification) {
        receiveLocalNotification(&application, notification);
    }
};
