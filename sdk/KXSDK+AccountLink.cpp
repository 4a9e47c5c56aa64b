#include <string>
#include <utility>

#include "platform/RunLoop.h"
#include "sdk/KXLog.h"
#include "sdk/KXPlatformAPI.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"

// The outcome reaches the host as didFinishedGetAccountLinkStatus only.
void KXSDK::GetAccountLinkStatus() {
    KXPlatformAPI::getAccountLinkStatus([](bool) {});
}

// A link check fills the user record with the checked account (its key, no link token) before
// the player has said anything, so the account before it is kept until the answer is known.
void KXSDK::signInStarting(bool checkLinked) {
    auto sdk = sharedManager();
    ++sdk->signInsStarted_;
    if (checkLinked) {
        // A check that follows an unanswered one keeps the account from before the first.
        if (sdk->linkStage_ == LinkStage::None) {
            auto user = getUser();
            if (!user) return;
            sdk->accountBeforeLink_ =
                AccountBeforeLink{*user, sdk->platformType_, sdk->oldPlatformName_, sdk->curPlatformName_};
        }
        sdk->linkStage_ = LinkStage::Checking;
        return;
    }
    // The first sign-in after a finished check is the player's answer to it.
    if (sdk->linkStage_ == LinkStage::Checked) {
        sdk->linkStage_ = LinkStage::Answering;
        return;
    }
    sdk->linkStage_ = LinkStage::None;
    sdk->accountBeforeLink_.reset();
}

void KXSDK::signInEnded(bool completed) {
    auto sdk = sharedManager();
    switch (sdk->linkStage_) {
    case LinkStage::Checking:
        if (completed) {
            sdk->linkStage_ = LinkStage::Checked;
            return;
        }
        break;
    case LinkStage::Answering:
        if (!completed && sdk->accountBeforeLink_) {
            // After a failure the sign-in's own completion still clears the record; the account
            // goes back once that has run, unless another sign-in has started meanwhile.
            platform::RunLoop::main().post([before = std::move(*sdk->accountBeforeLink_), started = sdk->signInsStarted_] {
                if (sharedManager()->signInsStarted_ == started) restoreAccountBeforeLink(before);
            });
        }
        break;
    case LinkStage::Checked:  // a late second report of the check itself
    case LinkStage::None:
        return;
    }
    sdk->linkStage_ = LinkStage::None;
    sdk->accountBeforeLink_.reset();
}

void KXSDK::restoreAccountBeforeLink(AccountBeforeLink before) {
    auto user = getUser();
    if (!user) return;
    auto sdk = sharedManager();
    // The push token belongs to the device, whichever account is signed in.
    auto pushToken = user->pushToken();
    *user = std::move(before.user);
    user->setPushToken(std::move(pushToken));
    sdk->platformType_ = before.platformType;
    KXUtil::setCacheData("platformtype", std::to_string(sdk->platformType_));
    sdk->oldPlatformName_ = std::move(before.oldPlatformName);
    sdk->curPlatformName_ = std::move(before.curPlatformName);
    KXLog::pushLog("[login] link not completed, back to the previous account - platformUID : %@, platform : %@",
                   user->platformUID(), getPlatformName());
    updateAccountInfoViewController();
}
