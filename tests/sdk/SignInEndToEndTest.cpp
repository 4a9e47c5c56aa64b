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

// After a link check the player answers with a sign-in: the previous account's ("아니오", or the
// first of the two accounts), the checked one's (the second account), or the link itself ("예").
// Whichever, and however it ends, the player is left on an account that the server knows with
// its link token: the chosen one, or the one before the check when the sign-in does not complete.
enum class Before { Google, Guest, Nobody };
enum class Answer { Previous, Checked, Link };
enum class Ending { Done, Cancelled, ClientFails, NoNetwork, NothingStarts };
struct LinkAnswer {
    const char* name;
    Before before;
    bool facebookHasHistory;
    Answer answer;
    Ending ending;
};
std::ostream& operator<<(std::ostream& os, const LinkAnswer& c) { return os << c.name; }

class LinkAnswerEndToEnd : public SignInEndToEnd, public ::testing::WithParamInterface<LinkAnswer> {};

TEST_P(LinkAnswerEndToEnd, EndsOnTheChosenAccountOrTheOneBefore) {
    const LinkAnswer& c = GetParam();
    auto sdk = KXSDK::sharedManager();
    const platform::Error clientError("test", 7, "client failed");
    facebook->setScriptedLogIn(ScriptedOutcome::signIn(0));
    google->setScript(ScriptedOutcome::signIn(0));
    if (c.facebookHasHistory) {
        ASSERT_EQ(hostHears([] { return KXSDK::Login(EPlatformTypeFacebook); }), "didFinishedLogin");
        ASSERT_EQ(hostHears(KXSDK::Logout), "didFinishedLogout");
        platform::RunLoop::main().runUntilIdle();
    }
    if (c.before != Before::Nobody) {
        auto type = c.before == Before::Google ? EPlatformTypeGooglePlus : EPlatformTypeGuest;
        ASSERT_EQ(hostHears([type] { return KXSDK::Login(type); }), "didFinishedLogin");
    }
    const KXUser before = *user;
    const auto typeBefore = sdk->platformType();
    const auto oldNameBefore = sdk->oldPlatformName();

    ASSERT_EQ(hostHears([] { return KXSDK::LoginForLink(EPlatformTypeFacebook, true); }), "didFinishedLoginForLink");
    ASSERT_EQ(user->isLinked(), c.facebookHasHistory);

    switch (c.ending) {
    case Ending::Cancelled: google->setScript(ScriptedOutcome::cancel()); break;
    case Ending::ClientFails:
        google->setScript(ScriptedOutcome::fail(clientError));
        facebook->setScriptedProfileError(clientError);
        break;
    case Ending::NoNetwork:
        platform::ConnectivityProbe::setStatusSource([](const std::string&) { return platform::NotReachable; });
        break;
    default: break;
    }
    console.clear();
    journal.clear();
    switch (c.answer) {
    case Answer::Previous: KXSDK::Login(KXSDK::getPlatformType(sdk->oldPlatformName())); break;
    case Answer::Checked: KXSDK::Login(sdk->platformType()); break;
    case Answer::Link: KXSDK::LoginForLink(sdk->platformType(), false); break;
    }
    if (c.ending != Ending::NothingStarts) waitForJournal(1);
    platform::RunLoop::main().runUntilIdle();
    platform::ConnectivityProbe::setStatusSource([](const std::string&) { return platform::ReachableViaWiFi; });
    facebook->setScriptedProfileError(std::nullopt);

    const bool restored = loggedStartingWith("[login] link not completed, back to the previous account - platformUID : ");
    if (c.ending == Ending::Done) {
        EXPECT_EQ(journal, Journal{"didFinishedLogin"});
        EXPECT_FALSE(restored);
        EXPECT_FALSE(user->gameToken().value_or("").empty());
    } else {
        EXPECT_NE(journal, Journal{"didFinishedLogin"});
        EXPECT_TRUE(restored);
        EXPECT_EQ(user->platformUID(), before.platformUID());
        EXPECT_EQ(user->gameToken(), before.gameToken());
        EXPECT_EQ(user->provider(), before.provider());
        EXPECT_EQ(user->isLinked(), before.isLinked());
        EXPECT_EQ(sdk->platformType(), typeBefore);
        EXPECT_EQ(KXUtil::getCacheData("platformtype"), std::to_string(typeBefore));
        EXPECT_EQ(sdk->oldPlatformName(), oldNameBefore);
    }
    // The server takes the sign-out of whoever is signed in now; nobody was before the check.
    EXPECT_EQ(hostHears(KXSDK::Logout), c.before == Before::Nobody && c.ending != Ending::Done ? "didFailedLogout" : "didFinishedLogout");
}

INSTANTIATE_TEST_SUITE_P(
    AfterALinkCheck, LinkAnswerEndToEnd,
    ::testing::Values(
        // Dialog C: the Facebook account has no history.
        LinkAnswer{"CNoDone", Before::Google, false, Answer::Previous, Ending::Done},
        LinkAnswer{"CNoCancelled", Before::Google, false, Answer::Previous, Ending::Cancelled},
        LinkAnswer{"CNoClientFails", Before::Google, false, Answer::Previous, Ending::ClientFails},
        LinkAnswer{"CNoNoNetwork", Before::Google, false, Answer::Previous, Ending::NoNetwork},
        LinkAnswer{"CNoNobodyBefore", Before::Nobody, false, Answer::Previous, Ending::NothingStarts},
        LinkAnswer{"CYesDone", Before::Google, false, Answer::Link, Ending::Done},
        LinkAnswer{"CYesClientFails", Before::Google, false, Answer::Link, Ending::ClientFails},
        LinkAnswer{"CYesNoNetwork", Before::Guest, false, Answer::Link, Ending::NoNetwork},
        // Dialog B: it has a history, and the player was not a guest.
        LinkAnswer{"BNoDone", Before::Google, true, Answer::Previous, Ending::Done},
        LinkAnswer{"BNoCancelled", Before::Google, true, Answer::Previous, Ending::Cancelled},
        LinkAnswer{"BNoNoNetwork", Before::Google, true, Answer::Previous, Ending::NoNetwork},
        LinkAnswer{"BYesDone", Before::Google, true, Answer::Link, Ending::Done},
        LinkAnswer{"BYesClientFails", Before::Google, true, Answer::Link, Ending::ClientFails},
        // Dialog A: it has a history and the player was a guest.
        LinkAnswer{"AGuestDone", Before::Guest, true, Answer::Previous, Ending::Done},
        LinkAnswer{"AGuestNoNetwork", Before::Guest, true, Answer::Previous, Ending::NoNetwork},
        LinkAnswer{"AFacebookDone", Before::Guest, true, Answer::Checked, Ending::Done},
        LinkAnswer{"AFacebookClientFails", Before::Guest, true, Answer::Checked, Ending::ClientFails}),
    [](const ::testing::TestParamInfo<LinkAnswer>& info) { return std::string(info.param.name); });
