/*
 * Runs SDK calls against scripted loopback replies, then searches the text that collectedLog()
 * joins from the stored log and the captured console lines. Replies are scripted before the call
 * that fetches them, and each call's journal entries are awaited before the next step, so the log
 * is read only after the calls have reported back. One test looks for planted secrets, the other
 * for raw control characters.
 */
#include "sdk/KXBilling.h"
#include "sdk/KXNetwork.h"
#include "tests/sdk/ServerFixture.h"

using nlohmann::json;
using testsupport::ScriptedReply;

// Every request and reply of the protocol carries a secret here; the log, console included,
// must show none of them in full, while the other members stay readable.
TEST_F(ServerTest, TheLogNeverCarriesATokenReceiptPushKeyOrLinkTokenInFull) {
    // No value contains another, so a match in the log points to exactly one secret.
    const std::string pushKey = "PUSHKEY-9f8e7d6c5b4a3210";
    const std::string linkToken = "LINKTOKEN-1a2b3c4d5e6f7a8b";
    const std::string nestedToken = "NESTED-LINKTOKEN-0011223344";
    const std::string oldLinkToken = "OLD-LINKTOKEN-5566778899";
    const std::string receipt = "UkVDRUlQVC1ib2R5LW9mLXRoZS1zdG9yZQ==";
    const std::string arrayToken = "ARRAY-LINKTOKEN-abcdefabcdef";

    user->setPushToken(pushKey);
    user->setGameToken(oldLinkToken);
    server.setReply("/v1/login.aspx?", ScriptedReply::json({{"code", 200}, {"userkey", "UK-4242"}, {"linktoken", linkToken},
                                                            {"session", {{"linktoken", nestedToken}}}}));
    server.setReply("/v1/logout.aspx?", ScriptedReply::json({{"code", 401}, {"pLinkToken", linkToken}}));
    server.setReply("/Pay/chkReceipt.aspx?", ScriptedReply::json({{"code", 200}, {"pReceipt", receipt}}));
    server.setReply("/Pay/logIAPCancel.aspx?", ScriptedReply::json({{"code", 200}}));
    // The top level is an array here, so masking has to reach objects inside arrays as well as the
    // nested session object of the login reply.
    server.setReply("/data/auth/authState.aspx?",
                    ScriptedReply::json(json::array({{{"cIdp", "3"}, {"cUserId", "fb-1"}, {"linktoken", arrayToken}}})));

    KXPlatformAPI::login(journalCompletion());
    // Journal counts are cumulative: login adds two entries, verifyItem and logIAP one each, link
    // status and logout two each, hence 2, 3, 4, 6, 8.
    waitForJournal(2);
    // The top-level linktoken has replaced the old game token; the one nested in session was not
    // taken.
    ASSERT_EQ(user->gameToken(), linkToken);
    KXBilling::clearBillingInfo();
    KXBilling::sharedInstance()->setPurchaseReceipt(receipt);
    KXBilling::sharedInstance()->setProductID("gem.100");
    KXPlatformAPI::verifyItem(journalCompletion());
    waitForJournal(3);
    KXPlatformAPI::logIAP("2", "failed", journalCompletion());
    waitForJournal(4);
    KXPlatformAPI::getAccountLinkStatus(journalCompletion());
    waitForJournal(6);
    KXPlatformAPI::logout(journalCompletion());
    waitForJournal(8);

    // The server received them.
    std::string sent;
    for (const auto& r : server.requests()) sent += r.body;
    // Without this check the search below could pass merely because these secrets never went out.
    for (const std::string& s : {pushKey, linkToken, receipt}) ASSERT_NE(sent.find(s), std::string::npos) << s;

    const std::string log = collectedLog();
    for (const std::string& secret : {pushKey, linkToken, nestedToken, oldLinkToken, receipt, arrayToken})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;

    // The lines are there, with the masked values and the readable members.
    EXPECT_NE(log.find("[login] successed - platformUID : UK-4242, gameToken : " + KXLog::maskSecret(linkToken) + ", isLinked : 1"),
              std::string::npos)
        << log;
    for (const char* line : {"[login] url : ", "[login] response : ", "[verifyItem] url : ", "[verifyItem] response : ",
                             "[logIAP] url : ", "[logIAP] response : ", "[getAccountStatus] url : ", "[getAccountStatus] response : ",
                             "[logout] url : ", "[logout] response : ", "[sendAsyncRequest] request : "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_NE(log.find("\"pGameIdx\": \"7\""), std::string::npos);
    EXPECT_NE(log.find("\"pUserKey\": \"UK-4242\""), std::string::npos);
    EXPECT_NE(log.find("\"userkey\":\"UK-4242\""), std::string::npos);
}

// A reply cannot write a line of its own into the log: its line feeds, escape and NUL bytes go
// in escaped, in the stored lines and on the console alike.
TEST_F(ServerTest, ControlCharactersOfAReplyCannotStartALogLine) {
    const std::string forged = "[2026-01-01 00:00:00.000] [login] successed - platformUID : admin";
    // The length 8 counts ESC, [, 2, J, NUL, e, n and d; without it the string would stop before
    // the NUL and lose four bytes.
    const std::string userKey = "UK-1\n" + forged + std::string("\x1b[2J\0end", 8);
    server.setReply("/v1/login.aspx?", ScriptedReply::json({{"code", 200}, {"userkey", userKey}, {"linktoken", "t"}}));
    KXPlatformAPI::login(journalCompletion());
    waitForJournal(2);
    // The user object keeps the raw bytes, so the escaping is confined to the log text.
    ASSERT_EQ(user->platformUID(), userKey);

    const std::string log = collectedLog();
    // The forged text may still appear within a line, just not directly after a line feed.
    EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find('\0'), std::string::npos);
    // The line feed shows as a backslash and n, ESC and NUL as \x with two hex digits.
    EXPECT_NE(log.find("platformUID : UK-1\\n" + forged + "\\x1b[2J\\x00end, gameToken"), std::string::npos) << log;
}
