#include <functional>
#include <map>

#include "sdk/KXBilling.h"
#include "sdk/KXManager.h"
#include "sdk/KXNetwork.h"
#include "sdk/KXUtil.h"
#include "tests/sdk/ServerFixture.h"

using nlohmann::json;
using testsupport::ScriptedReply;

namespace {

constexpr const char* kLogin = "/v1/login.aspx?";
constexpr const char* kLogout = "/v1/logout.aspx?";
constexpr const char* kReceipt = "/Pay/chkReceipt.aspx?";
constexpr const char* kReport = "/Pay/logIAPCancel.aspx?";
constexpr const char* kLinkStatus = "/data/auth/authState.aspx?";

// Puts the shared records into the state a finished guest sign-in leaves. The platform type goes
// into the manager and into the cache, since the sign-out tests check both. An empty uid marks a
// guest, who has no account at a social provider.
void signedInGuest(KXUser& user) {
    user.setProvider("1");
    user.setUid("");
    user.setPlatformUID("UK-GUEST");
    user.setGameToken("LT-GUEST-0123456789");
    KXSDK::sharedManager()->setPlatformType(EPlatformTypeGuest);
    KXUtil::setCacheData("platformtype", "1000");
}

} // namespace

TEST_F(ServerTest, RequestMembersFollowTheRecordsAndTheLinkMode) {
    // A row prepares the records, makes one call and lists what the body must and must not hold.
    // The reply plays no part here, only the request does.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::function<void(KXPlatformAPI::Completion)> call;
        const char* path;
        std::map<std::string, std::string> present;
        std::vector<std::string> absent;
        bool exact;  // no member beyond `present`
    };
    auto sdk = KXSDK::sharedManager();
    auto billing = KXBilling::sharedInstance();
    auto login = [](KXPlatformAPI::Completion done) { KXPlatformAPI::login(done); };
    // The provider is not set here, yet the guest row expects pIDP "1": clearing the profile is
    // what brings it back to guest. The absent push token and the empty carrier name are there to
    // show that both kinds of missing value leave their member out of the body.
    auto guest = [&] {
        user->clearUserProfile();
        user->setPushToken(std::nullopt);
        device->setCarrierName("");
        device->setMobileID("DEVICE-1");
        device->setOsVersion("12.1");
        device->setLocale("ko-KR");
        device->setCountry("KR");
        device->setMobileModel("iPhone10,1");
    };
    // Builds on the guest state, so the social rows differ from it only in provider and uid. The
    // uid is what makes pUserId appear.
    auto social = [&] {
        guest();
        user->setProvider("3");
        user->setUid("fb-100");
    };
    // The billing record is cleared first because it is shared and a receipt from an earlier row
    // would otherwise be sent again. No receipt is set here, so a row that needs pReceipt adds it
    // after this call.
    auto purchase = [&] {
        signedInGuest(*user);
        KXBilling::clearBillingInfo();
        billing->setProductID("gem.100");
        billing->setProductPrice("0.99");
        billing->setProductCurrency("USD");
    };
    const std::vector<std::string> linkMembers{"pCheckAcc", "pIsLink", "pCurrUserKey"};

    const Case cases[] = {
        {"guest sign-in", guest, login, kLogin,
         {{"pGameIdx", "7"}, {"pOS", "1"}, {"pMarket", "1"}, {"pKX_Ver", "0.8.4"}, {"pIDP", "1"}, {"pDeviceId", "DEVICE-1"},
          {"pOS_Ver", "12.1"}, {"pLanguage", "ko-KR"}, {"pCountry", "KR"}, {"pDeviceType", "iPhone10,1"}},
         {"pUserId", "pCheckAcc", "pIsLink", "pCurrUserKey", "pPushKey", "pCarrier"}, true},
        {"push token and carrier",
         [&] {
             guest();
             // With a value in place, the two members left out of the guest row must now appear.
             user->setPushToken("PUSH-abcdef0123456789");
             device->setCarrierName("SKTelecom");
         },
         login, kLogin, {{"pPushKey", "PUSH-abcdef0123456789"}, {"pCarrier", "SKTelecom"}}, {}, false},
        {"link check",
         [&] {
             social();
             // A previous account is set although a check must not send it: pCurrUserKey belongs
             // to linking alone. Both flags are on, and the check wins over the link, so pCheckAcc
             // is sent and pIsLink is not.
             user->setCachedPlatformUID("UK-OLD");
             sdk->setIsLoginLink(true);
             sdk->setIsCheckLinked(true);
         },
         login, kLogin, {{"pCheckAcc", "1"}, {"pIDP", "3"}, {"pUserId", "fb-100"}}, {"pIsLink", "pCurrUserKey"}, false},
        {"sign-in to link",
         [&] {
             social();
             // The same records as in the link check, but without the check flag. Now pIsLink goes
             // out together with the key of the account to be linked.
             user->setCachedPlatformUID("UK-OLD");
             sdk->setIsLoginLink(true);
         },
         login, kLogin, {{"pIsLink", "1"}, {"pCurrUserKey", "UK-OLD"}, {"pUserId", "fb-100"}}, {"pCheckAcc"}, false},
        {"sign-in to link without a previous account",
         [&] {
             social();
             // With no previous account there is no key to send, but the request is still marked
             // as a link.
             user->setCachedPlatformUID(std::nullopt);
             sdk->setIsLoginLink(true);
         },
         login, kLogin, {{"pIsLink", "1"}}, {"pCheckAcc", "pCurrUserKey"}, false},
        {"sign-out with link token", [&] { signedInGuest(*user); }, [](KXPlatformAPI::Completion done) { KXPlatformAPI::logout(done); }, kLogout,
         {{"pGameIdx", "7"}, {"pUserKey", "UK-GUEST"}, {"pLinkToken", "LT-GUEST-0123456789"}}, {}, true},
        {"sign-out without link token",
         [&] {
             signedInGuest(*user);
             // An empty token drops pLinkToken instead of sending it as an empty text.
             user->setGameToken("");
         },
         [](KXPlatformAPI::Completion done) { KXPlatformAPI::logout(done); }, kLogout, {{"pGameIdx", "7"}, {"pUserKey", "UK-GUEST"}}, {}, true},
        {"receipt check",
         [&] {
             purchase();
             // The receipt is passed on as it stands; the expected pReceipt is the same text.
             billing->setPurchaseReceipt("UkVDRUlQVA==");
         },
         [](KXPlatformAPI::Completion done) { KXPlatformAPI::verifyItem(done); }, kReceipt,
         {{"pGameIdx", "7"}, {"pUserKey", "UK-GUEST"}, {"pLinkToken", "LT-GUEST-0123456789"}, {"pMarket", "1"},
          {"pReceipt", "UkVDRUlQVA=="}, {"pProductId", "gem.100"}, {"pAmount", "0.99"}, {"pCurrency", "USD"}},
         {}, true},
        {"receipt check with an empty receipt", purchase, [](KXPlatformAPI::Completion done) { KXPlatformAPI::verifyItem(done); }, kReceipt,
         {{"pProductId", "gem.100"}}, {"pReceipt"}, false},
        {"receipt check from an emptied record",
         [&] {
             purchase();
             // After clearing, all product members and the receipt disappear. The four that remain
             // come from the user record and from fixed settings, not from the billing record.
             KXBilling::clearBillingInfo();
         },
         [](KXPlatformAPI::Completion done) { KXPlatformAPI::verifyItem(done); }, kReceipt,
         {{"pGameIdx", "7"}, {"pUserKey", "UK-GUEST"}, {"pLinkToken", "LT-GUEST-0123456789"}, {"pMarket", "1"}}, {}, true},
        {"report", purchase, [](KXPlatformAPI::Completion done) { KXPlatformAPI::logIAP("2", "Cannot connect to iTunes Store", done); }, kReport,
         {{"pGameIdx", "7"}, {"pUserKey", "UK-GUEST"}, {"pLinkToken", "LT-GUEST-0123456789"}, {"pMarket", "1"},
          {"pProductId", "gem.100"}, {"pAmount", "0.99"}, {"pCurrency", "USD"}, {"pResponse", "2"},
          {"pReason", "Cannot connect to iTunes Store"}},
         {}, true},
        {"report with an empty code text", purchase, [](KXPlatformAPI::Completion done) { KXPlatformAPI::logIAP("", "cancelled", done); }, kReport,
         {{"pReason", "cancelled"}}, {"pResponse", "pReceipt"}, false},
        {"link status", [&] { signedInGuest(*user); }, [](KXPlatformAPI::Completion done) { KXPlatformAPI::getAccountLinkStatus(done); }, kLinkStatus,
         {{"pGameIdx", "7"}, {"pUserKey", "UK-GUEST"}}, {}, true},
    };

    // The same refusal serves every path. It is still a JSON reply, so each operation reaches its
    // completion and the loop can go on.
    server.setDefaultReply(ScriptedReply::json({{"code", 500}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // The flags are reset before setUp because some rows switch them on there; after it, the
        // reset would undo the row.
        sdk->setIsLoginLink(false);
        sdk->setIsCheckLinked(false);
        c.setUp();
        bool done = false;
        c.call([&done](bool) { done = true; });
        // The completion refers to the local done, so the loop must not move on before it has run.
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }));
        auto request = server.requests().at(0);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, c.path);
        // Parsing without exceptions turns a malformed body into a discarded value, which the next
        // check reports together with the text.
        json body = json::parse(request.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << request.body;
        EXPECT_NE(request.body.find('\n'), std::string::npos) << "pretty-printed";
        // Numbers such as the game index and the price also travel as texts.
        for (const auto& [key, value] : body.items()) EXPECT_TRUE(value.is_string()) << key << " is not a text";
        for (const auto& [key, value] : c.present) EXPECT_EQ(body.value(key, "(missing)"), value) << key;
        for (const auto& key : c.absent) EXPECT_FALSE(body.contains(key)) << key;
        if (c.exact) {
            // Every listed member has been found by now, so an equal size proves there is no
            // other. The guest row, for example, must have exactly its ten members.
            EXPECT_EQ(body.size(), c.present.size()) << body.dump();
        }
        EXPECT_FALSE(body.contains("pCheckAcc") && body.contains("pIsLink"));
    }
}

