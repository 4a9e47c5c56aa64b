#pragma once
// String tables in the .strings format:
//     /* comment */  // comment
//     "KEY" = "value";
// Keys and values are quoted (or bare words of letters, digits and _ . - : /); quoted texts
// take the escapes \" \\ \n \t \r \0 and \Uxxxx / \uxxxx (UTF-16 code units, surrogate pairs joined).
// Files may be UTF-8 (with or without a byte-order mark) or UTF-16 with a byte-order mark.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace platform {

using StringsTable = std::map<std::string, std::string>;

class StringsTableParser {
public:
    // nullopt when the text is not a well-formed table (the table is then unusable as a whole).
    static std::optional<StringsTable> parse(const std::string& bytes);
    static std::optional<StringsTable> readFile(const std::filesystem::path& path);
};

} // namespace platform
