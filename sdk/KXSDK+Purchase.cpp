/*
 * Hands a store purchase straight to KXBilling, adding no check.
 */
#include "sdk/KXBilling.h"
#include "sdk/KXSDK.h"

void KXSDK::PurchaseItem(const Text& productId) { KXBilling::purchaseItem(productId); }