TEST_F(ServerTest, SignInSucceedsOnlyForCode200AndSurvivesOddReplies) {
    // A successful reply stores its texts, and one that is missing or of another kind leaves the
    // value absent. A refused reply empties both instead, which is why the failing rows expect ""
    // and not an absent value.
    struct Case {
        const char* reply;
        bool success;
        std::optional<std::string> platformUID;  // after the reply
        std::optional<std::string> gameToken;
    };
    // A code may come as a number, a text or a fraction: " 200 OK" and 200.0 both succeed. true,
    // an object around the code or an array around the reply all fail, and so does 201, since only
    // exactly 200 counts. In a successful reply a user key of 12345 is not turned into text.
    const Case cases[] = {
        {R"({"code":200,"userkey":"UK-1","linktoken":"LT-1"})", true, "UK-1", "LT-1"},
        {R"({"code":"200","userkey":"UK-2","linktoken":"LT-2"})", true, "UK-2", "LT-2"},
        {R"({"code":" 200 OK","userkey":"UK-3"})", true, "UK-3", std::nullopt},
        {R"({"code":200.0,"userkey":"UK-4"})", true, "UK-4", std::nullopt},
        {R"({"code":200})", true, std::nullopt, std::nullopt},
        {R"({"code":200,"userkey":12345,"linktoken":null})", true, std::nullopt, std::nullopt},
        {R"({"code":200,"userkey":["UK"],"linktoken":{"a":1}})", true, std::nullopt, std::nullopt},
        {R"({"code":0,"userkey":"UK-X"})", false, "", ""},
        {R"({"code":201,"userkey":"UK-X"})", false, "", ""},
        {R"({"code":"abc"})", false, "", ""},
        {R"({"code":null})", false, "", ""},
        {R"({"code":true})", false, "", ""},
        {R"({"code":{"value":200}})", false, "", ""},
        {R"({"userkey":"UK-X"})", false, "", ""},
        {R"([{"code":200,"userkey":"UK-X"}])", false, "", ""},
        {R"([])", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        journal.clear();
        user->clearUserProfile();
        // Success must set the previous account and failure must leave it alone, so it starts
        // absent in each round.
        user->setCachedPlatformUID(std::nullopt);
        KXSDK::sharedManager()->setOldPlatformName(std::nullopt);
        server.setReply(kLogin, ScriptedReply::text(c.reply));
        KXPlatformAPI::login(journalCompletion());
        waitForJournal(2);
        // The completion runs before the delegate hears of the outcome.
        EXPECT_EQ(journal, (Journal{c.success ? "completion YES" : "completion NO",
                                    c.success ? "didFinishedLogin" : "didFailedLogin -2"}));
        EXPECT_EQ(user->platformUID(), c.platformUID);
        EXPECT_EQ(user->gameToken(), c.gameToken);
        // Linked means that a non-empty user key came back, not that sign-in succeeded:
        // {"code":200} succeeds and still leaves this false.
        EXPECT_EQ(user->isLinked(), c.platformUID && !c.platformUID->empty());
        if (c.success) {
            EXPECT_EQ(user->cachedPlatformUID(), c.platformUID);
            EXPECT_EQ(user->cachedProvider(), "1");
            // The previous account now has its key, its provider and a display name, which later
            // linking builds on.
            EXPECT_EQ(KXSDK::sharedManager()->oldPlatformName(), "Guest");
        } else {
            EXPECT_EQ(user->cachedPlatformUID(), std::nullopt);
            EXPECT_EQ(KXSDK::sharedManager()->oldPlatformName(), std::nullopt);
        }
    }
}

TEST_F(ServerTest, SignInWithoutAReplyFailsWithNoResultAlsoInCheckLinkMode) {
    // The rows cover two kinds of missing reply: one that arrived but is neither an object nor an
    // array, and one that never came. Both must be reported in the same way.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        bool checkLinked;
    };
    const Case cases[] = {
        {"body that is not JSON", [&] { server.setReply(kLogin, ScriptedReply::text("<html>error</html>", 500)); }, false},
        {"bare number", [&] { server.setReply(kLogin, ScriptedReply::text("200")); }, true},
        {"empty body", [&] { server.setReply(kLogin, ScriptedReply::text("")); }, false},
        {"refused connection", [] { useServer("http://127.0.0.1:" + std::to_string(testsupport::RefusedPort())); }, false},
        {"refused connection, link check", [] { useServer("http://127.0.0.1:" + std::to_string(testsupport::RefusedPort())); }, true},
        {"no base address", [] { KXSDK::setServiceMode(2); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        // An earlier row may have moved the address or the service mode, so both are restored
        // before the row's own setUp changes them again.
        useServer(server.baseUrl());
        KXSDK::setServiceMode(EServiceModeBeta);
        c.setUp();
        KXSDK::sharedManager()->setIsCheckLinked(c.checkLinked);
        KXSDK::sharedManager()->setIsLoginLink(c.checkLinked);
        user->setPlatformUID("UK-BEFORE");
        KXPlatformAPI::login(journalCompletion());
        waitForJournal(2);
        // Without a reply the delegate hears first.
        EXPECT_EQ(journal, (Journal{"didFailedLogin -1002", "completion NO"}));
        // The old key survives, unlike after a refusal with a code: without an answer nothing is
        // known about the account.
        EXPECT_EQ(user->platformUID(), "UK-BEFORE");
    }
}

TEST_F(ServerTest, UnreachableNetworkFailsSignInAtOnceAndSendsNothing) {
    platform::ConnectivityProbe::setStatusSource([](const std::string&) { return platform::NotReachable; });
    // A good reply is ready, so a request that slipped through would end in a sign-in and not go
    // unnoticed.
    server.setReply(kLogin, ScriptedReply::json({{"code", 200}, {"userkey", "UK"}}));
    KXPlatformAPI::login(journalCompletion());
    // Checked before the loop is turned: this failure is reported inside the call itself. Callers
    // must be ready for their completion to run before login returns.
    EXPECT_EQ(journal, (Journal{"didFailedLogin -1000", "completion NO"}));
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_NE(KXLog::sharedManager()->logText().find("[login] Network is not connected."), std::string::npos);

    // The other operations do not ask.
    KXPlatformAPI::getAccountLinkStatus({});
    EXPECT_TRUE(server.waitForRequests(1));
}

TEST_F(ServerTest, LinkCheckReportsForLinkWhateverTheCodeAndKeepsThePreviousAccount) {
    struct Case {
        // Linked needs code 200 together with a non-empty text as user key. An empty key, the
        // number 7, code 500 and an array all give false, but each of them still finishes the
        // check.
        const char* reply;
        bool linked;
    };
    auto sdk = KXSDK::sharedManager();
    for (Case c : {Case{R"({"code":200,"userkey":""})", false}, Case{R"({"code":200,"userkey":"UK-FB"})", true},
                   Case{R"({"code":500,"message":"no"})", false}, Case{R"({"code":200,"userkey":7})", false},
                   Case{R"(["odd"])", false}}) {
        SCOPED_TRACE(c.reply);
        journal.clear();
        user->clearUserProfile();  // the provider's completion clears the record before the check
        user->setProvider("3");
        user->setUid("fb-100");
        // The previous account is the guest who asks about the social one. The check must not
        // replace it, or a later link would send the wrong key.
        user->setCachedPlatformUID("UK-GUEST");
        user->setCachedProvider("1");
        sdk->setOldPlatformName("Guest");
        sdk->setIsLoginLink(true);
        sdk->setIsCheckLinked(true);
        server.setReply(kLogin, ScriptedReply::text(c.reply));
        KXPlatformAPI::login(journalCompletion());
        waitForJournal(2);
        // Only the last entry is compared. It has to be the link message in every row, while the
        // answer given to the completion is left open here.
        EXPECT_EQ(journal.back(), "didFinishedLoginForLink");
        EXPECT_EQ(user->isLinked(), c.linked);
        EXPECT_EQ(user->cachedPlatformUID(), "UK-GUEST");
        EXPECT_EQ(user->cachedProvider(), "1");
        EXPECT_EQ(sdk->oldPlatformName(), "Guest");
    }
}

TEST_F(ServerTest, LinkSignInMakesTheSocialProviderThePreviousAccount) {
    auto sdk = KXSDK::sharedManager();
    user->setProvider("5");
    user->setUid("gp-7");
    user->setCachedPlatformUID("UK-GUEST");
    // The check flag stays off, so this is a real link, and in contrast to the check it may
    // replace the previous account.
    sdk->setIsLoginLink(true);
    server.setReply(kLogin, ScriptedReply::json({{"code", 200}, {"userkey", "UK-GUEST"}, {"linktoken", "LT-NEW"}}));
    KXPlatformAPI::login(journalCompletion());
    waitForJournal(2);
    EXPECT_EQ(journal, (Journal{"completion YES", "didFinishedLogin"}));
    // The key is still UK-GUEST, since linking keeps the account; what changes is the provider by
    // which it is remembered.
    EXPECT_EQ(user->cachedProvider(), "5");
    EXPECT_EQ(sdk->oldPlatformName(), "Google Plus");
}

TEST_F(ServerTest, ExcuteLoginEventWithoutADelegateOrUserDoesNothingHarmful) {
    // Without a delegate the event must still accept an absent reply, an array and a success, that
    // is the failing and the succeeding path.
    KXSDK::setDelgate(nullptr);
    KXManager::excuteLoginEvent(std::nullopt);
    KXManager::excuteLoginEvent(json::array());
    KXManager::excuteLoginEvent(json{{"code", 200}});
    auto sdk = KXSDK::sharedManager();
    auto saved = sdk->userInfo();
    // The user record is taken away as well and put back below, before the expectations, because
    // the manager is shared with the tests that follow.
    sdk->setUserInfo(nullptr);
    KXManager::excuteLoginEvent(json{{"code", 200}});
    // The same success is sent again in check mode, since that takes another path through the
    // event.
    sdk->setIsCheckLinked(true);
    KXManager::excuteLoginEvent(json{{"code", 200}});
    // Nothing to sign in with: nothing is sent and the completion is not called.
    KXPlatformAPI::login(journalCompletion());
    KXPlatformAPI::logout(journalCompletion());
    platform::RunLoop::main().runUntilIdle();
    sdk->setUserInfo(saved);
    // The delegate is gone, so an entry here could only come from the two completions.
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ServerTest, SignOutClearsTheUserThenTellsTheDelegateThenTheScreenThenTheCaller) {
    signedInGuest(*user);
    user->setAccessToken("AT-1");
    user->setIsLinked(true);
    // The screen writes into the same journal as the delegate and the completion, which is what
    // makes their order comparable.
    auto screen = std::make_shared<JournalScreen>(journal);
    KXSDK::setAccountInfoViewController(screen);
    server.setReply(kLogout, ScriptedReply::json({{"code", "200"}}));
    KXPlatformAPI::logout(journalCompletion());
    waitForJournal(3);
    // The user is cleared before the first of these messages, so the host and the screen already
    // see a signed-out record when they are told. The caller comes last.
    EXPECT_EQ(journal, (Journal{"didFinishedLogout", "updateAccountInfoViewController", "completion YES"}));
    // "-1" is the cached form of no platform. A further sign-out finds it there and stops without
    // asking the server.
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "-1");
    EXPECT_EQ(KXSDK::sharedManager()->platformType(), EPlatformTypeNone);
    EXPECT_EQ(user->platformUID(), "");
    EXPECT_EQ(user->gameToken(), "");
    EXPECT_EQ(user->accessToken(), "");
    EXPECT_FALSE(user->isLinked());
    EXPECT_NE(KXLog::sharedManager()->logText().find("[logout] successed"), std::string::npos);
}

TEST_F(ServerTest, FailedSignOutKeepsTheUserSignedIn) {
    auto screen = std::make_shared<JournalScreen>(journal);
    // A screen is registered only to show that it is not refreshed: no row expects an update
    // message.
    KXSDK::setAccountInfoViewController(screen);
    // A refusal, an object without a code, a text that is not JSON and an array with 200 in it are
    // treated alike. The server must confirm with a readable code, or the session is kept.
    for (const char* reply : {R"({"code":401,"message":"user key and link token do not match"})", R"({})", "not json", "[200]"}) {
        SCOPED_TRACE(reply);
        journal.clear();
        // Signed in again in each round, so a row that wrongly cleared the user would not spoil
        // the rows after it.
        signedInGuest(*user);
        server.setReply(kLogout, ScriptedReply::text(reply));
        KXPlatformAPI::logout(journalCompletion());
        waitForJournal(2);
        EXPECT_EQ(journal, (Journal{"didFailedLogout", "completion NO"}));
        EXPECT_EQ(user->platformUID(), "UK-GUEST");
        EXPECT_EQ(user->gameToken(), "LT-GUEST-0123456789");
        EXPECT_EQ(KXSDK::sharedManager()->platformType(), EPlatformTypeGuest);
        EXPECT_EQ(KXUtil::getCacheData("platformtype"), "1000");
    }
    // No server at all.
    journal.clear();
    // A failed connection must end in the same two messages and the same untouched record as a
    // refusal.
    useServer("http://127.0.0.1:" + std::to_string(testsupport::RefusedPort()));
    KXPlatformAPI::logout(journalCompletion());
    waitForJournal(2);
    EXPECT_EQ(journal, (Journal{"didFailedLogout", "completion NO"}));
    EXPECT_EQ(user->platformUID(), "UK-GUEST");
}

TEST_F(ServerTest, LinkStatusTakesFacebookAndGoogleIdsFromTheArray) {
    struct Case {
        const char* name;
        const char* reply;
        std::optional<std::string> facebookID;
        std::optional<std::string> googlePlusID;
        bool success;
    };
    // Before each case: facebookID "fb-old", googlePlusID "gp-old".
    const Case cases[] = {
        {"three elements", R"([{"cIdp":"3","cUserId":"fb-1"},{"cIdp":5,"cUserId":"gp-2"},{"cIdp":"1","cUserId":"dev-3"}])", "fb-1",
         "gp-2", true},
        {"missing user id", R"([{"cIdp":"3"},{"cIdp":"5","cUserId":""}])", "fb-old", "gp-old", true},
        {"empty array", "[]", "fb-old", "gp-old", true},
        {"later element wins", R"([{"cIdp":"3","cUserId":"fb-1"},{"cIdp":"3","cUserId":"fb-2"}])", "fb-2", "gp-old", true},
        {"numeric user id", R"([{"cIdp":"5","cUserId":98765}])", "fb-old", "98765", true},
        {"user id with a fraction", R"([{"cIdp":"3","cUserId":12.5},{"cIdp":"5","cUserId":-0.25}])", "12.5", "-0.25", true},
        {"object instead of array", R"({"code":200,"cIdp":"3","cUserId":"fb-9"})", "fb-old", "gp-old", true},
        {"elements that are not objects", R"([1,"3",null,[{"cIdp":"3","cUserId":"fb-9"}],true])", "fb-old", "gp-old", true},
        {"members of other kinds",
         R"([{"cIdp":null,"cUserId":"fb-9"},{"cIdp":"3","cUserId":null},{"cIdp":{"v":"5"},"cUserId":"gp-9"},{"cIdp":3.0,"cUserId":"fb-9"},{"cIdp":"5","cUserId":["gp-9"]}])",
         "fb-old", "gp-old", true},
        {"no reply", "<html></html>", "fb-old", "gp-old", false},
    };
    user->setPlatformUID("UK-GUEST");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        // Old ids are planted in each round because unmatched rows must keep them, not empty them.
        user->setFacebookID("fb-old");
        user->setGooglePlusID("gp-old");
        server.setReply(kLinkStatus, ScriptedReply::text(c.reply));
        KXPlatformAPI::getAccountLinkStatus(journalCompletion());
        // Without a reply only the completion is told. Waiting for two messages there would run
        // into the time limit.
        waitForJournal(c.success ? 2 : 1);
        EXPECT_EQ(journal, c.success ? (Journal{"didFinishedGetAccountLinkStatus", "completion YES"}) : Journal{"completion NO"});
        EXPECT_EQ(user->facebookID(), c.facebookID);
        EXPECT_EQ(user->googlePlusID(), c.googlePlusID);
    }
}

