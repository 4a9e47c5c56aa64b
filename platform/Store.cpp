#include "platform/Store.h"

#include <uuid/uuid.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/Application.h"
#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Console.h"
#include "platform/Hex.h"
#include "platform/JSON.h"
#include "platform/Locale.h"
#include "platform/Renderer.h"
#include "platform/RunLoop.h"
#include "platform/Sandbox.h"
#include "platform/Settings.h"
#include "platform/SystemScreens.h"

namespace platform {

using nlohmann::json;

namespace {

// The product as the payment sheet names it. Its message ends in the price, which must stay
// in view: a title of any length is cut to what a few of the sheet's lines hold, and kept to
// one paragraph.
constexpr std::size_t kSheetTitleCharacters = 64;

std::string sheetTitle(const Product& product) {
    std::string title = product.localizedTitle().empty() ? product.productIdentifier() : product.localizedTitle();
    std::replace_if(title.begin(), title.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return truncatedToCharacters(title, kSheetTitleCharacters);
}

// A decimal with at most two places ("0.99", "1200", "4.5"), or a JSON number, in hundredths.
std::optional<std::int64_t> parseCents(const json& value) {
    // Prices are held as whole hundredths so that they print and sign the same each time: the
    // number 12 gives 1200, the text "4.5" gives 450 and "0.99" gives 99.
    if (value.is_number_integer()) {
        // At most 15 whole digits, as in a text, so that the hundredths cannot overflow.
        constexpr double kLimit = 1e15;
        // The range is tested as a double first, so an unsigned JSON integer too large for int64
        // is refused before the conversion below.
        if (!(value.get<double>() >= 0) || value.get<double>() >= kLimit) return std::nullopt;
        return value.get<std::int64_t>() * 100;
    }
    if (value.is_number_float()) {
        double v = value.get<double>();
        if (!(v >= 0) || v > 1e15) return std::nullopt;
        // Adding a half before the cast rounds to the nearest hundredth. Truncation alone would
        // lose one where the product falls just short: 0.29 * 100 is slightly under 29 in binary.
        return static_cast<std::int64_t>(v * 100 + 0.5);
    }
    if (!value.is_string()) return std::nullopt;
    const auto text = value.get<std::string>();
    std::int64_t whole = 0, cents = 0;
    std::size_t i = 0, digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        // Fifteen digits keep the result far inside int64: the largest text, "999999999999999.99",
        // becomes 99999999999999999.
        if (digits >= 15) return std::nullopt;
        whole = whole * 10 + (text[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size()) {
        // The point needs one or two digits after it and at least one before it, so "5.", ".5" and
        // "1.234" are all refused.
        if (text[i++] != '.') return std::nullopt;
        std::size_t places = 0;
        for (; i < text.size(); ++i, ++places) {
            if (!std::isdigit(static_cast<unsigned char>(text[i])) || places >= 2) return std::nullopt;
            cents = cents * 10 + (text[i] - '0');
        }
        if (places == 0) return std::nullopt;
        // A single place means tenths: for "4.5" the loop leaves 5, which must become 50 before it
        // is added to 400.
        if (places == 1) cents *= 10;
    }
    return whole * 100 + cents;
}

std::string centsText(std::int64_t cents) {
    // The remainder is padded to two digits, so 5 prints as "0.05" and 450 as "4.50". parseCents
    // reads this form back to the same number.
    return stringWithFormat("%lld.%02lld", static_cast<long long>(cents / 100), static_cast<long long>(cents % 100));
}

bool isCurrencyCode(const std::string& code) {
    return code.size() == 3 && std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isupper(c); });
}

std::string textMember(const json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string newTransactionIdentifier() {
    uuid_t id;
    uuid_generate_random(id);
    // A UUID's text is 36 characters, plus the terminating zero.
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

std::int64_t millisecondsSinceEpoch(DateTime date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

std::filesystem::path historyPath() { return Sandbox::libraryDirectory() / "Store" / "PurchaseHistory.json"; }

// The sandbox's purchases, oldest first: empty when there are none yet, none when the file
// cannot be read as a history.
std::optional<json> readHistory() {
    std::error_code ec;
    if (!std::filesystem::exists(historyPath(), ec)) return json::array();
    auto bytes = readFileContents(historyPath());
    if (!bytes) return std::nullopt;
    // With exceptions off, malformed text yields a discarded value, which is not an array, so one
    // test covers both bad JSON and JSON of the wrong shape.
    auto history = json::parse(*bytes, nullptr, false);
    if (!history.is_array()) return std::nullopt;
    return history;
}

void recordPurchase(const json& entry) {
    auto history = readHistory();
    if (!history) {
        // Leave an unreadable history as it is rather than lose it by writing over it.
        Console::write("The store's purchase history cannot be read; this purchase is not added to it.");
        return;
    }
    history->push_back(entry);
    // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
    // would throw out of the purchase.
    if (!writeFileAtomically(historyPath(), history->dump(-1, ' ', false, json::error_handler_t::replace), 0600))
        Console::write("The store's purchase history could not be written.");
}

const char* stateName(PaymentTransactionState state) {
    switch (state) {
    case PaymentTransactionState::Purchasing: return "purchasing";
    case PaymentTransactionState::Purchased: return "purchased";
    case PaymentTransactionState::Failed: return "failed";
    case PaymentTransactionState::Restored: return "restored";
    case PaymentTransactionState::Deferred: return "deferred";
    }
    return "unknown";
}

} // namespace

std::string PriceLocale::localeIdentifier() const {
    return Locale::currentLocaleIdentifier() + "@currency=" + currencyCode_;
}

std::string Product::priceText() const { return centsText(cents_); }

std::string Product::description() const {
    return stringWithFormat("<Product: %#lx; productIdentifier = %@; price = %@ %@>", objectAddress(this), identifier_,
                            priceText(), locale_.currencyCode());
}

std::optional<std::vector<ProductPtr>> loadProductCatalogue() {
    // A bundle without a catalogue gives nullopt without a message, while one that is present but
    // unusable is explained on the console first.
    auto path = Bundle::mainBundle()->pathForResource("Products", "json");
    if (!path) return std::nullopt;
    // The store only reports that it cannot be reached; the console says what is wrong.
    auto unusable = [&](const std::string& fault) -> std::optional<std::vector<ProductPtr>> {
        Console::write("Product catalogue " + path->string() + " cannot be used: " + fault + ".");
        return std::nullopt;
    };
    auto bytes = readFileContents(*path);
    if (!bytes) return unusable("it cannot be read");
    std::string fault;
    auto catalogue = JSONSerialization::JSONObjectWithData(*bytes, fault);
    if (!catalogue) return unusable("the text " + fault);
    auto list = catalogue->find("products");  // a list has no members: end()
    if (list == catalogue->end() || !list->is_array())
        return unusable("it is not a JSON object with a \"products\" list");
    std::vector<ProductPtr> products;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        auto identifier = textMember(entry, "productIdentifier");
        auto currency = textMember(entry, "currency");
        // The contains test must come first: entry is const, and indexing a const JSON object with
        // a key it lacks is undefined.
        auto cents = entry.contains("price") ? parseCents(entry["price"]) : std::nullopt;
        if (identifier.empty() || !cents || !isCurrencyCode(currency)) {
            Console::write(stringWithFormat("Product catalogue: entry '%@' left out (it needs an identifier, a price "
                                            "with at most two decimals and a three-letter currency code)",
                                            identifier));
            continue;
        }
        products.push_back(std::make_shared<const Product>(identifier, textMember(entry, "title"), *cents, currency));
    }
    return products;
}

std::string signedReceipt(const std::string& key, const std::string& transactionId, const std::string& productId,
                          const std::string& price, const std::string& currency, std::int64_t purchaseDateMs) {
    // Each fact as a netstring: a fact's own text can never move the boundary of another.
    std::string canonical;
    // For "AB", "p1", "0.99", "USD" and 1000 the signed text is "2:AB,2:p1,4:0.99,3:USD,4:1000,".
    // Whoever checks a receipt must rebuild exactly this order and these byte lengths.
    for (const std::string& fact : {transactionId, productId, price, currency, std::to_string(purchaseDateMs)}) {
        // Control characters in a fact refuse the whole receipt; purchase takes the empty result
        // as failure. Bytes from 0x80 up pass, so UTF-8 identifiers can be signed.
        if (std::any_of(fact.begin(), fact.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) return {};
        canonical += std::to_string(fact.size()) + ':' + fact + ',';
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    static const unsigned char none = 0;
    HMAC(EVP_sha256(), key.empty() ? &none : reinterpret_cast<const unsigned char*>(key.data()),
         static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(),
         digest, &length);
    std::string signature = lowerHex({reinterpret_cast<const char*>(digest), length});
    // The ordered type keeps the members as written here, where plain json would sort them by
    // name. The signature covers the canonical text, not this JSON, so spacing and member order do
    // not affect it.
    nlohmann::ordered_json receipt = {
        {"transactionId", transactionId}, {"productId", productId},       {"price", price},
        {"currency", currency},           {"purchaseDate", purchaseDateMs}, {"signature", signature},
    };
    return receipt.dump(-1, ' ', false, json::error_handler_t::replace);
}

// --- Product requests ---

ProductsRequest::ProductsRequest(std::vector<std::string> productIdentifiers) {
    // Repeated identifiers are dropped at their later places, so a, b, a becomes a, b and each
    // product is answered once, in the order first asked.
    for (auto& id : productIdentifiers)
        if (std::find(identifiers_.begin(), identifiers_.end(), id) == identifiers_.end()) identifiers_.push_back(id);
}

void ProductsRequest::start() {
    if (started_) return;
    started_ = true;
    // The captured pointer keeps the request alive until its step has run. The request must
    // therefore already be owned by a shared_ptr, or shared_from_this throws. Posting means the
    // delegate is not called from inside start.
    auto self = shared_from_this();
    RunLoop::main().post([self] { self->answer(); });
}

void ProductsRequest::answer() {
    // This is read when the step runs, so a request cancelled after start but before its turn
    // gives no answer at all. The same silence follows when the delegate no longer exists.
    if (cancelled_) return;
    auto delegate = delegate_.lock();
    if (!delegate) return;
    auto self = shared_from_this();
    if (const auto& scripted = PaymentQueue::defaultQueue().productsRequestError()) {
        delegate->didFailWithError(self, *scripted);
        return;
    }
    auto catalogue = loadProductCatalogue();
    if (!catalogue) {
        delegate->didFailWithError(self, Error(SKErrorDomain, StoreErrorUnknown, "Cannot connect to the store."));
        return;
    }
    std::vector<ProductPtr> found;
    std::vector<std::string> invalid;
    // Both lists follow the order of the request. When the catalogue holds an identifier twice,
    // the first entry wins.
    for (const auto& id : identifiers_) {
        auto it = std::find_if(catalogue->begin(), catalogue->end(),
                               [&](const ProductPtr& p) { return p->productIdentifier() == id; });
        if (it != catalogue->end())
            found.push_back(*it);
        else
            invalid.push_back(id);
    }
    delegate->didReceiveResponse(self, ProductsResponse(std::move(found), std::move(invalid)));
}

std::string ProductsRequest::description() const {
    std::string ids;
    for (const auto& id : identifiers_) ids += (ids.empty() ? "" : ", ") + id;
    return stringWithFormat("<ProductsRequest: %#lx; products = (%@)>", objectAddress(this), ids);
}

// --- Payments and transactions ---

Payment Payment::paymentWithProduct(const ProductPtr& product) {
    Payment p;
    p.product_ = product;
    return p;
}

std::string PaymentTransaction::description() const {
    return stringWithFormat("<PaymentTransaction: %#lx; state = %@; product = %@; transactionIdentifier = %@>",
                            objectAddress(this), stateName(state_), payment_.productIdentifier(), identifier_);
}

PaymentQueue& PaymentQueue::defaultQueue() {
    static PaymentQueue queue;
    return queue;
}

bool PaymentQueue::canMakePayments() {
    // A forced answer goes before the setting. Otherwise "no", "0" and "false" in any letter case
    // forbid payments, and any other text allows them.
    if (auto forced = defaultQueue().canPayOverride_) return *forced;
    auto value = settingValue("KXStoreCanMakePayments", "YES");
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    return value != "no" && value != "0" && value != "false";
}

std::string PaymentQueue::description() const {
    return stringWithFormat("<PaymentQueue: %#lx; transactions = %lu>", objectAddress(this),
                            static_cast<unsigned long>(transactions_.size()));
}

// Drops observers that no longer exist, then returns strong pointers in a separate list. Callers
// loop over that list, so a callback may add or remove observers without upsetting the loop, and
// none is destroyed in the middle of its call.
std::vector<std::shared_ptr<PaymentTransactionObserver>> PaymentQueue::liveObservers() {
    std::erase_if(observers_, [](const auto& w) { return w.expired(); });
    std::vector<std::shared_ptr<PaymentTransactionObserver>> live;
    for (const auto& w : observers_)
        if (auto o = w.lock()) live.push_back(o);
    return live;
}

void PaymentQueue::addTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer) {
    if (!observer) return;
    for (const auto& o : liveObservers())
        if (o == observer) return;
    observers_.push_back(observer);
    // A new observer hears of the transactions left unfinished.
    std::vector<PaymentTransactionPtr> waiting;
    // Transactions still in Purchasing are left out, since their next change will reach the new
    // observer through notifyUpdated.
    for (const auto& t : transactions_)
        if (t->state_ != PaymentTransactionState::Purchasing) waiting.push_back(t);
    if (waiting.empty()) return;
    // Held weakly so that the waiting step does not prolong the observer's life; if it is gone by
    // then, the step does nothing.
    std::weak_ptr<PaymentTransactionObserver> weak = observer;
    RunLoop::main().post([this, weak, waiting] {
        if (auto o = weak.lock()) o->updatedTransactions(*this, waiting);
    });
}

void PaymentQueue::removeTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer) {
    std::erase_if(observers_, [&](const auto& w) { return w.expired() || w.lock() == observer; });
}

void PaymentQueue::notifyUpdated(const std::vector<PaymentTransactionPtr>& transactions) {
    for (const auto& o : liveObservers()) o->updatedTransactions(*this, transactions);
}

void PaymentQueue::addPayment(const Payment& payment) {
    auto t = std::make_shared<PaymentTransaction>();
    t->payment_ = payment;
    transactions_.push_back(t);
    // Observers are told of the new transaction before any check can fail it, so a refused payment
    // produces two updates. Only a payment with a product reaches awaitingSheet_, and the later
    // steps dereference the product on that ground.
    RunLoop::main().post([this, t] {
        notifyUpdated({t});
        if (!t->payment_.product())
            fail(t, StoreErrorPaymentInvalid, "The payment names no product.");
        else if (!canMakePayments())
            fail(t, StoreErrorPaymentNotAllowed, "Payments are not allowed on this device.");
        else {
            awaitingSheet_.push_back(t);
            showNextSheet();
        }
    });
}

void PaymentQueue::showNextSheet() {
    if (sheetTransaction_ || awaitingSheet_.empty()) return;
    auto t = awaitingSheet_.front();
    awaitingSheet_.erase(awaitingSheet_.begin());
    sheetTransaction_ = t;
    if (auto outcome = scriptedOutcome_) {
        RunLoop::main().post([this, t, outcome] { conclude(t, *outcome); });
        return;
    }
    const auto& product = *t->payment_.product();
    // The system's sheet, in the system's language.
    auto sheet = AlertController::alertControllerWithTitle(
        systemText("Confirm Your In-App Purchase", "앱 내 구입 확인"),
        stringWithFormat(systemText("Do you want to buy one %@ for %@ %@?", "%@ 1개를 %@ %@에 구입하시겠습니까?"),
                         sheetTitle(product), product.priceText(), product.priceLocale().currencyCode()),
        AlertController::Style::Alert);
    sheet->addAction(AlertAction::actionWithTitle(systemText("Cancel", "취소"), AlertAction::Style::Cancel,
                                                  [this, t](const AlertActionPtr&) { conclude(t, SheetOutcome::Cancel); }));
    sheet->addAction(AlertAction::actionWithTitle(systemText("Buy", "구입"), AlertAction::Style::Default,
                                                  [this, t](const AlertActionPtr&) { conclude(t, SheetOutcome::Buy); }));
    sheet_ = sheet;
    // The sheet is the system's: its own window above the application's screens.
    sheetWindow_ = std::make_shared<Window>();
    sheetWindow_->setRootViewController(sheet);
    sheetWindow_->makeKeyAndVisible();
}

void PaymentQueue::conclude(const PaymentTransactionPtr& t, SheetOutcome outcome) {
    // Accepts an answer only for the payment now being decided. A second answer for the same
    // payment, or one arriving after reset, finds another or no transaction here and is ignored.
    if (sheetTransaction_ != t) return;
    // Cleared before the outcome is handled, because showNextSheet at the end returns at once
    // while it is set.
    sheetTransaction_.reset();
    sheet_.reset();
    if (sheetWindow_) Application::shared().removeWindow(sheetWindow_);
    sheetWindow_.reset();
    switch (outcome) {
    case SheetOutcome::Buy:
        purchase(t);
        break;
    case SheetOutcome::Cancel:
        fail(t, StoreErrorPaymentCancelled, "The payment was cancelled.");
        break;
    case SheetOutcome::Fail:
        fail(t, StoreErrorUnknown, "The purchase could not be completed.");
        break;
    case SheetOutcome::Defer:
        // A deferred transaction stays in transactions_ without a receipt until
        // resolveDeferredTransactions settles it; meanwhile the next payment can have its sheet.
        t->state_ = PaymentTransactionState::Deferred;
        notifyUpdated({t});
        break;
    }
    showNextSheet();
}

void PaymentQueue::purchase(const PaymentTransactionPtr& t) {
    auto key = settingValue("KXStoreKey", "");
    // Checked before the identifier and date are given, so without a key the transaction fails
    // with neither set and nothing enters the history.
    if (key.empty()) {
        Console::write("The store has no key (setting KXStoreKey): it cannot sign a receipt.");
        fail(t, StoreErrorUnknown, "The store cannot sign a receipt.");
        return;
    }
    const auto& product = *t->payment_.product();
    auto now = std::chrono::system_clock::now();
    auto id = newTransactionIdentifier();
    // The receipt and the history use this same millisecond value, so a restored date agrees with
    // the signed one.
    auto ms = millisecondsSinceEpoch(now);
    t->identifier_ = id;
    t->date_ = now;
    auto receipt = signedReceipt(key, id, product.productIdentifier(), product.priceText(),
                                 product.priceLocale().currencyCode(), ms);
    if (receipt.empty()) {
        fail(t, StoreErrorUnknown, "The store cannot sign a receipt for this product.");
        return;
    }
    t->receipt_ = std::move(receipt);
    t->state_ = PaymentTransactionState::Purchased;
    // The entry copies the receipt, so that must be set first. Recording comes before the
    // notification, so an observer reacting to the purchase finds the history already updated, if
    // it could be written.
    recordPurchase({{"transactionId", id},
                    {"productId", product.productIdentifier()},
                    {"title", product.localizedTitle()},
                    {"price", product.priceText()},
                    {"currency", product.priceLocale().currencyCode()},
                    {"purchaseDate", ms},
                    {"receipt", t->receipt_}});
    notifyUpdated({t});
}

// Failing does not take the transaction off the queue. It stays until finishTransaction is called
// for it, like a purchased one.
void PaymentQueue::fail(const PaymentTransactionPtr& t, long code, const std::string& text) {
    t->state_ = PaymentTransactionState::Failed;
    t->error_ = Error(SKErrorDomain, code, text);
    notifyUpdated({t});
}

void PaymentQueue::finishTransaction(const PaymentTransactionPtr& transaction) {
    auto it = std::find(transactions_.begin(), transactions_.end(), transaction);
    // A transaction that is unknown or already finished is ignored, so finishing twice reports one
    // removal.
    if (it == transactions_.end()) return;
    auto state = transaction->state_;
    // These two states can still change; resolveDeferredTransactions, for one, finds its work by
    // searching transactions_.
    if (state == PaymentTransactionState::Purchasing || state == PaymentTransactionState::Deferred) {
        Console::write(stringWithFormat("Cannot finish a transaction that is still %@: %@", stateName(state), transaction));
        return;
    }
    transactions_.erase(it);
    // Posted, so observers hear of the removal after the caller has returned, often from within
    // updatedTransactions. The capture keeps the erased transaction alive until then.
    RunLoop::main().post([this, transaction] {
        for (const auto& o : liveObservers()) o->removedTransactions(*this, {transaction});
    });
}

void PaymentQueue::restoreCompletedTransactions() {
    RunLoop::main().post([this] {
        auto failed = [this](const Error& error) {
            for (const auto& o : liveObservers()) o->restoreCompletedTransactionsFailedWithError(*this, error);
        };
        if (restoreError_) return failed(*restoreError_);
        auto history = readHistory();
        if (!history) return failed(Error(SKErrorDomain, StoreErrorUnknown, "The purchase history cannot be read."));

        std::vector<PaymentTransactionPtr> restored;
        auto now = std::chrono::system_clock::now();
        for (const auto& entry : *history) {
            if (!entry.is_object()) continue;
            auto cents = entry.contains("price") ? parseCents(entry["price"]) : std::nullopt;
            auto at = entry.find("purchaseDate");
            // The value -1 marks a date that is missing or not an integer. The check below drops
            // such entries, along with those lacking an identifier, a product or a readable price,
            // and goes on with the rest.
            std::int64_t date = at != entry.end() && at->is_number_integer() ? at->get<std::int64_t>() : -1;
            auto id = textMember(entry, "transactionId");
            auto productId = textMember(entry, "productId");
            if (id.empty() || productId.empty() || !cents || date < 0) continue;
            auto product = std::make_shared<const Product>(productId, textMember(entry, "title"), *cents,
                                                           textMember(entry, "currency"));
            // The purchase is rebuilt with its old identifier and date and hangs as the original
            // on a new transaction that has its own. Restoring does not write to the history, so
            // repeating it does not lengthen the file.
            auto original = std::make_shared<PaymentTransaction>();
            original->state_ = PaymentTransactionState::Purchased;
            original->payment_ = Payment::paymentWithProduct(product);
            original->identifier_ = id;
            original->date_ = DateTime(std::chrono::milliseconds(date));
            original->receipt_ = textMember(entry, "receipt");

            auto t = std::make_shared<PaymentTransaction>();
            t->state_ = PaymentTransactionState::Restored;
            t->payment_ = original->payment_;
            t->identifier_ = newTransactionIdentifier();
            t->date_ = now;
            t->receipt_ = original->receipt_;
            t->original_ = original;
            transactions_.push_back(t);
            restored.push_back(t);
        }
        // With nothing to restore no update is sent, but the finishing call still comes, so an
        // observer can stop waiting.
        if (!restored.empty()) notifyUpdated(restored);
        for (const auto& o : liveObservers()) o->paymentQueueRestoreCompletedTransactionsFinished(*this);
    });
}

void PaymentQueue::resolveDeferredTransactions(bool approved) {
    // Collected first because purchase and fail call observers, who may finish the transaction at
    // once and erase it from transactions_, which would invalidate a loop running over it.
    std::vector<PaymentTransactionPtr> deferred;
    for (const auto& t : transactions_)
        if (t->state_ == PaymentTransactionState::Deferred) deferred.push_back(t);
    for (const auto& t : deferred) {
        if (approved)
            purchase(t);
        else
            fail(t, StoreErrorPaymentNotAllowed, "The purchase was declined.");
    }
}

void PaymentQueue::reset() {
    observers_.clear();
    transactions_.clear();
    awaitingSheet_.clear();
    sheetTransaction_.reset();
    sheet_.reset();
    // The window is taken off the application before the pointer is dropped, since the removal
    // needs it.
    if (sheetWindow_) Application::shared().removeWindow(sheetWindow_);
    sheetWindow_.reset();
    scriptedOutcome_.reset();
    requestError_.reset();
    restoreError_.reset();
    canPayOverride_.reset();
}

} // namespace platform
