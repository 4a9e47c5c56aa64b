// The entry points that show the SDK's sign-in and logo screens.
#include "platform/Storyboard.h"
#include "sdk/KXSDK.h"
#include "sdk/screens/LoginViewController.h"
#include "sdk/screens/LogoViewController.h"

namespace {

// Builds a new screen from the "Views" storyboard on each call; null when the storyboard is not
// found.
platform::ViewControllerPtr makeScene(const char* identifier) {
    auto board = platform::Storyboard::storyboardWithName("Views");
    return board ? board->instantiateViewControllerWithIdentifier(identifier) : nullptr;
}

} // namespace

void KXSDK::ShowLoginPopup() {
    auto root = getGameRootViewController();
    auto screen = makeScene("LoginView");
    if (root && screen) root->presentViewController(screen, true);
}

void KXSDK::ShowLogoPopup(bool fixedRotation) {
    auto root = getGameRootViewController();
    // The cast gives null for a missing scene and for one of another class, so one check covers
    // both.
    auto screen = std::dynamic_pointer_cast<LogoViewController>(makeScene("LogoView"));
    if (!screen) return;
    // Set before presenting, so the screen has its rotation rule when it appears.
    screen->setFixedRotation(fixedRotation);
    if (root) root->presentViewController(screen, false);
}
