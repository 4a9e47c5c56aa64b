// Purchases against the local platform server: the store stand-in and the server share the
// store key setting, so a bought item's receipt is really checked.
#include <sqlite3.h>

#include "platform/Settings.h"
#include "sdk/KXAppleIAP.h"
#include "sdk/KXPush.h"
#include "tests/sdk/LocalPlatformServer.h"
#include "tests/sdk/PurchaseFixture.h"
#include "tools/devserver/Receipt.h"

using nlohmann::json;

namespace {

class PurchaseEndToEnd : public PurchaseTest {
protected:
    PurchaseEndToEnd() { useServer(platformServer.baseUrl()); }
    ~PurchaseEndToEnd() override { unsetenv("KXStoreKey"); }

    // The store and the server share the key through the setting, as in the sample.
    static std::string sharedStoreKey() {
        setenv("KXStoreKey", "end-to-end-store-key", 1);
        return platform::settingValue("KXStoreKey", "");
    }
    std::string dbPath() const { return platformServer.dbPath(); }

    void signInAsGuest() {
        KXPlatformAPI::login(journalCompletion());
        waitForJournal(2);
        ASSERT_EQ(journal, (Journal{"completion YES", "didFinishedLogin"}));
        ASSERT_FALSE(user->gameToken().value_or("").empty());
        journal.clear();
    }

    // Checks the record's receipt again and answers the result.
    std::string verifyAgain() {
        journal.clear();
        KXBilling::verifyItem();
        waitForJournal(1);
        return journal.empty() ? "" : journal.back();
    }

    int redeemedReceipts() const {
        sqlite3* db = nullptr;
        int count = -1;
        if (sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM receipts", -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW)
                count = sqlite3_column_int(stmt, 0);
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return count;
    }

    LocalPlatformServer platformServer{sharedStoreKey()};
};

} // namespace

TEST_F(PurchaseEndToEnd, ABoughtItemIsAcceptedOnceAndAReplayedOrAlteredReceiptIsRefused) {
    signInAsGuest();
    buy("kxsample.gem100", Outcome::Buy);
    EXPECT_EQ(journal, (Journal{"didFinishedBilling 0"}));
    EXPECT_EQ(redeemedReceipts(), 1);
    const std::string receipt = record()->purchaseReceipt().value_or("");

    // The same receipt again.
    EXPECT_EQ(verifyAgain(), "didFinishedBilling -1");

    // Altered facts under the old signature: another transaction, or a lower price asked for.
    auto facts = json::parse(devserver::base64Decode(receipt).value_or(""), nullptr, false);
    ASSERT_TRUE(facts.is_object());
    for (auto [member, value] : {std::pair{"transactionId", "FORGED-0001"}, std::pair{"price", "0.01"}}) {
        json altered = facts;
        altered[member] = value;
        record()->setPurchaseReceipt(devserver::base64Encode(altered.dump()));
        record()->setProductPrice(altered["price"].get<std::string>());
        EXPECT_EQ(verifyAgain(), "didFinishedBilling -1") << member;
    }
    EXPECT_EQ(redeemedReceipts(), 1);

    // A new purchase of the same product is a new transaction and is accepted.
    journal.clear();
    buy("kxsample.gem100", Outcome::Buy);
    EXPECT_EQ(journal, (Journal{"didFinishedBilling 0"}));
    EXPECT_NE(record()->purchaseReceipt(), receipt);
    EXPECT_EQ(redeemedReceipts(), 2);
}

TEST_F(PurchaseEndToEnd, NoLogLineOfAWholePurchaseCarriesTheReceiptOrATokenInFull) {
    KXPush::registerPushToken(std::string("\x5a\x17\xc3\x90\x01\xfe\x42\x77\x08\x19\x2a\x3b\x4c\x5d\x6e\x7f", 16));
    const std::string pushToken = user->pushToken().value_or("");
    signInAsGuest();
    const std::string linkToken = user->gameToken().value_or("");

    buy("kxsample.gem1200", Outcome::Buy);
    EXPECT_EQ(journal, (Journal{"didFinishedBilling 0"}));
    const std::string receipt = record()->purchaseReceipt().value_or("");
    const auto facts = json::parse(devserver::base64Decode(receipt).value_or(""), nullptr, false);
    const std::string signature = facts.value("signature", "");
    buy("kxsample.gem550", Outcome::Cancel);
    KXAppleIAP::restoreCompletedTranscations();
    waitForJournal(3);

    ASSERT_GE(receipt.size(), 40u);
    ASSERT_EQ(signature.size(), 64u);
    const std::string log = collectedLog();
    for (const std::string& secret : {receipt, receipt.substr(0, 24), signature, pushToken, linkToken})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    EXPECT_NE(log.find("[completeTransaction] transaction receipt : " + KXLog::maskSecret(receipt)), std::string::npos);
}
