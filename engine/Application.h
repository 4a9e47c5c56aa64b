#pragma once
// What scripts ask of the running engine: scene loading, the data folder, the screen, the
// debug log, resources and the push device token.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Object.h"

namespace platform {
class LocalNotification;
}

namespace engine {

class Application {
public:
    // Replaces the loaded scene by the named scene of the build; the switch completes at the
    // start of the next frame. An empty or unknown name logs that the scene cannot be loaded
    // and keeps the scene.
    static void LoadLevel(const std::string& name);
    // The scene shown now ("" before the first).
    static std::string loadedLevelName();
    // The application's data folder: the bundle's Data/ unless set.
    static std::string dataPath();
    // An empty path returns to the bundle's folder.
    static void setDataPath(const std::filesystem::path& path);
};

// Whole pixels, as the engine renders. By default the main screen's size.
class Screen {
public:
    static int width();
    static int height();
    // 0 × 0 returns to the main screen's size.
    static void setResolution(int width, int height);
};

// The engine log: the console and the player log file in the sandbox (Library/Logs/Player.log).
class Debug {
public:
    static void Log(std::string_view message);
    static void LogWarning(std::string_view message);
    static void LogError(std::string_view message);
    // A value from outside (a server's text, a name from a file or a script) as a log line writes
    // it: the SDK log's escaping, so that it can neither start a line of its own nor drive the
    // terminal. A message's own fixed texts keep their line breaks: escape the values it joins.
    static std::string Escaped(std::string_view value);
    static std::filesystem::path playerLogPath();
};

// Assets of the data folder's Resources/: "<name>.txt" or "<name>.json" is a text asset,
// "<name>.asset" a settings asset ({"class": registered class, "fields": {...}}). The same
// name answers the same object until it is destroyed.
class Resources {
public:
    // None when missing or unreadable.
    static ObjectPtr Load(const std::string& name);
    // None when missing or of another kind.
    template <class T>
    static std::shared_ptr<T> Load(const std::string& name) {
        return std::dynamic_pointer_cast<T>(Load(name));
    }
    static void UnloadAll();
    // The file a name is looked for in, whatever it holds; none when there is no such file.
    static std::optional<std::filesystem::path> fileOf(const std::string& name);
};

class NotificationServices {
public:
    // The push token's bytes; none until the shell stores one.
    static std::optional<std::vector<std::uint8_t>> deviceToken();
    // What the shell handed over, oldest first.
    static const std::vector<nlohmann::json>& remoteNotifications();
    static std::size_t localNotificationCount();
    static void ClearRemoteNotifications();
    static void ClearLocalNotifications();
};

} // namespace engine
