#include "platform/Format.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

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

std::string describe(const FormatArg::Value& v) {
    struct {
        std::string operator()(FormatArg::Null) const { return "(null)"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(std::uint64_t u) const { return std::to_string(u); }
        std::string operator()(double d) const {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", d);
            return buf;
        }
        std::string operator()(const std::string& s) const { return s; }
    } visitor;
    return std::visit(visitor, v);
}

std::int64_t asInt(const FormatArg::Value& v) {
    if (auto p = std::get_if<std::int64_t>(&v)) return *p;
    if (auto p = std::get_if<std::uint64_t>(&v)) return std::int64_t(*p);
    if (auto p = std::get_if<double>(&v)) return std::int64_t(*p);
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
        std::string spec = "%";
        while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) spec += format[i++];
        // Width and precision: digits, or '*' taking the next argument.
        auto number = [&] {
            while (i < format.size() && (std::isdigit(static_cast<unsigned char>(format[i])) || format[i] == '*')) {
                if (format[i] == '*') {
                    spec += std::to_string(asInt(take()));
                    ++i;
                } else {
                    spec += format[i++];
                }
            }
        };
        number();
        if (i < format.size() && format[i] == '.') {
            spec += format[i++];
            number();
        }
        while (i < format.size() && std::string_view("hlqzjtL").find(format[i]) != std::string_view::npos) ++i;
        if (i >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        char conv = format[i];
        switch (conv) {
        case '@':
        case 's': {
            std::string text = describe(take());
            if (spec == "%")
                out += text;
            else
                appendConversion(out, spec + "s", text.c_str());
            break;
        }
        case 'd':
        case 'i':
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

} // namespace platform
