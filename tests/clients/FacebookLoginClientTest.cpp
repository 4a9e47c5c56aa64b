#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clients/FacebookLoginClient.h"
#include "platform/Bundle.h"
#include "platform/Renderer.h"
#include "platform/Sandbox.h"
#include "tests/clients/ClientsFixture.h"

using namespace clients;
using nlohmann::json;

namespace {

// What a completion got, and whether it ran at all.
template <class Value>
struct Recorded {
    // Tells "not called yet" from "called with a null value", which value and error alone cannot
    // show.
    bool ran = false;
    Value value{};
    std::optional<platform::Error> error;

    // The closure keeps a pointer to this object, so the Recorded must stay in place and alive
    // until the run() that delivers the answer. A copy made in between would not be filled in.
    auto completion() {
        return [this](const Value& v, const std::optional<platform::Error>& e) {
            ran = true;
            value = v;
            error = e;
        };
    }
};
using LoginOutcome = Recorded<LoginResultPtr>;
using ProfileOutcome = Recorded<json>;

// Holds no duplicates, so the granted permissions can be compared with it as it stands.
const std::vector<std::string> kReadPermissions = {"public_profile", "email", "user_location", "user_photos"};

class FacebookLoginClientTest : public ClientsTest {
protected:
    // Worked out from the sandbox at each call. Tests write here to plant a stored token and look
    // here to see whether one is left.
    std::filesystem::path tokenFile() const {
        return platform::Sandbox::libraryDirectory() / "FacebookLoginClient" / "AccessToken.json";
    }
    // Built after the ClientsTest base, so the sandbox, the cleared environment and the key window
    // are in place before the client exists.
    std::shared_ptr<FacebookLoginClient> client = std::make_shared<FacebookLoginClient>();
};

} // namespace

TEST_F(FacebookLoginClientTest, TheLogInScreenSpeaksTheSystemsLanguageAndIsLaidOutAsTheSystemsOwn) {
    // Both rounds use the same client, so the texts have to be chosen per log-in and not once per
    // client. "C.UTF-8" names no language and gets the English texts.
    for (const ScreenTexts& k : std::vector<ScreenTexts>{{"ko_KR.UTF-8", "Facebook 계정으로 로그인", "취소"},
                                           {"C.UTF-8", "Log in with Facebook", "Cancel"}}) {
        testsupport::SystemLanguage lang(k.lang);
        LoginOutcome outcome;
        client->logIn({"public_profile"}, root, outcome.completion());
        run();
        auto screen = client->loginScreen();
        ASSERT_TRUE(screen) << k.lang;
        expectLaidOutAsASystemScreen(screen);
        auto heading = testsupport::viewWithIdentifier<platform::Label>(screen->view(), "heading");
        ASSERT_TRUE(heading);
        EXPECT_EQ(heading->text(), k.heading);
        // Account names stay as the bundle has them; only the cancel title changes with the
        // language.
        EXPECT_EQ(titles(), (std::vector<std::string>{"Kim Minjun", "Lee Seoyeon", "Park Jiho", k.cancel})) << k.lang;
        // The round has to end its log-in: while a screen shows, the next logIn would be refused
        // as already in progress.
        ASSERT_TRUE(tap(k.cancel));
        run();
        ASSERT_TRUE(outcome.ran && outcome.value) << k.lang;
        EXPECT_TRUE(outcome.value->isCancelled);
    }
}

