#pragma once
// The application's user defaults: its persistent domain (named by the bundle identifier) kept
// as a property-list file in the sandbox's Library/Preferences/. Values live in memory until
// synchronize() writes the file (atomically). Values are property-list values as JSON.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

class UserDefaults {
public:
    static UserDefaults& standardUserDefaults();

    // nullopt when nothing is stored under the key.
    std::optional<nlohmann::json> objectForKey(const std::string& key);
    // A stored text, or a stored number's decimal text; nullopt for anything else.
    std::optional<std::string> stringForKey(const std::string& key);
    // A null value removes the key. A value that the file could not hold whole is refused.
    void setObject(const std::string& key, const nlohmann::json& value);
    void removeObjectForKey(const std::string& key);

    // Writes the domain to its file; answers whether that worked. A damaged file is moved aside
    // first, as NAME.damaged (then .damaged.1, ...; only the newest few are kept).
    bool synchronize();
    // Drops every key of the domain and its file. Only the application's own domain is kept here;
    // any other name does nothing.
    void removePersistentDomainForName(const std::string& domainName);

    // The application's domain name (its bundle identifier).
    std::string applicationDomainName() const;
    std::filesystem::path domainFilePath() const;

    // The lock that every writer of the defaults shares (recursive: a writer may call in again).
    std::recursive_mutex& writerLock() { return writerLock_; }

private:
    // Loads the domain when the sandbox or the bundle changed since the last load.
    void loadIfNeeded();
    // Moves the damaged file that was loaded aside before anything replaces it; false when it
    // could not be moved (the file then stays as it is).
    bool keepDamagedFile();

    std::mutex mutex_;
    std::recursive_mutex writerLock_;
    std::filesystem::path loadedFrom_;
    std::string damage_;  // what was wrong with the loaded file; empty when nothing was
    nlohmann::json values_ = nlohmann::json::object();
};

} // namespace platform
