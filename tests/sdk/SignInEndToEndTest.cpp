#include <memory>
#include <sstream>

#include "tests/sdk/SignInFixture.h"
#include "tests/sdk/LocalPlatformServer.h"

using clients::ScriptedOutcome;

// The sign-in entry points against the local platform server, with the sign-in clients
// answering as scripted.
class SignInEndToEnd : public SignInTest {
protected:
    SignInEndToEnd() { useServer(platformServer.baseUrl()); }

    // Runs one entry point to the host's next message.
    std::string hostHears(const std::function<bool()>& entryPoint) {
        journal.clear();
        EXPECT_TRUE(entryPoint());
        waitForJournal(1);
        return journal.empty() ? "" : journal.front();
    }

    LocalPlatformServer platformServer;
};

TEST_F(SignInEndToEnd, GuestLinksFacebookAndEachSignsOut) {
    auto sdk = KXSDK::sharedManager();
    facebook->setScriptedLogIn(ScriptedOutcome::signIn(0));

    // A guest signs in.
    EXPECT_EQ(hostHears([] { return KXSDK::Login(EPlatformTypeGuest); }), "didFinishedLogin");
    const std::string guestKey = user->platformUID().value_or("");
    ASSERT_FALSE(guestKey.empty());
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "1000");
    EXPECT_EQ(sdk->oldPlatformName(), "Guest");

    // No account has the Facebook identity yet.
    EXPECT_EQ(hostHears([] { return KXSDK::LoginForLink(EPlatformTypeFacebook, true); }), "didFinishedLoginForLink");
    EXPECT_FALSE(user->isLinked());
    EXPECT_EQ(user->cachedPlatformUID(), guestKey);
    EXPECT_EQ(sdk->oldPlatformName(), "Guest");

    // Link it: the client still holds its token, so no dialog this time.
    facebook->setScriptedLogIn(ScriptedOutcome::fail(platform::Error("test", 1, "no dialog expected")));
    EXPECT_EQ(hostHears([] { return KXSDK::LoginForLink(KXSDK::sharedManager()->platformType(), false); }), "didFinishedLogin");
    EXPECT_EQ(user->platformUID(), guestKey);
    EXPECT_EQ(user->provider(), "3");
    EXPECT_EQ(sdk->oldPlatformName(), "Facebook");

    // A second check finds the linked account.
    EXPECT_EQ(hostHears([] { return KXSDK::LoginForLink(EPlatformTypeFacebook, true); }), "didFinishedLoginForLink");
    EXPECT_TRUE(user->isLinked());
    EXPECT_EQ(user->platformUID(), guestKey);

    // A plain Facebook sign-in for a session, then its sign-out, which also ends the client's.
    EXPECT_EQ(hostHears([] { return KXSDK::Login(EPlatformTypeFacebook); }), "didFinishedLogin");
    EXPECT_EQ(user->platformUID(), guestKey);
    EXPECT_EQ(hostHears(KXSDK::Logout), "didFinishedLogout");
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(facebook->currentAccessToken());
    EXPECT_EQ(sdk->platformType(), EPlatformTypeNone);
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "-1");

    // Nobody is signed in now.
    EXPECT_EQ(hostHears(KXSDK::Logout), "didFailedLogout");

    // The guest device reaches the same account and signs out at the server.
    EXPECT_EQ(hostHears([] { return KXSDK::Login(EPlatformTypeGuest); }), "didFinishedLogin");
    EXPECT_EQ(user->platformUID(), guestKey);
    EXPECT_EQ(hostHears(KXSDK::Logout), "didFinishedLogout");
    EXPECT_EQ(user->platformUID(), "");
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "-1");
}

TEST_F(SignInEndToEnd, GoogleSignsInAndOut) {
    google->setScript(ScriptedOutcome::signIn(1));
    EXPECT_EQ(hostHears([] { return KXSDK::Login(EPlatformTypeGooglePlus); }), "didFinishedLogin");
    EXPECT_FALSE(user->platformUID().value_or("").empty());
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "1");
    EXPECT_EQ(KXSDK::sharedManager()->oldPlatformName(), "Google Plus");

    EXPECT_EQ(hostHears(KXSDK::Logout), "didFinishedLogout");
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(google->currentUser());
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "-1");
}
