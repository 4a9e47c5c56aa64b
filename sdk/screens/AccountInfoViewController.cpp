/*
 * Fills the account screen from KXSDK's current state and passes its buttons on to KXSDK. The
 * constructor ties outlets and action names to members, and updateControls then rebuilds the
 * labels and button visibility at each appearance. Outlets are held weakly, so each is locked and
 * tested before use.
 */
#include "sdk/screens/AccountInfoViewController.h"

#include "platform/Format.h"
#include "platform/Storyboard.h"

AccountInfoViewController::AccountInfoViewController() {
    bindOutlet("labelStatus", labelStatus_);
    bindOutlet("labelUID", labelUID_);
    bindOutlet("labelPlatformUID", labelPlatformUID_);
    bindOutlet("buttonLogout", buttonLogout_);
    bindOutlet("buttonLink", buttonLink_);
    bindAction("pushClose:", [this](const platform::ViewPtr& s) { pushClose(s); });
    bindAction("pushLogout:", [this](const platform::ViewPtr& s) { pushLogout(s); });
    bindAction("pushAccountLink:", [this](const platform::ViewPtr& s) { pushAccountLink(s); });
    bindAction("pushGetAccountLink:", [this](const platform::ViewPtr& s) { pushGetAccountLink(s); });
}

void AccountInfoViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    updateControls();
}

void AccountInfoViewController::updateControls() {
    if (auto b = buttonLink()) b->setHidden(false);
    if (auto b = buttonLogout()) b->setHidden(true);
    if (auto l = labelStatus()) l->setText(platform::stringWithFormat("인증 상태 : %@", KXSDK::getPlatformName()));
    auto user = KXSDK::getUser();
    // No signed-in user and a user without a platform UID both give an empty key, leaving just the
    // "User Key : " prefix on the label.
    std::string key = user ? user->platformUID().value_or("") : "";
    if (auto l = labelUID()) l->setText(platform::stringWithFormat("User Key : %@", key));
    if (auto l = labelPlatformUID()) l->setText("");
}

void AccountInfoViewController::pushClose(const platform::ViewPtr&) {
    // KXSDK gets its root controller back and forgets this screen before the dismissal starts, so
    // it no longer refers to a screen that is going away.
    KXSDK::restoreGameRootViewController();
    KXSDK::setAccountInfoViewController(nullptr);
    dismissViewControllerAnimated(true);
}

void AccountInfoViewController::pushLogout(const platform::ViewPtr&) { KXSDK::Logout(); }

void AccountInfoViewController::pushAccountLink(const platform::ViewPtr&) {
    auto board = platform::Storyboard::storyboardWithName("Views");
    auto link = board ? board->instantiateViewControllerWithIdentifier("AccountLink") : nullptr;
    // A missing storyboard or scene leaves link null, and the tap then does nothing.
    if (link) presentViewController(link, true);
}

void AccountInfoViewController::pushGetAccountLink(const platform::ViewPtr&) { KXSDK::GetAccountLinkStatus(); }
