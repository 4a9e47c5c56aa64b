#pragma once
// Bundles of the phone-OS stand-in: a folder with an Info.plist, resources and string tables
// in <localization>.lproj/ folders (or at the top, for a bundle that is itself an .lproj).
//
// The main bundle is, by default, the folder of the running program; the application (and
// every test) sets it to its bundle folder.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

class Bundle;
using BundlePtr = std::shared_ptr<Bundle>;

class Bundle {
public:
    static BundlePtr mainBundle();
    // An empty path returns to the default.
    static void setMainBundlePath(const std::filesystem::path& path);
    // The bundle at a folder, or nullptr when there is no such folder.
    static BundlePtr bundleWithPath(const std::filesystem::path& path);

    explicit Bundle(std::filesystem::path path) : path_(std::move(path)), infoPath_(path_ / "Info.plist") {}
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    const std::filesystem::path& bundlePath() const { return path_; }

    // The Info.plist dictionary, read again whenever the file changed; an empty object when it
    // is missing.
    nlohmann::json infoDictionary() const;
    // A value of the Info.plist; null when the key is missing.
    nlohmann::json objectForInfoDictionaryKey(const std::string& key) const;
    // "CFBundleIdentifier"; nullopt when missing or not a text.
    std::optional<std::string> bundleIdentifier() const;

    // The file name[.type] under the bundle (in `directory` when given), first unlocalized, then
    // in the preferred localizations' folders; nullopt when it does not exist.
    std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& type,
                                                         const std::string& directory = "") const;

    // The localizations the bundle has (its .lproj folders' names).
    std::vector<std::string> localizations() const;
    // Those of them that match the user's preferred languages, best first, then the development
    // region and "Base".
    std::vector<std::string> preferredLocalizations() const;

    // Looks the key up in the table (default "Localizable") of the preferred localizations, then
    // at the bundle's top. Missing key: `value` when it is non-empty, else the key. Without a key:
    // `value`, or "".
    std::string localizedStringForKey(const std::optional<std::string>& key, const std::optional<std::string>& value,
                                      const std::optional<std::string>& table = std::nullopt) const;

private:
    // The parsed Info.plist, kept while the file stays the same; call with infoMutex_ held.
    const nlohmann::json& cachedInfo() const;
    // A bundle asked more than once watches its folder, so that a look-up needs no stat while
    // nothing in it changed. With infoMutex_ held.
    void startWatching() const;
    void stopWatching() const;
    bool folderChanged() const;

    struct InfoCache {
        std::uint64_t device, inode;  // a file put in its place is another file, however alike
        std::int64_t stampNanoseconds;
        std::int64_t size;
        nlohmann::json info;
    };
    std::filesystem::path path_;
    std::filesystem::path infoPath_;
    mutable std::mutex infoMutex_;
    mutable std::optional<InfoCache> infoCache_;
    mutable int watchFd_ = -1;
    mutable unsigned lookups_ = 0;
};

} // namespace platform
