/*
 * Looks a setting up afresh on each call; an empty variable or a bundle value that is not text
 * counts as absent.
 */
#include "platform/Settings.h"

#include <cstdlib>

#include "platform/Bundle.h"

namespace platform {

std::string settingValue(const std::string& key, const std::string& builtInDefault) {
    if (const char* v = std::getenv(key.c_str()); v && *v) return v;
    auto value = Bundle::mainBundle()->objectForInfoDictionaryKey(key);
    if (value.is_string()) return value.get<std::string>();
    return builtInDefault;
}

} // namespace platform
