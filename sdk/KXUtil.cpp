#include "sdk/KXUtil.h"

#include <sys/socket.h>
#include <uuid/uuid.h>

#include <chrono>
#include <mutex>

#include "platform/Bundle.h"
#include "platform/ConnectivityProbe.h"
#include "platform/DateFormat.h"
#include "platform/Device.h"
#include "platform/KeychainItemStore.h"
#include "platform/Locale.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "sdk/KXDefines.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"

using platform::KeychainAttribute;
using platform::KeychainItemStore;
using platform::UserDefaults;

// Device facts

std::string KXUtil::getOSVersion() { return platform::Device::systemVersion(); }

std::string KXUtil::getDeviceName() { return platform::Device::machine(); }

std::string KXUtil::getDeviceUUID() {
    auto item = KeychainItemStore::open("uuid");
    auto v = item->get(KeychainAttribute::Account);
    if (v && !v->empty()) return *v;
    // Replacing it changes the guest account: the item is kept aside and named on the console.
    if (v) item->markDamaged("holds an empty text where the device identifier belongs");
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37] = {};
    uuid_unparse_upper(raw, text);
    item->set(text, KeychainAttribute::Account);  // a failed write goes unnoticed: the next call makes another
    return text;
}

KXUtil::Text KXUtil::getCurrentCountryCode() { return platform::Locale::currentRegionCode(); }

std::string KXUtil::getCurrentLocale() { return platform::Locale::preferredLanguages().front(); }

std::string KXUtil::getLocalIpAddress() {
    std::string wifi, cellular;
    if (auto list = platform::Device::networkInterfaces()) {
        for (const auto& entry : *list) {
            if (entry.family != AF_INET && entry.family != AF_INET6) continue;
            if (entry.name == "en0")
                wifi = entry.addressText();
            else if (entry.name == "pdp_ip0")
                cellular = entry.addressText();
        }
    }
    // Chosen only after the whole list is read, so Wi-Fi wins even when pdp_ip0 is listed before
    // en0.
    if (!wifi.empty()) return wifi;
    if (!cellular.empty()) return cellular;
    return "0.0.0.0";
}

// Cache

namespace {

// One lock spans the change and the flush, so no other holder of it can write in between. Without
// a key nothing changes, but the flush still runs and its result is returned.
bool storeCacheValue(const KXUtil::Text& key, const nlohmann::json& value) {
    auto& defaults = UserDefaults::standardUserDefaults();
    std::lock_guard lock(defaults.writerLock());
    if (key) defaults.setObject(*key, value);  // null removes
    return defaults.synchronize();
}

} // namespace

KXUtil::Text KXUtil::getCacheData(const Text& key) {
    if (!key) return std::nullopt;
    return UserDefaults::standardUserDefaults().stringForKey(*key);
}

bool KXUtil::setCacheData(const Text& key, const Text& value) {
    // A missing value becomes JSON null and removes the key; an empty string is still a value and
    // is stored.
    return storeCacheValue(key, value ? nlohmann::json(*value) : nlohmann::json());
}

// The key stays present: getCacheData then answers "-1", not nullopt. To remove an entry, call
// setCacheData without a value.
void KXUtil::clearCacheData(const Text& key) { storeCacheValue(key, -1); }

void KXUtil::clearAllCacheData() {
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.removePersistentDomainForName(defaults.applicationDomainName());
    // This has to follow the wipe, which would otherwise take the new "platformtype" entry with
    // it.
    auto sdk = KXSDK::sharedManager();
    sdk->setPlatformType(EPlatformTypeNone);
    setCacheData("platformtype", std::to_string(sdk->platformType()));
}

// Keychain

std::string KXUtil::getKeychainCache(const Text& identifier) {
    if (!identifier || identifier->empty()) return "";
    auto value = KeychainItemStore::open(*identifier)->get(KeychainAttribute::Account);
    if (!value || value->empty() || *value == "clear") return "";
    KXLog::pushLog("[getKeychainCache] key : %@, value : %@", identifier, KXLog::maskSecret(value));
    return *value;
}

