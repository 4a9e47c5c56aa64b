/*
 * Runs a sign-in against the bundle's test accounts as a chain of steps on the main run loop.
 * signIn() posts dispatch(), which checks the preconditions and hands a chooser to the interface
 * delegate; a tap, a script or a failure then reaches finish(), which takes the chooser down and
 * passes the outcome to tellSignIn(). The non-null chooser_ marks a sign-in as running, so it is
 * set before presenting and cleared before anything is reported. The signed-in user lives in user_
 * and in a file, with ensureLoaded() bringing the first in line with the second.
 */
#include "clients/GoogleLoginClient.h"

#include "platform/Console.h"
#include "platform/RunLoop.h"
#include "platform/SystemScreens.h"

namespace clients {

namespace {

constexpr char kAccountsResource[] = "GoogleTestAccounts";

platform::Error signInError(GoogleSignInErrorCode code, std::string text) {
    return platform::Error(GoogleSignInErrorDomain, code, std::move(text));
}

} // namespace

std::string GoogleUser::description() const {
    if (!profile) return platform::stringWithFormat("<GoogleUser: userID=%@>", userID);
    return platform::stringWithFormat("<GoogleUser: userID=%@, name=%@, email=%@>", userID, profile->name, profile->email);
}

// The client has to be owned by a shared_ptr: without one weak_from_this() is empty, and the
// posted steps would find no client and do nothing.
std::shared_ptr<GoogleLoginClient> GoogleLoginClient::sharedInstance() {
    static auto client = std::make_shared<GoogleLoginClient>();
    return client;
}

// The delegates are looked up when a step runs, not when signIn() is called, so calling this
// during a sign-in redirects its remaining callbacks.
void GoogleLoginClient::configure(std::string clientID, bool shouldFetchBasicProfile,
                                  std::weak_ptr<GoogleSignInDelegate> delegate,
                                  std::weak_ptr<GoogleSignInUIDelegate> uiDelegate) {
    clientID_ = std::move(clientID);
    fetchBasicProfile_ = shouldFetchBasicProfile;
    delegate_ = std::move(delegate);
    uiDelegate_ = std::move(uiDelegate);
}

// Walks the identifier from its end, copying one dot-separated part per turn: "12.apps.example"
// yields "example", then "apps", then "12", giving "example.apps.12". The test end > 0 also keeps
// end - 1 from wrapping round when the identifier is empty or starts with a dot.
std::string GoogleLoginClient::urlScheme() const {
    std::string scheme;
    std::size_t end = clientID_.size();
    while (end > 0) {
        auto dot = clientID_.rfind('.', end - 1);
        auto begin = dot == std::string::npos ? 0 : dot + 1;
        if (!scheme.empty()) scheme += '.';
        scheme += clientID_.substr(begin, end - begin);
        if (dot == std::string::npos) break;
        end = dot;
    }
    return scheme;
}

bool GoogleLoginClient::handleURL(const platform::URL& url, const std::optional<std::string>&, const nlohmann::json&) {
    return hasScheme(url, urlScheme());
}

void GoogleLoginClient::ensureLoaded() {
    if (!file_.sandboxChanged()) return;
    // Dropped before reading, so that a missing or unusable file leaves no user rather than the
    // one of the former sandbox.
    user_.reset();
    auto stored = file_.read();
    if (!stored) return;
    auto user = std::make_shared<GoogleUser>();
    user->userID = textMember(*stored, "userID");
    user->authentication.accessToken = textMember(*stored, "accessToken");
    user->authentication.refreshToken = textMember(*stored, "refreshToken");
    if (auto profile = stored->find("profile"); profile != stored->end() && profile->is_object())
        user->profile = GoogleProfile{textMember(*profile, "name"), textMember(*profile, "email")};
    // A user counts only with both an ID and an access token; an empty refresh token or an absent
    // profile is accepted.
    if (!user->userID.empty() && !user->authentication.accessToken.empty()) user_ = std::move(user);
}

GoogleUserPtr GoogleLoginClient::currentUser() {
    ensureLoaded();
    return user_;
}

GoogleUserPtr GoogleLoginClient::keepUserFor(const TestAccount& account, bool withProfile) {
    // Gets a due reload out of the way before user_ is replaced below.
    ensureLoaded();
    auto user = std::make_shared<GoogleUser>();
    user->userID = account.id;
    if (withProfile) user->profile = GoogleProfile{account.name, account.member("email")};
    user->authentication = {randomToken(), randomToken()};

    nlohmann::json stored = {{"userID", user->userID},
                             {"accessToken", user->authentication.accessToken},
                             {"refreshToken", user->authentication.refreshToken}};
    // The member is left out when there is no profile, so that ensureLoaded() restores the user
    // without one instead of with empty texts.
    if (user->profile) stored["profile"] = {{"name", user->profile->name}, {"email", user->profile->email}};
    // The sign-in still holds for this run; only the next one will not find it.
    if (!file_.write(stored)) platform::Console::write("GoogleLoginClient: could not keep the signed-in user");
    user_ = user;
    return user;
}

// Goes straight to keepUserFor(), so no delegate hears of it, and the profile is included whatever
// fetchBasicProfile_ says.
GoogleUserPtr GoogleLoginClient::holdUserForAccount(std::size_t index) {
    auto accounts = loadTestAccounts(kAccountsResource);
    if (!accounts || index >= accounts->size()) return nullptr;
    return keepUserFor((*accounts)[index], true);
}

void GoogleLoginClient::signIn() {
    platform::RunLoop::main().post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->dispatch();
    });
}

