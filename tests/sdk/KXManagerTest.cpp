/*
 * Runs sign-in, linking and sign-out through the static entry points of KXSDK against a scripted
 * server, and reads the outcome from the delegate journal, the console, the user record and the
 * cached "platformtype". Replies arrive through the main run loop, so a test scripts its answer
 * first, makes the call, then waits for the journal or drains the loop before judging. The manager
 * and the user record are shared objects, so tests plant the old values whose survival or removal
 * they want to see.
 */
#include <functional>
#include <optional>

#include "sdk/KXManager.h"
#include "tests/sdk/SignInFixture.h"

using testsupport::ScriptedReply;

TEST_F(SignInTest, GuestSignInSetsThePlatformTypeBeforeTheHostHearsOfIt) {
    answerLogin(200, "UK-GUEST");
    // A stale uid is planted so that the missing pUserId below proves the clearing; without it the
    // member would be absent anyway.
    user->setUid("left-over");
    EXPECT_TRUE(KXSDK::Login(EPlatformTypeGuest));
    waitForJournal(1);
    EXPECT_EQ(journal, (Journal{"didFinishedLogin"}));
    // The type has to be in both places, the manager's own member and the cache, because sign-out
    // later reads the cached one.
    EXPECT_EQ(snapshot, "type 1000, cache 1000");
    EXPECT_TRUE(logged("[login] type : 1000"));
    EXPECT_EQ(user->provider(), "1");
    EXPECT_EQ(user->platformUID(), "UK-GUEST");
    auto body = lastBodyTo(kLogin);
    EXPECT_EQ(body.value("pIDP", ""), "1");
    EXPECT_FALSE(body.contains("pUserId"));  // the profile was cleared first
}

TEST_F(SignInTest, RefusedGuestSignInClearsTheUserAndKeepsThePlatformType) {
    answerLogin(500);
    auto sdk = KXSDK::sharedManager();
    // Facebook is 0 and guest is 1000, so a refused attempt that stored its type too early would
    // show up in the member or in the cache.
    sdk->setPlatformType(EPlatformTypeFacebook);
    KXUtil::setCacheData("platformtype", "0");
    user->setPlatformUID("UK-OLD");
    user->setName("Someone");
    KXSDK::Login(EPlatformTypeGuest);
    waitForJournal(1);
    EXPECT_EQ(journal, (Journal{"didFailedLogin -2"}));
    EXPECT_EQ(sdk->platformType(), EPlatformTypeFacebook);
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "0");
    EXPECT_EQ(user->platformUID(), "");
    EXPECT_EQ(user->name(), "");
}

TEST_F(SignInTest, UnhandledPlatformTypesLogTheirLineAndStartNothing) {
    // Login answers true even for types it does not handle, so the return value says nothing about
    // whether a sign-in was started.
    for (std::int32_t type : {std::int32_t(EPlatformTypeGameCenter), 5, std::int32_t(EPlatformTypeNone)}) {
        console.clear();
        EXPECT_TRUE(KXSDK::Login(type));
        platform::RunLoop::main().runUntilIdle();
        // Comparing the whole console, not searching it, also rules out any second line.
        EXPECT_EQ(console, (std::vector<std::string>{"[login] type : " + std::to_string(type)})) << type;
    }
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(root->presentedViewController());
}

TEST_F(SignInTest, EachEntryPointSetsItsLinkFlags) {
    // Game Center starts no request or screen, so the flags can be read straight after the call.
    // The order of the rows matters: the last one repeats Login after a link check has set both
    // flags, and shows that a plain sign-in resets them.
    struct Case {
        const char* name;
        std::function<bool()> call;
        bool loginLink, checkLinked;
    };
    const Case cases[] = {
        {"Login", [] { return KXSDK::Login(EPlatformTypeGameCenter); }, false, false},
        {"LoginForLink to link", [] { return KXSDK::LoginForLink(EPlatformTypeGameCenter, false); }, true, false},
        {"LoginForLink to check", [] { return KXSDK::LoginForLink(EPlatformTypeGameCenter, true); }, true, true},
        {"Login after a check", [] { return KXSDK::Login(EPlatformTypeGameCenter); }, false, false},
    };
    auto sdk = KXSDK::sharedManager();
    for (const auto& c : cases) {
        EXPECT_TRUE(c.call()) << c.name;
        EXPECT_EQ(sdk->isLoginLink(), c.loginLink) << c.name;
        EXPECT_EQ(sdk->isCheckLinked(), c.checkLinked) << c.name;
    }
}

