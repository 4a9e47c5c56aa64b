/*
 * Maps the class names that storyboard scenes use to the C++ types built for them.
 */
#include "sdk/screens/KXScreens.h"

#include "platform/Storyboard.h"
#include "sdk/screens/AccountInfoViewController.h"
#include "sdk/screens/AccountLinkViewController.h"
#include "sdk/screens/LogViewController.h"
#include "sdk/screens/LoginViewController.h"
#include "sdk/screens/LogoViewController.h"

void registerSDKScreens() {
    using platform::Storyboard;
    // The string is the lookup key and names the class, not the scene: "AccountLinkViewController"
    // here, but "AccountLink" when instantiating. Register before creating such a scene.
    Storyboard::registerClass<LoginViewController>("LoginViewController");
    Storyboard::registerClass<LogoViewController>("LogoViewController");
    Storyboard::registerClass<AccountInfoViewController>("AccountInfoViewController");
    Storyboard::registerClass<AccountLinkViewController>("AccountLinkViewController");
    Storyboard::registerClass<LogViewController>("LogViewController");
}
