// Purchases: product lookup, payment, the transactions' results, the receipt check and the
// failure report over HTTP, and restore.
#include <algorithm>

#include "Receipt.h"
#include "platform/Application.h"
#include "sdk/KXAppleIAP.h"
#include "tests/sdk/PurchaseFixture.h"

using nlohmann::json;
using testsupport::ScriptedReply;

namespace {

// Whether the lines hold lines beginning with the prefixes, in this order (others may come between).
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes) {
    // The iterator only moves forward. For the lines a, x, b the prefixes {a, b} match, while {b,
    // a} fail because the search for a starts behind b. An empty prefix list matches anything.
    auto it = lines.begin();
    for (const auto& p : prefixes) {
        it = std::find_if(it, lines.end(), [&](const std::string& l) { return l.starts_with(p); });
        if (it == lines.end()) return false;
        // Stepping past the match keeps one line from serving two prefixes, so a prefix listed
        // twice needs two lines.
        ++it;
    }
    return true;
}

} // namespace

// Follows a successful purchase from lookup to receipt check and compares the record, the request
// body and the log with one another.
TEST_F(PurchaseTest, ABoughtItemIsFinishedAndItsReceiptCheckedWithPriceAndCurrency) {
    struct Case {
        const char* product;
        const char* price;
        const char* currency;
    };
    // Prices travel as text with two decimals, for KRW too. The last two products share price and
    // currency, so only the identifier can tell a mix-up between them.
    for (const Case& c : {Case{"kxsample.gem100", "0.99", "USD"}, Case{"kxsample.gem1200", "1200.00", "KRW"},
                          Case{"kxsample.gem5000", "1200.00", "KRW"}}) {
        journal.clear();
        console.clear();
        // Emptied in each round, so that the count of exactly one receipt check below holds for
        // this product alone.
        server.clearRequests();
        buy(c.product, Outcome::Buy);
        EXPECT_EQ(journal, (Journal{"didFinishedBilling 0"})) << c.product;
        EXPECT_TRUE(queue().transactions().empty());

        EXPECT_EQ(record()->productID(), c.product);
        EXPECT_EQ(record()->productPrice(), c.price);
        EXPECT_EQ(record()->productCurrency(), c.currency);
        auto checks = bodiesTo(KXPlatformAPI::kVerifyItemPath);
        ASSERT_EQ(checks.size(), 1u);
        // The failure report belongs to cancelled and failed payments; a bought item must not send
        // one.
        EXPECT_TRUE(bodiesTo(KXPlatformAPI::kLogIAPPath).empty());
        const json& body = checks[0];
        EXPECT_EQ(body.value("pProductId", ""), c.product);
        EXPECT_EQ(body.value("pAmount", ""), c.price);
        EXPECT_EQ(body.value("pCurrency", ""), c.currency);
        EXPECT_EQ(body.value("pMarket", ""), "1");
        EXPECT_EQ(body.value("pGameIdx", ""), "7");
        // The receipt goes out as one line of standard Base64 of the store's bytes.
        const std::string receipt = body.value("pReceipt", "");
        EXPECT_EQ(record()->purchaseReceipt(), receipt);
        auto bytes = devserver::base64Decode(receipt);
        ASSERT_TRUE(bytes) << receipt;
        // The decoded receipt is JSON that names product and price, which ties it to this purchase
        // and not to one of an earlier round.
        auto facts = json::parse(*bytes, nullptr, false);
        EXPECT_EQ(facts.value("productId", ""), c.product);
        EXPECT_EQ(facts.value("price", ""), c.price);

        // The transaction is finished before the receipt check starts, so the EBILLING_SUCCESSED
        // line comes ahead of verifyItem. The receipt itself appears in the log only masked.
        EXPECT_TRUE(inOrder(console, {std::string("[KXBilling] purchaseItem : ") + c.product, "[KXBilling] clearBillingInfo",
                                      std::string("[KXAppleIAP] requestProUpgradeProductData : ") + c.product,
                                      std::string("[KXAppleIAP] purchaseItem : ") + c.product,
                                      std::string("[productsRequest] price : ") + c.price + ", currency : " + c.currency,
                                      "[startPurchase] start to purchase item : <Product",
                                      "[completeTransaction] transaction : <PaymentTransaction",
                                      "[completeTransaction] transaction receipt : " + KXLog::maskSecret(receipt),
                                      "[finishTransaction] EBILLING_SUCCESSED",
                                      std::string("[KXBilling] verifyItem : ") + c.product, "[verifyItem] url : ",
                                      "[verifyItem] response : "}))
            << c.product;
    }
}

