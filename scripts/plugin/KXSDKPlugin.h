#pragma once
// The scripts' one entry to the SDK: static operations that log and call the bridge functions.
// Results of the SDK's asynchronous work arrive as KXEventListener events, not here.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/Component.h"
#include "scripts/plugin/KXUserInfo.h"

class KXSDKPlugin : public engine::Component {
public:
    // Service-mode names of the settings; any other name is the alpha mode.
    static constexpr const char* kBetaModeName = "beta";
    static constexpr const char* kRealModeName = "real";

    static void SetGameRootViewController();
    // Initialises the SDK with the settings' game key and service mode, then orientation 0.
    static void Init();
    // "ALPHA", "BETA", "REAL", or "alpha" when nothing is kept.
    static std::string GetServiceMode();
    static void SetServiceMode(std::int32_t mode);
    // The signed-in user, or none when there is none.
    static std::shared_ptr<KXUserInfo> GetUser();
    static void Login(std::int32_t platformType);
    static void LoginForLink(std::int32_t platformType, bool checkLinked);
    static void ShowLoginPopup();
    static void ShowLogo(bool fixedRotation);
    static void Logout();
    static void SendLocalPush(std::int32_t seconds, const std::string& message);
    static void PurchaseItem(const std::string& productID);
    static void SetScreenOrientation(std::int32_t orientation);
    static void ShowLogViewer();
    static void ShowAccountInfo();
    static void ClearAllCache();
    static void ShowAlert(const std::string& message);
    static void ShowMessage(const std::string& message);
    static void ProcessLoginForLink();
    static void GetAccountLinkStatus();
    // Only the engine log on this platform.
    static void PushLog(const std::string& text);
    static void Log(const std::string& text);

    // Copied from the settings by Init; only another platform's native path would read it.
    static bool pluginFlag() { return pluginFlag_; }

private:
    static inline bool pluginFlag_ = false;
};
