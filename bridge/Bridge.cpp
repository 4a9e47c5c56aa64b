// The bridge functions: each forwards one request of the scripts to the SDK.
#include "bridge/Bridge.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/BridgeText.h"
#include "engine/Shell.h"
#include "platform/Storyboard.h"
#include "sdk/KXBilling.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"

namespace {

constexpr char kServiceModeKey[] = "servicemode";
constexpr char kStoryboardName[] = "Views";

// Fixed texts would make the caller's free() fail, so even "nothing" is a fresh block.
char* newCString(std::string_view text) {
    char* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (!block) return nullptr;
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return block;
}

std::int32_t flag(bool value) { return value ? 1 : 0; }

platform::ViewControllerPtr instantiateScene(const char* identifier) {
    auto storyboard = platform::Storyboard::storyboardWithName(kStoryboardName);
    return storyboard ? storyboard->instantiateViewControllerWithIdentifier(identifier) : nullptr;
}

void present(const platform::ViewControllerPtr& from, const platform::ViewControllerPtr& controller) {
    if (from && controller) from->presentViewController(controller, true);
}

} // namespace

extern "C" {

char* DuplicateCString(const char* text) {
    if (!text) return nullptr;
    return newCString(text);
}

void iosSetGameRootViewController(void) {
    if (auto root = UnityGetRootViewController()) KXSDK::setGameRootViewController(root);
}

void iosInitSDK(const char* gameKey, int32_t serviceMode) {
    // No delegate: the application delegate registered at launch stays the SDK's delegate.
    KXSDK::initSDK(bridge::platformString(gameKey), serviceMode, UnityGetRootViewController(), nullptr);
}

char* iosGetServiceMode(void) {
    auto mode = KXUtil::getCacheData(kServiceModeKey);
    KXLog::pushLog("[iosGetServiceMode] serviceMode : %@", mode);
    if (mode && !mode->empty()) return DuplicateCString(mode->c_str());
    return newCString("alpha");
}

void iosSetServiceMode(int32_t serviceMode) {
    KXSDK::setServiceMode(serviceMode);
    const char* name = nullptr;
    switch (serviceMode) {
    case EServiceModeReal: name = "REAL"; break;
    case EServiceModeBeta: name = "BETA"; break;
    case EServiceModeAlpha: name = "ALPHA"; break;
    default: return;  // an unknown mode still reaches the SDK but keeps the cached name
    }
    KXUtil::setCacheData(kServiceModeKey, name);
}

int32_t iosLogin(int32_t platformType) { return flag(KXSDK::Login(platformType)); }

int32_t iosLoginForLink(int32_t platformType, int32_t checkLinked) {
    return flag(KXSDK::LoginForLink(platformType, checkLinked != 0));
}

void iosShowLoginPopup(void) { KXSDK::ShowLoginPopup(); }

int32_t iosLogout(void) { return flag(KXSDK::Logout()); }

void iosClearAllCacheData(void) {
    KXUtil::clearAllCacheData();
    KXSDK::setServiceMode(EServiceModeAlpha);
    KXUtil::showAlert("모든 케시 데이터 삭제 완료");
}

void iosShowAlert(const char* message) { KXUtil::showAlert(bridge::platformString(message)); }

void iosSetScreenOrientation(int32_t orientation) {
    KXSDK::sharedManager()->setScreenOrientation(orientation);
    KXLog::pushLog("[iosSetScreenOrientation] orientation : %d", orientation);
}

char* iosGetUser(void) {
    KXLog::pushLog("[iosGetUser] iosGetUser");
    auto user = KXSDK::getUser();
    if (!user) return newCString("");
    std::string json = user->toJSONString();
    if (json.empty()) return newCString("");
    KXLog::pushLog("[iosGetUser] User Profile : %@", KXLog::maskSecretsInJSON(json));
    return DuplicateCString(json.c_str());
}

void iosShowLogoPopup(int32_t fixedRotation) { KXSDK::ShowLogoPopup(fixedRotation != 0); }

void iosShowLogViewer(void) {
    // From the engine's root, not the SDK's presenting controller: the viewer is the game's tool.
    present(UnityGetRootViewController(), instantiateScene("LogViewer"));
}

void iosShowAccountInfo(void) {
    auto screen = instantiateScene("AccountInfo");
    if (!screen) return;  // the presenting controller must never become none
    present(KXSDK::getGameRootViewController(), screen);
    // The SDK's further screens open over the account screen, which also takes sign-in refreshes.
    KXSDK::replacGameRootViewController(screen);
    KXSDK::setAccountInfoViewController(screen);
}

void iosSendLocalPushNotification(int32_t seconds, const char* message) {
    KXSDK::SendLocalPushNotification(static_cast<double>(seconds), bridge::platformString(message));
}

void iosPurchaseItem(const char* productId) { KXBilling::purchaseItem(bridge::platformString(productId)); }

void iosGetAccountLinkStatus(void) { KXSDK::GetAccountLinkStatus(); }

} // extern "C"
