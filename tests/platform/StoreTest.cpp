#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Console.h"
#include "platform/Renderer.h"
#include "platform/Sandbox.h"
#include "platform/Store.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/support/AppSandbox.h"
#include "tests/support/SystemLanguage.h"

using namespace platform;
using nlohmann::json;
using State = PaymentTransactionState;

namespace {

// Answers are copied into the lists, so they can be read after the request is gone, and the two
// sizes together count how often the delegate was called.
class RequestRecorder : public ProductsRequestDelegate {
public:
    void didReceiveResponse(const ProductsRequestPtr&, const ProductsResponse& r) override { responses.push_back(r); }
    void didFailWithError(const ProductsRequestPtr&, const Error& e) override { errors.push_back(e); }
    std::vector<ProductsResponse> responses;
    std::vector<Error> errors;
};

// The different callbacks write into one list of strings, so comparing that list with an expected
// one also proves the order in which they came.
class QueueRecorder : public PaymentTransactionObserver {
public:
    void updatedTransactions(PaymentQueue&, const std::vector<PaymentTransactionPtr>& ts) override {
        for (const auto& t : ts) {
            // This is the shared transaction itself, so an entry recorded early shows the state
            // the transaction has now. The strings in events keep the state as it was at the
            // callback.
            seen.push_back(t);
            // The state is written as its number. A purchase reads "updated kxsample.gem100 0"
            // while the sheet is pending and ends with 1 once bought; a cancelled one ends with 2
            // and a restored one with 3.
            events.push_back("updated " + t->payment().productIdentifier() + " " +
                             std::to_string(static_cast<int>(t->transactionState())));
        }
    }
    void removedTransactions(PaymentQueue&, const std::vector<PaymentTransactionPtr>& ts) override {
        for (const auto& t : ts) events.push_back("removed " + t->payment().productIdentifier());
    }
    void restoreCompletedTransactionsFailedWithError(PaymentQueue&, const Error& e) override {
        events.push_back("restore failed " + e.localizedDescription());
    }
    void paymentQueueRestoreCompletedTransactionsFinished(PaymentQueue&) override { events.push_back("restore finished"); }
    std::vector<std::string> events;
    std::vector<PaymentTransactionPtr> seen;
};

// The facts as netstrings, written out here apart from the store's code.
std::string signedText(const std::string& id, const std::string& product, const std::string& price,
                       const std::string& currency, std::int64_t dateMs) {
    std::string text;
    // The length in front counts bytes and fixes where a fact ends: "USD" becomes "3:USD," and
    // "kxsample.gem100" becomes "15:kxsample.gem100,". The order of the facts matters too, since a
    // different order gives a different signature.
    for (const std::string& fact : {id, product, price, currency, std::to_string(dateMs)})
        text += std::to_string(fact.size()) + ":" + fact + ",";
    return text;
}

std::string hmacHex(const std::string& key, const std::string& text) {
    // The buffer has room for the largest digest OpenSSL knows; HMAC puts the real length into n,
    // which is 32 for SHA-256, so the result has 64 hex digits.
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(text.data()), text.size(), d,
         &n);
    std::string out;
    // Two digits and the terminating null. The padding in "%02x" matters: byte 10 must give "0a",
    // or the text would be shorter than the receipt's signature.
    char buf[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", d[i]);
        out += buf;
    }
    return out;
}

