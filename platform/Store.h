#pragma once
// The in-app purchase store of the phone-OS stand-in.
//
// Products come from the catalogue of the main bundle (Products.json: identifier, title,
// price as a decimal text, currency code). Product requests answer a moment later (a step
// on the main run loop) with exactly one of a response and a failure.
//
// A payment added to the default queue becomes a transaction: observers hear of it as
// purchasing, then a payment sheet (an alert with "Buy" and "Cancel", or "구입" and "취소" under Korean, in a system window
// above the application's) asks the user, one payment at a time, and the transaction ends
// purchased, failed (code 2 when cancelled) or deferred. A purchased transaction carries a receipt signed with the store key (setting
// "KXStoreKey") and is added to the sandbox's purchase history, from which
// restoreCompletedTransactions() brings the completed ones back. Transactions stay in the
// queue until finishTransaction(); an observer added later hears of those still there.
// Observers are held weakly; adding one twice keeps one registration.
//
// Receipt bytes: compact JSON {"transactionId", "productId", "price" ("%.2f"), "currency",
// "purchaseDate" (ms since the epoch), "signature"}, the signature being the lower-case hex
// HMAC-SHA-256, under the store key, of the five facts joined by line feeds.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AlertController.h"
#include "platform/Error.h"
#include "platform/Format.h"
#include "platform/UserNotifications.h"
#include "platform/Window.h"

namespace platform {

inline constexpr char SKErrorDomain[] = "SKErrorDomain";

enum StoreErrorCode : long {
    StoreErrorUnknown = 0,
    StoreErrorClientInvalid = 1,
    StoreErrorPaymentCancelled = 2,
    StoreErrorPaymentInvalid = 3,
    StoreErrorPaymentNotAllowed = 4,
    StoreErrorStoreProductNotAvailable = 5,
};

class PriceLocale {
public:
    explicit PriceLocale(std::string currencyCode = "") : currencyCode_(std::move(currencyCode)) {}
    const std::string& currencyCode() const { return currencyCode_; }
    // The device's locale with the price's currency ("ko-KR@currency=USD").
    std::string localeIdentifier() const;

private:
    std::string currencyCode_;
};

class Product : public Describable {
public:
    Product(std::string identifier, std::string title, std::int64_t priceInCents, std::string currencyCode)
        : identifier_(std::move(identifier)), title_(std::move(title)), cents_(priceInCents),
          locale_(std::move(currencyCode)) {}

    const std::string& productIdentifier() const { return identifier_; }
    const std::string& localizedTitle() const { return title_; }
    // The decimal price, held exactly in hundredths.
    std::int64_t priceInCents() const { return cents_; }
    double price() const { return static_cast<double>(cents_) / 100.0; }
    // "0.99", "1200.00"
    std::string priceText() const;
    const PriceLocale& priceLocale() const { return locale_; }

    std::string description() const override;

private:
    std::string identifier_;
    std::string title_;
    std::int64_t cents_;
    PriceLocale locale_;
};

using ProductPtr = std::shared_ptr<const Product>;

// The catalogue of the main bundle; malformed entries are left out with a console line.
// None when the file is missing or is not a catalogue.
std::optional<std::vector<ProductPtr>> loadProductCatalogue();

class ProductsResponse {
public:
    ProductsResponse(std::vector<ProductPtr> products, std::vector<std::string> invalid)
        : products_(std::move(products)), invalid_(std::move(invalid)) {}
    // In the order asked for.
    const std::vector<ProductPtr>& products() const { return products_; }
    const std::vector<std::string>& invalidProductIdentifiers() const { return invalid_; }

private:
    std::vector<ProductPtr> products_;
    std::vector<std::string> invalid_;
};

class ProductsRequest;
using ProductsRequestPtr = std::shared_ptr<ProductsRequest>;

class ProductsRequestDelegate {
public:
    virtual ~ProductsRequestDelegate() = default;
    virtual void didReceiveResponse(const ProductsRequestPtr& request, const ProductsResponse& response) = 0;
    virtual void didFailWithError(const ProductsRequestPtr& request, const Error& error) = 0;
};

class ProductsRequest : public std::enable_shared_from_this<ProductsRequest>, public Describable {
public:
    // Identifiers asked twice are asked once.
    explicit ProductsRequest(std::vector<std::string> productIdentifiers);

    // Held weakly.
    void setDelegate(std::weak_ptr<ProductsRequestDelegate> delegate) { delegate_ = std::move(delegate); }
    // Answers a moment later; the request keeps itself alive until then. Starts once.
    void start();
    // No answer follows.
    void cancel() { cancelled_ = true; }

    const std::vector<std::string>& productIdentifiers() const { return identifiers_; }
    std::string description() const override;

private:
    void answer();

