#pragma once
// The Google identity provider. It only starts the client's sign-in: the client reports the
// outcome to KXSDK's sign-in callbacks, which fill the user record and sign in at the server.
#include <memory>

#include "sdk/KXSocialObject.h"

class KXGooglePlus : public KXSocialObject {
public:
    // As allocated: creating a provider clears no token and writes no cache entry.
    static std::shared_ptr<KXGooglePlus> create();

    // Nothing without a presenting view controller. The interactive sign-in starts also when
    // the client still holds a token.
    void login();
    // Disconnects the client, then clearToken().
    void logout();

private:
    KXGooglePlus() : KXSocialObject(AsAllocated{}) {}
};