TEST_F(SignInTest, LinkCheckThroughTheEntryPointAsksTheServerOnly) {
    // Code 200 with an empty user key is the answer for an account that is not linked, hence the
    // false at the end.
    answerLogin(200, "");
    KXSDK::LoginForLink(EPlatformTypeGuest, true);
    waitForJournal(1);
    EXPECT_EQ(journal, (Journal{"didFinishedLoginForLink"}));
    EXPECT_EQ(lastBodyTo(kLogin).value("pCheckAcc", ""), "1");
    EXPECT_FALSE(user->isLinked());
}

// The sign-out follows the cached platform type; a social provider is signed out only after the
// server has confirmed.
TEST_F(SignInTest, SignOutFollowsTheCachedPlatformType) {
    struct Case {
        std::optional<std::string> cache;
        int serverCode;
        const char* typeLine;
        Journal journal;
        bool asksServer;
        bool facebookSignedOut, googleSignedOut;
    };
    // 4294967297 is 2^32 + 1. Its log line shows 1, the low 32 bits, but the row expects a failed
    // sign-out without a request, unlike the genuine "1" further down.
    const Case cases[] = {
        {std::nullopt, 200, "[logout] type : -1", {"didFailedLogout"}, false, false, false},
        {"-1", 200, "[logout] type : -1", {"didFailedLogout"}, false, false, false},
        {"1002", 200, "[logout] type : 1002", {"didFailedLogout"}, false, false, false},
        {"4294967297", 200, "[logout] type : 1", {"didFailedLogout"}, false, false, false},
        {"1000", 200, "[logout] type : 1000", {"didFinishedLogout"}, true, false, false},
        {"1", 200, "[logout] type : 1", {"didFinishedLogout"}, true, false, true},
        {"1", 500, "[logout] type : 1", {"didFailedLogout"}, true, false, false},
        {"0", 200, "[logout] type : 0", {"didFinishedLogout"}, true, true, false},
        {"0", 500, "[logout] type : 0", {"didFailedLogout"}, true, false, false},
    };
    for (const auto& c : cases) {
        const std::string name = c.cache.value_or("(absent)") + " / " + std::to_string(c.serverCode);
        journal.clear();
        console.clear();
        server.clearRequests();
        // Both providers hold a session in each round, so a row shows that the right one was
        // signed out and also that the other was left alone.
        ASSERT_TRUE(facebook->holdTokenForAccount(0));
        ASSERT_TRUE(google->holdUserForAccount(0));
        KXUtil::setCacheData("platformtype", c.cache);
        answerLogout(c.serverCode);

        EXPECT_TRUE(KXSDK::Logout()) << name;
        // Rows that never reach the server need no wait for a reply; draining the loop is enough,
        // and it also brings out a late extra message.
        if (c.asksServer) waitForJournal(1);
        platform::RunLoop::main().runUntilIdle();

        EXPECT_EQ(journal, c.journal) << name;
        EXPECT_TRUE(logged(c.typeLine)) << name;
        // The "none" line goes with every row that sends nothing, including 1002, which is a
        // number but not a type that can be signed out.
        EXPECT_EQ(logged("[logout] platform type is none."), !c.asksServer) << name;
        EXPECT_EQ(server.requestCount(), c.asksServer ? 1u : 0u) << name;
        EXPECT_EQ(!facebook->currentAccessToken(), c.facebookSignedOut) << name;
        EXPECT_EQ(!google->currentUser(), c.googleSignedOut) << name;
        if (c.facebookSignedOut || c.googleSignedOut) {
            EXPECT_EQ(KXUtil::getCacheData("platformtype"), "-1") << name;
            EXPECT_EQ(user->accessToken(), "") << name;
            EXPECT_TRUE(logged(c.facebookSignedOut ? "[logout] finished logout" : "[logout] start to logout")) << name;
        }
    }
}

TEST_F(SignInTest, GuestSignInWithoutNetworkReportsNotConnected) {
    platform::ConnectivityProbe::setStatusSource([](const std::string&) { return platform::NotReachable; });
    KXSDK::Login(EPlatformTypeGuest);
    waitForJournal(1);
    EXPECT_EQ(journal, (Journal{"didFailedLogin -1000"}));
    EXPECT_EQ(server.requestCount(), 0u);
    // The provider is already set although nothing was sent: the record is prepared before
    // connectivity is checked.
    EXPECT_EQ(user->provider(), "1");
}
