#include "platform/UserDefaults.h"

#include <system_error>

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
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos) id = "default";
    return id;
}

std::filesystem::path UserDefaults::domainFilePath() const {
    return Sandbox::preferencesDirectory() / (applicationDomainName() + ".plist");
}

void UserDefaults::loadIfNeeded() {
    auto path = domainFilePath();
    if (path == loadedFrom_) return;
    loadedFrom_ = path;
    auto dict = PropertyList::readDictionary(path);
    values_ = dict ? std::move(*dict) : nlohmann::json::object();
}

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    if (v->is_number()) return v->dump();
    return std::nullopt;
}

void UserDefaults::setObject(const std::string& key, const nlohmann::json& value) {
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
    return PropertyList::writeAtomically(loadedFrom_, values_, 0600);
}

void UserDefaults::removePersistentDomainForName(const std::string& domainName) {
    std::lock_guard lock(mutex_);
    if (domainName != applicationDomainName()) return;
    loadIfNeeded();
    values_ = nlohmann::json::object();
    std::error_code ec;
    std::filesystem::remove(loadedFrom_, ec);
}

} // namespace platform