TEST_F(PurchaseTest, ARejectedOrUnansweredReceiptCheckFailsTheFinishedPurchase) {
    // The first reply is valid JSON with a refusing code, the second is not JSON at all and has
    // HTTP status 503. Both give the delegate -1.
    for (const ScriptedReply& reply : {ScriptedReply::json({{"code", 409}}), ScriptedReply::text("<html>busy</html>", 503)}) {
        journal.clear();
        server.setReply(KXPlatformAPI::kVerifyItemPath, reply);
        buy("kxsample.gem100", Outcome::Buy);
        EXPECT_EQ(journal, (Journal{"didFinishedBilling -1"})) << reply.body;
        // The queue is empty although the check failed, because finishing the transaction does not
        // wait for the server.
        EXPECT_TRUE(queue().transactions().empty());
    }
    // A refused receipt is not a failed payment, so it sends no failure report either.
    EXPECT_TRUE(bodiesTo(KXPlatformAPI::kLogIAPPath).empty());
}

TEST_F(PurchaseTest, UnknownIdentifiersOrNoProductFailWithoutAPayment) {
    auto gems = catalogueProduct("kxsample.gem100");
    ASSERT_TRUE(gems);
    struct Case {
        std::vector<platform::ProductPtr> products;
        std::vector<std::string> invalid;
        const char* line;
    };
    // One unknown identifier fails the whole lookup, even when the response also carries a product
    // that could be bought. The line about no products appears only when both lists are empty.
    for (const Case& c : {Case{{gems}, {"kxsample.nothing"}, "[productsRequest] invalid ProductID."},
                          Case{{}, {"kxsample.nothing"}, "[productsRequest] invalid ProductID."},
                          Case{{}, {}, "[productsRequest] didReceiveResponse... products is none."}}) {
        journal.clear();
        console.clear();
        // The response is handed straight to the callback, which allows combinations that a
        // request for one identifier would not bring.
        KXAppleIAP::sharedInstance()->didReceiveResponse(nullptr, platform::ProductsResponse(c.products, c.invalid));
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(journal, (Journal{"didFinishedBilling -1"}));
        EXPECT_EQ(console, (std::vector<std::string>{c.line}));
    }
    // Neither a queued transaction nor an open sheet: the lookup failed before any payment was
    // made.
    EXPECT_TRUE(queue().transactions().empty());
    EXPECT_FALSE(queue().paymentSheet());

    // The same through the store, for an identifier it does not sell.
    journal.clear();
    KXSDK::PurchaseItem("kxsample.nothing");
    waitForJournal(1);
    EXPECT_EQ(journal, (Journal{"didFinishedBilling -1"}));
    EXPECT_TRUE(queue().transactions().empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PurchaseTest, AFailedProductRequestReportsFirstThenLogs) {
    // Log lines now go into the journal along with the delegate's calls, since two separate lists
    // could not show which of them came first.
    platform::Console::setSink([this](std::string_view m) { journal.push_back("log " + std::string(m)); });
    queue().setProductsRequestError(platform::Error(platform::SKErrorDomain, 0, "Cannot connect to the store."));
    KXSDK::PurchaseItem("kxsample.gem100");
    // The log line comes last, so it is the one to wait for. PurchaseItem logs before it returns,
    // so the journal already has an entry when back() is first called.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return journal.back().starts_with("log [didFailWithError]"); }));
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(journal[journal.size() - 2], "didFinishedBilling -1");
    EXPECT_EQ(journal.back(),
              "log [didFailWithError] error : Error Domain=SKErrorDomain Code=0 \"Cannot connect to the store.\"");
    EXPECT_TRUE(queue().transactions().empty());
}

TEST_F(PurchaseTest, ACancelOrFailureIsReportedToTheServerAndNotWaitedFor) {
    // The report's answer is withheld for the whole test. A purchase that waited for it would
    // never give its result.
    server.setReply(KXPlatformAPI::kLogIAPPath, ScriptedReply::hold());
    struct Case {
        Outcome outcome;
        const char* result;
        const char* code;
        const char* reason;
        const char* line;
    };
    std::size_t reports = 0;
    // A cancel gives the delegate -2 and the server code "2"; a failure gives -1 and "0". The
    // server's code is the store's error code, not the delegate's result.
    for (const Case& c : {Case{Outcome::Cancel, "didFinishedBilling -2", "2", "The payment was cancelled.",
                               "[finishTransaction] EBILLING_CANCELED"},
                          Case{Outcome::Fail, "didFinishedBilling -1", "0", "The purchase could not be completed.",
                               "[finishTransaction] CRBILLING_FAILED"}}) {
        journal.clear();
        console.clear();
        buy("kxsample.gem550", c.outcome);
        EXPECT_EQ(journal, (Journal{c.result}));
        EXPECT_TRUE(inOrder(console, {"[failedTransaction] transaction : <PaymentTransaction", "[logIAP] url : ", c.line}));
        EXPECT_TRUE(queue().transactions().empty());

        // The report reached the server, whose answer is still held.
        ASSERT_TRUE(server.waitForRequests(++reports));
        auto report = bodiesTo(KXPlatformAPI::kLogIAPPath).back();
        EXPECT_EQ(report.value("pResponse", ""), c.code);
        EXPECT_EQ(report.value("pReason", ""), c.reason);
        EXPECT_EQ(report.value("pProductId", ""), "kxsample.gem550");
        EXPECT_EQ(report.value("pAmount", ""), "4.99");
        EXPECT_EQ(report.value("pCurrency", ""), "USD");
        // No item was bought, so there is no receipt to send.
        EXPECT_FALSE(report.contains("pReceipt"));
    }
    EXPECT_TRUE(bodiesTo(KXPlatformAPI::kVerifyItemPath).empty());
    // No response line may appear, as the server has not answered; the results above did not
    // depend on it.
    EXPECT_TRUE(linesStartingWith("[logIAP] response").empty());
}

// The payments go straight to the queue and not through KXSDK::PurchaseItem, so product and price
// have to come from the transactions themselves.
TEST_F(PurchaseTest, SeveralTransactionsInOneUpdateAreHandledInListOrder) {
    // Three transactions end while nobody observes; the SDK's observer then hears of all three at once.
    for (auto [id, outcome] : {std::pair{"kxsample.gem100", Outcome::Buy}, std::pair{"kxsample.gem550", Outcome::Cancel},
                               std::pair{"kxsample.gem1200", Outcome::Fail}}) {
        // The outcome must be set before the payment is added, and the loop drained after it, so
        // that each sheet closes with its own answer.
        queue().setScriptedSheetOutcome(outcome);
        queue().addPayment(platform::Payment::paymentWithProduct(catalogueProduct(id)));
        platform::RunLoop::main().runUntilIdle();
    }
    // Ended transactions stay in the queue until someone finishes them, which is what lets all
    // three pile up here.
    ASSERT_EQ(queue().transactions().size(), 3u);
    queue().addTransactionObserver(KXAppleIAP::sharedInstance());
    waitForJournal(3);

    // The two failures are reported at once, the purchase when its receipt check answers.
    EXPECT_EQ(journal, (Journal{"didFinishedBilling -2", "didFinishedBilling -1", "didFinishedBilling 0"}));
    // The log, unlike the journal, follows the queue: buy, cancel, fail.
    EXPECT_TRUE(inOrder(console, {"[completeTransaction] transaction : ", "[finishTransaction] EBILLING_SUCCESSED",
                                  "[failedTransaction] transaction : ", "[finishTransaction] EBILLING_CANCELED",
                                  "[failedTransaction] transaction : ", "[finishTransaction] CRBILLING_FAILED"}));
    EXPECT_TRUE(queue().transactions().empty());
    // Three requests in all: one receipt check and two failure reports.
    ASSERT_TRUE(server.waitForRequests(3));
    auto checks = bodiesTo(KXPlatformAPI::kVerifyItemPath);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].value("pProductId", ""), "kxsample.gem100");
    // Two requests in flight may arrive in either order.
    std::vector<std::pair<std::string, std::string>> reports;
    for (const auto& r : bodiesTo(KXPlatformAPI::kLogIAPPath))
        reports.emplace_back(r.value("pResponse", ""), r.value("pProductId", ""));
    // Pairs sort by the code first, so "0" for the failed gem1200 comes before "2" for the
    // cancelled gem550, whichever arrived first.
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, std::string>>{{"0", "kxsample.gem1200"}, {"2", "kxsample.gem550"}}));
}

