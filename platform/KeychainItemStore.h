#pragma once
// Generic-password items of the keychain stand-in. Each item is named by an identifier (and an
// optional access group) and holds text attributes. The keychain is one property-list file of
// mode 0600 in the sandbox's Library/Keychains/, apart from the user defaults, so that removing
// the defaults leaves it alone. Every change is written to it at once.
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class KeychainAttribute { Account };

class KeychainItemStore {
public:
    // The item of that identifier; an empty item, in memory only, when the keychain has none.
    static std::shared_ptr<KeychainItemStore> open(const std::string& identifier,
                                                   const std::optional<std::string>& accessGroup = std::nullopt);

    const std::string& identifier() const { return identifier_; }

    // The stored text of the attribute, or nullopt.
    std::optional<std::string> get(KeychainAttribute attribute) const;
    // Stores the text and writes the keychain; answers whether the write worked.
    bool set(const std::string& value, KeychainAttribute attribute);
    // Deletes the item from the keychain; answers whether the write worked.
    bool reset();

    KeychainItemStore(std::string identifier, std::optional<std::string> accessGroup)
        : identifier_(std::move(identifier)), accessGroup_(std::move(accessGroup)) {}

private:
    std::string identifier_;
    std::optional<std::string> accessGroup_;
    std::map<std::string, std::string> attributes_;
};

} // namespace platform
