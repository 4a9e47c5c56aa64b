#include "platform/KeychainItemStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Serialises the read-modify-write of the keychain file between processes: a change made by one
// is never lost to another's write of what it read before. The lock is on the folder, which
// every writer has, so no extra file is made.
class ProcessesLock {
public:
    explicit ProcessesLock(const std::filesystem::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~ProcessesLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    ProcessesLock(const ProcessesLock&) = delete;
    ProcessesLock& operator=(const ProcessesLock&) = delete;

private:
    int fd_;
};

// The keychain's folder, private to the application. Where it cannot be made, the write fails
// later and says so.
void makeKeychainsDirectory() {
    std::error_code ec;
    auto dir = Sandbox::keychainsDirectory();
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
}

std::string typeName(const nlohmann::json& v) {
    if (v.is_object()) return "a dictionary";
    if (v.is_array()) return "an array";
    if (v.is_string()) return "a text";
    if (v.is_boolean()) return "a boolean";
    if (v.is_number()) return "a number";
    return "nothing";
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
        if (found != group->end() && !found->is_object()) item->damage_ = "is " + typeName(*found) + ", not a dictionary of attributes";
        if (found != group->end() && found->is_object()) {
            for (auto it = found->begin(); it != found->end(); ++it) {
                if (it.value().is_string())
                    item->attributes_[it.key()] = it.value().get<std::string>();
                else
                    item->damage_ = "holds " + typeName(it.value()) + " where the text of its attribute \"" + it.key() + "\" belongs";
            }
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
    makeKeychainsDirectory();
    ProcessesLock others(Sandbox::keychainsDirectory());
    auto read = readKeychainForChange();
    if (!read) return false;
    if (!keepDamagedItem()) return false;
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
    // Without the folder there is no item to delete.
    ProcessesLock others(Sandbox::keychainsDirectory());
    auto read = readKeychainForChange();
    if (!read) return false;
    auto& all = *read;
    auto group = all.find(accessGroup_.value_or(""));
    if (group == all.end() || !group->is_object() || !group->contains(identifier_)) return true;
    group->erase(identifier_);
    return writeKeychain(all);
}

bool KeychainItemStore::keepDamagedItem() {
    if (damage_.empty()) return true;
    const auto file = keychainFile();
    std::error_code ec;
    // Gone with the whole file, which was kept aside before.
    if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found) {
        damage_.clear();
        return true;
    }
    std::string item = "the item \"" + identifier_ + "\"";
    if (accessGroup_) item += " of the access group \"" + *accessGroup_ + "\"";
    std::string error;
    auto keptAs = keepCopyOfDamagedFile(file, &error);
    if (!keptAs) {
        reportFailedWrite(file, item + " is damaged (it " + damage_ + ") and " + error);
        return false;
    }
    reportDamagedFile(file, item + " " + damage_, *keptAs);
    damage_.clear();
    return true;
}

} // namespace platform
