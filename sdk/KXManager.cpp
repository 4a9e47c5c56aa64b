#include "sdk/KXManager.h"

#include "sdk/KXDefines.h"
#include "sdk/KXPlatformAPI.h"
#include "sdk/KXSDK.h"

using Message = KXSDKDelegate::Message;

std::shared_ptr<KXManager> KXManager::sharedManager() {
    static auto* shared = new std::shared_ptr<KXManager>(new KXManager);
    return *shared;
}

void KXManager::excuteLoginEvent(const std::optional<nlohmann::json>& reply) {
    if (!reply) {
        KXSDK::sendToDelegate(Message::didFailedLogin, ELoginErrorNoResult);
        return;
    }
    auto sdk = KXSDK::sharedManager();
    auto user = KXSDK::getUser();
    if (sdk->isCheckLinked()) {
        if (user) user->setIsLinked(user->platformUID() && !user->platformUID()->empty());
        KXSDK::sendToDelegate(Message::didFinishedLoginForLink);
        return;
    }
    if (KXPlatformAPI::replyCode(reply) != KXPlatformAPI::kCodeSuccess) {
        KXSDK::sendToDelegate(Message::didFailedLogin, ELoginErrorServer);
        return;
    }
    if (user) {
        user->setCachedPlatformUID(user->platformUID());
        user->setCachedProvider(user->provider());
        sdk->setOldPlatformName(KXSDK::getPlatformName(user->provider()));
    }
    KXSDK::sendToDelegate(Message::didFinishedLogin);
}
