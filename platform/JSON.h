#pragma once
// JSON reading and writing of the phone-OS stand-in. Decoded values are plain mutable
// nlohmann::json containers; only an object or an array at the top level decodes.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

enum class JSONWritingOptions { None, PrettyPrinted };

class JSONSerialization {
public:
    // Deeper nesting than this does not decode: deep values would exhaust the stack when
    // copied, compared or written later.
    static constexpr int kMaxDepth = 512;

    // The value of a UTF-8 JSON text whose top level is an object or an array; nullopt for
    // anything else (a bare scalar, empty or blank input, invalid JSON or UTF-8, trailing bytes).
    static std::optional<nlohmann::json> JSONObjectWithData(const std::string& bytes);
    // The same; for a text that does not decode, why not, as a phrase that follows "the text"
    // in a message: "is empty", "nests deeper than 512 levels", "is not valid JSON (at byte 7)"...
    static std::optional<nlohmann::json> JSONObjectWithData(const std::string& bytes, std::string& why);

    // Whether a value holds containers nested deeper than the limit (the value itself counts
    // as one level). Walks without recursion, so any value can be asked.
    static bool nestsDeeperThan(const nlohmann::json& value, int limit);

    // The JSON text of a value: compact, or with line breaks and indentation. Invalid UTF-8 in
    // texts is replaced by U+FFFD; never throws.
    static std::string dataWithJSONObject(const nlohmann::json& object,
                                          JSONWritingOptions options = JSONWritingOptions::None);
};

} // namespace platform
