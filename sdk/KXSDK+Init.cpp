// Starting and resetting the SDK: initSDK, the version banner, clearPlatformInfo, exitSDK.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "clients/GoogleLoginClient.h"
#include "platform/Bundle.h"
#include "platform/Settings.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"

namespace {

constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 8;
constexpr int kVersionPatch = 4;

const char* bannerText(std::int32_t mode) {
    switch (mode) {
    case EServiceModeAlpha: return "EServiceModeAlpha";
    case EServiceModeBeta: return "EServiceModeBeta";
    case EServiceModeReal: return "EServiceModeReal";
    default: return nullptr;
    }
}

// The shared KXSDK object is passed twice: it takes both the client's sign-in callbacks and its
// requests to present or dismiss a screen. Without a client nothing is configured and the start
// goes on.
void configureGoogleClient() {
    auto google = clients::GoogleLoginClient::sharedInstance();
    if (!google) return;
    auto sdk = KXSDK::sharedManager();
    google->configure(platform::settingValue("GoogleClientID", ""), true, sdk, sdk);
}

} // namespace

void KXSDK::initSDK(const Text& gameKey, std::int32_t mode, ViewControllerPtr rootViewController,
                    std::shared_ptr<KXSDKDelegate> delegate) {
    if (!rootViewController || !gameKey || gameKey->empty()) return;
    auto sdk = sharedManager();
    sdk->gameKey_ = gameKey;
    if (delegate) sdk->delegate_ = std::move(delegate);
    sdk->serviceMode_ = mode;
    sdk->screenOrientation_ = 0;
    sdk->gameRootViewController_ = rootViewController;
    sdk->isLoginLink_ = false;
    sdk->isCheckLinked_ = false;
    sdk->linkStage_ = LinkStage::None;
    sdk->accountBeforeLink_.reset();
    configureGoogleClient();
    sdk->platformType_ = EPlatformTypeNone;
    KXUtil::setCacheData("platformtype", std::to_string(sdk->platformType_));
    sdk->accountInfoViewController_ = nullptr;
    sdk->gameRootViewControllerOriginal_ = std::move(rootViewController);
    showSDKVersionInfo();
    addObservers();
    initPush();
}

void KXSDK::setVersion() {
    auto sdk = sharedManager();
    // Zeroed first, so a missing file gives 0 and not the number of an earlier call.
    sdk->versionNumber_ = 0;
    auto path = platform::Bundle::mainBundle()->pathForResource("version", "", "res.bundle");
    if (!path) return;
    std::ifstream in(*path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Parsing stops at the first character that is no digit: "123\n" gives 123. Empty text, as
    // from a file that does not open, gives 0.
    long number = std::strtol(text.c_str(), nullptr, 10);
    // Where long has 64 bits, 3000000000 becomes 2147483647 instead of wrapping to a negative
    // number.
    sdk->versionNumber_ = static_cast<std::int32_t>(std::clamp<long>(number, INT32_MIN, INT32_MAX));
}

void KXSDK::showSDKVersionInfo() {
    auto sdk = sharedManager();
    const char* banner = bannerText(sdk->serviceMode_);
    // Must run before the log line below, which prints the build number in brackets, as in
    // 0.8.4(123).
    setVersion();
    sdk->sdkVersion_ = platform::stringWithFormat("%d.%d.%d", kVersionMajor, kVersionMinor, kVersionPatch);
    KXLog::pushLog("--------------------- KXSDK -----------------------");
    KXLog::pushLog("SDK Version : %d.%d.%d(%d)", kVersionMajor, kVersionMinor, kVersionPatch, sdk->versionNumber_);
    KXLog::pushLog("Service Mode : %@", banner);
    KXLog::pushLog("---------------------------------------------------");
}

// Resets the type in memory and in the cache, then the user's profile. The game key, service mode,
// delegate and controllers stay.
void KXSDK::clearPlatformInfo() {
    auto sdk = sharedManager();
    sdk->platformType_ = EPlatformTypeNone;
    KXUtil::setCacheData("platformtype", std::to_string(sdk->platformType_));
    if (auto user = getUser()) {
        user->updateToken("");
        user->clearUserProfile();
    }
}

void KXSDK::exitSDK() {}
