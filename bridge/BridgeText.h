#pragma once
// Texts that the scripts hand to the bridge, as the SDK's texts.
#include <optional>
#include <string>

namespace bridge {

// A copy of a NUL-terminated UTF-8 text; none for a null pointer or bytes that are not UTF-8
// (as the platform's string from UTF-8 answers none for them).
std::optional<std::string> platformString(const char* utf8);

} // namespace bridge