    std::vector<std::string> identifiers_;
    std::weak_ptr<ProductsRequestDelegate> delegate_;
    bool started_ = false;
    bool cancelled_ = false;
};

class Payment {
public:
    static Payment paymentWithProduct(const ProductPtr& product);
    // Empty for a payment without a product.
    std::string productIdentifier() const { return product_ ? product_->productIdentifier() : std::string(); }
    int quantity() const { return 1; }
    const ProductPtr& product() const { return product_; }

private:
    ProductPtr product_;
};

enum class PaymentTransactionState : int { Purchasing = 0, Purchased = 1, Failed = 2, Restored = 3, Deferred = 4 };

class PaymentTransaction;
using PaymentTransactionPtr = std::shared_ptr<PaymentTransaction>;

class PaymentTransaction : public Describable {
public:
    PaymentTransactionState transactionState() const { return state_; }
    const Payment& payment() const { return payment_; }
    // Set once purchased or restored.
    const std::optional<std::string>& transactionIdentifier() const { return identifier_; }
    const std::optional<DateTime>& transactionDate() const { return date_; }
    // The receipt bytes of a purchased or restored transaction; empty otherwise.
    const std::string& transactionReceipt() const { return receipt_; }
    // Set when failed.
    const std::optional<Error>& error() const { return error_; }
    // The purchase a restored transaction brings back.
    std::shared_ptr<const PaymentTransaction> originalTransaction() const { return original_; }

    std::string description() const override;

private:
    friend class PaymentQueue;
    PaymentTransactionState state_ = PaymentTransactionState::Purchasing;
    Payment payment_;
    std::optional<std::string> identifier_;
    std::optional<DateTime> date_;
    std::string receipt_;
    std::optional<Error> error_;
    std::shared_ptr<const PaymentTransaction> original_;
};

class PaymentQueue;

class PaymentTransactionObserver {
public:
    virtual ~PaymentTransactionObserver() = default;
    virtual void updatedTransactions(PaymentQueue& queue, const std::vector<PaymentTransactionPtr>& transactions) = 0;
    virtual void removedTransactions(PaymentQueue&, const std::vector<PaymentTransactionPtr>&) {}
    virtual void restoreCompletedTransactionsFailedWithError(PaymentQueue&, const Error&) {}
    virtual void paymentQueueRestoreCompletedTransactionsFinished(PaymentQueue&) {}
};

class PaymentQueue : public Describable {
public:
    static PaymentQueue& defaultQueue();

    // The setting "KXStoreCanMakePayments" (anything but "NO", "0" or "false" allows),
    // unless the simulated store overrides it.
    static bool canMakePayments();

    void addTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer);
    void removeTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer);

    void addPayment(const Payment& payment);
    // Removes a purchased, failed or restored transaction for good; others are refused.
    void finishTransaction(const PaymentTransactionPtr& transaction);
    void restoreCompletedTransactions();
    // The transactions not finished yet, oldest first.
    const std::vector<PaymentTransactionPtr>& transactions() const { return transactions_; }

    std::string description() const override;

    // --- The simulated store (tests, headless runs) ---
    enum class SheetOutcome { Buy, Cancel, Fail, Defer };
    // Answers payment sheets with this outcome instead of showing them; none shows them.
    void setScriptedSheetOutcome(std::optional<SheetOutcome> outcome) { scriptedOutcome_ = outcome; }
    // The sheet being shown, in a window of its own that is key while it shows.
    AlertControllerPtr paymentSheet() const { return sheet_; }
    // Every product request fails with this error while it is set.
    void setProductsRequestError(std::optional<Error> error) { requestError_ = std::move(error); }
    const std::optional<Error>& productsRequestError() const { return requestError_; }
    // Restores fail with this error while it is set.
    void setRestoreError(std::optional<Error> error) { restoreError_ = std::move(error); }
    // Overrides the setting while set.
    void setCanMakePaymentsOverride(std::optional<bool> allowed) { canPayOverride_ = allowed; }
    // Ask to Buy answered: deferred transactions end purchased, or failed when declined.
    void resolveDeferredTransactions(bool approved);
    // Nothing observed, queued or scripted (tests).
    void reset();

private:
    void notifyUpdated(const std::vector<PaymentTransactionPtr>& transactions);
    void showNextSheet();
    void conclude(const PaymentTransactionPtr& transaction, SheetOutcome outcome);
    void purchase(const PaymentTransactionPtr& transaction);
    void fail(const PaymentTransactionPtr& transaction, long code, const std::string& text);
    std::vector<std::shared_ptr<PaymentTransactionObserver>> liveObservers();

    std::vector<std::weak_ptr<PaymentTransactionObserver>> observers_;
    std::vector<PaymentTransactionPtr> transactions_;
    std::vector<PaymentTransactionPtr> awaitingSheet_;
    PaymentTransactionPtr sheetTransaction_;
    AlertControllerPtr sheet_;
    WindowPtr sheetWindow_;
    std::optional<SheetOutcome> scriptedOutcome_;
    std::optional<Error> requestError_;
    std::optional<Error> restoreError_;
    std::optional<bool> canPayOverride_;
};

// The receipt bytes for a purchase's facts under a key (as the store signs them); empty when a
// fact holds a control character, which no receipt may carry.
std::string signedReceipt(const std::string& key, const std::string& transactionId, const std::string& productId,
                          const std::string& price, const std::string& currency, std::int64_t purchaseDateMs);

} // namespace platform
