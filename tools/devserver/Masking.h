#pragma once
// Log lines never carry a token, receipt or push key in full.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace devserver {

// A few leading characters and a fixed filler; only the filler for short values.
std::string maskSecret(std::string_view value);

// Whether a member of a request or reply holds a secret ("pLinkToken", "pReceipt",
// "pPushKey", "linktoken").
bool isSecretMember(std::string_view name);

// Compact JSON text of the value with every secret member masked, at any depth.
std::string maskedJsonText(const nlohmann::json& value);

} // namespace devserver
