/*
 * Connects the scene's views and button actions to members and turns a sign-in tap into a login
 * request. Each of the three sign-in handlers goes through pushClose first, so the dismissal is
 * asked for before KXSDK::Login is called. No login result comes back here; the wait views change
 * only through setWait.
 */
#include "sdk/screens/LoginViewController.h"

#include "platform/RunLoop.h"
#include "sdk/KXDefines.h"
#include "sdk/KXSDK.h"

namespace {
constexpr double kGoogleDelaySeconds = 0.5;
}

LoginViewController::LoginViewController() {
    bindOutlet("buttonWait", buttonWait_);
    bindOutlet("indicatorWait", indicatorWait_);
    bindAction("pushLoginFacebook:", [this](const platform::ViewPtr& s) { pushLoginFacebook(s); });
    bindAction("pushLoginGooglePlus:", [this](const platform::ViewPtr& s) { pushLoginGooglePlus(s); });
    bindAction("pushLoginGuest:", [this](const platform::ViewPtr& s) { pushLoginGuest(s); });
    bindAction("pushClose:", [this](const platform::ViewPtr& s) { pushClose(s); });
}

void LoginViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setWait(false);
}

void LoginViewController::setWait(bool wait) {
    // Each view is tested by itself, so when one is not bound the other still switches.
    if (buttonWait_) buttonWait_->setHidden(!wait);
    if (indicatorWait_) indicatorWait_->setHidden(!wait);
}

void LoginViewController::pushLoginFacebook(const platform::ViewPtr& sender) {
    pushClose(sender);
    KXSDK::Login(EPlatformTypeFacebook);
}

void LoginViewController::pushLoginGooglePlus(const platform::ViewPtr& sender) {
    pushClose(sender);
    // The Google client presents its own screen: it waits until this one has begun to go.
    platform::RunLoop::main().postAfter(kGoogleDelaySeconds, [] { KXSDK::Login(EPlatformTypeGooglePlus); });
}

void LoginViewController::pushLoginGuest(const platform::ViewPtr& sender) {
    pushClose(sender);
    KXSDK::Login(EPlatformTypeGuest);
}

void LoginViewController::pushClose(const platform::ViewPtr&) { dismissViewControllerAnimated(true); }
