#pragma once
// Signed store receipts: the store signs the facts of a transaction with a key it shares with
// this server, so that the server can tell a real purchase from a forged or altered one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

struct ReceiptFacts {
    std::string transactionId;
    std::string productId;
    std::string price;     // "%.2f" of the price, e.g. "0.99"
    std::string currency;  // e.g. "USD"
    std::int64_t purchaseDate = 0;  // ms since the epoch
};

// The text that is signed: each fact as a netstring ("<byte count>:<bytes>,"), the date in
// decimal, so that no text of one fact can pass for the boundary of another.
std::string canonicalReceiptText(const ReceiptFacts& facts);

// Lower-case hex of HMAC-SHA-256 of the canonical text under the key.
std::string receiptSignature(std::string_view key, const ReceiptFacts& facts);

// The receipt bytes: a compact JSON object of the facts and their signature.
std::string signReceipt(std::string_view key, const ReceiptFacts& facts);

struct ReceiptCheck {
    std::optional<ReceiptFacts> facts;  // set only when the receipt is well formed and signed by the key
    std::string error;                  // why not, otherwise
    explicit operator bool() const { return facts.has_value(); }
};

// Reads receipt bytes and checks their signature (compared in constant time). A fact holding
// a control character is refused however it is signed.
ReceiptCheck verifyReceipt(std::string_view key, std::string_view bytes);

// Lower-case hex of the bytes, as signatures are written.
std::string lowerHex(std::string_view bytes);

// Standard Base64 with padding and no line breaks; decoding is strict and answers nothing for
// any other text.
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

} // namespace devserver
