#include "sdk/KXPlatformAPI.h"
#include "sdk/KXSDK.h"

// The outcome reaches the host as didFinishedGetAccountLinkStatus only.
void KXSDK::GetAccountLinkStatus() {
    KXPlatformAPI::getAccountLinkStatus([](bool) {});
}