class StoreTest : public platformtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // Unfinished transactions stay in the queue, so without this reset those of an earlier
        // case would also reach the observer added below.
        PaymentQueue::defaultQueue().reset();
        ::setenv("KXStoreKey", "test-store-key", 1);
        ::unsetenv("KXStoreCanMakePayments");
        observer = std::make_shared<QueueRecorder>();
        queue().addTransactionObserver(observer);
        // The sheet comes in a window of its own. Cases check that this window is the key window
        // again, and the only one left, once the sheets are answered.
        window = std::make_shared<Window>();
        window->setRootViewController(std::make_shared<ViewController>());
        window->makeKeyAndVisible();
        runLoop();
    }
    void TearDown() override {
        PaymentQueue::defaultQueue().reset();
        ::unsetenv("KXStoreKey");
        // Cases install sinks that write into local vectors by reference, so a sink must not stay
        // installed for the cases that follow.
        Console::setSink({});
        AppFixture::TearDown();
    }
    static PaymentQueue& queue() { return PaymentQueue::defaultQueue(); }

    // Runs one product request to its end. A failed request gives an empty response, so a caller
    // that needs to tell failure from "no such product" must use a recorder of its own.
    ProductsResponse request(std::vector<std::string> ids) {
        auto d = std::make_shared<RequestRecorder>();
        auto r = std::make_shared<ProductsRequest>(std::move(ids));
        r->setDelegate(d);
        r->start();
        r.reset();  // the request keeps itself alive until it answers
        // Checked before the loop runs: start() must not call the delegate from inside itself.
        EXPECT_TRUE(d->responses.empty());
        runLoop();
        // One answer of either kind; a request that stays silent or answers twice fails here.
        EXPECT_EQ(d->responses.size() + d->errors.size(), 1u);
        return d->responses.empty() ? ProductsResponse({}, {}) : d->responses[0];
    }
    // Null when the catalogue does not know the identifier and also when the request failed.
    ProductPtr product(const std::string& id) {
        auto r = request({id});
        return r.products().empty() ? nullptr : r.products()[0];
    }
    // Buys with the sheet answered by `outcome`; answers the last transaction seen.
    PaymentTransactionPtr buy(const std::string& id, PaymentQueue::SheetOutcome outcome) {
        // The scripted outcome stands in for the tap, so the single runLoop below takes the
        // payment as far as purchased, failed or deferred.
        queue().setScriptedSheetOutcome(outcome);
        // The product request inside the argument runs the loop to its end before the payment is
        // added, so the identifier must be in the catalogue of the current main bundle.
        queue().addPayment(Payment::paymentWithProduct(product(id)));
        runLoop();
        // Without this a later payment would be answered by the script, and no sheet would appear
        // for the case to tap.
        queue().setScriptedSheetOutcome(std::nullopt);
        return observer->seen.empty() ? nullptr : observer->seen.back();
    }

    // Members are built before SetUp and destroyed after TearDown, so the sandbox and the language
    // are in place for the whole life of the queue's work in a case.
    testsupport::AppSandbox sandbox;
    testsupport::SystemLanguage language{"en_US.UTF-8"};  // the sheet's English titles
    std::shared_ptr<QueueRecorder> observer;
    WindowPtr window;
};

} // namespace

TEST_F(StoreTest, ProductRequestAnswersOnceLaterWithProductsInOrderAndTheInvalidIdentifiers) {
    // The list holds a duplicate and an unknown identifier. The duplicate is answered once, at its
    // first place, so four identifiers give two products and one invalid name.
    auto r = request({"kxsample.gem1200", "nope", "kxsample.gem100", "kxsample.gem1200"});
    ASSERT_EQ(r.products().size(), 2u);
    EXPECT_EQ(r.invalidProductIdentifiers(), (std::vector<std::string>{"nope"}));
    const auto& won = *r.products()[0];
    EXPECT_EQ(won.productIdentifier(), "kxsample.gem1200");
    // The text has two decimals whatever the currency: won amounts are normally written without
    // any, yet this reads "1200.00". Receipts carry the price in the same form.
    EXPECT_EQ(won.priceText(), "1200.00");
    EXPECT_EQ(won.priceLocale().currencyCode(), "KRW");
    const auto& gems = *r.products()[1];
    EXPECT_EQ(gems.priceInCents(), 99);
    EXPECT_DOUBLE_EQ(gems.price(), 0.99);
    EXPECT_EQ(gems.priceText(), "0.99");
    EXPECT_EQ(gems.priceLocale().currencyCode(), "USD");
}

