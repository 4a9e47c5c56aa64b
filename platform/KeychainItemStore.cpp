#include "platform/KeychainItemStore.h"

#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/PropertyList.h"
#include "platform/Sandbox.h"

namespace platform {

namespace {

// Serialises the read-modify-write of the keychain file within the process.
std::mutex gFileMutex;

std::filesystem::path keychainFile() { return Sandbox::keychainsDirectory() / "keychain.plist"; }

const char* attributeKey(KeychainAttribute a) {
    switch (a) {
    case KeychainAttribute::Account:
        return "acct";
    }
    return "acct";
}

// Items are grouped by access group ("" for none), then keyed by identifier.
nlohmann::json readKeychain() {
    auto dict = PropertyList::readDictionary(keychainFile());
    return dict ? std::move(*dict) : nlohmann::json::object();
}

// Before a change: a file that exists but does not read is moved aside, not overwritten, so
// that its items can still be recovered by hand.
nlohmann::json readKeychainForChange() {
    auto path = keychainFile();
    if (auto dict = PropertyList::readDictionary(path)) return std::move(*dict);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) std::filesystem::rename(path, path.string() + ".damaged", ec);
    return nlohmann::json::object();
}

bool writeKeychain(const nlohmann::json& all) {
    std::error_code ec;
    auto dir = Sandbox::keychainsDirectory();
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    return PropertyList::writeAtomically(keychainFile(), all, 0600);
}

} // namespace

std::shared_ptr<KeychainItemStore> KeychainItemStore::open(const std::string& identifier,
                                                           const std::optional<std::string>& accessGroup) {
    auto item = std::make_shared<KeychainItemStore>(identifier, accessGroup);
    std::lock_guard lock(gFileMutex);
    auto all = readKeychain();
    const auto group = all.find(accessGroup.value_or(""));
    if (group != all.end() && group->is_object()) {
        const auto found = group->find(identifier);
        if (found != group->end() && found->is_object()) {
            for (auto it = found->begin(); it != found->end(); ++it)
                if (it.value().is_string()) item->attributes_[it.key()] = it.value().get<std::string>();
        }
    }
    return item;
}

std::optional<std::string> KeychainItemStore::get(KeychainAttribute attribute) const {
    auto it = attributes_.find(attributeKey(attribute));
    if (it == attributes_.end()) return std::nullopt;
    return it->second;
}

bool KeychainItemStore::set(const std::string& value, KeychainAttribute attribute) {
    attributes_[attributeKey(attribute)] = value;
    std::lock_guard lock(gFileMutex);
    auto all = readKeychainForChange();
    auto& group = all[accessGroup_.value_or("")];
    if (!group.is_object()) group = nlohmann::json::object();
    nlohmann::json item = nlohmann::json::object();
    for (const auto& [k, v] : attributes_) item[k] = v;
    group[identifier_] = std::move(item);
    return writeKeychain(all);
}

bool KeychainItemStore::reset() {
    attributes_.clear();
    std::lock_guard lock(gFileMutex);
    auto all = readKeychainForChange();
    auto group = all.find(accessGroup_.value_or(""));
    if (group == all.end() || !group->is_object() || !group->contains(identifier_)) return true;
    group->erase(identifier_);
    return writeKeychain(all);
}

} // namespace platform
