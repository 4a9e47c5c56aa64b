/*
 * Signs and checks store receipts and does the hex and Base64 conversions around them. Signing and
 * checking both go through receiptSignature, which hashes canonicalReceiptText, so changing the
 * order or format of that text invalidates receipts already signed. verifyReceipt reads the facts
 * from the JSON, signs them again and hands them out only when the two signatures agree. The
 * functions share no mutable state.
 */
#include "Receipt.h"

#include <array>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace devserver {

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool hasControlCharacter(std::string_view text) {
    // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and UTF-8
    // text would be refused.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

int base64Value(char c) {
    // The position in the alphabet is the six-bit value: 'A' is 0, 'a' 26, '/' 63. '=' yields -1
    // too, so the decoder must handle padding first.
    auto at = kBase64Alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::optional<std::string> textMember(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

std::string lowerHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

std::string canonicalReceiptText(const ReceiptFacts& facts) {
    std::string text;
    // A transaction id "T1" adds "2:T1," and a price "0.99" adds "4:0.99,". Sizes count bytes, not
    // characters.
    for (const std::string& fact : {facts.transactionId, facts.productId, facts.price, facts.currency,
                                    std::to_string(facts.purchaseDate)})
        text += std::to_string(fact.size()) + ":" + fact + ",";
    return text;
}

std::string receiptSignature(std::string_view key, const ReceiptFacts& facts) {
    const std::string text = canonicalReceiptText(facts);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // An empty key still needs a valid pointer.
    static const unsigned char none = 0;
    const void* keyBytes = key.empty() ? static_cast<const void*>(&none) : key.data();
    // HMAC returns null on failure; the empty result then tells verifyReceipt that there is
    // nothing to compare with.
    if (!HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data(), &length))
        return {};
    return lowerHex({reinterpret_cast<const char*>(digest.data()), length});
}

std::string signReceipt(std::string_view key, const ReceiptFacts& facts) {
    // The ordered type keeps the members as listed, where plain json would sort them. Checking
    // finds them by name, so their order does not affect the signature.
    nlohmann::ordered_json receipt = {
        {"transactionId", facts.transactionId},
        {"productId", facts.productId},
        {"price", facts.price},
        {"currency", facts.currency},
        {"purchaseDate", facts.purchaseDate},
        {"signature", receiptSignature(key, facts)},
    };
    return receipt.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ReceiptCheck verifyReceipt(std::string_view key, std::string_view bytes) {
    ReceiptCheck check;
    // Anyone can compute a signature under an empty key, so without one no receipt is accepted.
    if (key.empty()) {
        check.error = "the server has no store key";
        return check;
    }
    // With exceptions off, a parse failure gives a discarded value, which the object test below
    // catches.
    const auto receipt = nlohmann::json::parse(bytes, nullptr, false);
    if (!receipt.is_object()) {
        check.error = "receipt is not a JSON object";
        return check;
    }
    ReceiptFacts facts;
    auto transactionId = textMember(receipt, "transactionId");
    auto productId = textMember(receipt, "productId");
    auto price = textMember(receipt, "price");
    auto currency = textMember(receipt, "currency");
    auto signature = textMember(receipt, "signature");
    auto date = receipt.find("purchaseDate");
    // Only the transaction id must be non-empty among the facts. A date written as 1.0 is a float
    // and is refused.
    if (!transactionId || transactionId->empty() || !productId || !price || !currency || !signature ||
        date == receipt.end() || !date->is_number_integer()) {
        check.error = "receipt lacks a member";
        return check;
    }
    for (const auto* text : {&*transactionId, &*productId, &*price, &*currency}) {
        if (hasControlCharacter(*text)) {
            check.error = "receipt member holds a control character";
            return check;
        }
    }
    facts.transactionId = *transactionId;
    facts.productId = *productId;
    facts.price = *price;
    facts.currency = *currency;
    // The parser stores non-negative integers as unsigned, so 9223372036854775808 arrives here and
    // must be refused before the cast; negative dates take the other branch.
    if (date->is_number_unsigned()) {
        auto value = date->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX)) {
            check.error = "receipt lacks a member";
            return check;
        }
        facts.purchaseDate = static_cast<std::int64_t>(value);
    } else {
        facts.purchaseDate = date->get<std::int64_t>();
    }

    const std::string expected = receiptSignature(key, facts);
    // The empty test keeps a failed HMAC from matching an empty signature, and the size test keeps
    // CRYPTO_memcmp within both buffers.
    if (expected.empty() || signature->size() != expected.size() ||
        CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
        check.error = "receipt signature does not match";
        return check;
    }
    check.facts = std::move(facts);
    return check;
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 because size() - 2 would wrap around for inputs under two bytes. "Man" is
    // 0x4D616E, which splits into 19, 22, 5, 46: "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    // One or two bytes left over are padded with zero bits: "M" gives "TQ==" and "Ma" gives
    // "TWE=".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    // Empty text passes and decodes to an empty string, not to nothing.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding counts only in the last two places of the last group; any other '=' falls
            // through and is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return std::nullopt;  // data after padding
            v[k] = base64Value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // "TQ==" gives 0x4D0000 and is accepted; "TR==" gives 0x4D1000, with a bit set under the
        // padding, and is refused.
        const unsigned bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Bits under the padding must be zero, so that each text has one decoding only.
        if ((padding == 1 && (bits & 0xFF)) || (padding == 2 && (bits & 0xFFFF))) return std::nullopt;
        out.push_back(static_cast<char>((bits >> 16) & 0xFF));
        if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

} // namespace devserver
