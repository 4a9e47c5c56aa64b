/*
 * Runs Facebook and Google sign-in from KXSDK::Login to the delegate's result, with scripted
 * client libraries and a local server in place of the real ones. A test sets the client's outcome
 * and the server's reply first, starts the login, then runs the main loop until the journal holds
 * the expected delegate calls. After that it compares the journal, the console lines, the shared
 * user, the cached platform type and the requests the server saw. Some tests skip the login and
 * call the manager's Google callbacks directly, to reach argument combinations that the scripts do
 * not produce.
 */
#include <memory>

#include "sdk/KXFacebook.h"
#include "sdk/KXGooglePlus.h"
#include "sdk/KXManager.h"
#include "sdk/KXSocialObject.h"
#include "tests/sdk/SignInFixture.h"

using clients::ScriptedOutcome;

namespace {

constexpr const char* kFacebookAccountId = "100000000000001";  // the bundle's first test account

} // namespace

// The order matters: both providers are created and checked while the token is still there,
// because constructing the base object wipes it.
TEST_F(SignInTest, CreatingAProviderTouchesNoTokenWhileTheBaseClearsIt) {
    user->setAccessToken("TOKEN-0123456789");
    KXUtil::setCacheData("platformtype", "1000");
    auto facebookProvider = KXFacebook::create();
    auto googleProvider = KXGooglePlus::create();
    // Zero is also the number of EPlatformTypeFacebook, so it does not show that a sign-in took
    // place. The cached "1000" below is the proof that creation wrote nothing.
    EXPECT_EQ(facebookProvider->platformType(), 0);
    EXPECT_FALSE(googleProvider->platformName());
    EXPECT_EQ(user->accessToken(), "TOKEN-0123456789");
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "1000");
    EXPECT_TRUE(console.empty());

    // A directly constructed base sets its own type and name, empties the user's token and
    // overwrites the cached "1000" with "-1".
    KXSocialObject base;
    EXPECT_EQ(base.platformType(), EPlatformTypeNone);
    EXPECT_EQ(base.platformName(), "");
    EXPECT_EQ(user->accessToken(), "");
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "-1");
    EXPECT_TRUE(logged("[clearToken] clear all user token."));
}

// Both clients are scripted to succeed, so a sign-in that did start would leave a token, a user or
// a journal entry behind.
TEST_F(SignInTest, ProvidersStartNothingWithoutAPresentingViewController) {
    KXSDK::setGameRootViewController(nullptr);
    facebook->setScriptedLogIn(ScriptedOutcome::signIn(0));
    google->setScript(ScriptedOutcome::signIn(0));
    KXSDK::Login(EPlatformTypeFacebook);
    KXSDK::Login(EPlatformTypeGooglePlus);
    // No delegate call is expected, so there is nothing to wait for. Draining the loop gives a
    // wrongly queued result the chance to appear.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(journal.empty());
    // Comparing the whole console shows that each login stops right after its first line.
    EXPECT_EQ(console, (std::vector<std::string>{"[login] type : 0", "[login] type : 1"}));
    EXPECT_FALSE(facebook->currentAccessToken());
    EXPECT_FALSE(google->currentUser());
}

TEST_F(SignInTest, FacebookSignInThroughTheDialogFillsTheUserAndSignsInAtTheServer) {
    answerLogin(200, "UK-FB");
    facebook->setScriptedLogIn(ScriptedOutcome::signIn(0));
    // The left-over picture gives the dialog path something to clear; an empty field would pass
    // without any clearing.
    user->setPictureURL("http://127.0.0.1/left-over.png");
    KXSDK::Login(EPlatformTypeFacebook);
    waitForJournal(1);

    EXPECT_EQ(journal, (Journal{"didFinishedLogin"}));
    // The manager's type and the cached type agree on 0, the number of EPlatformTypeFacebook.
    EXPECT_EQ(snapshot, "type 0, cache 0");
    EXPECT_FALSE(logged("[login] already logined."));
    EXPECT_TRUE(loggedStartingWith("[login] facebook is logined : <LoginResult: isCancelled=NO"));
    EXPECT_TRUE(logged("[getMyProfile] start to request my profile."));
    EXPECT_EQ(user->pictureURL(), "");  // cleared before the profile request
    // The provider code is a separate numbering from the platform type: Facebook is type 0 but
    // provider "3", Google is type 1 but provider "5". The server receives the provider code, as
    // pIDP.
    EXPECT_EQ(user->provider(), "3");
    EXPECT_EQ(user->uid(), kFacebookAccountId);
    EXPECT_EQ(user->name(), "Kim Minjun");
    EXPECT_EQ(user->email(), "minjun.kim@example.com");
    ASSERT_TRUE(facebook->currentAccessToken());
    EXPECT_EQ(user->accessToken(), facebook->currentAccessToken()->tokenString);
    // Two identifiers are kept apart: uid is the Facebook account's own, while platformUID is the
    // user key from the server's reply.
    EXPECT_EQ(user->platformUID(), "UK-FB");
    auto body = lastBodyTo(kLogin);
    EXPECT_EQ(body.value("pIDP", ""), "3");
    EXPECT_EQ(body.value("pUserId", ""), kFacebookAccountId);

    // The token shows only masked.
    for (const auto& line : console) EXPECT_EQ(line.find(*user->accessToken()), std::string::npos) << line;
}