TEST_F(ServerTest, GetAccountLinkStatusOfTheFacadeReportsOnlyThroughTheDelegate) {
    user->setPlatformUID("UK-GUEST");
    server.setReply(kLinkStatus, ScriptedReply::json(json::array({{{"cIdp", "3"}, {"cUserId", "fb-1"}}})));
    // The facade takes no completion, so the delegate message is the only sign that the ids have
    // been stored.
    KXSDK::GetAccountLinkStatus();
    waitForJournal(1);
    EXPECT_EQ(journal, (Journal{"didFinishedGetAccountLinkStatus"}));
    EXPECT_EQ(user->facebookID(), "fb-1");
    EXPECT_EQ(json::parse(server.requests().at(0).body).value("pUserKey", ""), "UK-GUEST");
}

TEST_F(ServerTest, ReceiptCheckAndReportSucceedOnlyForCode200) {
    struct Case {
        const char* reply;
        bool success;
    };
    signedInGuest(*user);
    // Unlike the link status, these two need an object: an array with the right code inside it
    // fails, and so does an empty body.
    for (Case c : {Case{R"({"code":200})", true}, Case{R"({"code":"200"})", true}, Case{R"({"code":403,"message":"bad"})", false},
                   Case{R"({"message":"no code"})", false}, Case{R"([{"code":200}])", false}, Case{"", false}}) {
        SCOPED_TRACE(c.reply);
        journal.clear();
        server.setReply(kReceipt, ScriptedReply::text(c.reply));
        server.setReply(kReport, ScriptedReply::text(c.reply));
        KXPlatformAPI::verifyItem(journalCompletion());
        waitForJournal(1);
        KXPlatformAPI::logIAP("2", "failed", journalCompletion());
        // The journal is not cleared between the two calls, so the second wait is for two entries
        // in total.
        waitForJournal(2);
        const char* expected = c.success ? "completion YES" : "completion NO";
        EXPECT_EQ(journal, (Journal{expected, expected}));  // and no delegate message
    }
    // Without a completion nothing is called in its place; the reply is still taken.
    auto responses = [] {
        const auto& text = KXLog::sharedManager()->logText();
        std::size_t n = 0;
        for (auto at = text.find("[logIAP] response"); at != std::string::npos; at = text.find("[logIAP] response", at + 1)) ++n;
        return n;
    };
    // The calls above have already written such lines, so only the increase tells that the last
    // reply was handled.
    const std::size_t before = responses();
    KXPlatformAPI::logIAP("0", "cancelled", {});
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return responses() == before + 1; }));
}

