#include "platform/DateFormat.h"

#include <ctime>

#include "platform/Locale.h"

namespace platform {

namespace {

const char* const kMonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthLong[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

std::string padded(long value, std::size_t width) {
    std::string s = std::to_string(value);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return s;
}

} // namespace

std::string DateFormat::format(std::string_view pattern, WallClock::time_point when) {
    auto sinceEpoch = when.time_since_epoch();
    auto secs = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    long micros = long(std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch - secs).count());
    std::time_t t = std::time_t(secs.count());
    std::tm tm{};
    localtime_r(&t, &tm);

    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        if (c == '\'') {
            std::size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            while (j < pattern.size()) {
                if (pattern[j] == '\'') {
                    if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
                        out += '\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                out += pattern[j++];
            }
            i = j + 1;
            continue;
        }
        std::size_t n = 1;
        while (i + n < pattern.size() && pattern[i + n] == c) ++n;
        switch (c) {
        case 'y':
            out += n == 2 ? padded((tm.tm_year + 1900) % 100, 2) : padded(tm.tm_year + 1900, n);
            break;
        case 'M':
            if (n >= 4)
                out += kMonthLong[tm.tm_mon];
            else if (n == 3)
                out += kMonthShort[tm.tm_mon];
            else
                out += padded(tm.tm_mon + 1, n);
            break;
        case 'd': out += padded(tm.tm_mday, n); break;
        case 'H': out += padded(tm.tm_hour, n); break;
        case 'h': out += padded(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, n); break;
        case 'a': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
        case 'm': out += padded(tm.tm_min, n); break;
        case 's': out += padded(tm.tm_sec, n); break;
        case 'S': {
            std::string frac = padded(micros, 6);
            if (n <= 6)
                out += frac.substr(0, n);
            else
                out += frac + std::string(n - 6, '0');
            break;
        }
        default:
            out.append(n, c);
        }
        i += n;
    }
    return out;
}

std::string DateFormat::mediumDate(const std::string& localeIdentifier, WallClock::time_point when) {
    LocaleComponents c = Locale::componentsFromIdentifier(localeIdentifier);
    if (c.language == "ko") return format("y. M. d.", when);
    if (c.language == "ja") return format("y/MM/dd", when);
    if (c.language == "zh") return format("y'年'M'月'd'日'", when);
    if (c.language == "de") return format("dd.MM.y", when);
    if (c.language == "en" && !c.region.empty() && c.region != "US") return format("d MMM y", when);
    return format("MMM d, y", when);
}

} // namespace platform