TEST_F(SignInTest, FacebookSignInWithAHeldTokenSkipsTheDialogAndKeepsTheUser) {
    answerLogin(200);
    auto held = facebook->holdTokenForAccount(1);
    ASSERT_TRUE(held);
    // If the dialog ran after all, this error would turn the result into didFailedLogin -1002, so
    // the success below also proves that it was skipped.
    facebook->setScriptedLogIn(ScriptedOutcome::fail(platform::Error("test", 1, "the dialog must not run")));
    user->setPictureURL("http://127.0.0.1/kept.png");
    KXSDK::Login(EPlatformTypeFacebook);
    // Checked before the loop runs, so this sees what Login itself presented.
    EXPECT_FALSE(root->presentedViewController());
    waitForJournal(1);

    EXPECT_EQ(journal, (Journal{"didFinishedLogin"}));
    EXPECT_TRUE(logged("[login] already logined."));
    EXPECT_TRUE(logged("[login] facebook accessToken : " + KXLog::maskSecret(held->tokenString)));
    EXPECT_FALSE(loggedStartingWith("[login] facebook is logined"));
    // Unlike the dialog path, the held-token path leaves the picture as it was.
    EXPECT_EQ(user->pictureURL(), "http://127.0.0.1/kept.png");
    EXPECT_EQ(user->accessToken(), held->tokenString);
    // The name belongs to account 1, the holder of the token, so the profile was still requested
    // although no dialog was shown.
    EXPECT_EQ(user->name(), "Lee Seoyeon");
}

// The delegate gets -1002 for a cancel and for an error alike; only the console line tells them
// apart.
TEST_F(SignInTest, CancelledAndFailedFacebookSignInsGiveTheSameResultWithTheirOwnLine) {
    struct Case {
        ScriptedOutcome outcome;
        const char* line;
    };
    const Case cases[] = {
        {ScriptedOutcome::cancel(), "[login] facebook login is canceled."},
        {ScriptedOutcome::fail(platform::Error("FacebookLoginErrorDomain", 7, "no way")),
         "[login] facebook login is failed.(Error Domain=FacebookLoginErrorDomain Code=7 \"no way\")"},
    };
    for (const auto& c : cases) {
        journal.clear();
        console.clear();
        // A name set anew in each round shows that an unsuccessful dialog leaves the user's data
        // alone.
        user->setName("Before");
        facebook->setScriptedLogIn(c.outcome);
        KXSDK::Login(EPlatformTypeFacebook);
        waitForJournal(1);
        EXPECT_EQ(journal, (Journal{"didFailedLogin -1002"})) << c.line;
        EXPECT_TRUE(logged(c.line)) << c.line;
        EXPECT_EQ(user->name(), "Before") << c.line;
    }
    // The count covers both rounds, since nothing resets it in between: the server is contacted
    // only after the client has succeeded.
    EXPECT_EQ(server.requestCount(), 0u);
}

// The dialog succeeds here and the next step fails. The result is the same -1002 as for a failed
// dialog, no server request follows, and the platform type is still unset, so it is set only after
// the profile has arrived.
TEST_F(SignInTest, FailedFacebookProfileRequestReportsNoResult) {
    facebook->setScriptedLogIn(ScriptedOutcome::signIn(0));
    facebook->setScriptedProfileError(platform::Error("FacebookLoginErrorDomain", 4, "profile unavailable"));
    auto sdk = KXSDK::sharedManager();
    KXSDK::Login(EPlatformTypeFacebook);
    waitForJournal(1);
    EXPECT_EQ(journal, (Journal{"didFailedLogin -1002"}));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(sdk->platformType(), EPlatformTypeNone);
}