TEST_F(StoreTest, ProductRequestFailsWithoutACatalogueOrWhenScriptedAndCancelledOnesStaySilent) {
    auto d = std::make_shared<RequestRecorder>();
    auto ask = [&] {
        // Some callers drop the returned pointer at once, so this also relies on the request
        // staying alive by itself until it has answered.
        auto r = std::make_shared<ProductsRequest>(std::vector<std::string>{"kxsample.gem100"});
        r->setDelegate(d);
        r->start();
        r->start();  // once only
        return r;
    };
    queue().setProductsRequestError(Error(SKErrorDomain, 0, "scripted"));
    ask();
    runLoop();
    // The scripted error has to go first, or it would hide the error of the missing catalogue that
    // the next request is meant to meet.
    queue().setProductsRequestError(std::nullopt);

    testsupport::TempDir emptyBundle;
    Bundle::setMainBundlePath(emptyBundle.path());
    ask();
    runLoop();
    // Cancelled after start() but before the loop runs, so the answer is still pending and must be
    // dropped.
    ask()->cancel();
    runLoop();
    EXPECT_TRUE(d->responses.empty());
    // Three requests were started twice each and gave two errors: the scripted one and the one for
    // the bundle without a catalogue. The cancelled request added nothing.
    ASSERT_EQ(d->errors.size(), 2u);
    EXPECT_EQ(d->errors[0].localizedDescription(), "scripted");
    EXPECT_EQ(d->errors[1].domain(), SKErrorDomain);

    // A delegate that is gone hears nothing, and nothing breaks.
    Bundle::setMainBundlePath(testsupport::AppSandbox::appBundlePath());
    ask();
    // The delegate goes away between start() and the loop, while the answer is still on its way.
    d.reset();
    runLoop();
}

TEST_F(StoreTest, CatalogueLeavesOutMalformedEntries) {
    testsupport::TempDir bundle;
    ASSERT_TRUE(writeFileAtomically(bundle.path() / "Products.json", R"({"products": [
        {"productIdentifier": "ok.text", "price": "4.5", "currency": "EUR"},
        {"productIdentifier": "ok.number", "price": 3, "currency": "JPY"},
        {"productIdentifier": "bad.places", "price": "1.999", "currency": "USD"},
        {"productIdentifier": "bad.text", "price": "abc", "currency": "USD"},
        {"productIdentifier": "bad.negative", "price": "-1", "currency": "USD"},
        {"productIdentifier": "bad.currency", "price": "1", "currency": "usd"},
        {"price": "1", "currency": "USD"},
        "not an object"
    ]})"));
    Bundle::setMainBundlePath(bundle.path());
    std::vector<std::string> console;
    Console::setSink([&](std::string_view line) { console.emplace_back(line); });
    auto catalogue = loadProductCatalogue();
    ASSERT_TRUE(catalogue);
    // A bad entry costs only itself. "1.999" is refused and not rounded, "usd" is refused for its
    // lower case, and the two good entries keep their order.
    ASSERT_EQ(catalogue->size(), 2u);
    // A price may be text or a number, and both are brought to two decimals: "4.5" gives "4.50"
    // and 3 gives "3.00".
    EXPECT_EQ((*catalogue)[0]->priceText(), "4.50");
    EXPECT_EQ((*catalogue)[1]->priceText(), "3.00");
    // Six entries are left out but the console gets five lines, so a rejected entry does not in
    // each case have a line of its own.
    EXPECT_EQ(console.size(), 5u);

    // Here the JSON is valid but the top level has the wrong form, which refuses the whole
    // catalogue instead of single entries.
    ASSERT_TRUE(writeFileAtomically(bundle.path() / "Products.json", "[1, 2]"));
    EXPECT_FALSE(loadProductCatalogue());

    // Whole prices too large to count in hundredths are left out, not wrapped around.
    ASSERT_TRUE(writeFileAtomically(bundle.path() / "Products.json", R"({"products": [
        {"productIdentifier": "bad.huge", "price": 9223372036854775807, "currency": "USD"},
        {"productIdentifier": "bad.digits", "price": 1000000000000000, "currency": "USD"},
        {"productIdentifier": "ok.large", "price": 999999999999999, "currency": "USD"}
    ]})"));
    // The limit lies between 999999999999999, which has 15 digits and is kept, and
    // 1000000000000000, which has 16 and is refused. 9223372036854775807 is the largest signed
    // 64-bit number, so multiplying it by 100 would overflow.
    catalogue = loadProductCatalogue();
    ASSERT_TRUE(catalogue);
    ASSERT_EQ(catalogue->size(), 1u);
    EXPECT_EQ((*catalogue)[0]->priceText(), "999999999999999.00");
}

