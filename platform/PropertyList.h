#pragma once
// Property lists (XML or binary, through libplist) as nlohmann::json values: dictionaries are
// objects, arrays arrays, strings, integers, reals and booleans themselves. Data and dates have
// no JSON form and read as missing.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

class PropertyList {
public:
    // The value of a property-list text; nullopt when it does not parse.
    static std::optional<nlohmann::json> parse(const std::string& bytes);
    // Files of more bytes are neither read nor written: the ones kept here are small, and a
    // bound keeps a link to a device from being read without end.
    static constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;

    // The dictionary at the top of a file; nullopt when the file is missing, is no regular file
    // of at most kMaxFileSize bytes, does not parse or holds something else. `problem`, when
    // given, says what is wrong, and is left empty when the file does not exist.
    static std::optional<nlohmann::json> readDictionary(const std::filesystem::path& path, std::string* problem = nullptr);
    // Whether the value can be written whole: a NUL character in a text or a key cannot be.
    static bool canWrite(const nlohmann::json& value);
    // XML property-list text of a value (null values are left out); nullopt when the value
    // cannot be written whole.
    static std::optional<std::string> toXML(const nlohmann::json& value);
    // Refuses a value that cannot be written whole or that would make too large a file.
    static bool writeAtomically(const std::filesystem::path& path, const nlohmann::json& value, mode_t mode = 0644,
                                std::string* error = nullptr);
};

} // namespace platform
