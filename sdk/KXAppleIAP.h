#pragma once
// Drives the platform's store for a purchase: the payments check, the product lookup, the
// payment, and every final transaction turned into one purchase result (didFinishedBilling).
// A bought item's result waits for the platform server's receipt check; a restored one is
// reported at once; a failed or cancelled one is also reported to the server, without waiting.
//
// The shared instance has no fields: it is the delegate of every product request and the
// default payment queue's transaction observer. It is registered at every purchase and restore;
// the queue keeps one registration per observer, so each transaction reaches it once.
//
// Main thread only, except the once-only creation of the shared instance.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Store.h"

class KXAppleIAP : public platform::ProductsRequestDelegate, public platform::PaymentTransactionObserver {
public:
    using Text = std::optional<std::string>;
    using TransactionPtr = platform::PaymentTransactionPtr;

    static std::shared_ptr<KXAppleIAP> sharedInstance();

    // Starts a purchase of the product; nothing when payments are forbidden or the identifier
    // is missing or empty.
    static void purchaseItem(const Text& productId);
    static bool canMakePurchases();
    static void requestProUpgradeProductData(const Text& productId);
    static void startPurchase(const platform::ProductPtr& product);
    static void restoreCompletedTranscations();

    // Product requests.
    void didReceiveResponse(const platform::ProductsRequestPtr& request, const platform::ProductsResponse& response) override;
    void didFailWithError(const platform::ProductsRequestPtr& request, const platform::Error& error) override;

    // The payment queue.
    void updatedTransactions(platform::PaymentQueue& queue, const std::vector<TransactionPtr>& transactions) override;
    void restoreCompletedTransactionsFailedWithError(platform::PaymentQueue& queue, const platform::Error& error) override;
    void paymentQueueRestoreCompletedTransactionsFinished(platform::PaymentQueue& queue) override;

    void completeTransaction(const TransactionPtr& transaction);
    void failedTransaction(const TransactionPtr& transaction);
    void restoreTransaction(const TransactionPtr& transaction);
    // Finishes the transaction in the queue, then reports `result` (an EBILLING_RESULT).
    void finishTransaction(const TransactionPtr& transaction, std::int32_t result);

private:
    KXAppleIAP() = default;
};