// There is one purchase record but there can be several open transactions, so a result must not
// take its product from the record.
TEST_F(PurchaseTest, ASecondPurchaseEmptiesTheRecordAndEachTransactionIsCheckedWithItsOwnProduct) {
    auto& app = platform::Application::shared();
    KXSDK::PurchaseItem("kxsample.gem100");
    ASSERT_TRUE(platform::RunLoop::main().runUntil([] { return queue().paymentSheet() != nullptr; }));
    EXPECT_EQ(record()->productPrice(), "0.99");

    // The first sheet still asks when the second purchase starts.
    KXSDK::PurchaseItem("kxsample.gem1200");
    // The new identifier is stored at once, while the other fields stay empty until the store has
    // answered the lookup.
    EXPECT_EQ(record()->productID(), "kxsample.gem1200");
    for (const auto& field : {record()->productPrice(), record()->productCurrency(), record()->purchaseReceipt(),
                              record()->transactionID()})
        EXPECT_EQ(field, "");
    // Waiting for the second price makes sure that the record describes gem1200 before the first
    // sheet is answered.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([] { return record()->productPrice() == "1200.00"; }));

    // The record now says gem1200 at 1200.00 KRW, yet the check must go out with gem100 at 0.99
    // USD.
    buyOnTheOpenSheetAndExpectCheckOf("kxsample.gem100", "0.99", "USD");

    // The second sheet shows only after the first has been answered, so it has to be waited for
    // again.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([] { return queue().paymentSheet() != nullptr; }));
    ASSERT_TRUE(app.tapButtonWithTitle("Cancel"));
    waitForJournal(2);
    EXPECT_EQ(journal.back(), "didFinishedBilling -2");
    // One receipt check for the first purchase and one failure report for the second.
    ASSERT_TRUE(server.waitForRequests(2));
    auto reports = bodiesTo(KXPlatformAPI::kLogIAPPath);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value("pProductId", ""), "kxsample.gem1200");
    EXPECT_EQ(reports[0].value("pAmount", ""), "1200.00");
    EXPECT_EQ(reports[0].value("pCurrency", ""), "KRW");
}

