#pragma once
// Bytes as lower-case hexadecimal, two digits a byte.
#include <string>
#include <string_view>

namespace platform {

inline std::string lowerHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace platform
