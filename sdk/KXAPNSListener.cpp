/*
 * Hands remote payloads and local notifications to KXPush unchanged, along with the application
 * pointer, which is not checked for null here.
 */
#include "sdk/KXAPNSListener.h"

#include "sdk/KXPush.h"

void KXAPNSListener::receiveNotification(platform::Application* application, const nlohmann::json& payload) {
    KXPush::receiveNotification(application, payload);
}

void KXAPNSListener::receiveLocalNotification(platform::Application* application,
                                              const platform::LocalNotification& notification) {
    KXPush::receiveLocalNotification(application, notification);
}
