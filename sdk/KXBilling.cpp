/*
 * Holds the single billing record of the process and resets it between purchases.
 */
#include "sdk/KXBilling.h"

#include "sdk/KXLog.h"

std::shared_ptr<KXBilling> KXBilling::sharedInstance() {
    // Made once, also when threads race; never destroyed.
    static auto* shared = new std::shared_ptr<KXBilling>(new KXBilling);
    return *shared;
}

// The texts become empty, not unset, so readers have to test for both, as verifyItem does.
void KXBilling::clearBillingInfo() {
    auto billing = sharedInstance();
    billing->productID_ = "";
    billing->productPrice_ = "";
    billing->productCurrency_ = "";
    billing->purchaseReceipt_ = "";
    billing->transactionID_ = "";
    KXLog::pushLog("[KXBilling] clearBillingInfo");
}
