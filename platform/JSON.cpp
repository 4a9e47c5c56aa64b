/*
 * Decodes JSON text in steps that each refuse with a reason: blank input, a cheap scan for nesting
 * and NUL bytes, the parse, then the check that the top level is a container. The scan must come
 * before the parse, so that too deep a text is not built into a value at all. Writing goes the
 * other way and reports failure as an empty text.
 */
#include "platform/JSON.h"

#include <utility>
#include <vector>

namespace platform {

namespace {

// Why the text cannot be a value within the nesting limit, counting brackets outside
// strings; nothing when it may be. A NUL byte fails too: the parser would take it for the end
// of the text.
std::optional<std::string> implausibleText(const std::string& bytes, int limit) {
    // Brackets are counted without matching their kinds, and stray closers may take the depth
    // below zero; malformed text is left for the parser to refuse. With a limit of 2, [[[ stops at
    // the third bracket, while ["[["] only reaches depth 1.
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : bytes) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '\0': return std::string("holds a NUL byte");
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > limit) return "nests deeper than " + std::to_string(limit) + " levels";
            break;
        case ']':
        case '}': --depth; break;
        default: break;
        }
    }
    return std::nullopt;
}

bool isBlank(const std::string& bytes) {
    return bytes.find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace

std::optional<nlohmann::json> JSONSerialization::JSONObjectWithData(const std::string& bytes) {
    std::string why;
    return JSONObjectWithData(bytes, why);
}

std::optional<nlohmann::json> JSONSerialization::JSONObjectWithData(const std::string& bytes, std::string& why) {
    if (isBlank(bytes)) {
        why = "is empty";
        return std::nullopt;
    }
    if (auto implausible = implausibleText(bytes, kMaxDepth)) {
        why = std::move(*implausible);
        return std::nullopt;
    }
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::parse_error& e) {
        why = "is not valid JSON (at byte " + std::to_string(e.byte) + ")";
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        // The parser's other refusal: a number beyond what a double holds.
        why = "is not valid JSON (a number out of range)";
        return std::nullopt;
    }
    if (!(value.is_object() || value.is_array())) {
        why = std::string("is a bare ") + value.type_name() + ", not an object or a list";
        return std::nullopt;
    }
    return value;
}

bool JSONSerialization::nestsDeeperThan(const nlohmann::json& value, int limit) {
    // A list of containers still to visit, each with its level, replaces recursion. For [[1]] and
    // limit 1, the outer list passes at level 1 and the inner one returns true at level 2.
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (depth > limit) return true;
        for (const auto& child : *node)
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
    return false;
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
