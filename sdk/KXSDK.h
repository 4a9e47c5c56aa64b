#pragma once
// The one class through which a host reaches the SDK, and the holder of the SDK's state.
//
// KXSDK::sharedManager() answers the shared instance (a std::shared_ptr that is never
// released), created on first use. The class operations act on it. Where a class operation and
// a property setter would share a name (setServiceMode, setGameRootViewController,
// setAccountInfoViewController), the class operation is the setter.
//
// Main thread only, except the once-only creation of the shared instance.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "clients/GoogleLoginClient.h"
#include "platform/MailComposer.h"
#include "platform/ViewController.h"
#include "sdk/KXDefines.h"
#include "sdk/KXDevice.h"
#include "sdk/KXSDKDelegate.h"
#include "sdk/KXUser.h"

namespace platform {
class Application;
class LocalNotification;
class URL;
struct Notification;
} // namespace platform

// A screen that refreshes its labels and buttons from the SDK's state (the account screen).
class KXUpdatesControls {
public:
    virtual ~KXUpdatesControls() = default;
    virtual void updateControls() = 0;
};

// The shared instance is also the Google sign-in client's delegate and interface delegate, and
// the log mail composer's delegate.
class KXSDK : public clients::GoogleSignInDelegate,
              public clients::GoogleSignInUIDelegate,
              public platform::MailComposeDelegate {
public:
    using Text = std::optional<std::string>;
    using ViewControllerPtr = platform::ViewControllerPtr;

    static std::shared_ptr<KXSDK> sharedManager();

    static void setServiceMode(std::int32_t mode);
    static std::int32_t getServiceMode();
    // The platform server's base address for the current mode, read from the settings on every
    // call: alpha the development server's, beta and real the service server's, else "".
    static std::string getPlatformBaseUrl();
    static std::shared_ptr<KXUser> getUser();
    static std::shared_ptr<KXDevice> getDevice();
    // Display name of the current platform type.
    static std::string getPlatformName();
    // Display name of an identity provider code.
    static std::string getPlatformName(const Text& provider);
    // Platform type of a display name (exact, case-sensitive); -1 for any other text.
    static std::int32_t getPlatformType(const Text& displayName);
    // Display name of a platform type.
    static std::string platformDisplayName(std::int32_t platformType);

    static void setDelgate(std::shared_ptr<KXSDKDelegate> delegate);

    static ViewControllerPtr getGameRootViewController();
    static void setGameRootViewController(ViewControllerPtr controller);
    // Saves the current presenting controller and presents from `controller` instead.
    static void replacGameRootViewController(ViewControllerPtr controller);
    static void restoreGameRootViewController();
    static void setAccountInfoViewController(ViewControllerPtr controller);
    // Asks the shown account screen to refresh; nothing when none is shown.
    static void updateAccountInfoViewController();

    // Asks the platform server which identities are linked to the signed-in account; the host
    // hears of it through didFinishedGetAccountLinkStatus.
    static void GetAccountLinkStatus();

    // Schedules a local notification `seconds` from now (KXPush::sendNotification).
    static void SendLocalPushNotification(double seconds, const Text& message);
    // Buys one store product (KXBilling::purchaseItem); the host hears of it through didFinishedBilling.
    static void PurchaseItem(const Text& productId);

    // The sign-in choice, presented animated from gameRootViewController.
    static void ShowLoginPopup();
    // The logo screen, presented without animation from gameRootViewController.
    static void ShowLogoPopup(bool fixedRotation);

    // Sign-in entry points; they set the link flags and answer YES, the outcome reaches the
    // delegate. LoginForLink with checkLinked only asks the server whether the account is linked.
    static bool Login(std::int32_t platformType);
    static bool LoginForLink(std::int32_t platformType, bool checkLinked);
    // Follows the cached platform type; the provider is signed out after the server's YES.
    static bool Logout();
    // Every sign-in's end, completed (didFinishedLogin, or a link check's didFinishedLoginForLink)
    // or not. The account signed in before a link check is kept from the check's start; when the
    // sign-in that answers the check does not complete, it is put back (user record, platform
    // type and its cache, platform names) once the running step is over, so that the player is
    // never left on the checked account without its link token.
    static void signInEnded(bool completed);

    // Starting the SDK: ignored with an empty key or no root; an empty delegate keeps the current
    // one. The platform type returns to -1, the user record stays.
    static void initSDK(const Text& gameKey, std::int32_t mode, ViewControllerPtr rootViewController,
                        std::shared_ptr<KXSDKDelegate> delegate);
    // The build number from res.bundle/version; 0 without it.
    static void setVersion();
    static void showSDKVersionInfo();
    static void clearPlatformInfo();
    static void exitSDK();

    // Host hooks, called by the application delegate.
    static void didFinishLaunching(platform::Application& application, const nlohmann::json& launchOptions);
    static bool openURL(platform::Application& application, const platform::URL& url, const Text& sourceApplication,
                        const nlohmann::json& annotation);
    static void didRegisterForRemoteNotificationsWithDeviceToken(platform::Application& application,
                                                                 const std::string& deviceToken);
    static void didReceiveRemoteNotification(platform::Application& application, const nlohmann::json& payload);
    static void didReceiveLocalNotification(platform::Application& application,
                                            const platform::LocalNotification& notification);
    // Registers the life-cycle observers (once per run) that keep appState.
    static void addObservers();
    static void applicationDidEnterBackground(const platform::Notification& notification);
    static void applicationWillEnterForeground(const platform::Notification& notification);
    static void applicationDidBecomeActive(const platform::Notification& notification);
    static void initPush();
    // A step that registers a screen class with the storyboard; all of them run at launch.
    using ScreenRegistration = void (*)();
    static void addScreenRegistration(ScreenRegistration registration);

    // The Google sign-in client's callbacks.
    void didSignIn(clients::GoogleLoginClient& client, const clients::GoogleUserPtr& user,
                   const std::optional<platform::Error>& error) override;
    void didDisconnect(clients::GoogleLoginClient& client, const clients::GoogleUserPtr& user,
                       const std::optional<platform::Error>& error) override;
    void willDispatch(clients::GoogleLoginClient& client, const std::optional<platform::Error>& error) override;
    void presentViewController(clients::GoogleLoginClient& client, const platform::ViewControllerPtr& controller) override;
    void dismissViewController(clients::GoogleLoginClient& client, const platform::ViewControllerPtr& controller) override;
    // The log mail composer is done: it is dismissed whatever the result.
    void mailComposeController(const platform::ViewControllerPtr& controller, std::int64_t result,
                               const std::optional<platform::Error>& error) override;

    // The one way every part of the SDK reports to the host: sent only when a delegate is set
    // and answers the message; the argument must be the message's own kind (none, a code, a text).
    static void sendToDelegate(KXSDKDelegate::Message message);
    static void sendToDelegate(KXSDKDelegate::Message message, std::int32_t code);
    static void sendToDelegate(KXSDKDelegate::Message message, const std::optional<std::string>& text);

    // Properties of the shared instance.
    const ViewControllerPtr& gameRootViewControllerOriginal() const { return gameRootViewControllerOriginal_; }
    void setGameRootViewControllerOriginal(ViewControllerPtr v) { gameRootViewControllerOriginal_ = std::move(v); }
    const ViewControllerPtr& accountInfoViewController() const { return accountInfoViewController_; }
    std::int32_t serviceMode() const { return serviceMode_; }
    std::int32_t platformType() const { return platformType_; }
    void setPlatformType(std::int32_t v) { platformType_ = v; }
    std::int32_t versionNumber() const { return versionNumber_; }
    void setVersionNumber(std::int32_t v) { versionNumber_ = v; }
    const Text& sdkVersion() const { return sdkVersion_; }
    void setSdkVersion(Text v) { sdkVersion_ = std::move(v); }
    std::int32_t screenOrientation() const { return screenOrientation_; }
    void setScreenOrientation(std::int32_t v) { screenOrientation_ = v; }
    std::int64_t appState() const { return appState_; }
    void setAppState(std::int64_t v) { appState_ = v; }
    const Text& gameKey() const { return gameKey_; }
    void setGameKey(Text v) { gameKey_ = std::move(v); }
    const std::shared_ptr<KXDevice>& deviceInfo() const { return deviceInfo_; }
    void setDeviceInfo(std::shared_ptr<KXDevice> v) { deviceInfo_ = std::move(v); }
    const std::shared_ptr<KXUser>& userInfo() const { return userInfo_; }
    void setUserInfo(std::shared_ptr<KXUser> v) { userInfo_ = std::move(v); }
    // Owning: the SDK keeps its delegate alive until it is replaced.
    const std::shared_ptr<KXSDKDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<KXSDKDelegate> v) { delegate_ = std::move(v); }
    const ViewControllerPtr& gameRootViewController() const { return gameRootViewController_; }
    bool isLoginLink() const { return isLoginLink_; }
    void setIsLoginLink(bool v) { isLoginLink_ = v; }
    bool isCheckLinked() const { return isCheckLinked_; }
    void setIsCheckLinked(bool v) { isCheckLinked_ = v; }
    const Text& oldPlatformName() const { return oldPlatformName_; }
    void setOldPlatformName(Text v) { oldPlatformName_ = std::move(v); }
    const Text& curPlatformName() const { return curPlatformName_; }
    void setCurPlatformName(Text v) { curPlatformName_ = std::move(v); }

