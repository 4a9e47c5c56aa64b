// The sign-in entry points: they set the link flags for the sign-in they start.
#include "sdk/KXManager.h"
#include "sdk/KXSDK.h"

bool KXSDK::Login(std::int32_t platformType) {
    auto sdk = sharedManager();
    sdk->isLoginLink_ = false;
    sdk->isCheckLinked_ = false;
    signInStarting(false);
    return KXManager::login(platformType);
}

bool KXSDK::LoginForLink(std::int32_t platformType, bool checkLinked) {
    auto sdk = sharedManager();
    sdk->isLoginLink_ = true;
    sdk->isCheckLinked_ = checkLinked;
    signInStarting(checkLinked);
    return KXManager::login(platformType);
}

bool KXSDK::Logout() { return KXManager::logout(); }
