/*
 * Copies a script's C string into an owned string, so that the SDK gets either well-formed UTF-8
 * or no text. An empty string is still a text, not none.
 */
#include "bridge/BridgeText.h"

#include <cstddef>
#include <string_view>

namespace bridge {

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        // Only the first continuation byte has these special bounds; the later ones use 80 to BF.
        // So E0 80 80 fails as overlong (80 is below A0), and ED A0 80 fails as a surrogate (A0 is
        // above 9F).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else return false;
        if (i + n >= s.size()) return false;  // cut short
        for (std::size_t k = 1; k <= n; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
            if (b < min || b > max) return false;
        }
        i += n + 1;
    }
    return true;
}

} // namespace

std::optional<std::string> platformString(const char* utf8) {
    if (!utf8) return std::nullopt;
    std::string_view text(utf8);
    if (!isUTF8(text)) return std::nullopt;
    return std::string(text);
}

} // namespace bridge
