#pragma once
// The account screen (scene "AccountInfo"): how the player is signed in and the server's user
// key, with account linking, the link-status query, sign-out and close. While shown it is the
// SDK's presenting controller and its registered account screen; closing undoes both.
#include <memory>

#include "platform/View.h"
#include "platform/ViewController.h"
#include "sdk/KXSDK.h"

class AccountInfoViewController : public platform::ViewController, public KXUpdatesControls {
public:
    AccountInfoViewController();

    bool prefersStatusBarHidden() const override { return true; }
    void viewWillAppear(bool animated) override;

    // The labels from the SDK's state; the link button shown and the logout button hidden.
    void updateControls() override;

    void pushClose(const platform::ViewPtr& sender);
    void pushLogout(const platform::ViewPtr& sender);
    void pushAccountLink(const platform::ViewPtr& sender);
    void pushGetAccountLink(const platform::ViewPtr& sender);

    std::shared_ptr<platform::Label> labelStatus() const { return labelStatus_.lock(); }
    std::shared_ptr<platform::Label> labelUID() const { return labelUID_.lock(); }
    std::shared_ptr<platform::Label> labelPlatformUID() const { return labelPlatformUID_.lock(); }
    std::shared_ptr<platform::Button> buttonLogout() const { return buttonLogout_.lock(); }
    std::shared_ptr<platform::Button> buttonLink() const { return buttonLink_.lock(); }
    platform::ViewControllerPtr oldViewController() const { return oldViewController_.lock(); }

private:
    std::weak_ptr<platform::Label> labelStatus_;
    std::weak_ptr<platform::Label> labelUID_;
    std::weak_ptr<platform::Label> labelPlatformUID_;
    std::weak_ptr<platform::Button> buttonLogout_;
    std::weak_ptr<platform::Button> buttonLink_;
    std::weak_ptr<platform::ViewController> oldViewController_;
};
