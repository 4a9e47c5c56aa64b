/*
 * Starts and ends the Google sign-in through the shared client. A token the client still holds is
 * copied into this provider first, but signIn() follows in both cases, and its outcome does not
 * come back here.
 */
#include "sdk/KXGooglePlus.h"

#include "clients/GoogleLoginClient.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"

std::shared_ptr<KXGooglePlus> KXGooglePlus::create() { return std::shared_ptr<KXGooglePlus>(new KXGooglePlus); }

void KXGooglePlus::login() {
    auto client = clients::GoogleLoginClient::sharedInstance();
    if (!KXSDK::getGameRootViewController() || !client) return;
    // A user with an empty access token is treated like no user, so the stored token is not
    // overwritten with an empty text.
    if (auto held = client->currentUser(); held && !held->authentication.accessToken.empty()) {
        KXLog::pushLog("[login] already logined.");
        KXLog::pushLog("[login] google accessToken : %@", KXLog::maskSecret(held->authentication.accessToken));
        updateToken(held->authentication.accessToken);
    }
    // The outcome goes to the client's delegate (KXSDK), not to this object.
    client->signIn();
}

void KXGooglePlus::logout() {
    if (auto client = clients::GoogleLoginClient::sharedInstance()) client->disconnect();
    // Does not depend on the client: the provider's token is cleared even when there is none to
    // disconnect.
    clearToken();
    KXLog::pushLog("[logout] start to logout");
}
