/*
 * Signs a user in through Facebook in up to three asynchronous steps: the client's dialog, the
 * profile request and the server sign-in. login() skips the dialog when the client still holds a
 * token, and both ways meet in getMyProfile(), which fills the shared user record and the platform
 * type before it calls KXPlatformAPI::login. An error in the dialog or the profile request ends
 * the chain with an empty login event.
 */
#include "sdk/KXFacebook.h"

#include <map>
#include <string>
#include <vector>

#include "clients/FacebookLoginClient.h"
#include "sdk/KXDefines.h"
#include "sdk/KXLog.h"
#include "sdk/KXManager.h"
#include "sdk/KXPlatformAPI.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"

namespace {

// Turns a missing token into an unset text, which is what login() tests to decide whether the
// dialog is needed.
KXSocialObject::Text tokenText(const clients::AccessTokenPtr& token) {
    if (!token) return std::nullopt;
    return token->tokenString;
}

} // namespace

std::shared_ptr<KXFacebook> KXFacebook::create() { return std::shared_ptr<KXFacebook>(new KXFacebook); }

void KXFacebook::login() {
    auto root = KXSDK::getGameRootViewController();
    auto client = clients::FacebookLoginClient::shared();
    if (!root || !client) return;

    if (auto held = tokenText(client->currentAccessToken())) {
        KXLog::pushLog("[login] already logined.");
        KXLog::pushLog("[login] facebook accessToken : %@", KXLog::maskSecret(held));
        updateToken(held);
        getMyProfile();
        return;
    }

    static const std::vector<std::string> kReadPermissions{"public_profile", "email", "user_location", "user_photos"};
    // The completion owns the provider: nobody else holds it while the dialog is up.
    client->logIn(kReadPermissions, root,
                  [self = shared_from_this(), client](const clients::LoginResultPtr& result,
                                                      const std::optional<platform::Error>& error) {
                      // An error and a cancelled dialog both send the login event without a value,
                      // so only the log tells them apart.
                      if (error) {
                          KXLog::pushLog("[login] facebook login is failed.(%@)", *error);
                          KXManager::excuteLoginEvent(std::nullopt);
                          return;
                      }
                      if (!result || result->isCancelled) {
                          KXLog::pushLog("[login] facebook login is canceled.");
                          KXManager::excuteLoginEvent(std::nullopt);
                          return;
                      }
                      KXLog::pushLog("[login] facebook is logined : %@", *result);
                      // Read from the client again, because before the dialog it held no token.
                      auto token = tokenText(client->currentAccessToken());
                      KXLog::pushLog("[login] facebook accessToken : %@", KXLog::maskSecret(token));
                      auto user = KXSDK::getUser();
                      if (!user) return;
                      // The old profile is cleared only after the dialog has succeeded, so
                      // cancelling keeps it. The clearing has to come before getMyProfile(), whose
                      // completion fills the record anew.
                      user->clearUserProfile();
                      self->updateToken(token);
                      self->getMyProfile();
                  });
}

// The completions capture nothing, so the provider may be gone when the answers come; user and SDK
// are fetched again at that point.
void KXFacebook::getMyProfile() {
    KXLog::pushLog("[getMyProfile] start to request my profile.");
    auto client = clients::FacebookLoginClient::shared();
    if (!client) {
        KXManager::excuteLoginEvent(std::nullopt);
        return;
    }
    client->requestProfile("me", {{"fields", "id,name,email"}},
                           [](const nlohmann::json& profile, const std::optional<platform::Error>& error) {
                               if (error) {
                                   KXManager::excuteLoginEvent(std::nullopt);
                                   return;
                               }
                               auto user = KXSDK::getUser();
                               if (!user) return;
                               // Provider, platform type and profile are all set before the server
                               // sign-in starts, so that it runs with the new account's values in
                               // place.
                               user->setProvider(EIdpFacebook);
                               auto sdk = KXSDK::sharedManager();
                               sdk->setPlatformType(EPlatformTypeFacebook);
                               // The cache takes decimal text, so the Facebook type 0 is stored as
                               // "0".
                               KXUtil::setCacheData("platformtype", std::to_string(sdk->platformType()));
                               user->updateMyProfile(profile);
                               KXPlatformAPI::login([](bool success) {
                                   if (success) {
                                       KXSDK::updateAccountInfoViewController();
                                   } else if (auto u = KXSDK::getUser()) {
                                       // The profile was filled before the server had accepted the
                                       // account, so a refusal clears it again.
                                       u->clearUserProfile();
                                   }
                               });
                           });
}

void KXFacebook::logout() {
    if (auto client = clients::FacebookLoginClient::shared()) client->logOut();
    // Runs also when there is no client, so the provider's own token is cleared either way.
    clearToken();
    KXLog::pushLog("[logout] finished logout");
}