private:
    KXSDK();

    // Where the account kept across a link check stands.
    enum class LinkStage { None, Checking, Checked, Answering };
    struct AccountBeforeLink {
        KXUser user;
        std::int32_t platformType = EPlatformTypeNone;
        Text oldPlatformName, curPlatformName;
    };
    static void signInStarting(bool checkLinked);
    static void restoreAccountBeforeLink(AccountBeforeLink before);

    ViewControllerPtr gameRootViewControllerOriginal_;
    ViewControllerPtr accountInfoViewController_;
    std::int32_t serviceMode_ = 0;
    std::int32_t platformType_ = 0;
    std::int32_t versionNumber_ = 0;
    Text sdkVersion_;
    std::int32_t screenOrientation_ = 0;
    std::int64_t appState_ = 0;
    Text gameKey_;
    std::shared_ptr<KXDevice> deviceInfo_;
    std::shared_ptr<KXUser> userInfo_;
    std::shared_ptr<KXSDKDelegate> delegate_;
    ViewControllerPtr gameRootViewController_;
    bool isLoginLink_ = false;
    bool isCheckLinked_ = false;
    Text oldPlatformName_;
    Text curPlatformName_;
    LinkStage linkStage_ = LinkStage::None;
    std::optional<AccountBeforeLink> accountBeforeLink_;
    std::uint64_t signInsStarted_ = 0;
};