// The companion case to the test above: here the record is empty when the first sheet is answered,
// instead of holding another product.
TEST_F(PurchaseTest, APurchaseEmptiedByAnEmptyIdentifierIsStillCheckedWithItsOwnProduct) {
    KXSDK::PurchaseItem("kxsample.gem100");
    ASSERT_TRUE(platform::RunLoop::main().runUntil([] { return queue().paymentSheet() != nullptr; }));

    // A purchase without an identifier empties the record and stops there.
    KXSDK::PurchaseItem("");
    EXPECT_EQ(record()->productID(), "");
    EXPECT_EQ(record()->productPrice(), "");

    buyOnTheOpenSheetAndExpectCheckOf("kxsample.gem100", "0.99", "USD");
}

// A delegate that looks at the queue when told the result: the transaction is finished by then.
TEST_F(PurchaseTest, TheTransactionIsFinishedBeforeTheResultIsReported) {
    class QueueWatcher : public BillingDelegate {
    public:
        explicit QueueWatcher(Journal& journal) : BillingDelegate(journal), journal_(journal) {}
        void didFinishedBilling(std::int32_t result) override {
            // The base class records the result first, so the entry with the queue's size follows
            // it in the journal.
            BillingDelegate::didFinishedBilling(result);
            journal_.push_back("unfinished " + std::to_string(queue().transactions().size()));
        }

    private:
        Journal& journal_;
    };
    // Replaces the delegate for the rest of this test; it writes to the same journal, so waiting
    // on the journal works as before.
    KXSDK::setDelgate(std::make_shared<QueueWatcher>(journal));
    // All three outcomes are tried, as a bought item reports after its receipt check and the other
    // two without waiting for the server.
    for (const auto& [outcome, result] : {std::pair{Outcome::Buy, "0"}, std::pair{Outcome::Cancel, "-2"},
                                          std::pair{Outcome::Fail, "-1"}}) {
        journal.clear();
        buy("kxsample.gem100", outcome);
        EXPECT_EQ(journal, (Journal{std::string("didFinishedBilling ") + result, "unfinished 0"}));
    }
}

