#pragma once
// The Facebook identity provider: the client's sign-in, the profile, the user record, the
// platform type, then the server sign-in, whose outcome reaches the host through
// KXManager::excuteLoginEvent.
//
// Made only through create(): a running sign-in keeps its provider alive until the client's
// completion has run, so the caller may drop its reference right after login().
#include <memory>

#include "sdk/KXSocialObject.h"

class KXFacebook : public KXSocialObject, public std::enable_shared_from_this<KXFacebook> {
public:
    // As allocated: creating a provider clears no token and writes no cache entry.
    static std::shared_ptr<KXFacebook> create();

    // Nothing without a presenting view controller. A token the client still holds skips the
    // dialog and goes straight to the profile.
    void login();
    // Signs out of the client, then clearToken().
    void logout();
    // Requests "me" with the fields "id,name,email" and starts the server sign-in with it.
    void getMyProfile();

private:
    KXFacebook() : KXSocialObject(AsAllocated{}) {}
};
