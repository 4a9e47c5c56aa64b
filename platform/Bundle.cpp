/*
 * Serves a bundle folder's Info.plist values, resource paths and translated strings. Info.plist
 * lookups go through cachedInfo under infoMutex_, which answers from memory while an inotify watch
 * stays quiet and otherwise compares one stat with the cached identity. Resource and string
 * lookups walk the .lproj folders in the order preferredLocalizations gives; that order itself
 * needs Info.plist, so they must not be called with infoMutex_ held. The process-wide main bundle
 * is kept separately, under gMutex.
 */
#include "platform/Bundle.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "platform/Locale.h"
#include "platform/PropertyList.h"
#include "platform/StringsTable.h"

namespace platform {

namespace {

std::mutex gMutex;
std::filesystem::path gMainPath;
BundlePtr gMain;

std::filesystem::path defaultMainPath() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path();
    return std::filesystem::current_path(ec);
}

bool isFile(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

} // namespace

BundlePtr Bundle::mainBundle() {
    std::lock_guard lock(gMutex);
    // Settings come here on every look-up: compare the set path without copying it.
    std::filesystem::path fallback;
    const std::filesystem::path* want = &gMainPath;
    if (gMainPath.empty()) want = &(fallback = defaultMainPath());
    if (!gMain || gMain->bundlePath().native() != want->native()) gMain = std::make_shared<Bundle>(*want);
    return gMain;
}

// Dropping gMain makes the next mainBundle call build a new one; whoever still holds the old
// pointer keeps that bundle and its cache alive.
void Bundle::setMainBundlePath(const std::filesystem::path& path) {
    std::lock_guard lock(gMutex);
    gMainPath = path;
    gMain.reset();
}

BundlePtr Bundle::bundleWithPath(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_directory(path, ec)) return nullptr;
    return std::make_shared<Bundle>(path);
}

Bundle::~Bundle() { stopWatching(); }

void Bundle::startWatching() const {
    // A linked folder could be pointed elsewhere without an event in it.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;  // out of watches: look with a stat each time
    // The last two flags make the kernel refuse a path that stopped being a real folder after the
    // lstat above.
    constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
    if (::inotify_add_watch(fd, path_.c_str(), kEvents) < 0) {
        ::close(fd);
        return;
    }
    watchFd_ = fd;
}

void Bundle::stopWatching() const {
    if (watchFd_ >= 0) ::close(watchFd_);
    watchFd_ = -1;
}