TEST_F(StoreTest, AnUnusableCatalogueIsNamedWithItsFaultAndTheStoreStillCannotBeReached) {
    testsupport::TempDir bundle;
    Bundle::setMainBundlePath(bundle.path());
    const auto file = (bundle.path() / "Products.json").string();
    struct Case {
        std::string bytes;
        const char* fault;
    };
    // The cut-off text is 39 bytes long and its fault is named at byte 40, where the next byte was
    // needed. The 600 nested lists are closed properly, so their depth is the only thing wrong
    // with that text.
    const Case cases[] = {
        {"", "the text is empty"},
        {R"({"products": [{"productIdentifier": "a")", "the text is not valid JSON (at byte 40)"},
        {R"({"products": )" + std::string(600, '[') + std::string(600, ']') + "}", "the text nests deeper than 512 levels"},
        {"[1, 2]", "it is not a JSON object with a \"products\" list"},
        {R"({"products": {"productIdentifier": "a"}})", "it is not a JSON object with a \"products\" list"},
    };
    std::vector<std::string> console;
    Console::setSink([&](std::string_view line) { console.emplace_back(line); });
    for (const auto& c : cases) {
        // Shortened because the nested text is more than 1200 characters long.
        SCOPED_TRACE(c.bytes.substr(0, 40));
        ASSERT_TRUE(writeFileAtomically(bundle.path() / "Products.json", c.bytes));
        // Emptied for each text, since the comparison below expects exactly one line.
        console.clear();
        auto d = std::make_shared<RequestRecorder>();
        auto r = std::make_shared<ProductsRequest>(std::vector<std::string>{"a"});
        r->setDelegate(d);
        r->start();
        runLoop();
        ASSERT_EQ(d->errors.size(), 1u);
        // The delegate gets the same general message for each fault; the file and the precise
        // reason go to the console.
        EXPECT_EQ(d->errors[0].localizedDescription(), "Cannot connect to the store.");
        EXPECT_EQ(console, std::vector<std::string>{"Product catalogue " + file + " cannot be used: " + c.fault + "."});
    }
}

TEST_F(StoreTest, BuyingThroughTheSheetGivesAReceiptSignedWithTheStoreKey) {
    auto gems = product("kxsample.gem100");
    ASSERT_TRUE(gems);
    queue().addPayment(Payment::paymentWithProduct(gems));
    EXPECT_TRUE(observer->events.empty());
    runLoop();
    // State 0 is reported before anyone has answered the sheet, so an observer must be ready for a
    // transaction that has no result yet.
    EXPECT_EQ(observer->events, (std::vector<std::string>{"updated kxsample.gem100 0"}));

    auto& app = Application::shared();
    ASSERT_TRUE(queue().paymentSheet());
    EXPECT_EQ(app.topmostViewController(), queue().paymentSheet());
    EXPECT_EQ(app.visibleButtonTitles(), (std::vector<std::string>{"Cancel", "Buy"}));
    EXPECT_TRUE(app.tapButtonWithTitle("Buy"));
    runLoop();
    EXPECT_EQ(app.keyWindow(), window);
    EXPECT_FALSE(queue().paymentSheet());

    ASSERT_EQ(observer->seen.size(), 2u);
    auto t = observer->seen[1];
    EXPECT_EQ(observer->seen[0], t);  // one transaction through its states
    EXPECT_EQ(t->transactionState(), State::Purchased);
    ASSERT_TRUE(t->transactionIdentifier());
    EXPECT_FALSE(t->error());

    // The ordered type keeps the members as they stand in the text. Plain json sorts them by name,
    // and dump() could then differ from the receipt even if nothing was wrong.
    auto receipt = nlohmann::ordered_json::parse(t->transactionReceipt());
    EXPECT_EQ(t->transactionReceipt(), receipt.dump());  // compact
    EXPECT_EQ(receipt["transactionId"], *t->transactionIdentifier());
    EXPECT_EQ(receipt["productId"], "kxsample.gem100");
    EXPECT_EQ(receipt["price"], "0.99");
    EXPECT_EQ(receipt["currency"], "USD");
    ASSERT_TRUE(receipt["purchaseDate"].is_number_integer());
    // The purchase date comes from the receipt because it is not known beforehand; the other facts
    // are the expected ones, so a receipt signed over other values would not match.
    std::string canonical = signedText(*t->transactionIdentifier(), "kxsample.gem100", "0.99", "USD",
                                       receipt["purchaseDate"].get<std::int64_t>());
    EXPECT_EQ(receipt["signature"], hmacHex("test-store-key", canonical));

    // A purchased transaction stays in the queue until it is finished. The second finish below
    // must be harmless and must not report the removal again.
    EXPECT_EQ(queue().transactions(), (std::vector<PaymentTransactionPtr>{t}));
    queue().finishTransaction(t);
    queue().finishTransaction(t);
    runLoop();
    EXPECT_TRUE(queue().transactions().empty());
    EXPECT_EQ(observer->events.back(), "removed kxsample.gem100");
    EXPECT_EQ(std::count(observer->events.begin(), observer->events.end(), "removed kxsample.gem100"), 1);
}

