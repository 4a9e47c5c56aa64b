#pragma once
// Property lists (XML or binary, through libplist) as nlohmann::json values: dictionaries are
// objects, arrays arrays, strings, integers, reals and booleans themselves. Data and dates have
// no JSON form and read as missing.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

class PropertyList {
public:
    // The value of a property-list text; nullopt when it does not parse.
    static std::optional<nlohmann::json> parse(const std::string& bytes);
    // The dictionary at the top of a file; nullopt when the file is missing, does not parse
    // or holds something else.
    static std::optional<nlohmann::json> readDictionary(const std::filesystem::path& path);
    // XML property-list text of a value (null values are left out).
    static std::string toXML(const nlohmann::json& value);
    static bool writeAtomically(const std::filesystem::path& path, const nlohmann::json& value, mode_t mode = 0644);
};

} // namespace platform