// Call only with a watch open. Reads until the queue is empty, so that the next call reports only
// later events. An event for another file in the folder counts too: it costs the caller a stat,
// not a new parse.
bool Bundle::folderChanged() const {
    alignas(inotify_event) char events[4096];
    bool changed = false, gone = false;
    for (;;) {
        const ssize_t n = ::read(watchFd_, events, sizeof events);
        if (n < 0 && errno == EAGAIN) break;  // nothing (more) happened
        changed = true;
        if (n <= 0) {
            gone = true;  // the watch cannot be read: stop trusting it
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) gone = true;
            // Events vary in length: a 16-byte header is followed by len bytes of name, so with
            // len 16 the next event starts 32 bytes on.
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    if (gone) stopWatching();  // the folder went away: from now on a stat for every look-up
    return changed;
}

// The first lookup parses the file, the second starts the watch but still does a stat, and the
// third returns the cache without one if the folder stayed quiet. The reference holds only until a
// later call drops or replaces the cache, so callers copy what they need before releasing
// infoMutex_.
const nlohmann::json& Bundle::cachedInfo() const {
    // Every setting lookup comes here: parse the file again only when it changed.
    if (infoCache_ && watchFd_ >= 0 && !folderChanged()) return infoCache_->info;
    // The watch starts before the stat below, so no change can fall between the two.
    if (watchFd_ < 0 && ++lookups_ == 2) startWatching();
    if (watchFd_ >= 0) {
        // A link's target can change with no event in this folder: a linked file is looked at each time.
        struct stat link {};
        if (::lstat(infoPath_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) stopWatching();
    }
    // One stat for the file's identity, time and size: the lookup sits on the sign-in path.
    const auto& file = infoPath_;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        infoCache_.reset();
        static const nlohmann::json empty = nlohmann::json::object();
        return empty;
    }
    const std::int64_t stamp = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const std::int64_t size = st.st_size;
    const std::uint64_t device = st.st_dev, inode = st.st_ino;
    if (!infoCache_ || infoCache_->device != device || infoCache_->inode != inode ||
        infoCache_->stampNanoseconds != stamp || infoCache_->size != size) {
        // The stat came before this read, so a write in between leaves the older stamp in the
        // cache and the next stat shows a difference. A file that gives no dictionary is cached as
        // an empty object, which avoids parsing it again until it changes.
        auto dict = PropertyList::readDictionary(file);
        infoCache_ = InfoCache{device, inode, stamp, size, dict ? std::move(*dict) : nlohmann::json::object()};
    }
    return infoCache_->info;
}

nlohmann::json Bundle::infoDictionary() const {
    std::lock_guard lock(infoMutex_);
    return cachedInfo();
}

nlohmann::json Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    std::lock_guard lock(infoMutex_);
    const auto& info = cachedInfo();
    auto it = info.find(key);
    return it == info.end() ? nlohmann::json() : *it;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    auto v = objectForInfoDictionaryKey("CFBundleIdentifier");
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::optional<std::filesystem::path> Bundle::pathForResource(const std::string& name, const std::string& type,
                                                             const std::string& directory) const {
    if (name.empty()) return std::nullopt;
    std::string file = type.empty() ? name : name + "." + type;
    // The top folder comes first here, unlike in localizedStringForKey. With name logo, type png
    // and directory img, img/logo.png is tried before en.lproj/img/logo.png.
    std::vector<std::filesystem::path> places{path_};
    for (const auto& loc : preferredLocalizations()) places.push_back(path_ / (loc + ".lproj"));
    for (const auto& place : places) {
        std::filesystem::path p = directory.empty() ? place / file : place / directory / file;
        std::error_code ec;
        if (std::filesystem::exists(p, ec)) return p;
    }
    return std::nullopt;
}

std::vector<std::string> Bundle::localizations() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
        if (entry.path().extension() == ".lproj" && entry.is_directory(ec)) out.push_back(entry.path().stem().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Bundle::preferredLocalizations() const {
    auto available = localizations();
    std::vector<std::string> out;
    // Keeps only localizations the bundle has, each at its first place: en-US and en-GB both offer
    // en, which is listed once.
    auto take = [&](const std::string& loc) {
        if (loc.empty()) return;
        if (std::find(available.begin(), available.end(), loc) == available.end()) return;
        if (std::find(out.begin(), out.end(), loc) == out.end()) out.push_back(loc);
    };
    for (const auto& lang : Locale::preferredLanguages()) {
        LocaleComponents c = Locale::componentsFromIdentifier(lang);
        // Goes from the most to the least specific: zh-Hans-CN, with language zh and script Hans,
        // offers zh-Hans-CN, zh-Hans and then zh.
        take(lang);
        if (!c.script.empty()) take(c.language + "-" + c.script);
        take(c.language);
    }
    auto dev = objectForInfoDictionaryKey("CFBundleDevelopmentRegion");
    if (dev.is_string()) take(dev.get<std::string>());
    take("Base");
    return out;
}

std::string Bundle::localizedStringForKey(const std::optional<std::string>& key, const std::optional<std::string>& value,
                                          const std::optional<std::string>& table) const {
    if (!key) return value.value_or("");
    std::string file = (table && !table->empty() ? *table : std::string("Localizable")) + ".strings";
    std::vector<std::filesystem::path> places;
    for (const auto& loc : preferredLocalizations()) places.push_back(path_ / (loc + ".lproj") / file);
    places.push_back(path_ / file);
    // A table that is missing, unreadable or without the key does not end the search, so a partial
    // translation falls back key by key. An entry with an empty text does count as found and is
    // returned as it is.
    for (const auto& p : places) {
        if (!isFile(p)) continue;
        auto strings = StringsTableParser::readFile(p);
        if (!strings) continue;
        if (auto it = strings->find(*key); it != strings->end()) return it->second;
    }
    // An empty value counts as none: key OK with an empty value gives OK.
    return value && !value->empty() ? *value : *key;
}

} // namespace platform