// The first value wins. On an empty item, a call with "a" stores it and answers ""; a later call
// with "b" answers "a" and changes nothing.
std::string KXUtil::updateKeychainCache(const Text& identifier, const Text& value) {
    if (!identifier || identifier->empty()) return "";
    auto item = KeychainItemStore::open(*identifier);
    if (auto stored = item->get(KeychainAttribute::Account); stored && !stored->empty()) {
        KXLog::pushLog("[updateKeychainCache] key : %@, value : %@", identifier, KXLog::maskSecret(stored));
        return *stored;
    }
    if (value) item->set(*value, KeychainAttribute::Account);  // a failed write goes unnoticed
    KXLog::pushLog("[updateKeychainCache] key : %@, value : %@", identifier, KXLog::maskSecret(value));
    return "";
}

void KXUtil::clearKeychainCache(const Text& identifier) {
    if (!identifier || identifier->empty()) return;
    KeychainItemStore::open(*identifier)->reset();
}

bool KXUtil::updateFirstInstalled(const std::any&) {
    auto id = platform::Bundle::mainBundle()->bundleIdentifier();
    // Asking is also marking: an empty answer means no value was held before, and the same call
    // stores "installed", so a second call gets that text back and yields false.
    return updateKeychainCache(id, std::string("installed")).empty();
}

// Localised text

KXUtil::Text KXUtil::getLocalString(const Text& key) {
    if (!key) {
        KXLog::pushLog("[getLocalString] key is invalid.");
        return "";
    }
    auto main = platform::Bundle::mainBundle();
    std::string own = main->localizedStringForKey(key, "", std::nullopt);
    // With an empty default, a failed lookup returns the key itself, so equality means "not
    // found". A translation identical to its key therefore also moves on to the resource bundle.
    if (own != *key) return own;

    auto resPath = main->pathForResource("res", "bundle");
    auto res = resPath ? platform::Bundle::bundleWithPath(*resPath) : nullptr;
    if (!res) return std::nullopt;
    auto c = platform::Locale::componentsFromIdentifier(platform::Locale::preferredLanguages().front());
    // The region is left out: "zh-Hans-CN" gives "zh-Hans", and "ko-KR" gives "ko".
    std::string folder = c.script.empty() ? c.language : c.language + "-" + c.script;
    auto lproj = res->pathForResource(folder, "lproj");
    auto table = lproj ? platform::Bundle::bundleWithPath(*lproj) : nullptr;
    if (!table) return std::nullopt;
    return table->localizedStringForKey(key, "", std::nullopt);
}

// Converters

std::optional<std::string> KXUtil::toDataFromString(const Text& text) {
    if (!text || text->empty()) return std::nullopt;
    return *text;
}

std::string KXUtil::toJSONFromDictionary(const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return "";
    try {
        // dump throws when a string holds invalid UTF-8; the catch turns that into the empty
        // result.
        return dictionary.dump(2);
    } catch (const nlohmann::json::exception&) {
        return "";
    }
}

// Device and time facts

bool KXUtil::isPlatformPad() { return platform::Device::userInterfaceIdiom() == platform::UserInterfaceIdiom::Pad; }

double KXUtil::getCurrentTimestamp() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // Dividing nanoseconds as a double keeps the fraction: 1,500,000 ns gives 1.5. This is
    // wall-clock time, so it can jump when the clock is set.
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) / 1e6;
}

std::string KXUtil::getCurrentDate() { return platform::DateFormat::format("yyyy-MM-dd"); }

std::string KXUtil::getLocalDate() {
    return platform::DateFormat::mediumDate(platform::Locale::currentLocaleIdentifier());
}

// Network

std::int64_t KXUtil::checkConnectionWithUrl(const std::string& host) {
    // The status is asked once and no probe is kept, so a caller that wants later changes must ask
    // again.
    return platform::ConnectivityProbe::forHostName(host)->currentStatus();
}

std::int64_t KXUtil::checkNetworkStatus() {
    return checkConnectionWithUrl(platform::settingValue(kKXReachabilityHostKey, kKXDefaultReachabilityHost));
}