// Without an interface delegate the error goes to didSignIn; the other start errors go to
// willDispatch alone. The first failing check decides the text: a missing client identifier is
// reported even while a chooser is showing.
void GoogleLoginClient::dispatch() {
    auto ui = uiDelegate_.lock();
    if (!ui) {
        tellSignIn(nullptr, signInError(GoogleSignInErrorUnknown, "An interface delegate is required to sign in."));
        return;
    }
    auto accounts = loadTestAccounts(kAccountsResource);
    std::optional<platform::Error> error;
    if (clientID_.empty())
        error = signInError(GoogleSignInErrorUnknown, "A client identifier is required to sign in.");
    else if (chooser_)
        error = signInError(GoogleSignInErrorUnknown, "A sign-in flow is already in progress.");
    else if (!accounts || accounts->empty())
        error = signInError(GoogleSignInErrorUnknown, "The application has no test accounts.");
    ui->willDispatch(*this, error);
    if (error) return;

    auto chooser = std::make_shared<AccountChooserViewController>(
        "Google", platform::systemText("Sign in with Google", "Google 계정으로 로그인"), std::move(*accounts),
        [weak = weak_from_this()](std::optional<std::size_t> account) {
            if (auto self = weak.lock()) self->finish(account, std::nullopt);
        });
    // Set before presenting, so that chooser() and finish() already see this sign-in if the
    // interface delegate calls back from inside presentViewController.
    chooser_ = chooser;
    ui->presentViewController(*this, chooser);
    // A presenter that did not show the chooser at once would leave chooser_ set with nothing to
    // tap, and each later sign-in would be refused as already in progress.
    if (!chooser->presentingViewController()) {
        chooser_.reset();
        tellSignIn(nullptr, signInError(GoogleSignInErrorUnknown, "The sign-in screen could not be shown."));
        return;
    }
    if (!script_) return;
    // The outcome is copied, so a later setScript() does not alter this run. Comparing the chooser
    // makes the step do nothing if this sign-in has ended or another has begun meanwhile.
    platform::RunLoop::main().post([weak = weak_from_this(), chooser, outcome = *script_] {
        auto self = weak.lock();
        if (!self || self->chooser_ != chooser) return;
        switch (outcome.kind) {
        case ScriptedOutcome::Kind::SignIn:
            if (outcome.account < chooser->accounts().size())
                chooser->choose(outcome.account);
            else
                self->finish(std::nullopt, signInError(GoogleSignInErrorUnknown, "The application has no such test account."));
            break;
        case ScriptedOutcome::Kind::Cancel: chooser->choose(std::nullopt); break;
        // Fail calls finish() directly, because the chooser's callback can carry an account or a
        // cancel but no error.
        case ScriptedOutcome::Kind::Fail: self->finish(std::nullopt, outcome.error); break;
        }
    });
}

// Ends the sign-in once, whichever way it came. A failure outranks an account, and neither of the
// two means cancelled.
void GoogleLoginClient::finish(std::optional<std::size_t> account, std::optional<platform::Error> failure) {
    // Taking the chooser out first makes this method safe to re-enter: the choose() below can call
    // back into finish(), which then finds no chooser and returns without a second report.
    auto chooser = std::move(chooser_);
    chooser_.reset();
    if (!chooser) return;
    // The chooser can no longer be tapped once the sign-in ended another way.
    if (!chooser->hasChosen()) chooser->choose(std::nullopt);

    // Only a chooser still on screen is handed back: dismissing one that is gone would take
    // down whatever the presenter shows now.
    if (chooser->presentingViewController()) {
        if (auto ui = uiDelegate_.lock())
            ui->dismissViewController(*this, chooser);
        else
            chooser->dismissViewControllerAnimated(true);
    }

    if (failure) return tellSignIn(nullptr, std::move(failure));
    if (!account) return tellSignIn(nullptr, signInError(GoogleSignInErrorCanceled, "The user canceled the sign-in flow."));
    // The profile setting is read now, at the end of the sign-in, not when it started.
    tellSignIn(keepUserFor(chooser->accounts()[*account], fetchBasicProfile_), std::nullopt);
}

// Posts the report, so that didSignIn does not run inside the call that ended the sign-in. If the
// client or the delegate is gone by then, the report is dropped.
void GoogleLoginClient::tellSignIn(GoogleUserPtr user, std::optional<platform::Error> error) {
    platform::RunLoop::main().post([weak = weak_from_this(), user = std::move(user), error = std::move(error)] {
        auto self = weak.lock();
        auto delegate = self ? self->delegate_.lock() : nullptr;
        if (delegate) delegate->didSignIn(*self, user, error);
    });
}

void GoogleLoginClient::disconnect() {
    // Loaded before the file is removed; otherwise a user kept by an earlier run and not yet read
    // would be reported to didDisconnect as none.
    auto user = currentUser();
    user_.reset();
    file_.remove();
    platform::RunLoop::main().post([weak = weak_from_this(), user] {
        auto self = weak.lock();
        auto delegate = self ? self->delegate_.lock() : nullptr;
        if (delegate) delegate->didDisconnect(*self, user, std::nullopt);
    });
}

} // namespace clients