TEST_F(PurchaseTest, ARestoreReportsEachTransactionWithoutAReceiptCheck) {
    for (const char* id : {"kxsample.gem100", "kxsample.gem550", "kxsample.gem1200"}) buy(id, Outcome::Buy);
    // The receipt checks of the three purchases must have arrived before the requests are cleared,
    // or a late one would be counted against the restore.
    ASSERT_TRUE(server.waitForRequests(3));
    journal.clear();
    console.clear();
    server.clearRequests();

    KXAppleIAP::restoreCompletedTranscations();
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] {
        return !linesStartingWith("[productsRequest] paymentQueueRestoreCompletedTransactionsFinished : <PaymentQueue").empty();
    }));
    // The finished line need not be the last event, so the loop is drained before the entries are
    // counted.
    platform::RunLoop::main().runUntilIdle();
    // Parentheses build a journal of three equal entries. A restored transaction reports 1, where
    // a new purchase reports 0.
    EXPECT_EQ(journal, Journal(3, "didFinishedBilling 1"));
    EXPECT_EQ(linesStartingWith("[restoreTransaction] transaction : ").size(), 3u);
    EXPECT_EQ(linesStartingWith("[finishTransaction] EBILLING_SUCCESSED_RESTORE").size(), 3u);
    EXPECT_EQ(console.front(), "[KXAppleIAP] restoreCompletedTranscations");
    EXPECT_TRUE(linesStartingWith("[verifyItem]").empty());
    EXPECT_TRUE(linesStartingWith("[logIAP]").empty());
    EXPECT_TRUE(queue().transactions().empty());
    // Restoring contacts the game server neither for a receipt check nor for a report.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PurchaseTest, AFailedRestoreIsOnlyLogged) {
    queue().setRestoreError(platform::Error(platform::SKErrorDomain, 0, "No history."));
    KXAppleIAP::restoreCompletedTranscations();
    const std::string line = "restoreCompletedTransactionsFailedWithError : Error Domain=SKErrorDomain Code=0 \"No history.\"";
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !linesStartingWith(line).empty(); }));
    // Draining the loop once more would bring out a delegate call that came after the log line.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PurchaseTest, ForbiddenPaymentsOrNoIdentifierStopAfterEmptyingTheRecord) {
    struct Case {
        bool allowed;
        std::optional<std::string> id;
        std::vector<std::string> lines;
    };
    // With payments forbidden the disabled line appears even for an empty identifier, so that
    // check comes before the one for the identifier. A missing identifier is logged as "(null)",
    // an empty one as nothing.
    for (const Case& c : {Case{false, "", {"[KXBilling] purchaseItem : ", "[KXBilling] clearBillingInfo", "[purchaseItem] IAP is disabled. - "}},
                          Case{false, "kxsample.gem100",
                               {"[KXBilling] purchaseItem : kxsample.gem100", "[KXBilling] clearBillingInfo",
                                "[purchaseItem] IAP is disabled. - kxsample.gem100"}},
                          Case{true, "", {"[KXBilling] purchaseItem : ", "[KXBilling] clearBillingInfo"}},
                          Case{true, std::nullopt, {"[KXBilling] purchaseItem : (null)", "[KXBilling] clearBillingInfo"}}}) {
        console.clear();
        // All five fields are filled through their setters in each round, so the empty strings
        // below can only come from this PurchaseItem call.
        for (auto setter : {&KXBilling::setProductID, &KXBilling::setProductPrice, &KXBilling::setProductCurrency,
                            &KXBilling::setPurchaseReceipt, &KXBilling::setTransactionID})
            ((*record()).*setter)("old");
        queue().setCanMakePaymentsOverride(c.allowed);
        KXSDK::PurchaseItem(c.id);
        // A count of zero shows that the call left no work on the main loop, so no product request
        // was started.
        EXPECT_EQ(platform::RunLoop::main().runUntilIdle(), 0u);
        EXPECT_EQ(console, c.lines);
        for (const auto& field : {record()->productID(), record()->productPrice(), record()->productCurrency(),
                                  record()->purchaseReceipt(), record()->transactionID()})
            EXPECT_EQ(field, "");
    }
    // Nor is an empty record sent for checking.
    console.clear();
    // Called directly on the emptied record, the check returns without a log line, a request or a
    // result for the delegate.
    KXBilling::verifyItem();
    EXPECT_TRUE(console.empty());
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

// With no delegate the journal stays empty and cannot be waited on, so the response line in the
// log marks the end of the purchase.
TEST_F(PurchaseTest, WithoutADelegateAPurchaseRunsAndLogsAlike) {
    KXSDK::setDelgate(nullptr);
    queue().setScriptedSheetOutcome(Outcome::Buy);
    KXSDK::PurchaseItem("kxsample.gem100");
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !linesStartingWith("[verifyItem] response : ").empty(); }));
    // The single request is the receipt check, which does not depend on anyone listening for the
    // result.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(queue().transactions().empty());
}