TEST_F(StoreTest, TheSheetSpeaksTheSystemsLanguage) {
    struct Case {
        const char* lang;
        const char* title;
        const char* message;
        std::vector<std::string> buttons;
    };
    for (const Case& k : std::vector<Case>{
             {"ko_KR.UTF-8", "앱 내 구입 확인", "100 Gems 1개를 0.99 USD에 구입하시겠습니까?", {"취소", "구입"}},
             {"C.UTF-8", "Confirm Your In-App Purchase", "Do you want to buy one 100 Gems for 0.99 USD?", {"Cancel", "Buy"}}}) {
        testsupport::SystemLanguage lang(k.lang);
        // Emptied so that back() further down cannot answer with the transaction of the language
        // before.
        observer->seen.clear();
        queue().addPayment(Payment::paymentWithProduct(product("kxsample.gem100")));
        runLoop();
        auto sheet = queue().paymentSheet();
        ASSERT_TRUE(sheet) << k.lang;
        EXPECT_EQ(sheet->title(), k.title);
        EXPECT_EQ(sheet->message(), k.message);
        auto& app = Application::shared();
        EXPECT_EQ(app.visibleButtonTitles(), k.buttons) << k.lang;
        // The button is found by its translated title, so this also shows that the sheet
        // recognises its answer in either language.
        EXPECT_TRUE(app.tapButtonWithTitle(k.buttons[1]));  // the language's "Buy" buys
        runLoop();
        ASSERT_FALSE(observer->seen.empty());
        EXPECT_EQ(observer->seen.back()->transactionState(), State::Purchased) << k.lang;
        queue().finishTransaction(observer->seen.back());
        runLoop();
    }
}

TEST_F(StoreTest, TheSheetShowsThePriceAndCurrencyWhateverTheLengthOfTheTitle) {
    std::string latin, hangul;
    while (latin.size() < 2000) latin += "Legendary Dragon Chest ";
    while (hangul.size() < 2000) hangul += "전설의 용 보물 상자 ";
    struct Case {
        const char* lang;
        std::string title;
        std::string end;  // how the drawn message ends
    };
    for (const Case& k : std::vector<Case>{{"C.UTF-8", latin.substr(0, 2000), "for 0.99 USD?"},
                                           {"ko_KR.UTF-8", hangul, "0.99 USD에 구입하시겠습니까?"},
                                           {"C.UTF-8", std::string(300, '\n') + "Gems", "for 0.99 USD?"}}) {
        SCOPED_TRACE(k.lang);
        testsupport::SystemLanguage lang(k.lang);
        testsupport::TempDir bundle;
        ASSERT_TRUE(writeFileAtomically(bundle.path() / "Products.json",
                                        json{{"products", {{{"productIdentifier", "long.title"}, {"title", k.title},
                                                            {"price", "0.99"}, {"currency", "USD"}}}}}
                                            .dump()));
        Bundle::setMainBundlePath(bundle.path());
        queue().addPayment(Payment::paymentWithProduct(product("long.title")));
        runLoop();
        auto sheet = queue().paymentSheet();
        ASSERT_TRUE(sheet);
        EXPECT_NE(sheet->message().find("\u2026"), std::string::npos) << sheet->message();
        // As drawn: the message's last line ends in the price, nothing of it left out.
        for (auto orientation : {Rect{0, 0, 640, 1136}, Rect{0, 0, 1136, 640}}) {
            Screen::mainScreen().setBounds(orientation);
            for (const auto& w : Application::shared().windows()) w->setFrame(orientation);
            sheet->view()->setFrame(orientation);
            sheet->setMessage(sheet->message());
            Renderer renderer;
            renderer.drawScreen();
            std::string last;
            for (const auto& t : renderer.drawnTexts())
                if (t.viewIdentifier == "message") last = t.text;
            EXPECT_TRUE(last.ends_with(k.end)) << orientation.width << ": " << last;
        }
        Screen::mainScreen().setBounds({0, 0, 640, 1136});
        for (const auto& w : Application::shared().windows()) w->setFrame({0, 0, 640, 1136});
        EXPECT_TRUE(Application::shared().tapButtonWithTitle(k.lang[0] == 'k' ? "취소" : "Cancel"));
        runLoop();
        Bundle::setMainBundlePath(testsupport::AppSandbox::appBundlePath());
    }
}

