#pragma once
// Local notifications and the notification settings an application asks the user for.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Format.h"

namespace platform {

// The kinds of notification an application may show, as bits.
enum UserNotificationType : unsigned {
    UserNotificationTypeNone = 0,
    UserNotificationTypeBadge = 1 << 0,
    UserNotificationTypeSound = 1 << 1,
    UserNotificationTypeAlert = 1 << 2,
};

class UserNotificationSettings : public Describable {
public:
    static UserNotificationSettings settingsForTypes(unsigned types, std::vector<std::string> categories = {}) {
        UserNotificationSettings s;
        s.types_ = types;
        s.categories_ = std::move(categories);
        return s;
    }
    unsigned types() const { return types_; }
    const std::vector<std::string>& categories() const { return categories_; }
    std::string description() const override;
    // Written out: a defaulted one would be deleted, as the base has none.
    bool operator==(const UserNotificationSettings& o) const {
        return types_ == o.types_ && categories_ == o.categories_;
    }

private:
    unsigned types_ = UserNotificationTypeNone;
    std::vector<std::string> categories_;
};

inline constexpr char UILocalNotificationDefaultSoundName[] = "UILocalNotificationDefaultSoundName";

using DateTime = std::chrono::system_clock::time_point;

// The local time zone's name ("Asia/Seoul"): TZ, else /etc/timezone, else the target of
// /etc/localtime, else "UTC".
std::string localTimeZoneName();

class LocalNotification : public Describable {
public:
    const std::optional<DateTime>& fireDate() const { return fireDate_; }
    void setFireDate(std::optional<DateTime> date) { fireDate_ = date; }
    // A named zone makes the fire date a wall-clock time of that zone; none, an absolute time.
    const std::optional<std::string>& timeZone() const { return timeZone_; }
    void setTimeZone(std::optional<std::string> zone) { timeZone_ = std::move(zone); }
    const std::optional<std::string>& alertBody() const { return alertBody_; }
    void setAlertBody(std::optional<std::string> body) { alertBody_ = std::move(body); }
    const std::optional<std::string>& soundName() const { return soundName_; }
    void setSoundName(std::optional<std::string> name) { soundName_ = std::move(name); }
    std::int64_t applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(std::int64_t n) { badge_ = n; }
    const std::optional<std::string>& category() const { return category_; }
    void setCategory(std::optional<std::string> category) { category_ = std::move(category); }
    const nlohmann::json& userInfo() const { return userInfo_; }
    void setUserInfo(nlohmann::json info) { userInfo_ = std::move(info); }

    std::string description() const override;

private:
    std::optional<DateTime> fireDate_;
    std::optional<std::string> timeZone_;
    std::optional<std::string> alertBody_;
    std::optional<std::string> soundName_;
    std::int64_t badge_ = 0;
    std::optional<std::string> category_;
    nlohmann::json userInfo_;
};

} // namespace platform
