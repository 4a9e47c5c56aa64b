/*
 * Puts notification settings and local notifications into descriptive text, and finds the local
 * zone's name from the environment or system files.
 */
#include "platform/UserNotifications.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace platform {

std::string UserNotificationSettings::description() const {
    std::string cats;
    for (const auto& c : categories_) cats += (cats.empty() ? "" : ", ") + c;
    // Alert and badge carry their own trailing space: types 5 (alert 4, badge 1) gives
    // "types:(alert badge )".
    return stringWithFormat("<UserNotificationSettings: types:(%@%@%@) categories:(%@)>",
                            types_ & UserNotificationTypeAlert ? "alert " : "",
                            types_ & UserNotificationTypeBadge ? "badge " : "",
                            types_ & UserNotificationTypeSound ? "sound" : "", cats);
}

std::string localTimeZoneName() {
    // An empty TZ counts as unset, and a leading colon is dropped: ":Asia/Seoul" gives
    // "Asia/Seoul".
    if (const char* tz = std::getenv("TZ"); tz && *tz) return *tz == ':' ? tz + 1 : tz;
    std::ifstream in("/etc/timezone");
    std::string name;
    if (in && std::getline(in, name) && !name.empty()) return name;
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/etc/localtime", ec).string();
    // Skips the 9 characters of "zoneinfo/", so "/usr/share/zoneinfo/Asia/Seoul" gives
    // "Asia/Seoul".
    if (auto p = target.find("zoneinfo/"); !ec && p != std::string::npos) return target.substr(p + 9);
    return "UTC";
}

namespace {

std::string dateText(const std::optional<DateTime>& date) {
    if (!date) return "(null)";
    std::time_t t = std::chrono::system_clock::to_time_t(*date);
    std::tm tm{};
    // The time is broken down in UTC, which makes the fixed +0000 right; the notification's own
    // timeZone_ is not applied.
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

} // namespace

std::string LocalNotification::description() const {
    return stringWithFormat("<LocalNotification: %#lx>{fire date = %@, time zone = %@, alert body = %@, sound = %@, "
                            "badge = %lld, category = %@, user info = %@}",
                            reinterpret_cast<std::uintptr_t>(this), dateText(fireDate_), timeZone_, alertBody_,
                            soundName_, static_cast<long long>(badge_), category_, userInfo_);
}

} // namespace platform
