/*
 * Resets a provider's own type and name, and goes through KXSDK::getUser for the token, which
 * lives on the shared user record.
 */
#include "sdk/KXSocialObject.h"

#include "sdk/KXDefines.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"

KXSocialObject::KXSocialObject() { clear(); }

void KXSocialObject::clear() {
    platformType_ = EPlatformTypeNone;
    platformName_ = "";
    clearToken();
}

void KXSocialObject::updateToken(const Text& token) {
    if (auto user = KXSDK::getUser()) user->updateToken(token);
}

void KXSocialObject::clearToken() {
    auto user = KXSDK::getUser();
    if (!user) return;
    // Only the access token is emptied; the refresh token and the profile fields stay.
    user->updateToken("");
    KXUtil::setCacheData("platformtype", std::to_string(EPlatformTypeNone));
    KXLog::pushLog("[clearToken] clear all user token.");
}
