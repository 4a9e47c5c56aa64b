#include "engine/Application.h"

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>

#include "engine/Player.h"
#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Console.h"
#include "platform/Format.h"
#include "platform/JSON.h"
#include "platform/Sandbox.h"
#include "platform/UserNotifications.h"
#include "platform/View.h"

namespace engine {

namespace {

// Empty or zero values mean "not set": the getters then fall back to the player's or the bundle's
// path and to the real screen size.
struct AppState {
    std::filesystem::path dataPath;
    int width = 0, height = 0;
    std::map<std::string, ObjectPtr> resources;
    std::optional<std::vector<std::uint8_t>> deviceToken;
    std::vector<nlohmann::json> remote;
    std::vector<platform::LocalNotification> local;
};

// Built on first use, so it is ready even for a call made during static initialisation.
AppState& app() {
    static AppState s;
    return s;
}

std::mutex gLogMutex;

void writeLog(std::string_view message) {
    platform::Console::write(message);
    // Keeps each message and its line break together when several threads log. The mutex is not
    // recursive, so nothing called below may log through Debug.
    std::lock_guard lock(gLogMutex);
    auto path = Debug::playerLogPath();
    std::error_code ec;
    // An error here is not thrown; the stream then fails to open and the message reaches the
    // console only.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::app | std::ios::binary);
    if (out) out << message << '\n';
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return platform::readFileContents(path);
}

// A resource name stays inside the resources folder.
bool isSafeResourceName(const std::string& name) {
    if (name.empty()) return false;
    std::filesystem::path p(name);
    // Joining an absolute path to a folder with "/" discards the folder, so such a name would be
    // looked up outside it.
    if (p.is_absolute() || p.has_root_name()) return false;
    // Compared part by part: "a/../b" is refused, while "a..b" is an ordinary name.
    for (const auto& part : p)
        if (part == ".." || part == ".") return false;
    return true;
}

ObjectPtr loadSettingsAsset(const std::string& name, const std::string& text) {
    std::string fault;
    auto json = platform::JSONSerialization::JSONObjectWithData(text, fault);
    if (!json)
        fault = "the text " + fault;
    else if (!json->is_object())
        fault = "its top level is a list, not an object";
    else if (!(json->contains("class") && (*json)["class"].is_string()))
        fault = "it has no \"class\" text";
    if (!fault.empty()) {
        Debug::LogWarning("Resources: the asset '" + Debug::Escaped(name) + "' is not a settings asset: " + Debug::Escaped(fault));
        return nullptr;
    }
    std::string className = (*json)["class"].get<std::string>();
    auto object = ClassRegistry::create(className);
    if (!object) {
        Debug::LogWarning("Resources: the asset '" + Debug::Escaped(name) + "' is of the unknown class " + Debug::Escaped(className));
        return nullptr;
    }
    static const nlohmann::json kNoFields;
    auto fields = json->find("fields");
    for (const auto& error : object->setFields(fields == json->end() ? kNoFields : *fields))
        Debug::LogWarning("Resources: " + Debug::Escaped(name) + ": " + Debug::Escaped(error));
    return object;
}

// The kinds of resource file, in the order a name is looked for.
constexpr const char* kResourceExtensions[] = {".asset", ".txt", ".json"};

} // namespace

void Application::LoadLevel(const std::string& name) {
    auto& player = Player::shared();
    if (!player.isSceneInBuild(name)) {
        Debug::LogError("Scene '" + Debug::Escaped(name) + "' cannot be loaded: it is not a scene of this build.");
        return;
    }
    player.requestScene(name);
}

std::string Application::loadedLevelName() { return Player::shared().loadedSceneName(); }

// A path set by setDataPath() wins, then the player's application path, then the main bundle; the
// last two get "Data" appended. Setting an empty path brings the fallbacks back.
std::string Application::dataPath() {
    const auto& s = app();
    if (!s.dataPath.empty()) return s.dataPath.string();
    const auto& appPath = Player::shared().appPath();
    if (!appPath.empty()) return (appPath / "Data").string();
    return (platform::Bundle::mainBundle()->bundlePath() / "Data").string();
}

void Application::setDataPath(const std::filesystem::path& path) {
    app().dataPath = path;
    // The cache is keyed by name alone, so it would go on answering with objects from the former
    // folder.
    app().resources.clear();
}

int Screen::width() {
    if (app().width > 0) return app().width;
    return static_cast<int>(std::lround(platform::Screen::mainScreen().bounds().width));
}

int Screen::height() {
    if (app().height > 0) return app().height;
    return static_cast<int>(std::lround(platform::Screen::mainScreen().bounds().height));
}

// The two sizes count only as a pair: 800 by 0 stores 0 by 0, and both getters return to the real
// screen.
void Screen::setResolution(int width, int height) {
    app().width = width > 0 && height > 0 ? width : 0;
    app().height = width > 0 && height > 0 ? height : 0;
}

void Debug::Log(std::string_view message) { writeLog(message); }
void Debug::LogWarning(std::string_view message) { writeLog(message); }
void Debug::LogError(std::string_view message) { writeLog(message); }
std::string Debug::Escaped(std::string_view value) { return platform::escapeControls(value); }

std::filesystem::path Debug::playerLogPath() {
    return platform::Sandbox::libraryDirectory() / "Logs" / "Player.log";
}

ObjectPtr Resources::Load(const std::string& name) {
    if (!isSafeResourceName(name)) return nullptr;
    auto& cache = app().resources;
    if (auto it = cache.find(name); it != cache.end()) {
        // An object that no longer exists is dropped from the cache and read again from its file.
        if (exists(it->second)) return it->second;
        cache.erase(it);
    }
    auto folder = std::filesystem::path(Application::dataPath()) / "Resources";
    ObjectPtr object;
    for (const char* extension : kResourceExtensions) {
        auto text = readFile(folder / (name + extension));
        if (!text) continue;
        if (std::string_view(extension) == ".asset")
            object = loadSettingsAsset(name, *text);
        else
            object = std::make_shared<TextAsset>(std::move(*text));
        // The first readable file decides, even if it fails to load: a faulty "x.asset" gives null
        // although "x.txt" is there.
        break;
    }
    if (!object) return nullptr;
    // The object is named after the last part only: "ui/title" is cached under the full name but
    // called "title".
    object->setName(std::filesystem::path(name).filename().string());
    cache[name] = object;
    return object;
}

// Follows the search order of Load() but tests only that the path exists, so an answer does not
// promise that Load() succeeds.
std::optional<std::filesystem::path> Resources::fileOf(const std::string& name) {
    if (!isSafeResourceName(name)) return std::nullopt;
    auto folder = std::filesystem::path(Application::dataPath()) / "Resources";
    for (const char* extension : kResourceExtensions) {
        std::error_code ec;
        auto path = folder / (name + extension);
        if (std::filesystem::exists(path, ec)) return path;
    }
    return std::nullopt;
}

// Releases only the cache's references; objects held elsewhere live on, and the next Load() makes
// new ones.
void Resources::UnloadAll() { app().resources.clear(); }

std::optional<std::vector<std::uint8_t>> NotificationServices::deviceToken() { return app().deviceToken; }
// Refers to the live queue, so a later arrival or clear changes what the caller sees and can
// invalidate its iterators.
const std::vector<nlohmann::json>& NotificationServices::remoteNotifications() { return app().remote; }
std::size_t NotificationServices::localNotificationCount() { return app().local.size(); }
void NotificationServices::ClearRemoteNotifications() { app().remote.clear(); }
void NotificationServices::ClearLocalNotifications() { app().local.clear(); }

namespace detail {

void storeDeviceToken(const std::string& bytes) {
    // Each char becomes an unsigned byte, so one holding -1 is stored as 255.
    app().deviceToken = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}
void queueRemoteNotification(const nlohmann::json& payload) { app().remote.push_back(payload); }
void queueLocalNotification(const platform::LocalNotification& notification) { app().local.push_back(notification); }
// Also drops the resource cache, the data path and the set resolution; the log file stays.
void resetApplicationState() { app() = AppState{}; }

} // namespace detail

} // namespace engine
