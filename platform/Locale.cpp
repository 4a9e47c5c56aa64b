/*
 * Turns locale names from the environment into tidy language tags. One parser does the splitting,
 * casing and rejecting; the tag builder and the region query both rest on it, so a name it refuses
 * comes out as an empty language. Nothing is cached: a changed variable is seen by the next call.
 */
#include "platform/Locale.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform {

namespace {

// True for an empty text as well, so callers test the length themselves. The unsigned char
// parameter keeps bytes above 0x7F from reaching isalpha as negative numbers, which is undefined.
bool allAlpha(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c); });
}
bool allDigit(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The locale that names the user's messages and region (LANGUAGE only lists languages).
std::string currentPosixLocale() {
    // A variable set to the empty text counts as unset, and the next one is tried.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string v = env(name);
        if (!v.empty()) return v;
    }
    return {};
}

} // namespace

LocaleComponents Locale::componentsFromIdentifier(const std::string& identifier) {
    LocaleComponents c;
    // Without either mark the position is npos and the whole text stays.
    std::string id = identifier.substr(0, identifier.find_first_of(".@"));
    std::vector<std::string> parts;
    std::size_t start = 0;
    // With <= an empty text still gives one empty part, which the check below refuses.
    while (start <= id.size()) {
        std::size_t end = id.find_first_of("-_", start);
        if (end == std::string::npos) end = id.size();
        parts.push_back(id.substr(start, end - start));
        start = end + 1;
    }
    if (parts.empty() || parts[0].empty() || parts[0].size() > 8 || !allAlpha(parts[0])) return c;
    // Has to come before the lowering, which would make "C" the language "c".
    if (parts[0] == "C" || parts[0] == "POSIX") return c;
    for (char& ch : parts[0]) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    c.language = parts[0];
    std::size_t i = 1;
    // The index moves on only past a real script. "zh-Hans-CN" reads its region from part 2,
    // "ko-KR" from part 1.
    if (i < parts.size() && parts[i].size() == 4 && allAlpha(parts[i])) {
        std::string s = parts[i];
        for (std::size_t k = 0; k < s.size(); ++k)
            s[k] = char(k == 0 ? std::toupper(static_cast<unsigned char>(s[k])) : std::tolower(static_cast<unsigned char>(s[k])));
        c.script = s;
        ++i;
    }
    if (i < parts.size() && ((parts[i].size() == 2 && allAlpha(parts[i])) || (parts[i].size() == 3 && allDigit(parts[i])))) {
        std::string r = parts[i];
        for (char& ch : r) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        c.region = r;
    }
    return c;
}

std::string Locale::canonicalIdentifier(const std::string& identifier) {
    LocaleComponents c = componentsFromIdentifier(identifier);
    if (c.language.empty()) return {};
    std::string out = c.language;
    if (!c.script.empty()) out += "-" + c.script;
    if (!c.region.empty()) out += "-" + c.region;
    return out;
}

std::vector<std::string> Locale::preferredLanguages() {
    std::vector<std::string> out;
    // Duplicates are found after normalizing: "ko_KR:ko-KR" gives one entry.
    auto add = [&](const std::string& raw) {
        std::string id = canonicalIdentifier(raw);
        if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    };
    std::string list = env("LANGUAGE");
    std::size_t start = 0;
    while (!list.empty() && start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        add(list.substr(start, end - start));
        start = end + 1;
    }
    if (out.empty()) add(currentPosixLocale());
    if (out.empty()) out.push_back("en");
    return out;
}

std::string Locale::currentLocaleIdentifier() {
    std::string id = canonicalIdentifier(currentPosixLocale());
    return id.empty() ? "en" : id;
}

std::optional<std::string> Locale::currentRegionCode() {
    LocaleComponents c = componentsFromIdentifier(currentPosixLocale());
    if (c.region.empty()) return std::nullopt;
    return c.region;
}

} // namespace platform
