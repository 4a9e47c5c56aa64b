#pragma once
// Dates in the device's time zone, written with Unicode date patterns.
#include <chrono>
#include <string>
#include <string_view>

namespace platform {

using WallClock = std::chrono::system_clock;

class DateFormat {
public:
    // Pattern letters y, M (M MM MMM MMMM), d, H, h, a, m, s and S (fraction digits); text in
    // single quotes ('' is a quote) and any other character is written as it stands.
    static std::string format(std::string_view pattern, WallClock::time_point when = WallClock::now());

    // The medium date style of a locale ("language[-Script][-REGION]"), without a time:
    // "Jan 5, 2024" in English, "2024. 1. 5." in Korean.
    static std::string mediumDate(const std::string& localeIdentifier, WallClock::time_point when = WallClock::now());
};

} // namespace platform