// The social providers set the platform type before the server answers; a refusal leaves it.
TEST_F(SignInTest, RefusedSocialServerSignInKeepsThePlatformTypeAndClearsTheUser) {
    struct Case {
        std::int32_t type;
        const char* cache;
    };
    // One refusing reply serves both rounds. The cache holds the type as text, so type 0 must give
    // "0" and type 1 must give "1".
    answerLogin(500);
    facebook->setScriptedLogIn(ScriptedOutcome::signIn(0));
    google->setScript(ScriptedOutcome::signIn(0));
    for (Case c : {Case{EPlatformTypeFacebook, "0"}, Case{EPlatformTypeGooglePlus, "1"}}) {
        journal.clear();
        KXSDK::Login(c.type);
        waitForJournal(1);
        // A refusal by the server is reported as -2, which sets it apart from the -1002 of a
        // client that failed or was cancelled.
        EXPECT_EQ(journal, (Journal{"didFailedLogin -2"})) << c.type;
        EXPECT_EQ(KXSDK::sharedManager()->platformType(), c.type);
        EXPECT_EQ(KXUtil::getCacheData("platformtype"), c.cache);
        EXPECT_EQ(user->uid(), "") << c.type;
        // Clearing the user does not empty the provider but puts it at "1", which is neither
        // Facebook's "3" nor Google's "5".
        EXPECT_EQ(user->provider(), "1") << c.type;
        EXPECT_EQ(user->accessToken(), "") << c.type;
    }
}

// login() is called on the provider itself, so that the test can watch its lifetime through a weak
// pointer.
TEST_F(SignInTest, RunningFacebookSignInKeepsItsProviderAliveUntilTheDialogAnswers) {
    facebook->setScriptedLogIn(ScriptedOutcome::cancel());
    std::weak_ptr<KXFacebook> watched;
    {
        auto provider = KXFacebook::create();
        watched = provider;
        provider->login();
    }
    // The block above has dropped the test's own reference and the loop has not run yet, so only
    // the pending sign-in can be holding the provider.
    EXPECT_FALSE(watched.expired());
    waitForJournal(1);
    // Once the result is out, nothing may hold the provider any longer; a reference cycle through
    // the dialog's callback would show here.
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(journal, (Journal{"didFailedLogin -1002"}));
}

TEST_F(SignInTest, GoogleSignInThroughTheCallbacksFillsTheUserBeforeTheServerAnswers) {
    // The reply waits, so that the state between the client's answer and the server's shows.
    auto reply = testsupport::ScriptedReply::json({{"code", 200}, {"userkey", "UK-G"}, {"linktoken", "LT-0123456789"}});
    // Half a second is long enough for the loop to go idle with the request still open. Without
    // the delay the checks before waitForJournal could already see the finished state.
    reply.delaySeconds = 0.5;
    server.setReply(kLogin, reply);
    google->setScript(ScriptedOutcome::signIn(0));
    KXSDK::Login(EPlatformTypeGooglePlus);
    // The chooser is shown from the root and taken away again, all on the main loop.
    platform::RunLoop::main().runUntilIdle();
    ASSERT_TRUE(loggedStartingWith("[login] url : "));
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_TRUE(journal.empty());
    auto sdk = KXSDK::sharedManager();
    // The type and its cached copy are set while the server's answer is still outstanding, which
    // is why a later refusal finds them already in place.
    EXPECT_EQ(sdk->platformType(), EPlatformTypeGooglePlus);
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "1");
    auto googleUser = google->currentUser();
    ASSERT_TRUE(googleUser);
    EXPECT_EQ(user->provider(), "5");
    EXPECT_EQ(user->uid(), googleUser->userID);
    EXPECT_EQ(user->name(), "Choi Yuna");
    EXPECT_EQ(user->email(), "yuna.choi@example.com");
    EXPECT_EQ(user->accessToken(), googleUser->authentication.accessToken);
    EXPECT_EQ(user->refreshToken(), googleUser->authentication.refreshToken);

    waitForJournal(1);
    EXPECT_EQ(journal, (Journal{"didFinishedLogin"}));
    EXPECT_EQ(snapshot, "type 1, cache 1");
    EXPECT_EQ(lastBodyTo(kLogin).value("pUserId", ""), googleUser->userID);
    EXPECT_TRUE(logged("[willDispatch] error : (null)"));
    EXPECT_TRUE(loggedStartingWith("[presentViewController] viewController : "));
    EXPECT_TRUE(loggedStartingWith("[dismissViewController] viewController : "));
    EXPECT_TRUE(logged("[login] google is logined"));
    EXPECT_TRUE(loggedStartingWith("[didSignIn] user : "));
    // Access and refresh token are both looked for in every line, the callback lines that describe
    // the user included.
    for (const auto& line : console) {
        EXPECT_EQ(line.find(googleUser->authentication.accessToken), std::string::npos) << line;
        EXPECT_EQ(line.find(googleUser->authentication.refreshToken), std::string::npos) << line;
    }
}

