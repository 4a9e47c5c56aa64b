#pragma once
// The choice of the social provider to link the account to (scene "AccountLink"). Choosing the
// provider the player is signed in with shows a notice and keeps the screen; another closes it
// and starts a login for link in check mode (Google's half a second later).
#include "platform/View.h"
#include "platform/ViewController.h"

class AccountLinkViewController : public platform::ViewController {
public:
    AccountLinkViewController();

    bool prefersStatusBarHidden() const override { return true; }

    void pushLoginFacebook(const platform::ViewPtr& sender);
    void pushLoginGooglePlus(const platform::ViewPtr& sender);
    void pushClose(const platform::ViewPtr& sender);

private:
    void showSameProviderNotice();
};
