#include "platform/JSON.h"

namespace platform {

namespace {

// Whether the nesting of containers stays within the limit, counting brackets outside
// strings. A NUL byte fails too: the parser would take it for the end of the text.
bool plausibleText(const std::string& bytes, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : bytes) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '\0': return false;
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > limit) return false;
            break;
        case ']':
        case '}': --depth; break;
        default: break;
        }
    }
    return true;
}

} // namespace

std::optional<nlohmann::json> JSONSerialization::JSONObjectWithData(const std::string& bytes) {
    if (!plausibleText(bytes, kMaxDepth)) return std::nullopt;
    auto value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !(value.is_object() || value.is_array())) return std::nullopt;
    return value;
}

std::string JSONSerialization::dataWithJSONObject(const nlohmann::json& object, JSONWritingOptions options) {
    try {
        int indent = options == JSONWritingOptions::PrettyPrinted ? 2 : -1;
        return object.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        return {};
    }
}

} // namespace platform