// A held Google user does not shorten the sign-in as a held Facebook token does: its token is
// copied to the user at once, but the chooser still decides the result.
TEST_F(SignInTest, GoogleSignInWithAHeldTokenStillShowsTheChooser) {
    answerLogin(200);
    auto held = google->holdUserForAccount(0);
    ASSERT_TRUE(held);
    google->setScript(ScriptedOutcome::cancel());
    KXSDK::Login(EPlatformTypeGooglePlus);
    // These three checks run before the loop does, so the held token is logged and copied inside
    // the Login call itself.
    EXPECT_TRUE(logged("[login] already logined."));
    EXPECT_TRUE(logged("[login] google accessToken : " + KXLog::maskSecret(held->authentication.accessToken)));
    EXPECT_EQ(user->accessToken(), held->authentication.accessToken);
    waitForJournal(1);
    EXPECT_TRUE(loggedStartingWith("[presentViewController] viewController : "));
    // Google reports a cancel as an error with code -5, so it ends up in the failure line and has
    // no line of its own.
    EXPECT_TRUE(loggedStartingWith("[login] google login is failed.(Error Domain=com.google.GIDSignIn Code=-5"));
    EXPECT_EQ(journal, (Journal{"didFailedLogin -1002"}));
    EXPECT_EQ(server.requestCount(), 0u);
}

// Account 1 has no email address. The user then holds an empty string, and the sign-in goes on to
// the server.
TEST_F(SignInTest, GoogleProfileWithoutEmailStillSignsIn) {
    answerLogin(200);
    google->setScript(ScriptedOutcome::signIn(1));
    KXSDK::Login(EPlatformTypeGooglePlus);
    waitForJournal(1);
    EXPECT_EQ(journal, (Journal{"didFinishedLogin"}));
    EXPECT_EQ(user->email(), "");
    EXPECT_EQ(user->name(), "Jung Hajun");
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(SignInTest, WillDispatchFailsTheSignInOnlyWithAnError) {
    auto sdk = KXSDK::sharedManager();
    sdk->willDispatch(*google, std::nullopt);
    platform::RunLoop::main().runUntilIdle();
    // Without an error the callback writes one line and reports nothing, since the sign-in is
    // still under way at that point.
    EXPECT_EQ(console, (std::vector<std::string>{"[willDispatch] error : (null)"}));
    EXPECT_TRUE(journal.empty());

    // A client without an identifier cannot start: its willDispatch carries the error.
    google->configure("", true, sdk, sdk);
    KXSDK::Login(EPlatformTypeGooglePlus);
    waitForJournal(1);
    EXPECT_EQ(journal, (Journal{"didFailedLogin -1002"}));
    EXPECT_TRUE(loggedStartingWith("[willDispatch] error : Error Domain=com.google.GIDSignIn"));
    EXPECT_FALSE(root->presentedViewController());
}

// With neither a user nor an error there is nothing to sign in with, so the missing error is
// logged as "(null)" and the result is the usual -1002.
TEST_F(SignInTest, GoogleCallbackWithNeitherUserNorErrorIsAFailure) {
    KXSDK::sharedManager()->didSignIn(*google, nullptr, std::nullopt);
    waitForJournal(1);
    EXPECT_EQ(journal, (Journal{"didFailedLogin -1002"}));
    EXPECT_TRUE(logged("[login] google login is failed.((null))"));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SignInTest, GoogleDisconnectErrorIsOnlyLogged) {
    auto sdk = KXSDK::sharedManager();
    sdk->didDisconnect(*google, nullptr, std::nullopt);
    sdk->didDisconnect(*google, nullptr, platform::Error("com.google.GIDSignIn", -4, "no grant"));
    platform::RunLoop::main().runUntilIdle();
    // Two calls but one line: a disconnect without an error is silent, and the one with an error
    // is logged without reaching the delegate.
    EXPECT_EQ(console, (std::vector<std::string>{"[didDisconnect] error : Error Domain=com.google.GIDSignIn Code=-4 \"no grant\""}));
    EXPECT_TRUE(journal.empty());
}
