/*
 * Keeps one JSON object of settings in memory and exchanges it with a property-list file. Reads
 * and changes go through loadIfNeeded(), which fills values_ the first time and again whenever the
 * file path differs. Changes stay in memory until synchronize() writes them out. When a load left
 * a note in damage_, keepDamagedFile() moves that file aside before it is written over or deleted.
 */
#include "platform/UserDefaults.h"

#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "platform/Sandbox.h"

namespace platform {

UserDefaults& UserDefaults::standardUserDefaults() {
    static auto* defaults = new UserDefaults;  // never destroyed: used until the process ends
    return *defaults;
}

std::string UserDefaults::applicationDomainName() const {
    std::string id = Bundle::mainBundle()->bundleIdentifier().value_or("");
    // The id becomes a file name, so one with a slash, such as "a/b", would point into another
    // directory; it falls back to "default".
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos) id = "default";
    return id;
}

std::filesystem::path UserDefaults::domainFilePath() const {
    return Sandbox::preferencesDirectory() / (applicationDomainName() + ".plist");
}

void UserDefaults::loadIfNeeded() {
    auto path = domainFilePath();
    // loadedFrom_ starts empty, so the first call loads. A later path change replaces values_,
    // including changes not yet synchronized.
    if (path == loadedFrom_) return;
    loadedFrom_ = path;
    removeStaleTemporaries(path);
    auto dict = PropertyList::readDictionary(path, &damage_);
    values_ = dict ? std::move(*dict) : nlohmann::json::object();
}

bool UserDefaults::keepDamagedFile() {
    if (damage_.empty()) return true;
    std::error_code ec;
    if (std::filesystem::symlink_status(loadedFrom_, ec).type() == std::filesystem::file_type::not_found) {
        damage_.clear();
        return true;
    }
    std::string error;
    auto keptAs = moveAsideDamagedFile(loadedFrom_, &error);
    if (!keptAs) {
        reportFailedWrite(loadedFrom_, "it is damaged (" + damage_ + ") and " + error);
        return false;
    }
    reportDamagedFile(loadedFrom_, damage_, *keptAs);
    // Without this the next synchronize() would move the newly written file aside as well.
    damage_.clear();
    return true;
}

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) {
    // objectForKey() takes mutex_, which is not recursive, so it must not be held here.
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    // is_number_integer() is also true for unsigned values, so the unsigned test comes first;
    // 18446744073709551615 would otherwise print as -1. Booleans do not count as numbers and give
    // nullopt.
    if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    if (v->is_number()) return v->dump();
    return std::nullopt;
}

void UserDefaults::setObject(const std::string& key, const nlohmann::json& value) {
    if (!PropertyList::canWrite({key, value})) {
        reportFailedWrite(domainFilePath(), "a text of the value or its key holds a NUL character, which a property list cannot keep");
        return;
    }
    std::lock_guard lock(mutex_);
    loadIfNeeded();
    if (value.is_null())
        values_.erase(key);
    else
        values_[key] = value;
}

void UserDefaults::removeObjectForKey(const std::string& key) { setObject(key, nullptr); }

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
    // A damaged file is kept aside, never written over.
    if (!keepDamagedFile()) return false;
    std::string error;
    if (PropertyList::writeAtomically(loadedFrom_, values_, 0600, &error)) return true;
    reportFailedWrite(loadedFrom_, error);
    return false;
}

void UserDefaults::removePersistentDomainForName(const std::string& domainName) {
    std::lock_guard lock(mutex_);
    if (domainName != applicationDomainName()) return;
    loadIfNeeded();
    // Memory is emptied even when the damaged file cannot be moved and so stays on disk.
    values_ = nlohmann::json::object();
    if (!keepDamagedFile()) return;
    std::error_code ec;
    std::filesystem::remove(loadedFrom_, ec);
}

} // namespace platform
