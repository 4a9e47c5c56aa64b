#include "platform/KeychainItemStore.h"

#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/AtomicFile.h"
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
// that its items can still be recovered by hand. nullopt when it could not be moved: the
// change then does not happen.
std::optional<nlohmann::json> readKeychainForChange() {
    auto path = keychainFile();
    std::string problem;
    if (auto dict = PropertyList::readDictionary(path, &problem)) return std::move(*dict);
    if (problem.empty()) return nlohmann::json::object();  // no keychain yet
    std::string error;
    auto keptAs = moveAsideDamagedFile(path, &error);
    if (!keptAs) {
        reportFailedWrite(path, "it is damaged (" + problem + ") and " + error);
        return std::nullopt;
    }
    reportDamagedFile(path, problem, *keptAs);
    return nlohmann::json::object();
}

bool writeKeychain(const nlohmann::json& all) {
    std::error_code ec;
    auto dir = Sandbox::keychainsDirectory();
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    std::string error;
    if (PropertyList::writeAtomically(keychainFile(), all, 0600, &error)) return true;
    reportFailedWrite(keychainFile(), error);
    return false;
}

} // namespace

std::shared_ptr<KeychainItemStore> KeychainItemStore::open(const std::string& identifier,
                                                           const std::optional<std::string>& accessGroup) {
    auto item = std::make_shared<KeychainItemStore>(identifier, accessGroup);
    std::lock_guard lock(gFileMutex);
    removeStaleTemporaries(keychainFile());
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
    // Never keep in memory what the file could not hold.
    if (!PropertyList::canWrite({accessGroup_.value_or(""), identifier_, value})) {
        reportFailedWrite(keychainFile(), "a text holds a NUL character, which the keychain cannot keep");
        return false;
    }
    attributes_[attributeKey(attribute)] = value;
    std::lock_guard lock(gFileMutex);
    auto read = readKeychainForChange();
    if (!read) return false;
    auto& all = *read;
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
    auto read = readKeychainForChange();
    if (!read) return false;
    auto& all = *read;
    auto group = all.find(accessGroup_.value_or(""));
    if (group == all.end() || !group->is_object() || !group->contains(identifier_)) return true;
    group->erase(identifier_);
    return writeKeychain(all);
}

} // namespace platform