// Needs no fixture, since the key and all facts are passed as arguments.
TEST(StoreReceipt, FactsCannotShiftIntoEachOtherAndControlCharactersAreNotSigned) {
    // Joined with line feeds, these two would sign the same text.
    const std::string one = signedReceipt("k", "T-1\nkx.gem500", "kx.gem100", "0.99", "USD", 1);
    // Both calls hold the lines T-1, kx.gem500 and kx.gem100 and differ only in which fact owns
    // the middle one. A control character in a fact gives an empty receipt, so neither is signed.
    const std::string other = signedReceipt("k", "T-1", "kx.gem500\nkx.gem100", "0.99", "USD", 1);
    EXPECT_TRUE(one.empty());
    EXPECT_TRUE(other.empty());
    const auto signatureOf = [](const std::string& receipt) { return nlohmann::json::parse(receipt)["signature"]; };
    // Simply joined, identifier and product read "T-1kx.gem500" in both calls. With lengths they
    // differ: "3:T-1,9:kx.gem500," against "11:T-1kx.gem50,1:0,".
    EXPECT_NE(signatureOf(signedReceipt("k", "T-1", "kx.gem500", "1.99", "USD", 1)),
              signatureOf(signedReceipt("k", "T-1kx.gem50", "0", "1.99", "USD", 1)));
    // The text with a null needs its length given, or it would end after "a". Character 0x7f lies
    // above the printable range, so a check for values below 0x20 alone would let it through.
    for (const std::string& bad : {std::string("a\rb"), std::string("a\tb"), std::string("a\0b", 3), std::string("a\x7f")})
        EXPECT_EQ(signedReceipt("k", "T-1", bad, "0.99", "USD", 1), "") << bad;
}

TEST_F(StoreTest, SheetsAskOneAtATimeAndCancelFailsWithCodeTwo) {
    auto a = product("kxsample.gem100"), b = product("kxsample.gem550");
    queue().addPayment(Payment::paymentWithProduct(a));
    queue().addPayment(Payment::paymentWithProduct(b));
    // Both payments are reported at once, but the second sheet waits until the first is answered.
    runLoop();
    auto& app = Application::shared();
    EXPECT_EQ(app.windows().size(), 2u);  // the application's and one sheet
    EXPECT_TRUE(app.tapButtonWithTitle("Cancel"));
    runLoop();
    ASSERT_TRUE(queue().paymentSheet());
    EXPECT_NE(queue().paymentSheet()->message().find("550 Gems"), std::string::npos);
    EXPECT_TRUE(app.tapButtonWithTitle("Buy"));
    runLoop();
    // Both reach state 0 before either is answered; then each gets its result in the order of the
    // sheets, 2 for the cancelled one and 1 for the bought one.
    EXPECT_EQ(observer->events, (std::vector<std::string>{"updated kxsample.gem100 0", "updated kxsample.gem550 0",
                                                          "updated kxsample.gem100 2", "updated kxsample.gem550 1"}));
    auto cancelled = observer->seen[2];
    ASSERT_TRUE(cancelled->error());
    EXPECT_EQ(cancelled->error()->code(), 2);
    EXPECT_EQ(cancelled->error()->domain(), SKErrorDomain);
    EXPECT_TRUE(cancelled->transactionReceipt().empty());
    EXPECT_FALSE(cancelled->transactionIdentifier());
    EXPECT_EQ(app.windows(), (std::vector<WindowPtr>{window}));
}

