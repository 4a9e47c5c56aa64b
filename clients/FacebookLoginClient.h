#pragma once
// The Facebook sign-in client stand-in.
//
// One shared client per application (shared()); a client made directly works the same on
// the same sandbox, which is how a restart is simulated.
//
// Token. A successful log-in issues a new random token for the chosen account (valid 60
// days) and keeps it in the sandbox (Library/FacebookLoginClient/AccessToken.json, mode
// 0600), so currentAccessToken() answers it again after a restart until logOut(). An expired
// or unreadable token file reads as no token.
//
// Log-in. logIn() presents the client's own screen from the given controller: a button per
// test account of the main bundle (FacebookTestAccounts.json: id, name, email, gender) and
// "Cancel". A tap dismisses the screen, then the completion gets a result (cancelled, or the
// granted permissions and the new token). A log-in that cannot start (no controller, one
// that already presents something, no accounts, another log-in showing) gets an error.
//
// URLs. The client claims the URLs of its own scheme, "fb" followed by the setting
// "FacebookAppID" (Info.plist), compared without regard to case as schemes are. The log-in
// runs in-app, so a claimed URL brings nothing further to finish.
//
// Every completion runs as a step on the main run loop, never inside the call. Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/ClientSupport.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/Format.h"
#include "platform/URL.h"
#include "platform/ViewController.h"

namespace clients {

inline constexpr char FacebookLoginErrorDomain[] = "FacebookLoginErrorDomain";

enum FacebookLoginErrorCode : long {
    FacebookLoginErrorNoPresenter = 1,    // no controller to present from, or it presents already
    FacebookLoginErrorInProgress = 2,     // another log-in's screen is showing
    FacebookLoginErrorNoTestAccounts = 3, // the bundle has no usable test account (or not that one)
    FacebookLoginErrorNotLoggedIn = 4,    // a profile request without a current token
    FacebookLoginErrorUnknownPath = 5,    // a profile request on a path other than "me"
    FacebookLoginErrorUnknownAccount = 6, // the token's account is no longer in the bundle
};

struct AccessToken : platform::Describable {
    std::string tokenString;
    std::string userID;
    std::vector<std::string> permissions;
    std::int64_t expirationDate = 0;  // seconds since the Unix epoch

    bool isExpired() const;
    // The user and the expiry; never the token text.
    std::string description() const override;
};
using AccessTokenPtr = std::shared_ptr<const AccessToken>;

struct LoginResult : platform::Describable {
    bool isCancelled = false;
    std::vector<std::string> grantedPermissions;
    AccessTokenPtr token;  // none when cancelled

    // Safe to log: the flag, the permissions and the user, never the token text.
    std::string description() const override;
};
using LoginResultPtr = std::shared_ptr<const LoginResult>;

class FacebookLoginClient : public std::enable_shared_from_this<FacebookLoginClient> {
public:
    // Exactly one of the two is set.
    using LoginCompletion = std::function<void(const LoginResultPtr& result, const std::optional<platform::Error>& error)>;
    // The profile's members (an object) and no error, or null and an error.
    using ProfileCompletion = std::function<void(const nlohmann::json& profile, const std::optional<platform::Error>& error)>;

    static std::shared_ptr<FacebookLoginClient> shared();

    // The setting "FacebookAppID"; empty when it is not configured.
    static std::string appID();
    // "fb" + appID(); empty without an application identifier.
    static std::string urlScheme();

    // Reads the kept token so that it is current from the start. Answers true.
    bool applicationDidFinishLaunching(platform::Application& application, const nlohmann::json& launchOptions);
    // Whether the URL is of this client's scheme.
    bool openURL(platform::Application& application, const platform::URL& url,
                 const std::optional<std::string>& sourceApplication, const nlohmann::json& annotation);

    // The token this client holds (kept across restarts), or none.
    AccessTokenPtr currentAccessToken();

    // Read permissions asked twice are granted once, in the order first asked.
    void logIn(const std::vector<std::string>& permissions, const platform::ViewControllerPtr& fromViewController,
               LoginCompletion completion);

    // Path "me": the members of the current token's account named in the parameter "fields"
    // (comma-separated; members the account lacks are left out); without "fields", "id" and
    // "name". No token, another path, or an account gone from the bundle: an error.
    void requestProfile(const std::string& graphPath, const std::map<std::string, std::string>& parameters,
                        ProfileCompletion completion);

    // Forgets the token and its file.
    void logOut();

    // --- Seams for tests and scripted runs ---
    // Ends each log-in with this outcome instead of showing the screen; none shows it again.
    void setScriptedLogIn(std::optional<ScriptedOutcome> outcome) { scriptedLogIn_ = std::move(outcome); }
    // Every profile request fails with this error while it is set.
    void setScriptedProfileError(std::optional<platform::Error> error) { scriptedProfileError_ = std::move(error); }
    // Issues and keeps a token for the bundle's test account at `index`, as an earlier run
    // would have left it. None when there is no such account.
    AccessTokenPtr holdTokenForAccount(std::size_t index);
    // The log-in screen while it waits for a tap.
    std::shared_ptr<AccountChooserViewController> loginScreen() const { return pending_ ? pending_->screen : nullptr; }

private:
    struct PendingLogIn {
        std::vector<std::string> permissions;
        LoginCompletion completion;
        std::shared_ptr<AccountChooserViewController> screen;
    };

    void ensureLoaded();
    AccessTokenPtr issueToken(const TestAccount& account, const std::vector<std::string>& permissions);
    void chosen(std::optional<std::size_t> account);
    void runScript(const ScriptedOutcome& outcome, const std::vector<std::string>& permissions, LoginCompletion completion);

    CredentialFile file_{"FacebookLoginClient/AccessToken.json"};
    AccessTokenPtr token_;
    std::optional<PendingLogIn> pending_;
    std::optional<ScriptedOutcome> scriptedLogIn_;
    std::optional<platform::Error> scriptedProfileError_;
};

} // namespace clients
