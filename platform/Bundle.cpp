#include "platform/Bundle.h"

#include <sys/stat.h>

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

const nlohmann::json& Bundle::cachedInfo() const {
    // Every setting lookup comes here: parse the file again only when it changed.
    // One stat for both the time and the size: the lookup sits on the sign-in path.
    const auto& file = infoPath_;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        infoCache_.reset();
        static const nlohmann::json empty = nlohmann::json::object();
        return empty;
    }
    const std::int64_t stamp = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const std::int64_t size = st.st_size;
    if (!infoCache_ || infoCache_->stampNanoseconds != stamp || infoCache_->size != size) {
        auto dict = PropertyList::readDictionary(file);
        infoCache_ = InfoCache{stamp, size, dict ? std::move(*dict) : nlohmann::json::object()};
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
    auto take = [&](const std::string& loc) {
        if (loc.empty()) return;
        if (std::find(available.begin(), available.end(), loc) == available.end()) return;
        if (std::find(out.begin(), out.end(), loc) == out.end()) out.push_back(loc);
    };
    for (const auto& lang : Locale::preferredLanguages()) {
        LocaleComponents c = Locale::componentsFromIdentifier(lang);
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
    for (const auto& p : places) {
        if (!isFile(p)) continue;
        auto strings = StringsTableParser::readFile(p);
        if (!strings) continue;
        if (auto it = strings->find(*key); it != strings->end()) return it->second;
    }
    return value && !value->empty() ? *value : *key;
}

} // namespace platform
