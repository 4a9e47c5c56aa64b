#pragma once
// A URL made from text. Only texts of URL characters make one (letters, digits, the
// reserved and unreserved marks, and %-escapes of two hex digits); a text with spaces,
// control or non-ASCII characters, a bad escape, or an empty text makes none.
#include <optional>
#include <string>

#include "platform/Format.h"

namespace platform {

class URL : public Describable {
public:
    static std::optional<URL> URLWithString(const std::string& text);

    // The empty URL (as an absent one reads).
    URL() = default;

    const std::string& absoluteString() const { return text_; }
    // Empty when the text has none (a relative URL).
    const std::string& scheme() const { return scheme_; }
    std::string host() const;
    std::string path() const;
    std::string query() const;

    std::string description() const override { return text_; }
    bool operator==(const URL& other) const { return text_ == other.text_; }

private:
    std::string text_;
    std::string scheme_;
};

} // namespace platform