TEST_F(FacebookLoginClientTest, LogInByTappingAnAccountKeepsItsTokenAcrossRestartsUntilLogOut) {
    EXPECT_EQ(client->currentAccessToken(), nullptr);
    LoginOutcome outcome;
    // "public_profile" is asked for twice on purpose. The grant keeps the first of each in the
    // order asked, giving public_profile, email.
    client->logIn({"public_profile", "email", "public_profile"}, root, outcome.completion());
    run();
    EXPECT_EQ(platform::Application::shared().topmostViewController(), client->loginScreen());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Kim Minjun", "Lee Seoyeon", "Park Jiho", "Cancel"}));

    ASSERT_TRUE(tap("Lee Seoyeon"));
    EXPECT_FALSE(outcome.ran) << "completions run on the main queue, after the screen has gone";
    run();
    ASSERT_TRUE(outcome.ran);
    EXPECT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.value);
    EXPECT_FALSE(outcome.value->isCancelled);
    EXPECT_EQ(outcome.value->grantedPermissions, (std::vector<std::string>{"public_profile", "email"}));
    ASSERT_TRUE(outcome.value->token);
    EXPECT_EQ(outcome.value->token->userID, "100000000000002");
    EXPECT_EQ(outcome.value->token->tokenString.size(), 48u);
    EXPECT_FALSE(outcome.value->token->isExpired());
    // The description may end up in a log, so the token string must not occur anywhere in it.
    EXPECT_EQ(outcome.value->description().find(outcome.value->token->tokenString), std::string::npos);
    EXPECT_EQ(platform::Application::shared().topmostViewController(), root);
    // Compares pointers: the client holds the very object it handed to the completion.
    EXPECT_EQ(client->currentAccessToken(), outcome.value->token);

    // The token rests in an owner-only file and a new client (the next run) finds it.
    EXPECT_EQ(modeOf(tokenFile()), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Shares nothing with the first client but the sandbox, so the token it reports has to come
    // from the file.
    auto restarted = std::make_shared<FacebookLoginClient>();
    auto platformApp = &platform::Application::shared();
    EXPECT_TRUE(restarted->applicationDidFinishLaunching(*platformApp, json::object()));
    ASSERT_TRUE(restarted->currentAccessToken());
    EXPECT_EQ(restarted->currentAccessToken()->tokenString, outcome.value->token->tokenString);
    EXPECT_EQ(restarted->currentAccessToken()->userID, "100000000000002");

    // Another log-in of the same account gets a new token.
    LoginOutcome again;
    // A held token does not shortcut the log-in; the screen still comes up and waits for a tap.
    restarted->logIn(kReadPermissions, root, again.completion());
    run();
    ASSERT_TRUE(tap("Lee Seoyeon"));
    run();
    ASSERT_TRUE(again.value && again.value->token);
    EXPECT_NE(again.value->token->tokenString, outcome.value->token->tokenString);

    // Must clear the memory and the file. Were the file left behind, the third client below would
    // find the token again.
    restarted->logOut();
    EXPECT_EQ(restarted->currentAccessToken(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(tokenFile()));
    EXPECT_EQ(std::make_shared<FacebookLoginClient>()->currentAccessToken(), nullptr);
}

TEST_F(FacebookLoginClientTest, CancelAndAScreenTakenAwayEndCancelledAndKeepTheHeldToken) {
    // Puts a token in place without a screen, so the rounds below can show that a cancelled log-in
    // leaves this same object current.
    auto held = client->holdTokenForAccount(0);
    ASSERT_TRUE(held);
    for (bool byTap : {true, false}) {
        SCOPED_TRACE(byTap ? "Cancel tapped" : "screen dismissed by its presenter");
        LoginOutcome outcome;
        client->logIn(kReadPermissions, root, outcome.completion());
        run();
        ASSERT_TRUE(client->loginScreen());
        // The tap goes through the client's own button, while the dismissal happens behind its
        // back. Both have to end in a result with isCancelled set, no token and no error.
        if (byTap)
            ASSERT_TRUE(tap("Cancel"));
        else
            root->dismissViewControllerAnimated(false);
        run();
        ASSERT_TRUE(outcome.ran);
        EXPECT_FALSE(outcome.error);
        ASSERT_TRUE(outcome.value);
        EXPECT_TRUE(outcome.value->isCancelled);
        EXPECT_EQ(outcome.value->token, nullptr);
        // The client lets go of its screen as well; the second round could not start otherwise.
        EXPECT_EQ(client->loginScreen(), nullptr);
        EXPECT_EQ(root->presentedViewController(), nullptr);
        EXPECT_EQ(client->currentAccessToken(), held);
    }
}

TEST_F(FacebookLoginClientTest, ALogInThatCannotStartGetsAnErrorOnTheMainQueue) {
    LoginOutcome first;
    auto busy = std::make_shared<platform::ViewController>();
    auto other = std::make_shared<platform::ViewController>();
    // Leaves busy with a presented controller, so it has no room for the log-in screen. The client
    // reports that with the same code as a missing presenter.
    busy->presentViewController(other, false);
    run();

    struct Case {
        const char* name;
        platform::ViewControllerPtr from;
        long code;
    };
    for (const Case& c : {Case{"no presenter", nullptr, FacebookLoginErrorNoPresenter},
                          Case{"presenter already presenting", busy, FacebookLoginErrorNoPresenter}}) {
        SCOPED_TRACE(c.name);
        LoginOutcome outcome;
        client->logIn(kReadPermissions, c.from, outcome.completion());
        // Even a refusal known at once waits for the main queue, so callers see one order of
        // events whatever the outcome.
        EXPECT_FALSE(outcome.ran);
        run();
        ASSERT_TRUE(outcome.ran);
        // A failure brings an error and a null result, whereas a cancel brings a result and no
        // error.
        EXPECT_EQ(outcome.value, nullptr);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), FacebookLoginErrorDomain);
        EXPECT_EQ(outcome.error->code(), c.code);
    }

    // A second log-in while the first's screen shows is refused; the first goes on.
    client->logIn(kReadPermissions, root, first.completion());
    run();
    LoginOutcome second;
    client->logIn(kReadPermissions, root, second.completion());
    run();
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->code(), FacebookLoginErrorInProgress);
    // The refusal reaches the second completion alone. The first log-in is still waiting for its
    // tap, and the tap below finishes it.
    EXPECT_FALSE(first.ran);
    ASSERT_TRUE(tap("Kim Minjun"));
    run();
    ASSERT_TRUE(first.value && first.value->token);
    EXPECT_EQ(first.value->token->userID, "100000000000001");
}

