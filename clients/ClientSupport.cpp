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
        for (const auto& [key, value] : entry.items())
            if (value.is_string()) account.members[key] = value;
        account.id = account.member("id");
        account.name = account.member("name");
        if (!account.id.empty() && !account.name.empty()) accounts.push_back(std::move(account));
    }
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
    std::error_code ec;
    std::filesystem::remove(path(), ec);
}

bool CredentialFile::sandboxChanged() {
    auto home = platform::Sandbox::homeDirectory();
    if (lastHome_ == home) return false;
    lastHome_ = home;
    return true;
}

bool hasScheme(const platform::URL& url, const std::string& scheme) {
    const auto& own = url.scheme();
    if (scheme.empty() || own.size() != scheme.size()) return false;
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
        for (auto& c : raw) c = static_cast<char>(source() & 0xff);
    }
    return platform::lowerHex(raw);
}

AccountChooserViewController::AccountChooserViewController(std::string heading, std::vector<TestAccount> accounts,
                                                           Choice choice)
    : heading_(std::move(heading)), accounts_(std::move(accounts)), choice_(std::move(choice)) {}

void AccountChooserViewController::loadView() {
    auto screen = platform::Screen::mainScreen().bounds();
    auto root = std::make_shared<platform::View>(screen);
    root->setBackgroundColor({1, 1, 1, 1});

    constexpr double width = 320, rowHeight = 44, gap = 8;
    double x = (screen.width - width) / 2;
    double y = 40;

    auto heading = std::make_shared<platform::Label>(platform::Rect{x, y, width, rowHeight});
    heading->setIdentifier("heading");
    heading->setText(heading_);
    root->addSubview(heading);
    y += rowHeight + gap;

    auto weakSelf = std::weak_ptr<AccountChooserViewController>(
        std::static_pointer_cast<AccountChooserViewController>(shared_from_this()));
    auto addButton = [&](const std::string& title, std::optional<std::size_t> account) {
        auto button = std::make_shared<platform::Button>(platform::Rect{x, y, width, rowHeight});
        button->setTitle(title);
        button->setIdentifier(account ? "account" : "cancel");
        button->addAction([weakSelf, account](const platform::ButtonPtr&) {
            if (auto self = weakSelf.lock()) self->choose(account);
        });
        root->addSubview(button);
        y += rowHeight + gap;
    };
    for (std::size_t i = 0; i < accounts_.size(); ++i) addButton(accounts_[i].name, i);
    addButton("Cancel", std::nullopt);

    setView(root);
}

void AccountChooserViewController::viewDidDisappear(bool /*animated*/) {
    // Only covered by another screen, it is still there; dismissed, it is gone for good.
    if (!presentingViewController()) choose(std::nullopt);
}

void AccountChooserViewController::choose(std::optional<std::size_t> account) {
    if (chosen_ || (account && *account >= accounts_.size())) return;
    chosen_ = true;
    // Keep ourselves alive through the handler: it dismisses this screen.
    auto keep = shared_from_this();
    if (choice_) choice_(account);
}

} // namespace clients
