#include "sdk/KXManager.h"

#include <cstdlib>
#include <string>

#include "sdk/KXDefines.h"
#include "sdk/KXFacebook.h"
#include "sdk/KXGooglePlus.h"
#include "sdk/KXLog.h"
#include "sdk/KXPlatformAPI.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"

using Message = KXSDKDelegate::Message;

std::shared_ptr<KXManager> KXManager::sharedManager() {
    static auto* shared = new std::shared_ptr<KXManager>(new KXManager);
    return *shared;
}

void KXManager::excuteLoginEvent(const std::optional<nlohmann::json>& reply) {
    if (!reply) {
        KXSDK::sendToDelegate(Message::didFailedLogin, ELoginErrorNoResult);
        KXSDK::signInEnded(false);
        return;
    }
    auto sdk = KXSDK::sharedManager();
    auto user = KXSDK::getUser();
    if (sdk->isCheckLinked()) {
        if (user) user->setIsLinked(user->platformUID() && !user->platformUID()->empty());
        KXSDK::sendToDelegate(Message::didFinishedLoginForLink);
        KXSDK::signInEnded(true);
        return;
    }
    if (KXPlatformAPI::replyCode(reply) != KXPlatformAPI::kCodeSuccess) {
        KXSDK::sendToDelegate(Message::didFailedLogin, ELoginErrorServer);
        KXSDK::signInEnded(false);
        return;
    }
    if (user) {
        user->setCachedPlatformUID(user->platformUID());
        user->setCachedProvider(user->provider());
        sdk->setOldPlatformName(KXSDK::getPlatformName(user->provider()));
    }
    KXSDK::sendToDelegate(Message::didFinishedLogin);
    KXSDK::signInEnded(true);
}

bool KXManager::login(std::int32_t platformType) {
    KXLog::pushLog("[login] type : %d", platformType);
    switch (platformType) {
    case EPlatformTypeGuest:
        loginGuest();
        break;
    // The provider keeps itself alive for as long as its sign-in needs it.
    case EPlatformTypeGooglePlus:
        KXGooglePlus::create()->login();
        break;
    case EPlatformTypeFacebook:
        KXFacebook::create()->login();
        break;
    default:
        // Nothing starts, so nothing will end it later.
        KXSDK::signInEnded(false);
        break;
    }
    return true;
}

void KXManager::loginGuest() {
    auto user = KXSDK::getUser();
    if (!user) return;
    user->clearUserProfile();
    user->setProvider(EIdpGuest);
    // The guest's platform type changes only once the server has said yes.
    KXPlatformAPI::login([](bool success) {
        if (success) {
            auto sdk = KXSDK::sharedManager();
            sdk->setPlatformType(EPlatformTypeGuest);
            KXUtil::setCacheData("platformtype", std::to_string(sdk->platformType()));
        } else if (auto current = KXSDK::getUser()) {
            current->clearUserProfile();
        }
    });
}

bool KXManager::logout() {
    // The cached type decides: it is what the last sign-in or sign-out left behind.
    auto cached = KXUtil::getCacheData("platformtype");
    long type = cached ? std::strtol(cached->c_str(), nullptr, 10) : long(EPlatformTypeNone);
    KXLog::pushLog("[logout] type : %d", static_cast<std::int32_t>(type));  // %d prints the low 32 bits
    if (cached) {
        switch (type) {
        case EPlatformTypeGuest:
            KXPlatformAPI::logout(nullptr);
            return true;
        case EPlatformTypeGooglePlus:
            KXPlatformAPI::logout([](bool success) {
                if (success) KXGooglePlus::create()->logout();
            });
            return true;
        case EPlatformTypeFacebook:
            KXPlatformAPI::logout([](bool success) {
                if (success) KXFacebook::create()->logout();
            });
            return true;
        default:
            break;
        }
    }
    KXSDK::sendToDelegate(Message::didFailedLogout);
    KXLog::pushLog("[logout] platform type is none.");
    return true;
}
