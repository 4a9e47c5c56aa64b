/*
 * Copies a JSON value with its listed members masked and writes the copy as text; the recursive
 * walk asks isSecretMember about each object key, and the caller's value stays unchanged.
 */
#include "Masking.h"

#include <array>

namespace devserver {

namespace {

constexpr std::string_view kFiller = "********";
constexpr std::size_t kShownCharacters = 4;
// Below this length even four characters would give away too much of the value.
constexpr std::size_t kShortestShown = 16;

constexpr std::array<std::string_view, 4> kSecretMembers = {"pLinkToken", "pReceipt", "pPushKey", "linktoken"};

nlohmann::json masked(const nlohmann::json& value) {
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretMember(it.key())) {
                // A secret that is not a string is masked through its JSON text, so an object or
                // array here is replaced whole instead of being walked.
                const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
                out[it.key()] = maskSecret(text);
            } else {
                out[it.key()] = masked(*it);
            }
        }
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) out.push_back(masked(element));
        return out;
    }
    return value;
}

} // namespace

std::string maskSecret(std::string_view value) {
    // 15 characters give the filler alone, 16 give four and the filler. The fixed filler hides the
    // length.
    if (value.size() < kShortestShown) return std::string(kFiller);
    return std::string(value.substr(0, kShownCharacters)) + std::string(kFiller);
}

bool isSecretMember(std::string_view name) {
    for (auto secret : kSecretMembers)
        if (name == secret) return true;
    return false;
}

std::string maskedJsonText(const nlohmann::json& value) {
    // Invalid UTF-8 becomes a replacement character; the default handler would throw.
    return masked(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace devserver
