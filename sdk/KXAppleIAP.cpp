/*
 * Carries a purchase from the product lookup to a billing result. purchaseItem requests the
 * product, didReceiveResponse puts price and currency into KXBilling and queues the payment, and
 * the queue later calls updatedTransactions, which passes final transactions through their
 * handlers to finishTransaction. A bought item goes on to KXBilling::verifyItem, which works from
 * the shared record, so product and receipt have to be stored there first. The other outcomes are
 * reported straight from here.
 */
#include "sdk/KXAppleIAP.h"

#include <openssl/evp.h>

#include "platform/Format.h"
#include "sdk/KXBilling.h"
#include "sdk/KXDefines.h"
#include "sdk/KXLog.h"
#include "sdk/KXPlatformAPI.h"
#include "sdk/KXSDK.h"

using platform::PaymentQueue;
using platform::PaymentTransactionState;

namespace {

// Takes the outcomes that need no receipt check, failed lookups among them; the result of a
// checked purchase is sent by KXBilling::verifyItem instead.
void reportResult(std::int32_t result) { KXSDK::sendToDelegate(KXSDKDelegate::Message::didFinishedBilling, result); }

// Standard Base64 with padding, on one line.
std::string base64(const std::string& bytes) {
    // Each started group of three bytes becomes four characters: 4 bytes give 4 * ((4 + 2) / 3) =
    // 8. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator
    // just past these characters.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned count leaves out the NUL; empty input gives 0 and therefore an empty text.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Keeps two decimals also for whole amounts, so 1 becomes "1.00". The currency is not part of the
// text and is recorded separately.
std::string priceText(const platform::Product& product) { return platform::stringWithFormat("%.2f", product.price()); }

// The server hears of a transaction with its own product, also when another purchase has
// started since and put its product in the record: a receipt checked against another product
// would be refused although the item was paid for.
void recordProductOf(const platform::PaymentTransaction& transaction) {
    const auto& product = transaction.payment().product();
    auto billing = KXBilling::sharedInstance();
    // A transaction without a product leaves the record as it stands, so the values from the
    // lookup remain in use.
    if (!product || !billing) return;
    billing->setProductID(product->productIdentifier());
    billing->setProductPrice(priceText(*product));
    billing->setProductCurrency(product->priceLocale().currencyCode());
}

// Has to run before a payment or restore is queued, because the outcomes arrive only through the
// observer's callbacks.
void registerObserver() { PaymentQueue::defaultQueue().addTransactionObserver(KXAppleIAP::sharedInstance()); }

} // namespace

std::shared_ptr<KXAppleIAP> KXAppleIAP::sharedInstance() {
    // Made once, also when threads race; never destroyed (the queue holds its observers weakly).
    static auto* shared = new std::shared_ptr<KXAppleIAP>(new KXAppleIAP);
    return *shared;
}

bool KXAppleIAP::canMakePurchases() { return PaymentQueue::canMakePayments(); }

void KXAppleIAP::purchaseItem(const Text& productId) {
    // Neither this early return nor the one for a missing identifier sends didFinishedBilling.
    if (!canMakePurchases()) {
        KXLog::pushLog("[purchaseItem] IAP is disabled. - %@", productId);
        return;
    }
    if (!productId || productId->empty()) return;
    // Sets the identifier only. KXBilling::purchaseItem empties the record before it calls here; a
    // direct call would keep the previous purchase's price and receipt until later steps overwrite
    // them.
    if (auto billing = KXBilling::sharedInstance()) billing->setProductID(productId);
    registerObserver();
    requestProUpgradeProductData(productId);
    KXLog::pushLog("[KXAppleIAP] purchaseItem : %@", productId);
}

void KXAppleIAP::requestProUpgradeProductData(const Text& productId) {
    KXLog::pushLog("[KXAppleIAP] requestProUpgradeProductData : %@", productId);
    // A missing identifier is looked up as an empty one. Each request names a single product,
    // which is why the answer's first product is the one to buy.
    auto request = std::make_shared<platform::ProductsRequest>(std::vector<std::string>{productId.value_or("")});
    request->setDelegate(sharedInstance());
    request->start();  // the request keeps itself alive until it answers
}

// Only queues the payment and returns; its outcome comes back through updatedTransactions.
void KXAppleIAP::startPurchase(const platform::ProductPtr& product) {
    KXLog::pushLog("[startPurchase] start to purchase item : %@", product);
    if (!product) return;
    PaymentQueue::defaultQueue().addPayment(platform::Payment::paymentWithProduct(product));
}

// Restored items come back as Restored transactions in updatedTransactions, so the observer is
// registered before the queue is asked.
void KXAppleIAP::restoreCompletedTranscations() {
    KXLog::pushLog("[KXAppleIAP] restoreCompletedTranscations");
    registerObserver();
    PaymentQueue::defaultQueue().restoreCompletedTransactions();
}

void KXAppleIAP::didReceiveResponse(const platform::ProductsRequestPtr&, const platform::ProductsResponse& response) {
    // Tested before the product list, so an invalid identifier ends the purchase even if the
    // answer also holds products.
    if (!response.invalidProductIdentifiers().empty()) {
        KXLog::pushLog("[productsRequest] invalid ProductID.");
        reportResult(EBILLING_FAILED);
        return;
    }
    if (response.products().empty() || !response.products().front()) {
        KXLog::pushLog("[productsRequest] didReceiveResponse... products is none.");
        reportResult(EBILLING_FAILED);
        return;
    }
    const auto& product = response.products().front();
    const std::string price = priceText(*product);
    const std::string currency = product->priceLocale().currencyCode();
    // Stored before the payment is queued, so that the record is already filled when the
    // transaction arrives. recordProductOf writes the same texts again from the transaction's own
    // product.
    if (auto billing = KXBilling::sharedInstance()) {
        billing->setProductPrice(price);
        billing->setProductCurrency(currency);
    }
    KXLog::pushLog("[productsRequest] price : %@, currency : %@", price, currency);
    startPurchase(product);
}

// The lookup failed before any payment was queued, so there is no transaction to finish and the
// result is reported directly.
void KXAppleIAP::didFailWithError(const platform::ProductsRequestPtr&, const platform::Error& error) {
    reportResult(EBILLING_FAILED);
    KXLog::pushLog("[didFailWithError] error : %@", error);
}

// Each entry is handled on its own: a batch with one failed and one restored transaction reports
// two results.
void KXAppleIAP::updatedTransactions(PaymentQueue&, const std::vector<TransactionPtr>& transactions) {
    for (const auto& t : transactions) {
        if (!t) continue;
        switch (t->transactionState()) {
        case PaymentTransactionState::Purchased: completeTransaction(t); break;
        case PaymentTransactionState::Failed: failedTransaction(t); break;
        case PaymentTransactionState::Restored: restoreTransaction(t); break;
        default: break;  // still in progress
        }
    }
}

// Fills the shared record in full before finishTransaction, since the success case there starts
// the receipt check at once. Moving the receipt or product step below that call would have the
// check start from the values of an earlier purchase or from empty texts.
void KXAppleIAP::completeTransaction(const TransactionPtr& transaction) {
    if (!transaction) return;
    KXLog::pushLog("[completeTransaction] transaction : %@", transaction);
    const std::string receipt = base64(transaction->transactionReceipt());
    recordProductOf(*transaction);
    if (auto billing = KXBilling::sharedInstance()) billing->setPurchaseReceipt(receipt);
    KXLog::pushLog("[completeTransaction] transaction receipt : %@", KXLog::maskSecret(receipt));
    finishTransaction(transaction, EBILLING_SUCCESSED);
}

void KXAppleIAP::failedTransaction(const TransactionPtr& transaction) {
    if (!transaction) return;
    KXLog::pushLog("[failedTransaction] transaction : %@", transaction);
    // Puts this transaction's product in the record before finishTransaction sends the failure to
    // logIAP.
    recordProductOf(*transaction);
    const auto& error = transaction->error();
    // A transaction without an error, or with any other code, counts as failed, not as cancelled.
    const bool cancelled = error && error->code() == platform::StoreErrorPaymentCancelled;
    finishTransaction(transaction, cancelled ? EBILLING_CANCELED : EBILLING_FAILED);
}

// Leaves the billing record alone, because a restored item starts no receipt check.
void KXAppleIAP::restoreTransaction(const TransactionPtr& transaction) {
    if (!transaction) return;
    KXLog::pushLog("[restoreTransaction] transaction : %@", transaction);
    finishTransaction(transaction, EBILLING_SUCCESSED_RESTORE);
}

void KXAppleIAP::finishTransaction(const TransactionPtr& transaction, std::int32_t result) {
    if (!transaction) return;
    PaymentQueue::defaultQueue().finishTransaction(transaction);
    if (result == EBILLING_FAILED || result == EBILLING_CANCELED) {
        // Falls back to a default Error when the transaction carries none, so a report is still
        // sent with that object's code and description.
        const platform::Error error = transaction->error().value_or(platform::Error());
        KXPlatformAPI::logIAP(platform::stringWithFormat("%ld", error.code()), error.localizedDescription(), nullptr);
    }
    switch (result) {
    case EBILLING_SUCCESSED:
        KXLog::pushLog("[finishTransaction] EBILLING_SUCCESSED");
        // No result is sent here: verifyItem reports success or failure once the server has
        // answered.
        KXBilling::verifyItem();
        break;
    case EBILLING_SUCCESSED_RESTORE:
        KXLog::pushLog("[finishTransaction] EBILLING_SUCCESSED_RESTORE");
        reportResult(EBILLING_SUCCESSED_RESTORE);
        break;
    case EBILLING_CANCELED:
        KXLog::pushLog("[finishTransaction] EBILLING_CANCELED");
        reportResult(EBILLING_CANCELED);
        break;
    case EBILLING_FAILED:
        KXLog::pushLog("[finishTransaction] CRBILLING_FAILED");
        reportResult(EBILLING_FAILED);
        break;
    default: break;
    }
}

void KXAppleIAP::restoreCompletedTransactionsFailedWithError(PaymentQueue& queue, const platform::Error& error) {
    KXLog::pushLog("restoreCompletedTransactionsFailedWithError : %@", error);
    const auto left = queue.transactions();  // finishing changes the list
    for (const auto& t : left) queue.finishTransaction(t);
}

// Only logs, because restored items are reported one at a time through restoreTransaction.
void KXAppleIAP::paymentQueueRestoreCompletedTransactionsFinished(PaymentQueue& queue) {
    KXLog::pushLog("[productsRequest] paymentQueueRestoreCompletedTransactionsFinished : %@", queue);
}