TEST_F(ServerTest, ReplyCodeReadsNumbersAndLeadingDigits) {
    struct Case {
        std::optional<json> reply;
        std::int64_t code;
    };
    // Leading blanks and tabs are skipped and digits are read up to the first other character, so
    // "  200abc" gives 200. A sign is not accepted: "-2" and "+200" give 0. Fractions are cut,
    // 200.9 to 200. Values beyond the range stop at INT64_MAX instead of wrapping;
    // 18446744073709551615 is 2^64 - 1 and would otherwise become -1. Everything else, including
    // false, an array as reply and no reply, gives 0, which is never a success.
    const Case cases[] = {
        {json{{"code", 200}}, 200},          {json{{"code", "200"}}, 200},       {json{{"code", "  200abc"}}, 200},
        {json{{"code", "-2"}}, 0},  {json{{"code", "+200"}}, 0}, {json{{"code", " \t200"}}, 200},          {json{{"code", 200.9}}, 200},       {json{{"code", "x200"}}, 0},
        {json{{"code", ""}}, 0},             {json{{"code", nullptr}}, 0},       {json{{"code", false}}, 0},
        {json{{"code", json::array()}}, 0},  {json::object(), 0},                {json::array({200}), 0},
        {json{{"code", 1e300}}, INT64_MAX},  {json{{"code", "99999999999999999999999"}}, INT64_MAX},
        {json{{"code", 18446744073709551615ull}}, INT64_MAX}, {std::nullopt, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(KXPlatformAPI::replyCode(c.reply), c.code) << (c.reply ? c.reply->dump() : "none");
}

TEST_F(ServerTest, BillingRecordEmptiesAllFiveTexts) {
    auto billing = KXBilling::sharedInstance();
    // Both calls must give the same object, since the purchase and the request builder share the
    // record through it.
    EXPECT_EQ(billing, KXBilling::sharedInstance());
    billing->setProductID("gem.100");
    billing->setProductPrice("1200.00");
    billing->setProductCurrency("KRW");
    billing->setPurchaseReceipt("UkVDRUlQVA==");
    billing->setTransactionID("1000000001");
    KXBilling::clearBillingInfo();
    // Cleared texts are empty, not absent, and an empty text is what keeps a member out of the
    // next request.
    for (const auto& v : {billing->productID(), billing->productPrice(), billing->productCurrency(), billing->purchaseReceipt(),
                          billing->transactionID()})
        EXPECT_EQ(v, "");
    EXPECT_NE(KXLog::sharedManager()->logText().find("[KXBilling] clearBillingInfo"), std::string::npos);
}

TEST_F(ServerTest, ASignInReplyBeyondTheLimitFailsAsUnansweredAndTheConsoleSaysWhy) {
    const std::string tooBig(5 * 1024 * 1024, ' ');
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "without Content-Length" : "with Content-Length");
        journal.clear();
        console.clear();
        ScriptedReply reply = ScriptedReply::text("{\"code\":200}" + tooBig);
        reply.chunked = chunked;
        server.setReply(kLogin, reply);
        KXPlatformAPI::login(journalCompletion());
        waitForJournal(2);
        // The host still hears the code of a missing reply.
        EXPECT_EQ(journal, (Journal{"didFailedLogin -1002", "completion NO"}));
        std::vector<std::string> why;
        for (const auto& line : console)
            if (line.find("the limit of 4194304 bytes") != std::string::npos) why.push_back(line);
        ASSERT_EQ(why.size(), 1u) << collectedLog();
        EXPECT_NE(why[0].find("POST " + server.baseUrl() + "/v1/login.aspx"), std::string::npos) << why[0];
        EXPECT_NE(why[0].find(chunked ? " bytes read so far)" : "announces 5242892 bytes (Content-Length)"), std::string::npos)
            << why[0];
    }
}

