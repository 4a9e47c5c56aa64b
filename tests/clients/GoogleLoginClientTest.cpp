/*
 * Follows the Google sign-in client from the chooser to the kept user, with cancels, refusals,
 * disconnects and scripted picks. Host stands in for both delegates and writes their messages to
 * one trail, so a test can compare the order across the two. A sign-in is queued: run() brings
 * willDispatch and present, a tap brings dismiss at once, and a further run() brings didSignIn.
 * The trail keeps growing, so tests clear it before a round whose full trail they compare. Clients
 * share the user file, which is how a restart is played.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "clients/GoogleLoginClient.h"
#include "platform/Sandbox.h"
#include "tests/clients/ClientsFixture.h"

using namespace clients;
using nlohmann::json;

namespace {

constexpr char kClientID[] = "kxsample-dev.apps.googleusercontent.com";

// Both delegates, as the SDK is: presents on its root and dismisses whatever the root presents.
// Writes each message to the trail.
class Host : public GoogleSignInDelegate, public GoogleSignInUIDelegate {
public:
    explicit Host(platform::ViewControllerPtr root) : root_(std::move(root)) {}

    void didSignIn(GoogleLoginClient&, const GoogleUserPtr& user, const std::optional<platform::Error>& error) override {
        // Without an error the user is read straight away, so a success has to bring one. The code
        // goes into the text, as in "didSignIn error -5", so comparing trails checks it too.
        trail.push_back(error ? "didSignIn error " + std::to_string(error->code()) : "didSignIn " + user->userID);
        // Overwritten by each answer, so a failed sign-in has to pass a null user to leave this
        // empty.
        signedIn = user;
        signInError = error;
    }
    void didDisconnect(GoogleLoginClient&, const GoogleUserPtr& user, const std::optional<platform::Error>& error) override {
        // A disconnect with nobody signed in passes a null user, written as "(none)".
        trail.push_back(std::string("didDisconnect ") + (user ? user->userID : "(none)") + (error ? " error" : ""));
    }
    void willDispatch(GoogleLoginClient&, const std::optional<platform::Error>& error) override {
        trail.push_back(error ? "willDispatch error " + std::to_string(error->code()) : "willDispatch");
        dispatchError = error;
    }
    void presentViewController(GoogleLoginClient&, const platform::ViewControllerPtr& controller) override {
        trail.push_back("present");
        // The message is noted even when nothing is presented, so a trail with "present" in it
        // does not prove that the chooser showed.
        if (presents) root_->presentViewController(controller, true);
    }
    void dismissViewController(GoogleLoginClient&, const platform::ViewControllerPtr&) override {
        trail.push_back("dismiss");
        // Acts on the root and ignores which controller was named. A request for a chooser already
        // gone would take down some other screen.
        root_->dismissViewControllerAnimated(true);
    }

    std::vector<std::string> trail;
    GoogleUserPtr signedIn;
    std::optional<platform::Error> signInError;
    std::optional<platform::Error> dispatchError;
    // Set to false, it plays a host that receives the chooser and does nothing with it.
    bool presents = true;

private:
    // The fixture's own root, so tests can look there for what the host presented.
    platform::ViewControllerPtr root_;
};

using Trail = std::vector<std::string>;

class GoogleLoginClientTest : public ClientsTest {
protected:
    // Runs once host and client below have been built; a test that needs other settings calls
    // configure again.
    GoogleLoginClientTest() { client->configure(kClientID, true, host, host); }

    std::filesystem::path userFile() const {
        return platform::Sandbox::libraryDirectory() / "GoogleLoginClient" / "CurrentUser.json";
    }

    // The fixture's pointer keeps the host alive for the whole test, whatever kind of reference
    // the client keeps.
    std::shared_ptr<Host> host = std::make_shared<Host>(root);
    std::shared_ptr<GoogleLoginClient> client = std::make_shared<GoogleLoginClient>();
};

} // namespace

TEST_F(GoogleLoginClientTest, TheChooserSpeaksTheSystemsLanguageAndIsLaidOutAsTheSystemsOwn) {
    for (const ScreenTexts& k : std::vector<ScreenTexts>{{"ko_KR.UTF-8", "Google 계정으로 로그인", "취소"},
                                           {"C.UTF-8", "Sign in with Google", "Cancel"}}) {
        testsupport::SystemLanguage lang(k.lang);
        // Keeps the message checked at the end of the round from being the one left by the round
        // before.
        host->trail.clear();
        client->signIn();
        run();
        auto chooser = client->chooser();
        ASSERT_TRUE(chooser) << k.lang;
        expectLaidOutAsASystemScreen(chooser);
        auto heading = testsupport::viewWithIdentifier<platform::Label>(chooser->view(), "heading");
        ASSERT_TRUE(heading);
        EXPECT_EQ(heading->text(), k.heading);
        EXPECT_EQ(titles(), (std::vector<std::string>{"Choi Yuna", "Jung Hajun", k.cancel})) << k.lang;
        // Ends the sign-in, as a second one is refused while the chooser shows.
        ASSERT_TRUE(tap(k.cancel));
        run();
        EXPECT_EQ(host->trail.back(), "didSignIn error -5") << k.lang;
    }
}

TEST_F(GoogleLoginClientTest, SignInDispatchesPresentsDismissesThenSignsInAndKeepsTheUser) {
    // A user kept from an earlier run does not skip the chooser.
    auto held = client->holdUserForAccount(1);
    // The held user is the second account and the tap below picks the first, so the later checks
    // can tell the new user from the old.
    ASSERT_TRUE(held);

    client->signIn();
    EXPECT_TRUE(host->trail.empty()) << "the sign-in answers on the main queue";
    run();
    // No didSignIn yet: the client now waits for a pick, however long the loop runs.
    EXPECT_EQ(host->trail, (Trail{"willDispatch", "present"}));
    EXPECT_EQ(platform::Application::shared().topmostViewController(), client->chooser());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Choi Yuna", "Jung Hajun", "Cancel"}));

    ASSERT_TRUE(tap("Choi Yuna"));
    // The dismissal is asked for inside the tap, while the result waits for the main queue. The
    // delegate therefore hears of the user after the request to remove the chooser.
    EXPECT_EQ(host->trail, (Trail{"willDispatch", "present", "dismiss"}));
    run();
    EXPECT_EQ(host->trail, (Trail{"willDispatch", "present", "dismiss", "didSignIn 108000000000000000001"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(client->chooser(), nullptr);

    auto user = host->signedIn;
    ASSERT_TRUE(user && user->profile);
    EXPECT_EQ(user->profile->name, "Choi Yuna");
    EXPECT_EQ(user->profile->email, "yuna.choi@example.com");
    EXPECT_EQ(user->authentication.accessToken.size(), 48u);
    EXPECT_EQ(user->authentication.refreshToken.size(), 48u);
    // Three strings have to differ: the new access token, its refresh token and the access token
    // held before.
    EXPECT_NE(user->authentication.accessToken, user->authentication.refreshToken);
    EXPECT_NE(user->authentication.accessToken, held->authentication.accessToken);
    // Keeps the access token out of anything that logs the user's description.
    EXPECT_EQ(user->description().find(user->authentication.accessToken), std::string::npos);
    EXPECT_EQ(client->currentUser(), user);

    // Kept in an owner-only file for the next run.
    EXPECT_EQ(modeOf(userFile()), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // This client is never configured, so reading the kept user needs no client identifier. The
    // checks compare values, since the user read from the file is a new object.
    auto restarted = std::make_shared<GoogleLoginClient>()->currentUser();
    ASSERT_TRUE(restarted && restarted->profile);
    EXPECT_EQ(restarted->userID, user->userID);
    EXPECT_EQ(restarted->profile->email, user->profile->email);
    EXPECT_EQ(restarted->authentication.accessToken, user->authentication.accessToken);
    EXPECT_EQ(restarted->authentication.refreshToken, user->authentication.refreshToken);
}

TEST_F(GoogleLoginClientTest, TheProfileFollowsTheAccountAndTheBasicProfileSetting) {
    struct Case {
        const char* account;
        bool fetchProfile;
        std::optional<GoogleProfile> profile;
    };
    // "Jung Hajun" has no email and still gets a profile, with an empty string in its place. "Choi
    // Yuna" has both members, yet gets no profile at all when the setting is off.
    for (const Case& c : {Case{"Jung Hajun", true, GoogleProfile{"Jung Hajun", ""}},
                          Case{"Choi Yuna", false, std::nullopt}}) {
        SCOPED_TRACE(c.account);
        client->configure(kClientID, c.fetchProfile, host, host);
        client->signIn();
        run();
        ASSERT_TRUE(tap(c.account));
        run();
        auto user = host->signedIn;
        ASSERT_TRUE(user);
        // Has to stop the test on a mismatch, because the lines below read the user's profile
        // without asking again.
        ASSERT_EQ(user->profile.has_value(), c.profile.has_value());
        if (c.profile) {
            EXPECT_EQ(user->profile->name, c.profile->name);
            EXPECT_EQ(user->profile->email, c.profile->email);
        }
        auto restarted = std::make_shared<GoogleLoginClient>()->currentUser();
        ASSERT_TRUE(restarted);
        // A missing profile has to stay missing after the file is read back, not return as an
        // empty one.
        EXPECT_EQ(restarted->profile.has_value(), c.profile.has_value());
    }
}

TEST_F(GoogleLoginClientTest, CancelOrAChooserTakenAwayEndsWithTheCancelError) {
    auto held = client->holdUserForAccount(0);
    struct Case {
        const char* name;
        bool byTap;
        Trail trail;
    };
    for (const Case& c : {Case{"Cancel tapped", true, {"willDispatch", "present", "dismiss", "didSignIn error -5"}},
                          // Gone already: not handed back, or the host would dismiss whatever it shows now.
                          Case{"dismissed by the host", false, {"willDispatch", "present", "didSignIn error -5"}}}) {
        SCOPED_TRACE(c.name);
        host->trail.clear();
        client->signIn();
        run();
        // A tap leaves the chooser up for the host to dismiss. The direct dismissal removes it
        // first, so the client has to notice that by itself and still answer.
        if (c.byTap)
            ASSERT_TRUE(tap("Cancel"));
        else
            root->dismissViewControllerAnimated(false);
        run();
        EXPECT_EQ(host->trail, c.trail);
        EXPECT_EQ(host->signedIn, nullptr);
        ASSERT_TRUE(host->signInError);
        EXPECT_EQ(host->signInError->domain(), GoogleSignInErrorDomain);
        EXPECT_EQ(host->signInError->localizedDescription(), "The user canceled the sign-in flow.");
        EXPECT_EQ(client->chooser(), nullptr);
        // The same object as before the sign-in: a cancel does not sign out the user already held.
        EXPECT_EQ(client->currentUser(), held);
        // Taps on the gone chooser change nothing.
        EXPECT_FALSE(tap("Choi Yuna"));
    }
}

TEST_F(GoogleLoginClientTest, ASignInThatCannotStartSaysSoOnce) {
    {
        SCOPED_TRACE("no client identifier");
        // An empty identifier stops the sign-in before the chooser is made. The error goes to
        // willDispatch alone, and no didSignIn follows.
        client->configure("", true, host, host);
        client->signIn();
        run();
        EXPECT_EQ(host->trail, (Trail{"willDispatch error -1"}));
        EXPECT_EQ(root->presentedViewController(), nullptr);
    }
    {
        SCOPED_TRACE("another sign-in showing");
        client->configure(kClientID, true, host, host);
        host->trail.clear();
        client->signIn();
        // Both calls are queued before the loop runs. The first gets as far as "present", then the
        // second finds it showing and is refused, and the tap below still completes the first.
        client->signIn();
        run();
        EXPECT_EQ(host->trail, (Trail{"willDispatch", "present", "willDispatch error -1"}));
        ASSERT_TRUE(tap("Choi Yuna"));
        run();
        EXPECT_EQ(host->trail.back(), "didSignIn 108000000000000000001");
    }
    {
        SCOPED_TRACE("the host does not present the chooser");
        host->trail.clear();
        // The client finds its chooser not on screen after asking, answers with an error and lets
        // the chooser go, so it does not wait for a tap that cannot come.
        host->presents = false;
        client->signIn();
        run();
        EXPECT_EQ(host->trail, (Trail{"willDispatch", "present", "didSignIn error -1"}));
        EXPECT_EQ(client->chooser(), nullptr);
    }
    {
        SCOPED_TRACE("no interface delegate");
        host->trail.clear();
        // With no interface delegate there is nobody to send willDispatch to, so the failure is
        // told through didSignIn.
        client->configure(kClientID, true, host, {});
        client->signIn();
        run();
        EXPECT_EQ(host->trail, (Trail{"didSignIn error -1"}));
    }
}

TEST_F(GoogleLoginClientTest, DisconnectForgetsTheUserAndTellsTheDelegate) {
    auto held = client->holdUserForAccount(0);
    ASSERT_TRUE(held);
    client->disconnect();
    // The user and the file are gone before the loop runs; only the message to the delegate waits
    // for it.
    EXPECT_EQ(client->currentUser(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(userFile()));
    EXPECT_TRUE(host->trail.empty());
    run();
    EXPECT_EQ(host->trail, (Trail{"didDisconnect 108000000000000000001"}));
    EXPECT_EQ(std::make_shared<GoogleLoginClient>()->currentUser(), nullptr);

    // Disconnecting with nobody signed in is no error, and the delegate still gets its answer.
    client->disconnect();
    run();
    EXPECT_EQ(host->trail.back(), "didDisconnect (none)");
}

TEST_F(GoogleLoginClientTest, AKeptUserWithMembersOfAnotherKindIsReadWithoutThrowing) {
    // Without a usable userID there is no user at all, even though the access token is a proper
    // string.
    testsupport::writeFile(userFile(), json({{"userID", 7}, {"accessToken", "abc"}}).dump());
    EXPECT_EQ(std::make_shared<GoogleLoginClient>()->currentUser(), nullptr);

    // With a good userID and accessToken the rest may fail one by one: a null refreshToken and the
    // number 1 as a name both read as empty strings, while the email beside that name is kept.
    testsupport::writeFile(userFile(), json({{"userID", "42"},
                                             {"accessToken", "abc"},
                                             {"refreshToken", nullptr},
                                             {"profile", {{"name", 1}, {"email", "a@example.com"}}}})
                                           .dump());
    auto user = std::make_shared<GoogleLoginClient>()->currentUser();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->userID, "42");
    EXPECT_EQ(user->authentication.refreshToken, "");
    ASSERT_TRUE(user->profile);
    EXPECT_EQ(user->profile->name, "");
    EXPECT_EQ(user->profile->email, "a@example.com");
}

TEST_F(GoogleLoginClientTest, ClaimsOnlyURLsOfTheReversedClientIdentifier) {
    // The client identifier with its dotted parts in reverse order:
    // "kxsample-dev.apps.googleusercontent.com" gives "com.googleusercontent.apps.kxsample-dev".
    EXPECT_EQ(client->urlScheme(), "com.googleusercontent.apps.kxsample-dev");
    struct Case {
        const char* url;
        bool claimed;
    };
    // Letter case does not count, but the last part does: "com.googleusercontent.apps.other"
    // belongs to another client.
    for (const Case& c : {Case{"com.googleusercontent.apps.kxsample-dev:/oauth2callback?code=x", true},
                          Case{"COM.GoogleUserContent.Apps.KXSample-Dev:/oauth2callback", true},
                          Case{"com.googleusercontent.apps.other:/oauth2callback", false},
                          Case{"https://accounts.google.com/o/oauth2/auth", false},
                          Case{"fb1234567890://authorize", false}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(client->handleURL(*platform::URL::URLWithString(c.url), std::nullopt, nullptr), c.claimed);
    }
    // An empty scheme must match nothing, so this client refuses the very scheme that the
    // configured one claims.
    auto unconfigured = std::make_shared<GoogleLoginClient>();
    EXPECT_EQ(unconfigured->urlScheme(), "");
    EXPECT_FALSE(unconfigured->handleURL(*platform::URL::URLWithString("com.googleusercontent.apps.kxsample-dev:/x"),
                                         std::nullopt, nullptr));
}

TEST_F(GoogleLoginClientTest, ScriptedOutcomesPickOnTheChooserWithoutATap) {
    struct Case {
        const char* name;
        ScriptedOutcome outcome;
        std::string last;
    };
    // Accounts count from zero: signIn(1) is the second of two, and signIn(5) lies past the end
    // and gives error -1.
    const std::vector<Case> cases = {
        {"sign in", ScriptedOutcome::signIn(1), "didSignIn 108000000000000000002"},
        {"cancel", ScriptedOutcome::cancel(), "didSignIn error -5"},
        {"fail", ScriptedOutcome::fail(platform::Error(GoogleSignInErrorDomain, -2, "keychain")), "didSignIn error -2"},
        {"no such account", ScriptedOutcome::signIn(5), "didSignIn error -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->trail.clear();
        client->setScript(c.outcome);
        client->signIn();
        run();
        // A script replaces the tap and not the chooser, so present and dismiss still reach the
        // host, and one run() covers the whole sign-in.
        EXPECT_EQ(host->trail, (Trail{"willDispatch", "present", "dismiss", c.last}));
        EXPECT_EQ(root->presentedViewController(), nullptr);
        EXPECT_EQ(client->chooser(), nullptr);
    }
    // The user of the first round is still current: the cancel and the two failures after it left
    // it alone.
    EXPECT_EQ(client->currentUser()->userID, "108000000000000000002");
}
