#include "platform/Format.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace platform {

FormatArg::FormatArg(const nlohmann::json& v) {
    if (v.is_null())
        value_ = Null{};
    else if (v.is_string())
        value_ = v.get<std::string>();
    else
        value_ = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Appends what %@ and %s print for a value: a text as it is, a number as its decimal text.
void appendDescription(std::string& out, const FormatArg::Value& v) {
    if (auto p = std::get_if<std::string>(&v)) {
        out += *p;
    } else if (std::holds_alternative<FormatArg::Null>(v)) {
        out += "(null)";
    } else if (auto p = std::get_if<double>(&v)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", *p);
        out += buf;
    } else {
        char buf[24];
        auto* end = std::visit(
            [&](auto n) -> char* {
                if constexpr (std::is_integral_v<decltype(n)>) return std::to_chars(buf, buf + sizeof buf, n).ptr;
                return buf;
            },
            v);
        out.append(buf, end);
    }
}

std::string describe(const FormatArg::Value& v) {
    std::string out;
    appendDescription(out, v);
    return out;
}

std::int64_t asInt(const FormatArg::Value& v) {
    if (auto p = std::get_if<std::int64_t>(&v)) return *p;
    if (auto p = std::get_if<std::uint64_t>(&v)) return std::int64_t(*p);
    if (auto p = std::get_if<double>(&v)) {
        // Out of range is undefined as a cast: clamp, and NaN is 0.
        if (std::isnan(*p)) return 0;
        if (*p >= 0x1p63) return INT64_MAX;
        if (*p < -0x1p63) return INT64_MIN;
        return std::int64_t(*p);
    }
    if (auto p = std::get_if<std::string>(&v)) return std::strtoll(p->c_str(), nullptr, 10);
    return 0;
}

double asDouble(const FormatArg::Value& v) {
    if (auto p = std::get_if<double>(&v)) return *p;
    if (auto p = std::get_if<std::int64_t>(&v)) return double(*p);
    if (auto p = std::get_if<std::uint64_t>(&v)) return double(*p);
    if (auto p = std::get_if<std::string>(&v)) return std::strtod(p->c_str(), nullptr);
    return 0;
}

// One printf conversion appended whole, however long its text (no fixed buffer to cut it).
template <class T>
void appendConversion(std::string& out, const std::string& spec, T value) {
    int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (n <= 0) return;
    std::size_t at = out.size();
    out.resize(at + std::size_t(n) + 1);
    std::snprintf(out.data() + at, std::size_t(n) + 1, spec.c_str(), value);
    out.resize(at + std::size_t(n));
}

// Widths and precisions beyond this count as this: snprintf refuses huge ones, and the
// output stays bounded by the format's length.
constexpr std::int64_t kMaxField = 10000;

// A text padded to a width and cut to a precision by hand: snprintf's %s would stop at a NUL.
void appendText(std::string& out, const std::string& text, bool leftAlign, std::int64_t width, std::int64_t precision) {
    const std::size_t length = precision < 0 ? text.size() : std::min(text.size(), std::size_t(precision));
    const std::size_t pad = width > std::int64_t(length) ? std::size_t(width) - length : 0;
    if (!leftAlign) out.append(pad, ' ');
    out.append(text, 0, length);
    if (leftAlign) out.append(pad, ' ');
}

} // namespace