TEST_F(StoreTest, PaymentsFailWithoutPermissionOrWithoutAStoreKey) {
    ::setenv("KXStoreCanMakePayments", "NO", 1);
    EXPECT_FALSE(PaymentQueue::canMakePayments());
    // The payment is still accepted and reported in state 0. It then fails by itself, without a
    // sheet, so callers learn of the refusal through the observer.
    queue().addPayment(Payment::paymentWithProduct(product("kxsample.gem100")));
    runLoop();
    EXPECT_FALSE(queue().paymentSheet());
    ASSERT_EQ(observer->seen.size(), 2u);
    EXPECT_EQ(observer->seen[1]->error()->code(), StoreErrorPaymentNotAllowed);
    ::unsetenv("KXStoreCanMakePayments");
    EXPECT_TRUE(PaymentQueue::canMakePayments());

    // No key anywhere: the bundle without an Info.plist, no environment variable.
    testsupport::TempDir bundle;
    // The catalogue must come along, or the product request would fail before the missing key
    // mattered.
    std::filesystem::copy_file(testsupport::AppSandbox::appBundlePath() / "Products.json", bundle.path() / "Products.json");
    Bundle::setMainBundlePath(bundle.path());
    ::unsetenv("KXStoreKey");
    std::vector<std::string> console;
    Console::setSink([&](std::string_view line) { console.emplace_back(line); });
    auto t = buy("kxsample.gem100", PaymentQueue::SheetOutcome::Buy);
    ASSERT_TRUE(t);
    // The sheet was answered with Buy, yet without a key no receipt can be signed, so the
    // transaction fails instead of being purchased with an empty receipt.
    EXPECT_EQ(t->transactionState(), State::Failed);
    EXPECT_TRUE(t->transactionReceipt().empty());
    EXPECT_FALSE(console.empty());
    // A failed payment leaves no history, so a later restore cannot bring it back as a purchase.
    EXPECT_FALSE(std::filesystem::exists(Sandbox::libraryDirectory() / "Store" / "PurchaseHistory.json"));
}

// The variable goes first: with both keys present the receipt is signed with the variable's key,
// and the bundle's key serves only once the variable is gone.
TEST_F(StoreTest, TheBundlesStoreKeySignsWhenTheEnvironmentHasNone) {
    ::unsetenv("KXStoreKey");
    auto t = buy("kxsample.gem5000", PaymentQueue::SheetOutcome::Buy);
    ASSERT_EQ(t->transactionState(), State::Purchased);
    auto receipt = json::parse(t->transactionReceipt());
    EXPECT_EQ(receipt["price"], "1200.00");
    std::string canonical = signedText(*t->transactionIdentifier(), "kxsample.gem5000", "1200.00", "KRW",
                                       receipt["purchaseDate"].get<std::int64_t>());
    EXPECT_EQ(receipt["signature"], hmacHex("kxsample-dev-store-key", canonical));
}

TEST_F(StoreTest, RestoreBringsBackTheSandboxsPurchasesInOrder) {
    auto first = buy("kxsample.gem100", PaymentQueue::SheetOutcome::Buy);
    // A cancelled payment between two purchases, to show that the history leaves it out and keeps
    // the order of the others.
    auto cancelled = buy("kxsample.gem550", PaymentQueue::SheetOutcome::Cancel);
    auto second = buy("kxsample.gem1200", PaymentQueue::SheetOutcome::Buy);
    ASSERT_EQ(cancelled->transactionState(), State::Failed);

    // The next run: a fresh queue, the same sandbox.
    queue().reset();
    observer = std::make_shared<QueueRecorder>();
    queue().addTransactionObserver(observer);
    queue().restoreCompletedTransactions();
    EXPECT_TRUE(observer->events.empty());
    runLoop();
    EXPECT_EQ(observer->events, (std::vector<std::string>{"updated kxsample.gem100 3", "updated kxsample.gem1200 3",
                                                          "restore finished"}));
    ASSERT_EQ(observer->seen.size(), 2u);
    auto r = observer->seen[0];
    ASSERT_TRUE(r->originalTransaction());
    EXPECT_EQ(r->originalTransaction()->transactionIdentifier(), first->transactionIdentifier());
    EXPECT_EQ(r->originalTransaction()->transactionState(), State::Purchased);
    // A restored transaction is a new one with its own identifier and points to the original. Its
    // receipt is the original's unchanged, so the identifier inside the receipt is the original's
    // as well.
    EXPECT_NE(r->transactionIdentifier(), first->transactionIdentifier());
    EXPECT_EQ(r->transactionReceipt(), first->transactionReceipt());
    EXPECT_EQ(r->payment().product()->priceText(), "0.99");
    EXPECT_EQ(observer->seen[1]->originalTransaction()->transactionIdentifier(), second->transactionIdentifier());
    // Restored transactions wait in the queue to be finished, just like purchased ones.
    EXPECT_EQ(queue().transactions(), observer->seen);
}

