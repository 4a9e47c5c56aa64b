// The account-link dialogs: after the SDK's link check the player chooses how to go on, and
// the choice starts the second sign-in.
#include <memory>
#include <string>

#include "bridge/Bridge.h"
#include "platform/Format.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"

namespace {

constexpr char kGuestName[] = "Guest";
constexpr char kYes[] = "예";
constexpr char kNo[] = "아니오";
constexpr char kChooseLinkedAccount[] =
    "기존 연동 이력이 있는 계정입니다. 아래에서 로그인을 하시고자 하는 계정을 선택하십시요.";
constexpr char kRelinkQuestion[] = "기존 연동 이력이 있는 계정입니다. 계속 연동을 진행하시겠습니까?";
constexpr char kLinkQuestion[] = "기존 연동 이력이 없습니다. 계속 연동을 진행하시겠습니까?";

// The handlers compare titles, not button positions, so two equal titles both mean the first.
void OnLinkedAccountChosen(const std::string& firstTitle, const std::string& pressed) {
    auto sdk = KXSDK::sharedManager();
    // Names are read at the press, not when the dialog was built.
    if (pressed == firstTitle)
        KXSDK::Login(KXSDK::getPlatformType(sdk->oldPlatformName()));
    else
        KXSDK::Login(KXSDK::getPlatformType(sdk->curPlatformName()));
}

// "Yes" links the running attempt; "no" signs in again with the account the player keeps.
void OnLinkConfirmed(const std::string& pressed) {
    auto sdk = KXSDK::sharedManager();
    if (pressed == kYes)
        KXSDK::LoginForLink(sdk->platformType(), false);
    else
        KXSDK::Login(KXSDK::getPlatformType(sdk->oldPlatformName()));
}

// The same choice as OnLinkConfirmed: the link check has already put the checked account's key,
// without its link token, into the user record, so a "no" that did nothing would leave the player
// on an account they refused.
void OnRelinkConfirmed(const std::string& pressed) { OnLinkConfirmed(pressed); }

} // namespace

extern "C" void iosProcessLoginForLink(void) {
    auto user = KXSDK::getUser();
    if (!user) return;
    auto sdk = KXSDK::sharedManager();
    KXLog::pushLog("didFinishedLoginForLink - user.isLinked : %d", user->isLinked() ? 1 : 0);
    auto presenter = sdk->gameRootViewController();

    if (!user->isLinked()) {
        KXUtil::showAlertController(kLinkQuestion, kYes, kNo, presenter, OnLinkConfirmed);
        return;
    }
    // Set before the dialog, in both linked cases, even when no dialog can be shown.
    sdk->setCurPlatformName(KXSDK::getPlatformName(user->provider()));
    if (sdk->oldPlatformName() == kGuestName) {
        std::string first = platform::stringWithFormat("%@(%@)", sdk->oldPlatformName(), user->cachedPlatformUID());
        std::string second = platform::stringWithFormat("%@(%@)", sdk->curPlatformName(), user->platformUID());
        KXUtil::showAlertController(kChooseLinkedAccount, first, second, presenter,
                                    [first](const std::string& pressed) { OnLinkedAccountChosen(first, pressed); });
    } else {
        KXUtil::showAlertController(kRelinkQuestion, kYes, kNo, presenter, OnRelinkConfirmed);
    }
}
