#pragma once
// Engine state the shell entries reach; not for scripts.
#include <string>

#include <nlohmann/json.hpp>

namespace platform {
class LocalNotification;
}

namespace engine::detail {

void storeDeviceToken(const std::string& bytes);
void queueRemoteNotification(const nlohmann::json& payload);
void queueLocalNotification(const platform::LocalNotification& notification);
void resetApplicationState();

} // namespace engine::detail
