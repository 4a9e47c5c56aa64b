#pragma once
// The entries the engine's application shell and its application delegate use.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ViewController.h"

namespace platform {
class LocalNotification;
}

// Queues a script message for the named scene object's method. Copies the three texts
// before it returns; callable from any thread. A null text counts as empty.
extern "C" void UnityQueueScriptMessage(const char* objectName, const char* methodName, const char* message);

// Prepares the engine from the application's folder; it starts later (UnityStartEngine).
void UnityInitWithoutGraphics(const char* appPathName);
// Makes the engine's root view controller (its view shows the engine's drawing); once.
platform::ViewControllerPtr UnityCreateRootViewController();
// None until the shell has built its interface.
platform::ViewControllerPtr UnityGetRootViewController();
// Starts the engine: first scene and frame loop. Only the first call does anything.
void UnityStartEngine();

void UnityQueueLocalNotification(const platform::LocalNotification& notification);
void UnityQueueRemoteNotification(const nlohmann::json& payload);
// The token's bytes, for NotificationServices::deviceToken.
void UnityStoreDeviceToken(const std::string& deviceToken);

// Posts a shell notification on the default centre with the argument as user information.
void PostAppControllerNotification(const std::string& name, const nlohmann::json& argument = nullptr);

inline constexpr char kUnityDidRegisterForRemoteNotificationsWithDeviceToken[] =
    "kUnityDidRegisterForRemoteNotificationsWithDeviceToken";
inline constexpr char kUnityDidReceiveRemoteNotification[] = "kUnityDidReceiveRemoteNotification";
inline constexpr char kUnityDidReceiveLocalNotification[] = "kUnityDidReceiveLocalNotification";
inline constexpr char kUnityOnOpenURL[] = "kUnityOnOpenURL";
