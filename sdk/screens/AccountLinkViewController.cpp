/*
 * Turns a tap on a provider into a login for link, after comparing that provider with the SDK's
 * current platform type. A match ends in the notice; otherwise the screen is dismissed first and
 * the login follows.
 */
#include "sdk/screens/AccountLinkViewController.h"

#include "platform/RunLoop.h"
#include "sdk/KXDefines.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"

namespace {
constexpr double kGoogleDelaySeconds = 0.5;
constexpr char kSameProviderMessage[] = "동일한 소셜 서비스간 연동은 불가합니다 다른 소셜 서비스를 선택해 주세요";
constexpr char kYes[] = "예";
} // namespace

AccountLinkViewController::AccountLinkViewController() {
    bindAction("pushLoginFacebook:", [this](const platform::ViewPtr& s) { pushLoginFacebook(s); });
    bindAction("pushLoginGooglePlus:", [this](const platform::ViewPtr& s) { pushLoginGooglePlus(s); });
    bindAction("pushClose:", [this](const platform::ViewPtr& s) { pushClose(s); });
}

void AccountLinkViewController::showSameProviderNotice() {
    // shared_from_this needs a controller owned by a shared_ptr, so this cannot run from the
    // constructor. The handler is empty because the notice offers no choice.
    KXUtil::showAlertController(std::string(kSameProviderMessage), std::string(kYes), shared_from_this(),
                                [](const std::string&) {});
}

void AccountLinkViewController::pushLoginFacebook(const platform::ViewPtr&) {
    // Tested before the dismissal, since the notice is presented by this very screen.
    if (KXSDK::sharedManager()->platformType() == EPlatformTypeFacebook) return showSameProviderNotice();
    dismissViewControllerAnimated(true);
    KXSDK::LoginForLink(EPlatformTypeFacebook, true);
}

void AccountLinkViewController::pushLoginGooglePlus(const platform::ViewPtr&) {
    if (KXSDK::sharedManager()->platformType() == EPlatformTypeGooglePlus) return showSameProviderNotice();
    dismissViewControllerAnimated(true);
    // The task captures nothing, so it can still run after this controller has been destroyed.
    platform::RunLoop::main().postAfter(kGoogleDelaySeconds, [] { KXSDK::LoginForLink(EPlatformTypeGooglePlus, true); });
}

void AccountLinkViewController::pushClose(const platform::ViewPtr&) { dismissViewControllerAnimated(true); }
