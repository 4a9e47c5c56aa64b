#pragma once
// The engine shell's application delegate, and the SDK's host: its callbacks run the shell's
// own steps first and then hand launch, device token, notifications and opened URLs to the
// SDK; every SDK event becomes one script message to the scene object "KXListener".
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Application.h"
#include "platform/Window.h"
#include "sdk/KXSDKDelegate.h"

// Made with std::make_shared: it hands itself to the SDK as the SDK's delegate.
class UnityAppController : public platform::ApplicationDelegate,
                           public KXSDKDelegate,
                           public std::enable_shared_from_this<UnityAppController> {
public:
    UnityAppController();

    // Application callbacks.
    bool didFinishLaunchingWithOptions(platform::Application& application, const nlohmann::json& launchOptions) override;
    void didRegisterForRemoteNotificationsWithDeviceToken(platform::Application& application,
                                                          const std::string& deviceToken) override;
    void didReceiveRemoteNotification(platform::Application& application, const nlohmann::json& userInfo) override;
    void didReceiveLocalNotification(platform::Application& application,
                                     const platform::LocalNotification& notification) override;
    bool openURL(platform::Application& application, const platform::URL& url,
                 const std::optional<std::string>& sourceApplication, const nlohmann::json& annotation) override;
    // The engine starts on the first activation.
    void applicationDidBecomeActive(platform::Application& application) override;

    // SDK events.
    void didFinishedShowLogo() override;
    void didFinishedLogin() override;
    void didFinishedLoginForLink() override;
    void didFailedLogin(std::int32_t code) override;
    void didFinishedLogout() override;
    void didFailedLogout() override;
    void didNotConnectedNetwork() override;
    void didAgreedTerms() override;
    void didReceivePushUrl(const std::optional<std::string>& url) override;
    void didFinishedBilling(std::int32_t result) override;
    void didFinishedGetAccountLinkStatus() override;

    platform::WindowPtr window() const { return window_; }

private:
    platform::WindowPtr window_;
};

// The object every SDK event message is addressed to.
inline constexpr char kKXListenerObjectName[] = "KXListener";
