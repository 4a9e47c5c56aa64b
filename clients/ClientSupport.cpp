/*
 * Loads test accounts from the bundle, keeps JSON objects in private sandbox files, makes random
 * tokens and runs the account chooser screen. Bundle files and credential files are read in the
 * same steps, and one that is missing or of the wrong shape gives none. In the chooser, the
 * account buttons, "Cancel" and the screen's disappearance all lead to choose(), where one flag
 * lets a single outcome through to the handler.
 */
#include "clients/ClientSupport.h"

#include <cctype>
#include <random>
#include <system_error>

#include <openssl/rand.h>

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Hex.h"
#include "platform/JSON.h"
#include "platform/Sandbox.h"
#include "platform/SystemScreens.h"

namespace clients {

std::string textMember(const nlohmann::json& object, const std::string& key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string TestAccount::member(const std::string& key) const { return textMember(members, key); }

std::optional<std::vector<TestAccount>> loadTestAccounts(const std::string& name) {
    auto bundle = platform::Bundle::mainBundle();
    auto path = bundle ? bundle->pathForResource(name, "json") : std::nullopt;
    if (!path) return std::nullopt;
    auto bytes = platform::readFileContents(*path);
    auto root = bytes ? platform::JSONSerialization::JSONObjectWithData(*bytes) : std::nullopt;
    if (!root || !root->is_object()) return std::nullopt;
    auto list = root->find("accounts");
    if (list == root->end() || !list->is_array()) return std::nullopt;

    std::vector<TestAccount> accounts;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        TestAccount account;
        // Members of other kinds are dropped, so an id written as the number 17 counts as missing
        // and its entry is left out below.
        for (const auto& [key, value] : entry.items())
            if (value.is_string()) account.members[key] = value;
        account.id = account.member("id");
        account.name = account.member("name");
        // Skipped entries take no index: with a bad entry between two good ones, the second good
        // account has index 1, not 2. The chooser and the scripted outcomes count this way.
        if (!account.id.empty() && !account.name.empty()) accounts.push_back(std::move(account));
    }
    // An account list without one usable entry comes back empty, not as none, so callers have to
    // check for both.
    return accounts;
}

std::filesystem::path CredentialFile::path() const { return platform::Sandbox::libraryDirectory() / relative_; }

std::optional<nlohmann::json> CredentialFile::read() const {
    auto bytes = platform::readFileContents(path());
    auto value = bytes ? platform::JSONSerialization::JSONObjectWithData(*bytes) : std::nullopt;
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

bool CredentialFile::write(const nlohmann::json& object) const {
    return platform::writeFileAtomically(path(), platform::JSONSerialization::dataWithJSONObject(object), 0600);
}

void CredentialFile::remove() const {
    // The error_code overload does not throw, and removing a file that is not there is no error.
    std::error_code ec;
    std::filesystem::remove(path(), ec);
}

// The call uses up the change: it answers true once per switch, so the caller must reload its
// cached value right then. lastHome_ starts empty, which differs from any path.
bool CredentialFile::sandboxChanged() {
    auto home = platform::Sandbox::homeDirectory();
    if (lastHome_ == home) return false;
    lastHome_ = home;
    return true;
}

bool hasScheme(const platform::URL& url, const std::string& scheme) {
    const auto& own = url.scheme();
    if (scheme.empty() || own.size() != scheme.size()) return false;
    // The casts matter: std::tolower is undefined for negative values, which a plain char above 7F
    // can have.
    for (std::size_t i = 0; i < own.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(own[i])) != std::tolower(static_cast<unsigned char>(scheme[i])))
            return false;
    return true;
}

std::string randomToken(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
        // OpenSSL could not seed itself; the kernel source behind std::random_device still serves.
        std::random_device source;
        // Every byte is drawn anew, whatever the failed call left in the buffer.
        for (auto& c : raw) c = static_cast<char>(source() & 0xff);
    }
    return platform::lowerHex(raw);
}

AccountChooserViewController::AccountChooserViewController(std::string title, std::string heading,
                                                           std::vector<TestAccount> accounts, Choice choice)
    : title_(std::move(title)), heading_(std::move(heading)), accounts_(std::move(accounts)), choice_(std::move(choice)) {}

void AccountChooserViewController::loadView() {
    using namespace platform;
    auto screen = Screen::mainScreen().bounds();
    auto root = std::make_shared<View>(screen);
    root->setBackgroundColor({0.95, 0.95, 0.96, 1});

    // The heading and the account buttons share one column, centred on the screen.
    constexpr double headingHeight = 120, rowHeight = 96, gap = 16;
    double width = screen.width - 2 * kSystemMargin;
    double y = kNavigationBarHeight + gap;

    auto heading = std::make_shared<Label>(Rect{kSystemMargin, y, width, headingHeight});
    heading->setIdentifier("heading");
    heading->setText(heading_);
    heading->setFontSize(kSystemTitleFontSize);
    heading->setTextAlignment(TextAlignment::Center);
    heading->setNumberOfLines(0);
    root->addSubview(heading);
    y += headingHeight + gap;

    // The buttons hold these handlers and the controller holds the buttons through its view, so a
    // shared pointer here would close a circle and the screen would never be freed.
    // shared_from_this() needs the controller to be owned by a shared_ptr already.
    auto weakSelf = std::weak_ptr<AccountChooserViewController>(
        std::static_pointer_cast<AccountChooserViewController>(shared_from_this()));
    auto action = [weakSelf](std::optional<std::size_t> account) {
        return [weakSelf, account](const ButtonPtr&) {
            if (auto self = weakSelf.lock()) self->choose(account);
        };
    };
    // The first button starts 152 below the navigation bar (16 + 120 + 16), and each further one
    // 112 lower (96 + 16).
    for (std::size_t i = 0; i < accounts_.size(); ++i) {
        auto button = std::make_shared<Button>(Rect{kSystemMargin, y, width, rowHeight});
        button->setTitle(accounts_[i].name);
        button->setIdentifier("account");
        button->setFontSize(kSystemFontSize);
        button->setBackgroundColor(Color::white());
        button->addAction(action(i));
        root->addSubview(button);
        y += rowHeight + gap;
    }
    // Added last, so that "Cancel" follows the accounts when the screen's buttons are listed.
    auto cancel = barButton(systemText("Cancel", "취소"), "cancel");
    cancel->addAction(action(std::nullopt));
    root->addSubview(navigationBar(screen.width, title_, cancel, nullptr));

    setView(root);
}

// The dismissal after a tap also arrives here; the flag in choose() turns that second call into
// nothing.
void AccountChooserViewController::viewDidDisappear(bool /*animated*/) {
    // Only covered by another screen, it is still there; dismissed, it is gone for good.
    if (!presentingViewController()) choose(std::nullopt);
}

void AccountChooserViewController::choose(std::optional<std::size_t> account) {
    // An index out of range returns before the flag is set, so a valid choice can still follow:
    // with 3 accounts, choose(3) changes nothing. The flag is set before the handler runs because
    // the dismissal it starts can lead back here.
    if (chosen_ || (account && *account >= accounts_.size())) return;
    chosen_ = true;
    // Keep ourselves alive through the handler: it dismisses this screen.
    auto keep = shared_from_this();
    if (choice_) choice_(account);
}

} // namespace clients
