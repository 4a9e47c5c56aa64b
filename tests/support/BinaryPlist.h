#pragma once
// Hand-built binary property lists: a dictionary of one key and one string value, each written
// as a UTF-16 string object (so that a key or value may hold U+0000, as a crafted file would).
#include <cstdint>
#include <string>

namespace testsupport {

inline std::string binaryPlistOfOnePair(const std::u16string& key, const std::u16string& value) {
    std::string out = "bplist00";
    std::string offsets;
    auto utf16 = [&](const std::u16string& s) {
        offsets += char(out.size());
        out += char(0x6F);  // UTF-16 string, length follows as a one-byte integer
        out += char(0x10);
        out += char(s.size());
        for (char16_t c : s) {
            out += char(c >> 8);
            out += char(c & 0xFF);
        }
    };
    offsets += char(out.size());
    out += "\xD1\x01\x02";  // dictionary of one pair: key object 1, value object 2
    utf16(key);
    utf16(value);
    const std::size_t table = out.size();
    out += offsets;
    std::string trailer(32, '\0');
    trailer[6] = 1;  // offset size
    trailer[7] = 1;  // object reference size
    trailer[15] = 3; // objects
    trailer[31] = char(table);
    return out + trailer;
}

} // namespace testsupport