TEST_F(ServerTest, ReplyLinesShowANormalReplyWholeAndALongOneCutWithItsSize) {
    // A usual reply, as it always was: whole, compact, its link token masked.
    server.setReply(kLogin, ScriptedReply::text(R"({"code":200,"userkey":"UK-1","linktoken":"LT-0123456789abcdef"})"));
    KXPlatformAPI::login(journalCompletion());
    waitForJournal(2);
    const std::string whole = R"({"code":200,"linktoken":")" + KXLog::maskSecret(std::string("LT-0123456789abcdef")) +
                              R"(","userkey":"UK-1"})";
    EXPECT_NE(KXLog::sharedManager()->logText().find("] [login] response : " + whole + "\n"), std::string::npos)
        << KXLog::sharedManager()->logText();

    // A long one keeps its first bytes and names the size of the whole text; the sign-in is not
    // affected by what the log shows.
    json longReply = {{"code", 200}, {"userkey", "UK-2"}, {"items", json::array()}};
    for (int i = 0; i < 4000; ++i) longReply["items"].push_back({{"cIdp", "3"}, {"cUserId", std::to_string(i)}});
    const std::string text = KXNetwork::maskedForLog(longReply).dump();
    journal.clear();
    KXLog::clearLogs();
    server.setReply(kLogin, ScriptedReply::json(longReply));
    KXPlatformAPI::login(journalCompletion());
    waitForJournal(2);
    EXPECT_EQ(journal, (Journal{"completion YES", "didFinishedLogin"}));
    EXPECT_EQ(user->platformUID(), "UK-2");
    std::string line;
    for (const std::string& l : KXLog::sharedManager()->logs())
        if (l.find("[login] response : ") != std::string::npos) line = l;
    const std::string expected = "[login] response : " + text.substr(0, KXLog::kMaxValueBytes) + "... (" +
                                 std::to_string(text.size()) + " bytes)";
    ASSERT_GE(line.size(), expected.size());
    EXPECT_EQ(line.substr(line.size() - expected.size()), expected);
}
