#pragma once
// The record of the current App Store purchase: product, price, currency and receipt. The
// purchase flow empties and fills it; the receipt check and the failed-purchase report read it.
// It lives in memory only and keeps the last purchase's values until the next one starts.
//
// Main thread only, except the once-only creation of the shared instance.
#include <memory>
#include <optional>
#include <string>

class KXBilling {
public:
    using Text = std::optional<std::string>;

    static std::shared_ptr<KXBilling> sharedInstance();

    // Empties the five texts at the start of a purchase.
    static void clearBillingInfo();

    // Starts a purchase of the product: the outcome arrives later as didFinishedBilling.
    static void purchaseItem(const Text& productId);
    // Has the platform server check the record's receipt and reports the outcome; nothing
    // without a product identifier.
    static void verifyItem();

    const Text& productID() const { return productID_; }
    void setProductID(Text v) { productID_ = std::move(v); }
    // Decimal text with two decimals and a point ("0.99", "1200.00").
    const Text& productPrice() const { return productPrice_; }
    void setProductPrice(Text v) { productPrice_ = std::move(v); }
    // Three-letter currency code of the price's locale.
    const Text& productCurrency() const { return productCurrency_; }
    void setProductCurrency(Text v) { productCurrency_ = std::move(v); }
    // Standard Base64 without line breaks.
    const Text& purchaseReceipt() const { return purchaseReceipt_; }
    void setPurchaseReceipt(Text v) { purchaseReceipt_ = std::move(v); }
    const Text& transactionID() const { return transactionID_; }
    void setTransactionID(Text v) { transactionID_ = std::move(v); }

private:
    KXBilling() = default;

    Text productID_;
    Text productPrice_;
    Text productCurrency_;
    Text purchaseReceipt_;
    Text transactionID_;
};