TEST_F(FacebookLoginClientTest, ABundleWithoutTestAccountsRefusesTheLogIn) {
    testsupport::TempDir bundle;
    // None of the three entries counts as an account: the first lacks a name, the second lacks an
    // id and the third is no object. The list therefore comes out empty instead of failing on the
    // odd entries.
    testsupport::writeFile(bundle.path() / "FacebookTestAccounts.json", R"({"accounts": [{"id": "1"}, {"name": "x"}, 7]})");
    // The client already exists when the bundle changes, so it has to read the accounts later than
    // its construction.
    platform::Bundle::setMainBundlePath(bundle.path());
    LoginOutcome outcome;
    client->logIn(kReadPermissions, root, outcome.completion());
    run();
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), FacebookLoginErrorNoTestAccounts);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(FacebookLoginClientTest, ANameTooLongForItsButtonEndsInAnEllipsisInsideIt) {
    std::string latin, hangul;
    while (latin.size() < 150) latin += "Maximilian Bartholomew ";
    while (hangul.size() < 150 * 3) hangul += "김민준박서연";
    latin.resize(150);
    hangul.resize(150 * 3);  // 150 syllables
    for (const std::string& name : {latin, hangul}) {
        SCOPED_TRACE(name);
        testsupport::TempDir bundle;
        testsupport::writeFile(bundle.path() / "FacebookTestAccounts.json",
                               json{{"accounts", {{{"id", "1"}, {"name", name}}}}}.dump());
        platform::Bundle::setMainBundlePath(bundle.path());
        LoginOutcome outcome;
        client->logIn(kReadPermissions, root, outcome.completion());
        run();
        ASSERT_TRUE(client->loginScreen());
        auto button = testsupport::viewWithIdentifier<platform::Button>(client->loginScreen()->view(), "account");
        ASSERT_TRUE(button);
        EXPECT_EQ(button->title(), name);  // tapping by the whole name still works
        platform::Renderer renderer;
        renderer.drawScreen();
        std::string shown;
        for (const auto& t : renderer.drawnTexts())
            if (t.viewIdentifier == "account") shown += t.text;
        ASSERT_TRUE(shown.ends_with("\u2026")) << shown;
        EXPECT_EQ(name.rfind(shown.substr(0, shown.size() - 3), 0), 0u) << shown;
        EXPECT_LE(renderer.measureText(shown, button->fontSize()).width,
                  button->frame().width - 2 * button->titleInset());
        ASSERT_TRUE(tap(name));
        run();
        ASSERT_TRUE(outcome.ran && outcome.value);
        client->logOut();
    }
}

