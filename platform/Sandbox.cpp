/*
 * Chooses the application's data folder: an override set by setHomeDirectory wins, else a path is
 * built from the environment and the bundle identifier on each call.
 */
#include "platform/Sandbox.h"

#include <cstdlib>
#include <mutex>

#include "platform/Bundle.h"

namespace platform {

namespace {
std::mutex gMutex;
std::filesystem::path gHome;
} // namespace

std::filesystem::path Sandbox::homeDirectory() {
    {
        std::lock_guard lock(gMutex);
        if (!gHome.empty()) return gHome;
    }
    std::filesystem::path base;
    // A variable that is set but empty counts as unset. With neither variable usable, the system's
    // temporary folder is the base.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        base = std::filesystem::temp_directory_path();
    std::string id = Bundle::mainBundle()->bundleIdentifier().value_or("");
    // A bundle identifier is one folder name, never a path of its own.
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos) id = "default";
    return base / "kxsample" / id;
}

void Sandbox::setHomeDirectory(const std::filesystem::path& path) {
    std::lock_guard lock(gMutex);
    gHome = path;
}

} // namespace platform
