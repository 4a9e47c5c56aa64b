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

    // What is wrong with the item as the keychain holds it (an attribute that is no text, an
    // item that is no dictionary); empty when nothing is. Such an attribute reads as missing.
    const std::string& damage() const { return damage_; }
    // Calls the stored item damaged (a caller that knows its values may find one unusable).
    // The next set() keeps the keychain file as it was beside it first, as NAME.damaged.N, and
    // names the damage on the console, so that the old value is not lost unsaid.
    void markDamaged(std::string problem) { damage_ = std::move(problem); }

    KeychainItemStore(std::string identifier, std::optional<std::string> accessGroup)
        : identifier_(std::move(identifier)), accessGroup_(std::move(accessGroup)) {}

private:
    // Before the damaged item is replaced: keeps the file as it is and names the damage; false
    // when it could not be kept (nothing is written then).
    bool keepDamagedItem();

    std::string identifier_;
    std::optional<std::string> accessGroup_;
    std::map<std::string, std::string> attributes_;
    std::string damage_;
};

} // namespace platform
