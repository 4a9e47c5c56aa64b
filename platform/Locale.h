#pragma once
// Languages and region of the device, read from the environment as a POSIX system keeps them:
// LANGUAGE (a colon-separated list), else the first set of LC_ALL, LC_MESSAGES and LANG.
// A POSIX locale such as "ko_KR.UTF-8" reads as "ko-KR"; "C" and "POSIX" name no language.
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct LocaleComponents {
    std::string language;  // lower case, e.g. "zh"
    std::string script;    // title case, e.g. "Hans"; empty when absent
    std::string region;    // upper case (or three digits), e.g. "CN"; empty when absent
};

class Locale {
public:
    // The user's languages, most preferred first; never empty ("en" when nothing is set).
    static std::vector<std::string> preferredLanguages();
    // The current locale as "language[-Script][-REGION]"; "en" when nothing is set.
    static std::string currentLocaleIdentifier();
    // The current locale's region code, or nullopt when it names none.
    static std::optional<std::string> currentRegionCode();

    // Splits "zh-Hans-CN", "zh_Hans_CN", "ko_KR.UTF-8@euro" and the like.
    static LocaleComponents componentsFromIdentifier(const std::string& identifier);
    // "language[-Script][-REGION]" of any such spelling; empty for "C", "POSIX" or nothing usable.
    static std::string canonicalIdentifier(const std::string& identifier);
};

} // namespace platform
