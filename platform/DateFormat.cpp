/*
 * Turns a time point into text in the local time zone. format splits the time into whole seconds
 * and microseconds, has the seconds broken down into calendar fields, then walks the pattern once,
 * taking each run of one repeated character as a unit whose length picks the width or style.
 * mediumDate only chooses a pattern from the language and region and hands it to format.
 */
#include "platform/DateFormat.h"

#include <charconv>
#include <ctime>

#include "platform/Locale.h"

namespace platform {

namespace {

const char* const kMonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthLong[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

// Appends a number with leading zeros up to a width.
void appendPadded(std::string& out, long value, std::size_t width) {
    // Room for the longest 64-bit value: a sign and 19 digits. A number longer than the width is
    // written whole, not cut.
    char buf[24];
    char* end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    const std::size_t length = std::size_t(end - buf);
    if (length < width) out.append(width - length, '0');
    out.append(buf, end);
}

// The local time of a second. Log lines come many to the second, and converting takes the C
// library's time-zone lock: the last second converted is kept, for as long as the zone settings
// that converted it (the ones tzset() leaves behind) stay the same.
std::tm localTime(std::time_t t) {
    struct Last {
        bool valid = false;
        std::time_t t = 0;
        const char* names[2] = {};
        long zone = 0;
        int dst = 0;
        std::tm tm{};
    };
    // Each thread has its own copy, so reading and replacing it needs no lock. A hit needs the
    // same second and the same zone settings; the names are compared as pointers, not as text.
    thread_local Last last;
    if (last.valid && last.t == t && last.names[0] == tzname[0] && last.names[1] == tzname[1] && last.zone == timezone &&
        last.dst == daylight)
        return last.tm;
    std::tm tm{};
    localtime_r(&t, &tm);
    last.valid = true;
    last.t = t;
    last.names[0] = tzname[0];
    last.names[1] = tzname[1];
    last.zone = timezone;
    last.dst = daylight;
    last.tm = tm;
    return tm;
}

} // namespace

std::string DateFormat::format(std::string_view pattern, WallClock::time_point when) {
    auto sinceEpoch = when.time_since_epoch();
    // Rounding down, not toward zero, keeps the remainder non-negative before 1970: -0.25 s
    // becomes second -1 with 750000 microseconds.
    auto secs = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    long micros = long(std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch - secs).count());
    std::time_t t = std::time_t(secs.count());
    const std::tm tm = localTime(t);

    std::string out;
    out.reserve(pattern.size() + 8);
    for (std::size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        if (c == '\'') {
            std::size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            // Inside quotes a doubled quote stands for one and does not end the text: 'o''clock'
            // gives o'clock. With no closing quote the rest is literal; j stops at the end and i
            // passes it, which ends the outer loop.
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
            // Only yy drops the century: 2005 gives 05 for yy, but 2005 for y or yyyy.
            appendPadded(out, n == 2 ? (tm.tm_year + 1900) % 100 : tm.tm_year + 1900, n);
            break;
        case 'M':
            if (n >= 4)
                out += kMonthLong[tm.tm_mon];
            else if (n == 3)
                out += kMonthShort[tm.tm_mon];
            else
                appendPadded(out, tm.tm_mon + 1, n);
            break;
        case 'd': appendPadded(out, tm.tm_mday, n); break;
        case 'H': appendPadded(out, tm.tm_hour, n); break;
        // Hours 0 and 12 both show as 12; 13 shows as 1.
        case 'h': appendPadded(out, tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, n); break;
        case 'a': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
        case 'm': appendPadded(out, tm.tm_min, n); break;
        case 's': appendPadded(out, tm.tm_sec, n); break;
        case 'S': {
            // The first n digits of the microseconds, zeros beyond the sixth.
            std::size_t at = out.size();
            // For 45000 microseconds this adds 045000; SSS then keeps 045, and SSSSSSSS makes it
            // 04500000.
            appendPadded(out, micros, 6);
            if (n <= 6)
                out.resize(at + n);
            else
                out.append(n - 6, '0');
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
    // English without a region falls through to the month-first form, as do US English and
    // languages not named above.
    if (c.language == "en" && !c.region.empty() && c.region != "US") return format("d MMM y", when);
    return format("MMM d, y", when);
}

} // namespace platform
