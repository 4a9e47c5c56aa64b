/*
 * Plays a Facebook sign-in with the bundle's test accounts: it issues random access tokens, keeps
 * the current one in memory and in a credential file, and answers profile requests from that
 * token's account. logIn() ends with an error, a scripted outcome, or a chooser screen whose
 * choice returns through chosen(). Both ways of signing in get their token from issueToken(),
 * which replaces the cached and the stored one. The cached token belongs to one sandbox, so the
 * methods here call ensureLoaded() before they use or replace it. Early log-in errors and profile
 * answers are posted to the main run loop, not called at once.
 */
#include "clients/FacebookLoginClient.h"

#include <algorithm>
#include <chrono>

#include "platform/Console.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "platform/SystemScreens.h"

namespace clients {

namespace {

constexpr char kAccountsResource[] = "FacebookTestAccounts";
// Sixty days, which is 5,184,000 seconds.
constexpr std::int64_t kTokenLifetimeSeconds = 60LL * 24 * 60 * 60;

// Wall-clock time, because the expiry date is stored and compared again in a later run; a steady
// clock's zero point would not carry over.
std::int64_t secondsSinceEpoch() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

platform::Error loginError(FacebookLoginErrorCode code, std::string text) {
    return platform::Error(FacebookLoginErrorDomain, code, std::move(text));
}

// The first occurrence keeps its place: email, public_profile, email becomes email,
// public_profile.
std::vector<std::string> distinct(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
    return out;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Only spaces and tabs are cut. Once a first other character is found, a last one exists too, so
// the length below cannot go wrong.
std::string trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Posted instead of called, so the completion does not run while its caller is still inside
// logIn(). The task owns its copies, since the caller's variables may be gone by then.
void deliver(FacebookLoginClient::LoginCompletion completion, LoginResultPtr result,
             std::optional<platform::Error> error) {
    if (!completion) return;
    platform::RunLoop::main().post([completion = std::move(completion), result = std::move(result),
                                    error = std::move(error)] { completion(result, error); });
}

// As deliver(), for profiles; on an error the profile is JSON null.
void deliverProfile(FacebookLoginClient::ProfileCompletion completion, nlohmann::json profile,
                    std::optional<platform::Error> error) {
    if (!completion) return;
    platform::RunLoop::main().post([completion = std::move(completion), profile = std::move(profile),
                                    error = std::move(error)] { completion(profile, error); });
}

// Cancelling is a result and not an error, so a completion has to look at isCancelled before it
// uses the token.
LoginResultPtr cancelledResult() {
    auto result = std::make_shared<LoginResult>();
    result->isCancelled = true;
    return result;
}

} // namespace

// The expiry second itself counts as expired: a date of 1000 is valid at 999 and expired at 1000.
bool AccessToken::isExpired() const { return expirationDate <= secondsSinceEpoch(); }

// Leaves out tokenString, so this text tells whose token it is without giving the token itself.
std::string AccessToken::description() const {
    return platform::stringWithFormat("<AccessToken: userID=%@, permissions=(%@), expirationDate=%lld>", userID,
                                      joined(permissions), static_cast<long long>(expirationDate));
}

std::string LoginResult::description() const {
    return platform::stringWithFormat("<LoginResult: isCancelled=%@, grantedPermissions=(%@), token=%@>",
                                      isCancelled ? "YES" : "NO", joined(grantedPermissions), token);
}

std::shared_ptr<FacebookLoginClient> FacebookLoginClient::shared() {
    // The client must be owned by a shared_ptr: logIn() hands out weak_from_this(), which would
    // otherwise be empty and leave its handlers with nothing to call.
    static auto client = std::make_shared<FacebookLoginClient>();
    return client;
}

std::string FacebookLoginClient::appID() { return platform::settingValue("FacebookAppID", ""); }

// An app id of 123 gives fb123. Without an id the scheme is empty instead of a bare "fb", and
// since hasScheme() matches nothing for an empty scheme, openURL() then turns down every URL.
std::string FacebookLoginClient::urlScheme() {
    auto id = appID();
    return id.empty() ? std::string() : "fb" + id;
}

bool FacebookLoginClient::applicationDidFinishLaunching(platform::Application&, const nlohmann::json&) {
    ensureLoaded();
    return true;
}

// The scheme alone decides; nothing else in the URL is read, as log-ins end through the chooser or
// a script.
bool FacebookLoginClient::openURL(platform::Application&, const platform::URL& url, const std::optional<std::string>&,
                                  const nlohmann::json&) {
    return hasScheme(url, urlScheme());
}

// Cheap to call often: the file is read on the first call and after a sandbox switch. The old
// token is dropped before reading, so a new sandbox without a usable file leaves no one signed in,
// not the previous sandbox's account.
void FacebookLoginClient::ensureLoaded() {
    if (!file_.sandboxChanged()) return;
    token_.reset();
    auto stored = file_.read();
    if (!stored) return;
    auto token = std::make_shared<AccessToken>();
    token->tokenString = textMember(*stored, "tokenString");
    token->userID = textMember(*stored, "userID");
    // No usable expiry reads as expired.
    if (auto expiry = stored->find("expirationDate"); expiry != stored->end() && expiry->is_number_integer())
        token->expirationDate = expiry->get<std::int64_t>();
    if (auto perms = stored->find("permissions"); perms != stored->end() && perms->is_array())
        for (const auto& p : *perms)
            if (p.is_string()) token->permissions.push_back(p.get<std::string>());
    // Both texts are required. An expired token is still taken here; currentAccessToken() holds it
    // back.
    if (!token->tokenString.empty() && !token->userID.empty()) token_ = std::move(token);
}

// An expired token is hidden, not deleted: it stays in token_ and in the file until issueToken()
// replaces it or logOut() clears it.
AccessTokenPtr FacebookLoginClient::currentAccessToken() {
    ensureLoaded();
    if (token_ && token_->isExpired()) return nullptr;
    return token_;
}

AccessTokenPtr FacebookLoginClient::issueToken(const TestAccount& account, const std::vector<std::string>& permissions) {
    // Must come before token_ is set, as it marks the present sandbox as seen. Otherwise the next
    // currentAccessToken() would notice a change, drop the new token and depend on the file, which
    // may not have been written.
    ensureLoaded();
    auto token = std::make_shared<AccessToken>();
    token->tokenString = randomToken();
    token->userID = account.id;
    token->permissions = permissions;
    token->expirationDate = secondsSinceEpoch() + kTokenLifetimeSeconds;
    nlohmann::json stored = {{"tokenString", token->tokenString},
                             {"userID", token->userID},
                             {"permissions", token->permissions},
                             {"expirationDate", token->expirationDate}};
    // The sign-in still holds for this run; only the next one will not find it.
    if (!file_.write(stored)) platform::Console::write("FacebookLoginClient: could not keep the access token");
    token_ = token;
    return token;
}

void FacebookLoginClient::logIn(const std::vector<std::string>& permissions,
                                const platform::ViewControllerPtr& fromViewController, LoginCompletion completion) {
    auto granted = distinct(permissions);
    // The order of the checks decides which outcome wins: a log-in in progress comes before a
    // script, and a script before the account and presenter checks, so a scripted log-in needs no
    // view controller.
    if (pending_) {
        deliver(std::move(completion), nullptr, loginError(FacebookLoginErrorInProgress, "A log-in is already in progress."));
        return;
    }
    if (scriptedLogIn_) {
        // The outcome is copied into the task, so changing the script before the task runs does
        // not alter this log-in.
        platform::RunLoop::main().post([weak = weak_from_this(), outcome = *scriptedLogIn_, granted,
                                        completion = std::move(completion)]() mutable {
            if (auto self = weak.lock()) self->runScript(outcome, granted, std::move(completion));
        });
        return;
    }
    auto accounts = loadTestAccounts(kAccountsResource);
    if (!accounts || accounts->empty()) {
        deliver(std::move(completion), nullptr,
                loginError(FacebookLoginErrorNoTestAccounts, "The application has no test accounts."));
        return;
    }
    if (!fromViewController || fromViewController->presentedViewController()) {
        deliver(std::move(completion), nullptr,
                loginError(FacebookLoginErrorNoPresenter, "There is no view controller to present the log-in from."));
        return;
    }

    auto screen = std::make_shared<AccountChooserViewController>(
        "Facebook", platform::systemText("Log in with Facebook", "Facebook 계정으로 로그인"), std::move(*accounts),
        [weak = weak_from_this()](std::optional<std::size_t> account) {
            if (auto self = weak.lock()) self->chosen(account);
        });
    // Needed before a choice can arrive, because chosen() ignores one without it. It owns the
    // screen, while the screen's handler holds the client weakly, so the two do not keep each
    // other alive.
    pending_ = PendingLogIn{granted, std::move(completion), screen};
    fromViewController->presentViewController(screen, true);
    // A presentation that did not happen shows only in the missing link to the presenter. If
    // pending_ stayed set, later log-ins would all be answered as already in progress.
    if (screen->presentingViewController() != fromViewController) {
        auto refused = std::move(pending_->completion);
        pending_.reset();
        deliver(std::move(refused), nullptr,
                loginError(FacebookLoginErrorNoPresenter, "The log-in screen could not be presented."));
    }
}

void FacebookLoginClient::chosen(std::optional<std::size_t> account) {
    if (!pending_) return;
    // Taken out and cleared before the completion runs, so a completion that starts another log-in
    // is not refused.
    auto pending = std::move(*pending_);
    pending_.reset();

    LoginResultPtr result = cancelledResult();
    if (account) {
        auto granted = std::make_shared<LoginResult>();
        granted->grantedPermissions = pending.permissions;
        // The index is in range: choose() checked it against this same list.
        granted->token = issueToken(pending.screen->accounts()[*account], pending.permissions);
        result = granted;
    }
    // The completion follows the dismissal, as it would after the screen's animation.
    pending.screen->dismissViewControllerAnimated(
        true, [completion = std::move(pending.completion), result] { if (completion) completion(result, std::nullopt); });
}

// Runs from the task that logIn() posted, so the completions are called directly here, without
// deliver().
void FacebookLoginClient::runScript(const ScriptedOutcome& outcome, const std::vector<std::string>& permissions,
                                    LoginCompletion completion) {
    // Calling an empty std::function throws; with a handler that does nothing, a scripted sign-in
    // still issues its token.
    if (!completion) completion = [](const LoginResultPtr&, const std::optional<platform::Error>&) {};
    switch (outcome.kind) {
    case ScriptedOutcome::Kind::Fail:
        completion(nullptr, outcome.error);
        return;
    case ScriptedOutcome::Kind::Cancel:
        completion(cancelledResult(), std::nullopt);
        return;
    case ScriptedOutcome::Kind::SignIn: {
        auto accounts = loadTestAccounts(kAccountsResource);
        // A script can name any index: with two accounts, 0 and 1 sign in and 2 ends in this
        // error.
        if (!accounts || outcome.account >= accounts->size()) {
            completion(nullptr, loginError(FacebookLoginErrorNoTestAccounts, "The application has no such test account."));
            return;
        }
        auto result = std::make_shared<LoginResult>();
        result->grantedPermissions = permissions;
        result->token = issueToken((*accounts)[outcome.account], permissions);
        completion(result, std::nullopt);
        return;
    }
    }
}

// Signs in without a screen, script or completion. The token becomes the current one and is
// stored, just as after a log-in.
AccessTokenPtr FacebookLoginClient::holdTokenForAccount(std::size_t index) {
    auto accounts = loadTestAccounts(kAccountsResource);
    if (!accounts || index >= accounts->size()) return nullptr;
    return issueToken((*accounts)[index], {"public_profile", "email"});
}

void FacebookLoginClient::requestProfile(const std::string& graphPath,
                                         const std::map<std::string, std::string>& parameters,
                                         ProfileCompletion completion) {
    // Moves the completion away, so it may be used once; each use below returns straight after.
    auto fail = [&](FacebookLoginErrorCode code, std::string text) {
        deliverProfile(std::move(completion), nullptr, loginError(code, std::move(text)));
    };
    auto token = currentAccessToken();
    if (!token) return fail(FacebookLoginErrorNotLoggedIn, "An access token is required to request this resource.");
    // Comes after the token check, so a caller who is not signed in gets that error even when a
    // scripted one is set.
    if (scriptedProfileError_) return deliverProfile(std::move(completion), nullptr, *scriptedProfileError_);
    if (graphPath != "me" && graphPath != "/me")
        return fail(FacebookLoginErrorUnknownPath, "Unknown path components: /" + graphPath);

    auto accounts = loadTestAccounts(kAccountsResource);
    // Points into accounts, which must therefore live as long as it is used. If two entries share
    // an id, the later one wins, as the loop does not stop at a match.
    const TestAccount* account = nullptr;
    if (accounts)
        for (const auto& a : *accounts)
            if (a.id == token->userID) account = &a;
    if (!account) return fail(FacebookLoginErrorUnknownAccount, "The signed-in account does not exist.");

    std::vector<std::string> fields;
    if (auto it = parameters.find("fields"); it != parameters.end()) {
        std::size_t start = 0;
        // For "id, name" the first comma is at 2 and gives "id"; from 3 there is no further comma,
        // so the end, 8, is taken and " name" is trimmed to "name"; start becomes 9 and the loop
        // ends. Empty pieces, as after a trailing comma, are skipped.
        while (start <= it->second.size()) {
            auto comma = std::min(it->second.find(',', start), it->second.size());
            if (auto field = trimmed(it->second.substr(start, comma - start)); !field.empty()) fields.push_back(field);
            start = comma + 1;
        }
    }
    // Reached both without a "fields" parameter and with one that holds only commas and blanks.
    if (fields.empty()) fields = {"id", "name"};

    nlohmann::json profile = nlohmann::json::object();
    // A field the account does not have is left out without an error, so callers must expect
    // missing keys.
    for (const auto& field : fields)
        if (auto member = account->members.find(field); member != account->members.end()) profile[field] = *member;
    deliverProfile(std::move(completion), std::move(profile), std::nullopt);
}

// Both copies have to go: a file left behind would sign the account in again on the next run. A
// chooser that is still open is not affected.
void FacebookLoginClient::logOut() {
    ensureLoaded();
    token_.reset();
    file_.remove();
}

} // namespace clients