TEST_F(StoreTest, RestoreFailsWhenScriptedOrWhenTheHistoryIsUnreadableAndNothingOverwritesIt) {
    queue().setRestoreError(Error(SKErrorDomain, 0, "offline"));
    queue().restoreCompletedTransactions();
    runLoop();
    queue().setRestoreError(std::nullopt);

    auto history = Sandbox::libraryDirectory() / "Store" / "PurchaseHistory.json";
    ASSERT_TRUE(writeFileAtomically(history, "{broken"));
    queue().restoreCompletedTransactions();
    runLoop();
    ASSERT_EQ(observer->events.size(), 2u);
    EXPECT_EQ(observer->events[0], "restore failed offline");
    // Only the beginning is compared, so the wording of the reason may change.
    EXPECT_EQ(observer->events[1].rfind("restore failed", 0), 0u);

    Console::setSink([](std::string_view) {});
    auto t = buy("kxsample.gem100", PaymentQueue::SheetOutcome::Buy);
    EXPECT_EQ(t->transactionState(), State::Purchased);  // the purchase itself stands
    // The unreadable file stays as it is. Writing a new history over it would destroy whatever
    // could still be recovered from it.
    EXPECT_EQ(readFileContents(history), "{broken");
}

TEST_F(StoreTest, DeferredTransactionsWaitForAskToBuyAndCannotBeFinishedMeanwhile) {
    Console::setSink([](std::string_view) {});
    auto t = buy("kxsample.gem100", PaymentQueue::SheetOutcome::Defer);
    ASSERT_EQ(t->transactionState(), State::Deferred);
    // Ignored while the transaction is deferred; removing it here would leave nothing for the
    // later decision to act on.
    queue().finishTransaction(t);
    EXPECT_EQ(queue().transactions().size(), 1u);
    queue().resolveDeferredTransactions(true);
    // Read without running the loop: the decision changes the state inside the call.
    EXPECT_EQ(t->transactionState(), State::Purchased);
    EXPECT_FALSE(t->transactionReceipt().empty());

    auto declined = buy("kxsample.gem550", PaymentQueue::SheetOutcome::Defer);
    queue().resolveDeferredTransactions(false);
    EXPECT_EQ(declined->transactionState(), State::Failed);
    // Declining gives the same code as a payment made without permission.
    EXPECT_EQ(declined->error()->code(), StoreErrorPaymentNotAllowed);
}

TEST_F(StoreTest, AnObserverAddedTwiceHearsOnceAndALaterOneHearsOfUnfinishedTransactions) {
    queue().addTransactionObserver(observer);
    auto t = buy("kxsample.gem100", PaymentQueue::SheetOutcome::Buy);
    // State 0 and then 1. If the second registration counted, there would be four events.
    EXPECT_EQ(observer->events.size(), 2u);

    auto late = std::make_shared<QueueRecorder>();
    queue().addTransactionObserver(late);
    runLoop();
    // The late observer hears the present state only; the earlier change to 0 is not replayed.
    EXPECT_EQ(late->events, (std::vector<std::string>{"updated kxsample.gem100 1"}));

    // A dropped observer is simply gone.
    late.reset();
    queue().finishTransaction(t);
    runLoop();
    EXPECT_EQ(observer->events.back(), "removed kxsample.gem100");
}
