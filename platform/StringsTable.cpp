/*
 * Turns the bytes of a string table into a map from key to value, or into nullopt as soon as one
 * entry is malformed, so that no partial table comes out. parse looks at the byte-order mark,
 * converts UTF-16 to UTF-8 and hands the text without its mark to Parser. Parser walks that text
 * once with a single cursor, skipping blanks and reading tokens in turn. readFile adds the reading
 * from disk and gives the same nullopt for an unreadable file as for a malformed one.
 */
#include "platform/StringsTable.h"

#include <cctype>
#include <cstdint>

#include "platform/AtomicFile.h"

namespace platform {

namespace {

// Writes one code point as one to four UTF-8 bytes. U+AC00 takes the third branch and gives EA B0
// 80. Callers pass no surrogates: they join pairs and reject lone halves first.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 with a byte-order mark to UTF-8; nullopt for an odd length or a broken pair.
std::optional<std::string> utf16ToUtf8(const std::string& bytes, bool bigEndian) {
    if (bytes.size() % 2) return std::nullopt;
    std::string out;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    // Index 2 steps over the byte-order mark, which parse has already found; the even size checked
    // above makes reading i + 1 valid.
    for (std::size_t i = 2; i < bytes.size(); i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00) {
            if (i + 2 >= bytes.size()) return std::nullopt;
            std::uint32_t lo = unit(i + 2);
            if (lo < 0xDC00 || lo >= 0xE000) return std::nullopt;
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        } else if (u >= 0xDC00 && u < 0xE000) {
            return std::nullopt;
        }
        appendUtf8(out, u);
    }
    return out;
}

// Holds only a reference, so the text must outlive run(); the temporary that parse passes lasts
// until its full expression ends. The cursor i_ moves only forward, so each text needs a new
// Parser.
class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    std::optional<StringsTable> run() {
        StringsTable table;
        for (;;) {
            if (!skipSpace()) return std::nullopt;
            if (i_ >= s_.size()) return table;
            auto key = token();
            if (!key) return std::nullopt;
            if (!skipSpace()) return std::nullopt;
            // An entry without '=' has its key as its value: "Cancel"; maps Cancel to Cancel.
            std::string value = *key;
            if (i_ < s_.size() && s_[i_] == '=') {
                ++i_;
                if (!skipSpace()) return std::nullopt;
                auto v = token();
                if (!v) return std::nullopt;
                value = std::move(*v);
                if (!skipSpace()) return std::nullopt;
            }
            if (i_ >= s_.size() || s_[i_] != ';') return std::nullopt;
            ++i_;
            // A key that appears twice keeps its later value.
            table[*key] = std::move(value);
        }
    }

private:
    // Skips blanks and comments; false for a comment that never ends.
    bool skipSpace() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i_;
            } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
                auto end = s_.find("*/", i_ + 2);
                if (end == std::string::npos) return false;
                i_ = end + 2;
            } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
                // A line comment may end with the text instead of a newline, unlike a block
                // comment, which must be closed.
                auto end = s_.find('\n', i_);
                i_ = end == std::string::npos ? s_.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    // Bytes from 0x80 up count as word characters, so UTF-8 letters stay whole without being
    // decoded.
    static bool bareChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' || c == ':' || c == '/' ||
               static_cast<unsigned char>(c) >= 0x80;
    }

    // Reads a quoted text or a bare word at the cursor. An empty bare word is an error, while ""
    // is a valid empty text. Inside quotes, comment marks and line breaks are ordinary characters.
    std::optional<std::string> token() {
        if (i_ >= s_.size()) return std::nullopt;
        if (s_[i_] != '"') {
            std::size_t start = i_;
            while (i_ < s_.size() && bareChar(s_[i_])) ++i_;
            if (i_ == start) return std::nullopt;
            return s_.substr(start, i_ - start);
        }
        ++i_;
        std::string out;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) return std::nullopt;
            char e = s_[i_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'U':
            case 'u': {
                auto cp = hex4();
                if (!cp) return std::nullopt;
                if (*cp >= 0xD800 && *cp < 0xDC00 && i_ + 1 < s_.size() && s_[i_] == '\\' &&
                    (s_[i_ + 1] == 'U' || s_[i_ + 1] == 'u')) {
                    i_ += 2;
                    auto lo = hex4();
                    if (!lo || *lo < 0xDC00 || *lo >= 0xE000) return std::nullopt;
                    *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00);
                } else if (*cp >= 0xD800 && *cp < 0xE000) {
                    return std::nullopt;
                }
                appendUtf8(out, *cp);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    // Up to three octal digits.
                    unsigned v = unsigned(e - '0');
                    // \101 gives 1 * 64 + 0 * 8 + 1 = 65, the letter A; a fourth digit is left as
                    // ordinary text.
                    for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k) v = v * 8 + unsigned(s_[i_++] - '0');
                    out += static_cast<char>(v & 0xFF);
                } else {
                    out += e;  // \" \\ \' and any other character stand for themselves
                }
            }
        }
        return std::nullopt;
    }

    std::optional<std::uint32_t> hex4() {
        if (i_ + 4 > s_.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
            v = v * 16 + std::uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
        }
        return v;
    }

    const std::string& s_;
    std::size_t i_ = 0;
};

} // namespace

std::optional<StringsTable> StringsTableParser::parse(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        auto text = utf16ToUtf8(bytes, false);
        return text ? Parser(*text).run() : std::nullopt;
    }
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
        auto text = utf16ToUtf8(bytes, true);
        return text ? Parser(*text).run() : std::nullopt;
    }
    // compare limits itself to the bytes present, so input shorter than three bytes falls through;
    // empty input gives an empty table.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return Parser(bytes.substr(3)).run();
    return Parser(bytes).run();
}

std::optional<StringsTable> StringsTableParser::readFile(const std::filesystem::path& path) {
    auto bytes = readFileContents(path);
    if (!bytes) return std::nullopt;
    return parse(*bytes);
}

} // namespace platform
