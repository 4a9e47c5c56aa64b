#pragma once
// The Google sign-in client stand-in.
//
// One shared client per application (sharedInstance()); a client made directly works the
// same on the same sandbox, which is how a restart is simulated.
//
// Sign-in. signIn() answers in steps on the main run loop, in this order:
//   1. the interface delegate's willDispatch, with an error when the sign-in cannot start
//      (no client identifier configured, no test accounts, another sign-in showing); with
//      an error nothing follows;
//   2. its presentViewController with the chooser: a button per test account of the main
//      bundle (GoogleTestAccounts.json: id, name, email) and "Cancel";
//   3. on a tap, its dismissViewController with the chooser;
//   4. the delegate's didSignIn: the new user (kept as the current user), or no user and
//      the error GoogleSignInErrorCanceled on "Cancel".
// Without an interface delegate nothing can be shown: didSignIn gets an error at once. A
// chooser that the interface delegate did not put on screen, or that someone else took off
// it, ends the sign-in with an error or as cancelled, so that it never hangs.
//
// Current user. Kept in the sandbox (Library/GoogleLoginClient/CurrentUser.json, mode 0600)
// across restarts until disconnect(). Each sign-in issues new random access and refresh
// tokens. With basic-profile fetching off the user has no profile.
//
// URLs. The client claims the URLs of its scheme: the configured client identifier with its
// dot-separated parts reversed ("<id>.apps.googleusercontent.com" gives
// "com.googleusercontent.apps.<id>"), compared without regard to case. The chooser runs
// in-app, so a claimed URL brings nothing further to finish.
//
// Delegates are held weakly. Main thread only.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "clients/ClientSupport.h"
#include "platform/Error.h"
#include "platform/Format.h"
#include "platform/URL.h"
#include "platform/ViewController.h"

namespace clients {

inline constexpr char GoogleSignInErrorDomain[] = "com.google.GIDSignIn";

enum GoogleSignInErrorCode : long {
    GoogleSignInErrorUnknown = -1,   // the sign-in cannot start or its screen cannot be shown
    GoogleSignInErrorCanceled = -5,  // "The user canceled the sign-in flow."
};

struct GoogleProfile {
    std::string name;
    std::string email;  // empty for an account without one
};

struct GoogleAuthentication {
    std::string accessToken;
    std::string refreshToken;
};

struct GoogleUser : platform::Describable {
    std::string userID;
    std::optional<GoogleProfile> profile;  // none when basic-profile fetching is off
    GoogleAuthentication authentication;

    // The user and the profile; never the tokens.
    std::string description() const override;
};
using GoogleUserPtr = std::shared_ptr<const GoogleUser>;

class GoogleLoginClient;

class GoogleSignInDelegate {
public:
    virtual ~GoogleSignInDelegate() = default;
    // A user and no error, or no user and an error.
    virtual void didSignIn(GoogleLoginClient& client, const GoogleUserPtr& user,
                           const std::optional<platform::Error>& error) = 0;
    virtual void didDisconnect(GoogleLoginClient& /*client*/, const GoogleUserPtr& /*user*/,
                               const std::optional<platform::Error>& /*error*/) {}
};

class GoogleSignInUIDelegate {
public:
    virtual ~GoogleSignInUIDelegate() = default;
    virtual void willDispatch(GoogleLoginClient& client, const std::optional<platform::Error>& error) = 0;
    // Expected to present the controller at once, and to dismiss it when asked.
    virtual void presentViewController(GoogleLoginClient& client, const platform::ViewControllerPtr& controller) = 0;
    virtual void dismissViewController(GoogleLoginClient& client, const platform::ViewControllerPtr& controller) = 0;
};

class GoogleLoginClient : public std::enable_shared_from_this<GoogleLoginClient> {
public:
    static std::shared_ptr<GoogleLoginClient> sharedInstance();

    void configure(std::string clientID, bool shouldFetchBasicProfile, std::weak_ptr<GoogleSignInDelegate> delegate,
                   std::weak_ptr<GoogleSignInUIDelegate> uiDelegate);
    const std::string& clientID() const { return clientID_; }
    bool shouldFetchBasicProfile() const { return fetchBasicProfile_; }

    // The reversed client identifier; empty while none is configured.
    std::string urlScheme() const;
    // Whether the URL is of this client's scheme.
    bool handleURL(const platform::URL& url, const std::optional<std::string>& sourceApplication,
                   const nlohmann::json& annotation);

    // The signed-in user (kept across restarts), or none.
    GoogleUserPtr currentUser();

    void signIn();
    // Forgets the current user and its file; the delegate's didDisconnect follows with the
    // user that was signed in (none when nobody was) and no error.
    void disconnect();

    // --- Seams for tests and scripted runs ---
    // Picks this outcome on the chooser instead of waiting for a tap (the interface delegate
    // still presents and dismisses it); Fail ends the sign-in with its error. None waits again.
    void setScript(std::optional<ScriptedOutcome> outcome) { script_ = std::move(outcome); }
    // Makes the bundle's test account at `index` the current user, with its profile, as an
    // earlier run would have left it. None when there is no such account.
    GoogleUserPtr holdUserForAccount(std::size_t index);
    // The chooser while it waits for a tap.
    std::shared_ptr<AccountChooserViewController> chooser() const { return chooser_; }

private:
    void ensureLoaded();
    void dispatch();
    void finish(std::optional<std::size_t> account, std::optional<platform::Error> failure);
    GoogleUserPtr keepUserFor(const TestAccount& account, bool withProfile);
    void tellSignIn(GoogleUserPtr user, std::optional<platform::Error> error);

    std::string clientID_;
    bool fetchBasicProfile_ = false;
    std::weak_ptr<GoogleSignInDelegate> delegate_;
    std::weak_ptr<GoogleSignInUIDelegate> uiDelegate_;
    CredentialFile file_{"GoogleLoginClient/CurrentUser.json"};
    GoogleUserPtr user_;
    std::shared_ptr<AccountChooserViewController> chooser_;
    std::optional<ScriptedOutcome> script_;
};

} // namespace clients
