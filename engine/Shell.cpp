/*
 * Passes the shell's plain function calls on to the shared Player, to the engine's notification
 * functions or to the default notification centre. It keeps no state of its own; the root
 * controller, too, is held by the Player.
 */
#include "engine/Shell.h"

#include "engine/Internal.h"
#include "engine/Player.h"
#include "platform/NotificationCenter.h"

extern "C" void UnityQueueScriptMessage(const char* objectName, const char* methodName, const char* message) {
    engine::Player::shared().messages().push(objectName, methodName, message);
}

void UnityInitWithoutGraphics(const char* appPathName) {
    // A path cannot be built from a null pointer, so null becomes the empty path.
    engine::Player::shared().initWithoutGraphics(appPathName ? appPathName : "");
}

platform::ViewControllerPtr UnityCreateRootViewController() {
    auto& player = engine::Player::shared();
    // Later calls get the same controller back, until Player::reset() lets go of it.
    if (!player.rootViewController()) player.setRootViewController(std::make_shared<engine::EngineViewController>());
    return player.rootViewController();
}

platform::ViewControllerPtr UnityGetRootViewController() { return engine::Player::shared().rootViewController(); }

void UnityStartEngine() { engine::Player::shared().start(); }

void UnityQueueLocalNotification(const platform::LocalNotification& notification) {
    engine::detail::queueLocalNotification(notification);
}

void UnityQueueRemoteNotification(const nlohmann::json& payload) { engine::detail::queueRemoteNotification(payload); }

void UnityStoreDeviceToken(const std::string& deviceToken) { engine::detail::storeDeviceToken(deviceToken); }

void PostAppControllerNotification(const std::string& name, const nlohmann::json& argument) {
    platform::NotificationCenter::defaultCenter().post(name, argument);
}