std::string formatArgs(std::string_view format, const std::vector<FormatArg>& args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    std::size_t next = 0;
    static const FormatArg none;
    auto take = [&]() -> const FormatArg::Value& { return next < args.size() ? args[next++].value() : none.value(); };

    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        std::size_t start = i++;
        if (i >= format.size()) {
            out += '%';
            break;
        }
        if (format[i] == '%') {
            out += '%';
            continue;
        }
        std::string flags;
        while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) flags += format[i++];
        // Width and precision: a run of digits or a single '*' taking the next argument.
        auto field = [&]() -> std::optional<std::int64_t> {
            if (i < format.size() && format[i] == '*') {
                ++i;
                return std::clamp(asInt(take()), -kMaxField, kMaxField);
            }
            if (i >= format.size() || !std::isdigit(static_cast<unsigned char>(format[i]))) return std::nullopt;
            std::int64_t v = 0;
            for (; i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])); ++i)
                v = std::min(v * 10 + (format[i] - '0'), kMaxField);
            return v;
        };
        bool leftAlign = flags.find('-') != std::string::npos;
        const auto widthField = field();
        std::int64_t width = widthField.value_or(-1);
        if (width < 0 && widthField) {
            // As printf: a negative '*' width is the '-' flag with its magnitude.
            if (!leftAlign) flags += '-';
            leftAlign = true;
            width = -width;
        }
        std::int64_t precision = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            // A '.' alone is precision 0; a negative '*' precision is as if none was given.
            precision = std::max<std::int64_t>(field().value_or(0), -1);
        }
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        while (i < format.size() && std::string_view("hlqzjtL").find(format[i]) != std::string_view::npos) ++i;
        if (i >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        char conv = format[i];
        switch (conv) {
        case '@':
        case 's': {
            // Most conversions are bare: no copy of the text on the way.
            if (width < 0 && precision < 0)
                appendDescription(out, take());
            else
                appendText(out, describe(take()), leftAlign, width, precision);
            break;
        }
        case 'd':
        case 'i':
            if (flags.empty() && width < 0 && precision < 0) {
                char buf[24];
                out.append(buf, std::to_chars(buf, buf + sizeof buf, static_cast<long long>(asInt(take()))).ptr);
                break;
            }
            appendConversion(out, spec + "lld", static_cast<long long>(asInt(take())));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            appendConversion(out, spec + "ll" + conv, static_cast<unsigned long long>(asInt(take())));
            break;
        case 'c':
            out += static_cast<char>(asInt(take()));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            appendConversion(out, spec + conv, asDouble(take()));
            break;
        default:
            // Unknown conversion: keep the text as written.
            out.append(format.substr(start, i - start + 1));
            break;
        }
    }
    return out;
}

namespace {

// The length of the character at `i` that a log line writes escaped, or 0.
std::size_t escapedAt(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2) return i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80 ? 2 : 0;  // U+0080-U+009F
    if (c != 0xE2 || i + 2 >= text.size()) return 0;
    const auto c1 = static_cast<unsigned char>(text[i + 1]), c2 = static_cast<unsigned char>(text[i + 2]);
    if (c1 == 0x80 && c2 >= 0xA8 && c2 <= 0xAE) return 3;  // U+2028-U+202E
    if (c1 == 0x81 && c2 >= 0xA6 && c2 <= 0xA9) return 3;  // U+2066-U+2069
    return 0;
}

// Whether the text is a JSON object or array. The same body is logged twice in a row (by the
// server client and by the transport), so the last answer is kept.
bool isJSONContainer(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) return false;
    thread_local std::string lastText;
    thread_local bool lastAnswer = false;
    if (text != lastText) {
        lastAnswer = nlohmann::json::accept(text);
        lastText = text;
    }
    return lastAnswer;
}

} // namespace

bool needsEscaping(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i)
        if (escapedAt(value, i)) return true;
    return false;
}

std::string escapeControls(std::string_view value) {
    if (!needsEscaping(value)) return std::string(value);
    const bool keepLineFeeds = value.find('\n') != std::string_view::npos && isJSONContainer(value);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size() + 16);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::size_t n = escapedAt(value, i);
        const auto c = static_cast<unsigned char>(value[i]);
        if (n == 0 || (c == '\n' && keepLineFeeds)) {
            out += value[i];
        } else if (n == 2) {
            const auto code = static_cast<unsigned char>(value[++i]);
            out.append("\\u00").append(1, kHex[code >> 4]).append(1, kHex[code & 0xF]);
        } else if (n == 3) {
            // E2 80 A8 is U+2028, E2 81 A6 is U+2066.
            const unsigned code = 0x2000u | ((static_cast<unsigned char>(value[i + 1]) & 0x3Fu) << 6) |
                                  (static_cast<unsigned char>(value[i + 2]) & 0x3Fu);
            out.append("\\u").append(1, kHex[(code >> 12) & 0xF]).append(1, kHex[(code >> 8) & 0xF])
                .append(1, kHex[(code >> 4) & 0xF]).append(1, kHex[code & 0xF]);
            i += 2;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out.append("\\x").append(1, kHex[c >> 4]).append(1, kHex[c & 0xF]);
        }
    }
    return out;
}

} // namespace platform
