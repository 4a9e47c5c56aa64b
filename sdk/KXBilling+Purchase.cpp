/*
 * Connects the billing record with the store and the server: purchaseItem empties the record
 * before KXAppleIAP fills it, and verifyItem turns the server's answer into didFinishedBilling.
 */
#include "sdk/KXAppleIAP.h"
#include "sdk/KXBilling.h"
#include "sdk/KXDefines.h"
#include "sdk/KXLog.h"
#include "sdk/KXPlatformAPI.h"
#include "sdk/KXSDK.h"

void KXBilling::purchaseItem(const Text& productId) {
    KXLog::pushLog("[KXBilling] purchaseItem : %@", productId);
    // Clearing after the next call would erase the identifier it has just recorded.
    clearBillingInfo();
    KXAppleIAP::purchaseItem(productId);
}

void KXBilling::verifyItem() {
    auto billing = sharedInstance();
    const Text productId = billing ? billing->productID() : Text();
    if (!productId || productId->empty()) return;
    KXLog::pushLog("[KXBilling] verifyItem : %@", productId);
    KXPlatformAPI::verifyItem([](bool success) {
        KXSDK::sendToDelegate(KXSDKDelegate::Message::didFinishedBilling, success ? EBILLING_SUCCESSED : EBILLING_FAILED);
    });
}
