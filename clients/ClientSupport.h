#pragma once
// What the two sign-in client stand-ins share: the test accounts of the application's
// bundle, the credential file each keeps in the sandbox, random token texts, the chooser
// screen they show, and the scripted outcomes that replace that screen in tests.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/URL.h"
#include "platform/View.h"
#include "platform/ViewController.h"

namespace clients {

// One account of a bundle's test-account file: {"accounts": [{"id", "name", ...}]}.
struct TestAccount {
    std::string id;
    std::string name;
    // Every text member of the entry (id and name included), as the provider would answer them.
    nlohmann::json members = nlohmann::json::object();

    std::string member(const std::string& key) const;
};

// The member `key` of an object when it is a text, else the empty text. Stored files can hold
// anything; json::value() would throw on a member of another kind.
std::string textMember(const nlohmann::json& object, const std::string& key);

// The accounts of the main bundle's resource `name`.json, in file order; entries without a
// non-empty id and name are left out. None when the file is missing or holds no account list.
std::optional<std::vector<TestAccount>> loadTestAccounts(const std::string& name);

// A JSON object kept in a file of mode 0600 under the sandbox's Library folder. It holds
// tokens, so only the owner may read it; writes are atomic.
class CredentialFile {
public:
    explicit CredentialFile(std::filesystem::path relativePath) : relative_(std::move(relativePath)) {}

    // Resolved against the sandbox as it is now (tests switch sandboxes).
    std::filesystem::path path() const;
    // The stored object; none when the file is missing or does not hold an object.
    std::optional<nlohmann::json> read() const;
    bool write(const nlohmann::json& object) const;
    void remove() const;

    // Whether the sandbox changed since the last call (true on the first), so that a cached
    // value read from the previous sandbox is read again.
    bool sandboxChanged();

private:
    std::filesystem::path relative_;
    std::optional<std::filesystem::path> lastHome_;
};

// Whether the URL's scheme is `scheme`; schemes compare without regard to case. An empty
// scheme matches nothing.
bool hasScheme(const platform::URL& url, const std::string& scheme);

// A text of 2 * bytes lower-case hex digits from a cryptographic random source.
std::string randomToken(std::size_t bytes = 24);

// How a scripted sign-in ends, in place of the user's tap on the chooser.
struct ScriptedOutcome {
    enum class Kind { SignIn, Cancel, Fail };
    Kind kind = Kind::Cancel;
    std::size_t account = 0;  // SignIn: the index into the bundle's test accounts
    platform::Error error;    // Fail

    static ScriptedOutcome signIn(std::size_t account) { return {Kind::SignIn, account, {}}; }
    static ScriptedOutcome cancel() { return {Kind::Cancel, 0, {}}; }
    static ScriptedOutcome fail(platform::Error error) { return {Kind::Fail, 0, std::move(error)}; }
};

// The chooser: a navigation bar with the title and "Cancel" ("취소" under Korean), a heading,
// and a button per account titled with its name. The first choice decides; later taps do
// nothing. The choice is the account's index, or none for "Cancel". A chooser taken off the screen by someone else counts as cancelled, so the
// sign-in behind it always ends.
class AccountChooserViewController : public platform::ViewController {
public:
    using Choice = std::function<void(std::optional<std::size_t> account)>;

    AccountChooserViewController(std::string title, std::string heading, std::vector<TestAccount> accounts,
                                 Choice choice);

    void loadView() override;
    void viewDidDisappear(bool animated) override;

    const std::vector<TestAccount>& accounts() const { return accounts_; }
    bool hasChosen() const { return chosen_; }
    // As a tap on the account's button (an index out of range is ignored), or on "Cancel".
    void choose(std::optional<std::size_t> account);

private:
    std::string title_;
    std::string heading_;
    std::vector<TestAccount> accounts_;
    Choice choice_;
    bool chosen_ = false;
};

} // namespace clients
