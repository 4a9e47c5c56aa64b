#include "scripts/plugin/KXSDKPlugin.h"

#include <cstdlib>

#include "engine/Application.h"
#include "scripts/plugin/Json.h"
#include "scripts/plugin/KXSettings.h"

// The bridge functions, bound by name. Texts in are NUL-terminated UTF-8 that live for the call;
// texts out are malloc'd and released here with free().
extern "C" {
void iosSetGameRootViewController();
void iosInitSDK(const char* gameKey, std::int32_t mode);
char* iosGetServiceMode();
void iosSetServiceMode(std::int32_t mode);
std::int32_t iosLogin(std::int32_t platformType);
std::int32_t iosLoginForLink(std::int32_t platformType, std::int32_t checkLinked);
void iosShowLoginPopup();
std::int32_t iosLogout();
void iosClearAllCacheData();
void iosShowAlert(const char* message);
void iosSetScreenOrientation(std::int32_t orientation);
char* iosGetUser();
void iosShowLogoPopup(std::int32_t fixedRotation);
void iosShowLogViewer();
void iosShowAccountInfo();
void iosSendLocalPushNotification(std::int32_t seconds, const char* message);
void iosPurchaseItem(const char* productID);
void iosProcessLoginForLink();
void iosGetAccountLinkStatus();
}

namespace {

constexpr const char* kPrefix = "[KXSDKPlugin] ";

// Takes ownership of a text returned by the bridge: the copy is made before the buffer is freed,
// so the pointer must not be used afterwards. Null becomes an empty string, which callers treat as
// no answer.
std::string takeText(char* text) {
    if (!text) return "";
    std::string copy(text);
    std::free(text);
    return copy;
}

const char* word(bool flag) { return flag ? "True" : "False"; }

// Tokens never reach the engine log in full: a few leading characters and a filler, only the
// filler for short values.
std::string maskSecret(const std::string& value) {
    constexpr const char* kFiller = "********";
    constexpr std::size_t kShown = 4, kShort = 12;
    // An empty value stays empty, so the log still tells a missing token from a hidden one.
    if (value.empty()) return value;
    // Lengths count bytes: an 11-byte value becomes the filler alone, while "abcdefghijkl" with 12
    // gives "abcd********".
    if (value.size() < kShort) return kFiller;
    // If byte 4 continues a UTF-8 character, the cut moves back to where that character starts.
    // With a three-byte character in bytes 3 to 5, n goes from 4 to 3 and three bytes are shown.
    // The length check above keeps value[n] in range.
    std::size_t n = kShown;
    while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;  // whole characters only
    return value.substr(0, n) + kFiller;
}

// The user JSON text for the log, its token members masked; a text that is no JSON object is
// masked whole.
std::string maskedUserText(const std::string& text, const JsonValue& parsed) {
    // A failed parse leaves the caller's value without a table, so broken JSON, which may still
    // contain tokens, takes the fully masked path.
    const auto* table = parsed.get<JsonTable>();
    if (!table) return maskSecret(text);
    JsonTable masked;
    for (const auto& [key, value] : *table) {
        // A new token member in the user JSON has to be added to this list, or it is logged in
        // full.
        bool secret = key == "accessToken" || key == "refreshToken" || key == "pushToken" || key == "gameToken";
        // A token without a value is copied as it is, so the log shows that it was absent; a token
        // of another type is turned into text first and then masked.
        masked.set(key, secret && !value.isNone() ? JsonValue(maskSecret(value.toText())) : value);
    }
    return Json::Serialize(masked);
}

} // namespace

void KXSDKPlugin::SetGameRootViewController() { iosSetGameRootViewController(); }

// Reads the settings through their shared instance, which loads the asset if this is its first
// use.
void KXSDKPlugin::Init() {
    engine::Debug::Log(std::string(kPrefix) + "Init");
    std::string gameKey = KXSettings::GameKey();
    std::string modeName = KXSettings::ServiceModeName();
    pluginFlag_ = KXSettings::PluginFlag();
    // The names are compared exactly, case included: "beta" gives 0, "real" gives 1, and anything
    // else, such as "Beta" or an empty name, keeps -1.
    std::int32_t mode = -1;
    if (modeName == kBetaModeName)
        mode = 0;
    else if (modeName == kRealModeName)
        mode = 1;
    // gameKey is a local copy, so the pointer stays valid throughout the call.
    iosInitSDK(gameKey.c_str(), mode);
    // The SDK ignores an initialisation without a game key, without a word.
    if (gameKey.empty())
        engine::Debug::LogWarning(std::string(kPrefix) + "Init: the settings asset '" + KXSettings::kResourceName +
                                  "' gives no game key: the SDK is not initialised.");
    // Runs even when the game key is empty.
    SetScreenOrientation(0);
}

std::string KXSDKPlugin::GetServiceMode() {
    std::string mode = takeText(iosGetServiceMode());
    engine::Debug::Log(std::string(kPrefix) + "GetServiceMode : " + engine::Debug::Escaped(mode));
    return mode;
}

