#pragma once
// Settings of the application that its deployment chooses (server addresses, probe host,
// client identifiers): the environment variable of the same name when it is set and not empty,
// else the main bundle's Info.plist text under that key, else the built-in default.
#include <string>

namespace platform {

std::string settingValue(const std::string& key, const std::string& builtInDefault);

} // namespace platform