TEST_F(FacebookLoginClientTest, ClaimsOnlyURLsOfItsOwnScheme) {
    auto& application = platform::Application::shared();
    struct Case {
        const char* url;
        bool claimed;
    };
    for (const Case& c : {Case{"fb1234567890://authorize/#access_token=abc", true},
                          Case{"FB1234567890://authorize", true},
                          Case{"fb123456789://authorize", false},
                          Case{"fb12345678901://authorize", false},
                          Case{"kxsample://facebook/fb1234567890", false},
                          Case{"https://www.facebook.com/login", false},
                          Case{"com.googleusercontent.apps.kxsample-dev:/oauth2callback", false},
                          Case{"facebook", false}}) {
        SCOPED_TRACE(c.url);
        auto url = platform::URL::URLWithString(c.url);
        ASSERT_TRUE(url);
        // The source application is the same in each case, so naming Facebook's app as the sender
        // does not get a foreign scheme claimed.
        EXPECT_EQ(client->openURL(application, *url, std::string("com.facebook.Facebook"), nullptr), c.claimed);
    }
    // The identifier is a setting: the environment overrides the Info.plist.
    setenv("FacebookAppID", "42", 1);
    // Takes effect without a new client: the scheme is worked out when asked for, not kept from
    // construction.
    EXPECT_EQ(FacebookLoginClient::urlScheme(), "fb42");
    EXPECT_TRUE(client->openURL(application, *platform::URL::URLWithString("fb42://authorize"), std::nullopt, nullptr));
    // The variable belongs to the process and would outlast this test.
    unsetenv("FacebookAppID");
}

TEST_F(FacebookLoginClientTest, ProfileAnswersTheRequestedMembersOfTheSignedInAccount) {
    struct Case {
        std::size_t account;
        std::map<std::string, std::string> parameters;
        json expected;
    };
    // The fields value is split at commas and blanks around a name are dropped: "id, gender
    // ,bogus,email" asks for four names, of which account 2 answers id and email. Without a fields
    // parameter, account 1 answers id and name.
    const std::vector<Case> cases = {
        {0, {{"fields", "id,name,email"}},
         {{"id", "100000000000001"}, {"name", "Kim Minjun"}, {"email", "minjun.kim@example.com"}}},
        // An account without a gender leaves it out; unknown fields are ignored.
        {2, {{"fields", "id, gender ,bogus,email"}}, {{"id", "100000000000003"}, {"email", "jiho.park@example.com"}}},
        {1, {{"fields", "gender"}}, {{"gender", "female"}}},
        {1, {}, {{"id", "100000000000002"}, {"name", "Lee Seoyeon"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.dump());
        // Replaces the token of the round before, and "me" then means the account of the new one.
        ASSERT_TRUE(client->holdTokenForAccount(c.account));
        ProfileOutcome outcome;
        client->requestProfile("me", c.parameters, outcome.completion());
        EXPECT_FALSE(outcome.ran);
        run();
        ASSERT_TRUE(outcome.ran);
        EXPECT_FALSE(outcome.error);
        // Compares whole objects, so a member too many fails as well as one missing.
        EXPECT_EQ(outcome.value, c.expected);
    }
}

TEST_F(FacebookLoginClientTest, ProfileRequestsThatCannotBeAnsweredGetAnError) {
    const std::map<std::string, std::string> fields = {{"fields", "id,name,email"}};
    // Runs a request to its end and expects a null value beside the error. The checks below build
    // on each other, as "no token" has to come before a token is held.
    auto expectError = [&](const std::string& path, long code) {
        ProfileOutcome outcome;
        client->requestProfile(path, fields, outcome.completion());
        run();
        ASSERT_TRUE(outcome.ran);
        EXPECT_TRUE(outcome.value.is_null());
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code(), code);
    };
    {
        SCOPED_TRACE("no token");
        expectError("me", FacebookLoginErrorNotLoggedIn);
    }
    ASSERT_TRUE(client->holdTokenForAccount(0));
    {
        SCOPED_TRACE("another path");
        expectError("me/friends", FacebookLoginErrorUnknownPath);
    }
    {
        SCOPED_TRACE("scripted failure");
        // With a token held and a known path, the error can come from the script alone, and its
        // code reaches the caller unchanged.
        client->setScriptedProfileError(platform::Error("FacebookGraph", 190, "Invalid OAuth access token."));
        expectError("me", 190);
        client->setScriptedProfileError(std::nullopt);
    }
    {
        SCOPED_TRACE("account gone from the bundle");
        // The stored token is well formed and unexpired, so it loads; otherwise the answer would
        // be the "not logged in" error. It is the user "999" that matches no account.
        testsupport::writeFile(tokenFile(), json({{"tokenString", "abc"}, {"userID", "999"}, {"expirationDate", 4102444800}}).dump());
        auto restarted = std::make_shared<FacebookLoginClient>();
        ProfileOutcome outcome;
        restarted->requestProfile("me", fields, outcome.completion());
        run();
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code(), FacebookLoginErrorUnknownAccount);
    }
}