void KXSDKPlugin::SetServiceMode(std::int32_t mode) {
    engine::Debug::Log(std::string(kPrefix) + "SetServiceMode : " + std::to_string(mode));
    iosSetServiceMode(mode);
}

std::shared_ptr<KXUserInfo> KXSDKPlugin::GetUser() {
    engine::Debug::Log(std::string(kPrefix) + "GetUser");
    std::string text = takeText(iosGetUser());
    JsonValue parsed;
    std::string error;
    try {
        parsed = Json::Deserialize(text);
    } catch (const JsonError& e) {
        error = e.what();
    }
    engine::Debug::Log(std::string(kPrefix) + "GetUser user : " + engine::Debug::Escaped(maskedUserText(text, parsed)));
    if (text.empty()) return nullptr;
    if (!parsed.is<JsonTable>()) {
        // The SDK writes only objects; anything else makes no record.
        engine::Debug::LogWarning(std::string(kPrefix) + "GetUser: the user text is no JSON object" +
                                  (error.empty() ? "" : " (" + engine::Debug::Escaped(error) + ")"));
        return nullptr;
    }
    auto user = KXUserInfoFromTable(parsed);
    engine::Debug::Log(std::string(kPrefix) + "GetUser id : " + engine::Debug::Escaped(user->id().value_or("")));
    return user;
}

// The bridge's return value is dropped; success or failure reaches the scripts through the
// listener's events.
void KXSDKPlugin::Login(std::int32_t platformType) {
    engine::Debug::Log(std::string(kPrefix) + "Login type : " + std::to_string(platformType));
    iosLogin(platformType);
}

// The flag crosses the C boundary as 1 or 0, since the bridge takes no bool.
void KXSDKPlugin::LoginForLink(std::int32_t platformType, bool checkLinked) {
    engine::Debug::Log(std::string(kPrefix) + "LoginForLink type : " + std::to_string(platformType) +
                       ", checkLinked : " + word(checkLinked));
    iosLoginForLink(platformType, checkLinked ? 1 : 0);
}

void KXSDKPlugin::ShowLoginPopup() { iosShowLoginPopup(); }

void KXSDKPlugin::ShowLogo(bool fixedRotation) {
    engine::Debug::Log(std::string(kPrefix) + "ShowLogo fixedRotation : " + word(fixedRotation));
    iosShowLogoPopup(fixedRotation ? 1 : 0);
}

void KXSDKPlugin::Logout() {
    engine::Debug::Log(std::string(kPrefix) + "Logout");
    iosLogout();
}

void KXSDKPlugin::SendLocalPush(std::int32_t seconds, const std::string& message) {
    engine::Debug::Log(std::string(kPrefix) + "SendLocalPush seconds : " + std::to_string(seconds) +
                       ", message : " + engine::Debug::Escaped(message));
    iosSendLocalPushNotification(seconds, message.c_str());
}

void KXSDKPlugin::PurchaseItem(const std::string& productID) {
    engine::Debug::Log(std::string(kPrefix) + "PurchaseItem : " + engine::Debug::Escaped(productID));
    iosPurchaseItem(productID.c_str());
}

void KXSDKPlugin::SetScreenOrientation(std::int32_t orientation) {
    engine::Debug::Log(std::string(kPrefix) + "SetScreenOrientation : " + std::to_string(orientation));
    iosSetScreenOrientation(orientation);
}

void KXSDKPlugin::ShowLogViewer() {
    engine::Debug::Log(std::string(kPrefix) + "ShowLogViewer");
    iosShowLogViewer();
}

void KXSDKPlugin::ShowAccountInfo() { iosShowAccountInfo(); }

void KXSDKPlugin::ClearAllCache() {
    engine::Debug::Log(std::string(kPrefix) + "ClearAllCache");
    iosClearAllCacheData();
}

void KXSDKPlugin::ShowAlert(const std::string& message) {
    // The whole message is a value: its own line breaks, too, are written as \n, which keeps the
    // line one line and leaves no way for a server's text inside it to start one.
    engine::Debug::Log(std::string(kPrefix) + "ShowAlert : " + engine::Debug::Escaped(message));
    iosShowAlert(message.c_str());
}

// Goes through ShowAlert, so it leaves the same log line and shows the same alert.
void KXSDKPlugin::ShowMessage(const std::string& message) { ShowAlert(message); }

void KXSDKPlugin::ProcessLoginForLink() {
    engine::Debug::Log(std::string(kPrefix) + "ProcessLoginForLink");
    iosProcessLoginForLink();
}

void KXSDKPlugin::GetAccountLinkStatus() {
    engine::Debug::Log(std::string(kPrefix) + "GetAccountLinkStatus");
    iosGetAccountLinkStatus();
}

void KXSDKPlugin::PushLog(const std::string& text) { engine::Debug::Log(std::string(kPrefix) + "PushLog : " + engine::Debug::Escaped(text)); }

void KXSDKPlugin::Log(const std::string& text) { engine::Debug::Log("[KXSDK] " + engine::Debug::Escaped(text)); }
