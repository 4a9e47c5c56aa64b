#pragma once
// The sign-in choice (scene "LoginView"): Facebook, Google or guest, or close. A choice closes
// the screen and hands the platform type to KXSDK::Login; Google's follows half a second
// later, after the screen has begun to go.
#include <memory>

#include "platform/View.h"
#include "platform/ViewController.h"

class LoginViewController : public platform::ViewController {
public:
    LoginViewController();

    bool prefersStatusBarHidden() const override { return true; }
    void viewDidLoad() override;

    // Shows or hides the wait overlay and indicator (the indicator's animation is left alone).
    void setWait(bool wait);

    void pushLoginFacebook(const platform::ViewPtr& sender);
    void pushLoginGooglePlus(const platform::ViewPtr& sender);
    void pushLoginGuest(const platform::ViewPtr& sender);
    void pushClose(const platform::ViewPtr& sender);

    const platform::ButtonPtr& buttonWait() const { return buttonWait_; }
    const platform::ActivityIndicatorViewPtr& indicatorWait() const { return indicatorWait_; }

private:
    platform::ButtonPtr buttonWait_;
    platform::ActivityIndicatorViewPtr indicatorWait_;
};