TEST_F(FacebookLoginClientTest, AKeptTokenThatIsExpiredOrUnreadableIsNoToken) {
    // Each JSON text has one fault and is otherwise usable: a date long past, no tokenString, a
    // number as tokenString, or a date written as a string. The date 4102444800 as a number is
    // accepted elsewhere in these tests.
    for (const std::string& stored :
         {json({{"tokenString", "abc"}, {"userID", "100000000000001"}, {"expirationDate", 1000}}).dump(),
          std::string("not json"), json({{"userID", "100000000000001"}, {"expirationDate", 4102444800}}).dump(),
          // Members of another kind: the file is read as unusable, not thrown over.
          json({{"tokenString", 5}, {"userID", "100000000000001"}, {"expirationDate", 4102444800}}).dump(),
          json({{"tokenString", "abc"}, {"userID", "100000000000001"}, {"expirationDate", "4102444800"}}).dump()}) {
        SCOPED_TRACE(stored);
        testsupport::writeFile(tokenFile(), stored);
        // The client is built after the file is written, so its answer rests on that file.
        EXPECT_EQ(std::make_shared<FacebookLoginClient>()->currentAccessToken(), nullptr);
    }
}

TEST_F(FacebookLoginClientTest, ScriptedOutcomesReplaceTheScreen) {
    struct Case {
        const char* name;
        ScriptedOutcome outcome;
        bool cancelled;
        std::optional<long> errorCode;
        std::string userID;
    };
    // Accounts count from zero: signIn(1) is the second of three, user 100000000000002, while
    // signIn(7) lies past the end and gives an error.
    const std::vector<Case> cases = {
        {"sign in", ScriptedOutcome::signIn(1), false, std::nullopt, "100000000000002"},
        {"cancel", ScriptedOutcome::cancel(), true, std::nullopt, ""},
        {"fail", ScriptedOutcome::fail(platform::Error("FacebookLoginErrorDomain", 308, "Keychain error")), false, 308, ""},
        {"no such account", ScriptedOutcome::signIn(7), false, FacebookLoginErrorNoTestAccounts, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client->setScriptedLogIn(c.outcome);
        LoginOutcome outcome;
        // Without a script a null presenter is an error, so a success here shows that the script
        // is followed before a presenter is needed.
        client->logIn(kReadPermissions, nullptr, outcome.completion());
        EXPECT_FALSE(outcome.ran);
        EXPECT_EQ(root->presentedViewController(), nullptr);
        run();
        ASSERT_TRUE(outcome.ran);
        if (c.errorCode) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code(), *c.errorCode);
            EXPECT_EQ(outcome.value, nullptr);
            // An error comes with no result, so the checks on the result below do not apply.
            continue;
        }
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(outcome.value->isCancelled, c.cancelled);
        if (!c.cancelled) {
            ASSERT_TRUE(outcome.value->token);
            EXPECT_EQ(outcome.value->token->userID, c.userID);
            EXPECT_EQ(outcome.value->grantedPermissions, kReadPermissions);
            EXPECT_EQ(client->currentAccessToken(), outcome.value->token);
        }
    }
    // Without a script the screen is back.
    client->setScriptedLogIn(std::nullopt);
    // An empty completion is allowed, and the screen appears all the same.
    client->logIn(kReadPermissions, root, {});
    run();
    EXPECT_TRUE(client->loginScreen());
}
