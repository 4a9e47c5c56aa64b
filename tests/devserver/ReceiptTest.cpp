// Receipt signing and the receipt check and purchase-failure report over real HTTP.
#include <algorithm>
#include <cctype>
#include <thread>
#include <vector>

#include "DevServerFixture.h"

namespace devserver_test {
namespace {

using devserver::base64Decode;
using devserver::base64Encode;
using devserver::kPurchaseFailurePath;
using devserver::kReceiptPath;
using devserver::ReceiptFacts;

// Checks receipts at two levels. The plain tests call the signing, verifying and Base64 functions
// directly; the fixture tests post signed receipts in Base64 to a running server, then look at the
// reply code and the number of stored rows. Receipts are signed with the key the fixture gives its
// server by default, so one is good unless a test alters it. The HTTP status is 200 even for a
// refusal; the verdict is the code member of the reply, such as 403 for a forged receipt or 409
// for a replay.
TEST(ReceiptFormat, CanonicalTextAndSignatureAreFixed) {
    const ReceiptFacts facts = sampleFacts();
    // Each fact is written as its length, a colon, the text and a comma, so T-1 becomes 3:T-1, and
    // the 13 digits of the date become 13:1700000000000, with no separator that a fact could
    // imitate.
    EXPECT_EQ(devserver::canonicalReceiptText(facts), "3:T-1,13:com.kx.gem100,4:0.99,3:USD,13:1700000000000,");
    // HMAC-SHA-256 worked out independently of this code.
    EXPECT_EQ(devserver::receiptSignature(kStoreKey, facts),
              "aedd4f317e41cfe32a28a399f88ee293cd4b879e07a04dbaaf0aca95a1565dff");

    // Compared as parsed JSON, so the order of the members does not matter, but their types do:
    // the price is text and the date a number.
    const json receipt = json::parse(devserver::signReceipt(kStoreKey, facts));
    EXPECT_EQ(receipt, json::parse(R"({"transactionId":"T-1","productId":"com.kx.gem100","price":"0.99",
        "currency":"USD","purchaseDate":1700000000000,
        "signature":"aedd4f317e41cfe32a28a399f88ee293cd4b879e07a04dbaaf0aca95a1565dff"})"));
}

TEST(ReceiptFormat, FactsCannotShiftIntoEachOtherAndControlCharactersAreRefused) {
    // Joined with line feeds, these two sign the same text: a receipt for one would pass as the other.
    const ReceiptFacts one{"T-1\ncom.kx.gem500", "com.kx.gem100", "0.99", "USD", 1700000000000};
    // The lengths keep the two apart: the first text begins with 17: for its long transaction id,
    // the second with 3: for T-1.
    const ReceiptFacts other{"T-1", "com.kx.gem500\ncom.kx.gem100", "0.99", "USD", 1700000000000};
    EXPECT_NE(devserver::canonicalReceiptText(one), devserver::canonicalReceiptText(other));

    // Well signed, yet refused for the line feed.
    const auto signedOne = devserver::verifyReceipt(kStoreKey, devserver::signReceipt(kStoreKey, one));
    EXPECT_FALSE(signedOne);
    // The message shows that the control character was the reason, not a signature that failed to
    // match.
    EXPECT_NE(signedOne.error.find("control character"), std::string::npos) << signedOne.error;

    // Another product under the signature of the first does not pass either.
    const ReceiptFacts gem100 = sampleFacts();
    ReceiptFacts gem500 = gem100;
    gem500.productId = "com.kx.gem500";
    json forged = json::parse(devserver::signReceipt(kStoreKey, gem500));
    // The signature is a real one made with the right key, only for gem100, so this fails only if
    // the product id is part of what is signed.
    forged["signature"] = devserver::receiptSignature(kStoreKey, gem100);
    EXPECT_FALSE(devserver::verifyReceipt(kStoreKey, forged.dump()));

    // The explicit length 3 keeps the zero byte inside the string; without it the text would end
    // after the a. 0x7f is the one control character here that lies above the printable range.
    for (const std::string& bad : {std::string("a\rb"), std::string("a\tb"), std::string("a\0b", 3), std::string("\x7f")}) {
        ReceiptFacts facts = sampleFacts();
        facts.currency = bad;
        EXPECT_FALSE(devserver::verifyReceipt(kStoreKey, devserver::signReceipt(kStoreKey, facts))) << bad;
    }
}

TEST(ReceiptFormat, VerifyAcceptsOnlyTheKeysOwnUnalteredReceipts) {
    const std::string bytes = devserver::signReceipt(kStoreKey, sampleFacts());
    const auto good = devserver::verifyReceipt(kStoreKey, bytes);
    // Must stop the test on failure, because the facts are dereferenced next.
    ASSERT_TRUE(good) << good.error;
    EXPECT_EQ(good.facts->transactionId, "T-1");
    EXPECT_EQ(good.facts->purchaseDate, 1700000000000);

    json altered = json::parse(bytes);
    altered["purchaseDate"] = 1700000000001;
    json noSignature = json::parse(bytes);
    noSignature.erase("signature");
    // Upper-case hex stands for the same bytes, yet it is refused: only the lower-case spelling
    // that signing produces counts.
    json upperCase = json::parse(bytes);
    std::string sig = upperCase["signature"];
    for (auto& c : sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upperCase["signature"] = sig;
    json dateAsText = json::parse(bytes);
    // As text the date has the same digits, so the signed text would not differ; the JSON type
    // alone has to be the reason to refuse.
    dateAsText["purchaseDate"] = "1700000000000";

    const std::pair<const char*, std::string> bad[] = {
        {"other key", devserver::signReceipt("another-key", sampleFacts())},
        {"altered date", altered.dump()},
        {"no signature", noSignature.dump()},
        {"signature in upper case", upperCase.dump()},
        {"date as text", dateAsText.dump()},
        {"not JSON", "receipt"},
        {"empty", ""},
    };
    for (const auto& [name, text] : bad) EXPECT_FALSE(devserver::verifyReceipt(kStoreKey, text)) << name;
    EXPECT_FALSE(devserver::verifyReceipt("", bytes));
}

TEST(ReceiptFormat, Base64IsStandardAndStrict) {
    const std::pair<std::string, std::string> known[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xff\xfe\x00", 3), "//4A"},
        {"T-1\ncom.kx.gem100\n0.99\nUSD\n1700000000000", "VC0xCmNvbS5reC5nZW0xMDAKMC45OQpVU0QKMTcwMDAwMDAwMDAwMA=="},
    };
    for (const auto& [bytes, text] : known) {
        EXPECT_EQ(base64Encode(bytes), text);
        // Empty text is good input that decodes to an empty string, which is not the same as the
        // false result for bad text below.
        EXPECT_EQ(base64Decode(text), bytes) << text;
    }
    // Zh== gives the same byte as Zg== but leaves unused bits set; accepting it would give one
    // value two spellings. Zm-v uses a character of the URL alphabet, and Zg==Zg== goes on after
    // its padding.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9v\n", "Zm-v", "Zg==Zg==", "=Zm9"})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}

class ReceiptCheckTest : public DevServerTest {
protected:
    // Posts a receipt with what the client claims about it. The defaults agree with sampleFacts(),
    // so a test names only what should differ; extra is merged last and can add credentials or
    // replace a member.
    json check(const std::string& receiptBytes, const std::string& productId = "com.kx.gem100",
               const std::string& amount = "0.99", const std::string& currency = "USD", json extra = json::object()) {
        json body = {{"pGameIdx", "7"},          {"pMarket", "1"},     {"pReceipt", base64Encode(receiptBytes)},
                     {"pProductId", productId}, {"pAmount", amount}, {"pCurrency", currency}};
        body.update(extra);
        return post(kReceiptPath, body);
    }
    std::string signedReceipt(const ReceiptFacts& facts = sampleFacts()) {
        return devserver::signReceipt(kStoreKey, facts);
    }
};

TEST_F(ReceiptCheckTest, AValidReceiptIsStoredOnceAndItsReplayRefused) {
    const json session = guestSignIn("device-1");
    const json credentials = {{"pUserKey", session.at("userkey")}, {"pLinkToken", session.at("linktoken")}};
    const std::string receipt = signedReceipt();

    const json first = check(receipt, "com.kx.gem100", "0.99", "USD", credentials);
    EXPECT_EQ(codeOf(first), 200) << first;
    EXPECT_EQ(rowCount("receipts"), 1);

    const json replay = check(receipt, "com.kx.gem100", "0.99", "USD", credentials);
    EXPECT_EQ(codeOf(replay), 409) << replay;
    EXPECT_TRUE(replay.contains("message"));
    // Another receipt of the same transaction, however signed, is a replay too.
    ReceiptFacts sameTransaction = sampleFacts();
    // The later date changes the signed text and the signature while the transaction id stays T-1,
    // so the refusal must rest on the id and not on equal receipt bytes.
    sameTransaction.purchaseDate += 1000;
    EXPECT_EQ(codeOf(check(signedReceipt(sameTransaction))), 409);
    EXPECT_EQ(rowCount("receipts"), 1);
}

TEST_F(ReceiptCheckTest, ConcurrentChecksOfOneReceiptRedeemItOnce) {
    json request = sdkMembers(kReceiptPath);
    request.update({{"pReceipt", base64Encode(signedReceipt())}, {"pProductId", "com.kx.gem100"},
                    {"pAmount", "0.99"}, {"pCurrency", "USD"}});
    // Built once before the threads start, which then only read it.
    const std::string body = request.dump();
    constexpr int kThreads = 6;
    // Each thread writes only its own element, so no lock is needed. A request without a reply
    // leaves 0, which makes the counts below fail.
    std::vector<int> codes(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // A client for each thread means a connection for each, so the requests can really
            // overlap in the server.
            httplib::Client client("127.0.0.1", server_->port());
            auto res = client.Post(kReceiptPath, body, "application/json");
            if (res) codes[t] = codeOf(json::parse(res->body, nullptr, false));
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 200), 1);
    // The five losers must get the replay answer and not some other error, such as one from a busy
    // database.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 409), kThreads - 1);
    EXPECT_EQ(rowCount("receipts"), 1);
}

TEST_F(ReceiptCheckTest, AlteredOrForgedReceiptsAreRefused) {
    const std::string receipt = signedReceipt();
    std::string productByte = receipt;
    // Turns com.kx.gem100 into com.kx.hem100, which leaves the JSON well formed.
    productByte[productByte.find("gem100")] = 'h';  // one byte of the product id
    std::string signatureByte = receipt;
    // 13 is the length of the searched text, from the first quote to the one that opens the value,
    // so the position is the first signature digit. The swap below always changes that digit and
    // keeps it a hex digit.
    auto at = signatureByte.find("\"signature\":\"") + 13;
    signatureByte[at] = signatureByte[at] == '0' ? '1' : '0';
    ReceiptFacts lineFeed = sampleFacts("T-1\ncom.kx.gem500");

    const std::pair<const char*, std::string> cases[] = {
        {"line feed in a fact, well signed", devserver::signReceipt(kStoreKey, lineFeed)},
        {"product id byte", productByte},
        {"signature byte", signatureByte},
        {"other key", devserver::signReceipt("forger-key", sampleFacts())},
        {"not a receipt", "hello"},
    };
    for (const auto& [name, bytes] : cases) {
        // The request names what the altered receipt claims, so only the signature can tell.
        const json claims = json::parse(bytes, nullptr, false);
        // The text hello does not parse and is no object, so it gets the usual product id instead.
        const std::string product = claims.is_object() ? claims.value("productId", "") : "com.kx.gem100";
        const json reply = check(bytes, product);
        EXPECT_EQ(codeOf(reply), 403) << name << ": " << reply;
        EXPECT_TRUE(reply.contains("message")) << name;
    }
    const json notBase64 = post(kReceiptPath, {{"pReceipt", "%%%"}, {"pProductId", "com.kx.gem100"},
                                               {"pAmount", "0.99"}, {"pCurrency", "USD"}});
    EXPECT_EQ(codeOf(notBase64), 403);
    // A refused receipt must leave no row, or its transaction id T-1 would be used up and the
    // genuine receipt below would get 409.
    EXPECT_EQ(rowCount("receipts"), 0);
    // The genuine receipt is still good after all that.
    EXPECT_EQ(codeOf(check(receipt)), 200);
}

TEST_F(ReceiptCheckTest, ProductPriceAndCurrencyMustMatchTheReceipt) {
    const std::string receipt = signedReceipt();
    struct Case {
        const char* product;
        const char* amount;
        const char* currency;
        int code;
    };
    // A well-formed claim that differs from the receipt gets 403, and the currency is compared
    // with its case. An amount that is malformed gets 400: a comma, a minus sign or a third
    // decimal other than zero.
    const Case cases[] = {
        {"com.kx.gem500", "0.99", "USD", 403}, {"com.kx.gem100", "1.99", "USD", 403},
        {"com.kx.gem100", "0.98", "USD", 403}, {"com.kx.gem100", "0.99", "KRW", 403},
        {"com.kx.gem100", "0.99", "usd", 403}, {"com.kx.gem100", "0,99", "USD", 400},
        {"com.kx.gem100", "-0.99", "USD", 400}, {"com.kx.gem100", "0.991", "USD", 400},
    };
    for (const auto& c : cases) EXPECT_EQ(codeOf(check(receipt, c.product, c.amount, c.currency)), c.code)
        << c.product << " " << c.amount << " " << c.currency;
    EXPECT_EQ(rowCount("receipts"), 0);
}

TEST_F(ReceiptCheckTest, AmountsCompareAsDecimalsToTheCent) {
    // The two receipts need transaction ids of their own, or the second would be refused as a
    // replay. 1200 equals 1200.00, and 0.990 equals 0.99 because the extra digit is zero.
    ReceiptFacts whole = sampleFacts("T-whole");
    whole.price = "1200.00";
    EXPECT_EQ(codeOf(check(signedReceipt(whole), whole.productId, "1200")), 200);
    ReceiptFacts small = sampleFacts("T-small");
    EXPECT_EQ(codeOf(check(signedReceipt(small), small.productId, "0.990")), 200);
}

TEST_F(ReceiptCheckTest, CredentialsWhenGivenMustMatch) {
    const json session = guestSignIn("device-1");
    // A wrong token, a user key alone and a token alone: half a pair is refused and not treated as
    // a purchase without a sign-in.
    const json wrong[] = {
        {{"pUserKey", session.at("userkey")}, {"pLinkToken", "stolen"}},
        {{"pUserKey", session.at("userkey")}},
        {{"pLinkToken", session.at("linktoken")}},
    };
    for (const json& credentials : wrong)
        EXPECT_EQ(codeOf(check(signedReceipt(), "com.kx.gem100", "0.99", "USD", credentials)), 401) << credentials;
    // All rounds use transaction T-1, so the 200 below also depends on the refused checks having
    // stored nothing.
    EXPECT_EQ(rowCount("receipts"), 0);
    // Without a sign-in the purchase is still checked, held by nobody.
    EXPECT_EQ(codeOf(check(signedReceipt())), 200);
}

TEST_F(ReceiptCheckTest, WithoutAStoreKeyReceiptsFailAndTheRestWorks) {
    // Replaces the server that SetUp started with one that has an empty store key, on the same
    // database path. The receipt is still signed with the fixture's key.
    startServer("");
    const json reply = check(signedReceipt());
    EXPECT_NE(codeOf(reply), 200);
    EXPECT_NE(reply.value("message", "").find("no store key"), std::string::npos) << reply;
    EXPECT_EQ(rowCount("receipts"), 0);
    EXPECT_EQ(codeOf(guestSignIn("device-1")), 200);
}

TEST_F(ReceiptCheckTest, PurchaseFailureReportsAreStored) {
    const json session = guestSignIn("device-1");
    const json report = {{"pGameIdx", "7"},        {"pUserKey", session.at("userkey")},
                         {"pLinkToken", session.at("linktoken")}, {"pMarket", "1"},
                         {"pProductId", "com.kx.gem100"},        {"pAmount", "0.99"},
                         {"pCurrency", "USD"},                   {"pResponse", "2"},
                         {"pReason", "결제가 취소되었습니다."}};
    EXPECT_EQ(codeOf(post(kPurchaseFailurePath, report)), 200);
    // Only the product is given here, next to the game and market members that post() adds, so
    // credentials, amount and reason are optional in a report.
    EXPECT_EQ(codeOf(post(kPurchaseFailurePath, {{"pProductId", "com.kx.gem100"}})), 200);
    EXPECT_EQ(rowCount("purchase_failures"), 2);

    // Credentials may be left out, but when given they must match: a wrong token gets 401 and the
    // count stays at 2.
    json forged = report;
    forged["pLinkToken"] = "stolen";
    EXPECT_EQ(codeOf(post(kPurchaseFailurePath, forged)), 401);
    EXPECT_EQ(rowCount("purchase_failures"), 2);
}

TEST_F(ReceiptCheckTest, TheReceiptIsNeverLoggedInFull) {
    const std::string text = base64Encode(signedReceipt());
    check(signedReceipt());
    // Looks for the first 24 characters, which stand for 18 bytes of the receipt, so a long piece
    // in the log fails the test as well as the whole. This relies on signing the same facts twice
    // giving the same text.
    EXPECT_EQ(log_.str().find(text.substr(0, 24)), std::string::npos) << log_.str();
    EXPECT_EQ(log_.str().find(kStoreKey), std::string::npos);
}

} // namespace
} // namespace devserver_test
