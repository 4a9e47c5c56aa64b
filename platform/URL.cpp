/*
 * Checks a text once, stores it unchanged with its scheme, and cuts host, path and query out of
 * the stored text on each call. Escapes are checked but not decoded, so the parts come back as
 * written. host and path skip the scheme by its length plus one for the colon, so text_ and
 * scheme_ must be set together, as URLWithString does.
 */
#include "platform/URL.h"

#include <cctype>
#include <string_view>

namespace platform {

namespace {

bool isURLCharacter(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

// After the scheme's "//": the authority, up to the path, query or fragment.
std::string_view authority(std::string_view rest) {
    if (rest.substr(0, 2) != "//") return {};
    rest.remove_prefix(2);
    return rest.substr(0, rest.find_first_of("/?#"));
}

} // namespace

std::optional<URL> URL::URLWithString(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!isURLCharacter(c)) return std::nullopt;
        // An escape needs two characters after the '%': "%4" at the end fails, "%41" passes.
        if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                         !std::isxdigit(static_cast<unsigned char>(text[i + 2]))))
            return std::nullopt;
    }
    URL url;
    url.text_ = text;
    // A scheme is a letter, then letters, digits, "+", "-" or ".", ending in ":".
    auto colon = text.find(':');
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(text[0]))) {
        bool ok = true;
        for (std::size_t i = 1; i < colon && ok; ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            ok = std::isalnum(c) || c == '+' || c == '-' || c == '.';
        }
        if (ok) url.scheme_ = text.substr(0, colon);
    }
    return url;
}

std::string URL::host() const {
    std::string_view rest(text_);
    if (!scheme_.empty()) rest.remove_prefix(scheme_.size() + 1);
    auto auth = authority(rest);
    // The last '@' ends the user information, which is not part of the host.
    if (auto at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
    // Brackets keep an IPv6 address's colons from being taken for a port: [::1]:80 gives ::1.
    if (!auth.empty() && auth.front() == '[') return std::string(auth.substr(1, auth.find(']') - 1));
    return std::string(auth.substr(0, auth.find(':')));
}

std::string URL::path() const {
    std::string_view rest(text_);
    if (!scheme_.empty()) rest.remove_prefix(scheme_.size() + 1);
    if (rest.substr(0, 2) == "//") rest.remove_prefix(2 + authority(rest).size());
    return std::string(rest.substr(0, rest.find_first_of("?#")));
}

std::string URL::query() const {
    auto q = text_.find_first_of("?#");
    // A '#' that comes first starts the fragment, so a '?' after it is no query.
    if (q == std::string::npos || text_[q] == '#') return {};
    auto end = text_.find('#', q);
    return text_.substr(q + 1, end == std::string::npos ? std::string::npos : end - q - 1);
}

} // namespace platform
