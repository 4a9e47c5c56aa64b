#pragma once
// The application's sandbox folder: Documents/, Library/Preferences/ (the user defaults) and
// Library/Keychains/ (the keychain file, kept apart from the defaults).
//
// By default it is $XDG_DATA_HOME (else ~/.local/share) /kxsample/<bundle identifier>/;
// tests point it at a fresh temporary folder.
#include <filesystem>

namespace platform {

class Sandbox {
public:
    static std::filesystem::path homeDirectory();
    // An empty path returns to the default.
    static void setHomeDirectory(const std::filesystem::path& path);

    static std::filesystem::path documentsDirectory() { return homeDirectory() / "Documents"; }
    static std::filesystem::path libraryDirectory() { return homeDirectory() / "Library"; }
    static std::filesystem::path preferencesDirectory() { return libraryDirectory() / "Preferences"; }
    static std::filesystem::path keychainsDirectory() { return libraryDirectory() / "Keychains"; }
};

} // namespace platform
