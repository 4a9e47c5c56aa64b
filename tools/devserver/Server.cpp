#include "Server.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Database.h"
#include "Masking.h"
#include "Receipt.h"

namespace devserver {

namespace {

using json = nlohmann::json;

constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kConflict = 409;
constexpr int kInternalError = 500;
constexpr int kUnavailable = 503;

// Far more than any request of the protocol; keeps a stray upload from filling memory.
constexpr std::size_t kMaxBodyBytes = 1 << 20;

constexpr std::string_view kGuestIdp = "1";
constexpr std::string_view kFacebookIdp = "3";
constexpr std::string_view kGooglePlusIdp = "5";

// A request the server answers with a failure code; nothing has been changed when it is thrown.
struct Refusal {
    int code;
    std::string message;
};

json failure(int code, const std::string& message) { return {{"code", code}, {"message", message}}; }

// The members of a request body. Members are texts; a number is read as its text.
class Members {
public:
    explicit Members(const json& body) : body_(body) {}

    std::optional<std::string> text(const char* name) const {
        auto it = body_.find(name);
        if (it == body_.end()) return std::nullopt;
        if (it->is_string()) return it->get<std::string>();
        if (it->is_number_integer()) return it->dump();
        if (it->is_number_float()) return it->dump();
        return std::nullopt;
    }
    // The text, or the empty text when missing or of another kind.
    std::string optional(const char* name) const { return text(name).value_or(std::string()); }
    std::string required(const char* name) const {
        auto value = text(name);
        if (!value || value->empty()) throw Refusal{kBadRequest, std::string(name) + " is missing"};
        return *value;
    }
    bool flag(const char* name) const { return text(name) == "1"; }

private:
    const json& body_;
};

// A decimal amount in cents: digits, optionally a point and digits, no finer than a cent.
std::optional<std::int64_t> parseCents(std::string_view text) {
    std::size_t i = 0;
    std::int64_t whole = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (i >= 15) return std::nullopt;
        whole = whole * 10 + (text[i] - '0');
        ++i;
    }
    if (i == 0) return std::nullopt;
    std::int64_t cents = 0;
    if (i < text.size()) {
        if (text[i] != '.' || i + 1 == text.size()) return std::nullopt;
        for (std::size_t k = i + 1; k < text.size(); ++k) {
            const char c = text[k];
            if (c < '0' || c > '9') return std::nullopt;
            const std::size_t place = k - i;  // 1: tenths, 2: hundredths
            if (place == 1) cents += (c - '0') * 10;
            else if (place == 2) cents += c - '0';
            else if (c != '0') return std::nullopt;
        }
    }
    return whole * 100 + cents;
}

std::string identityIdp(const Members& m) {
    std::string idp = m.required("pIDP");
    if (idp != kGuestIdp && idp != kFacebookIdp && idp != kGooglePlusIdp)
        throw Refusal{kBadRequest, "pIDP is not a known provider: " + idp};
    return idp;
}

} // namespace

struct Server::Impl {
    explicit Impl(ServerOptions o) : options(std::move(o)) {}

    ServerOptions options;
    std::unique_ptr<Database> db;
    httplib::Server http;
    std::thread thread;
    std::atomic<bool> listenEnded{false};
    int port = 0;
    std::mutex logMutex;

    // Who signs the request, if anyone: a user key and link token are optional, but when
    // either is given the pair must be a session of that account.
    std::string signedInUser(const Members& m) {
        auto userKey = m.text("pUserKey");
        auto linkToken = m.text("pLinkToken");
        const bool hasKey = userKey && !userKey->empty();
        const bool hasToken = linkToken && !linkToken->empty();
        if (!hasKey && !hasToken) return {};
        if (!hasKey || !hasToken || !db->sessionValid(*userKey, *linkToken))
            throw Refusal{kUnauthorized, "user key and link token do not match"};
        return *userKey;
    }

    json login(const Members& m) {
        Identity identity;
        identity.idp = identityIdp(m);
        identity.userId = identity.idp == kGuestIdp ? m.required("pDeviceId") : m.required("pUserId");

        // A link check only asks whom the identity belongs to.
        if (m.flag("pCheckAcc")) return {{"code", kOk}, {"userkey", db->accountOf(identity).value_or("")}};

        Session session;
        const std::string target = m.optional("pCurrUserKey");
        if (m.flag("pIsLink") && !target.empty()) {
            auto linked = db->link(identity, target);
            if (!linked) throw Refusal{kNotFound, "pCurrUserKey is not a known user key"};
            session = *linked;
        } else {
            session = db->signIn(identity);
        }
        return {{"code", kOk}, {"userkey", session.userKey}, {"linktoken", session.linkToken}};
    }

    json logout(const Members& m) {
        const std::string userKey = m.required("pUserKey");
        const std::string linkToken = m.required("pLinkToken");
        if (!db->signOut(userKey, linkToken)) throw Refusal{kUnauthorized, "user key and link token do not match"};
        return {{"code", kOk}};
    }

    json checkReceipt(const Members& m) {
        const std::string receiptText = m.required("pReceipt");
        const std::string productId = m.required("pProductId");
        const std::string amount = m.required("pAmount");
        const std::string currency = m.required("pCurrency");
        const auto amountCents = parseCents(amount);
        if (!amountCents) throw Refusal{kBadRequest, "pAmount is not an amount: " + amount};
        if (options.storeKey.empty()) throw Refusal{kUnavailable, "the server has no store key"};
        const std::string userKey = signedInUser(m);

        const auto bytes = base64Decode(receiptText);
        if (!bytes) throw Refusal{kForbidden, "receipt is not Base64"};
        const ReceiptCheck check = verifyReceipt(options.storeKey, *bytes);
        if (!check) throw Refusal{kForbidden, check.error};
        const ReceiptFacts& facts = *check.facts;
        if (facts.productId != productId) throw Refusal{kForbidden, "product does not match the receipt"};
        if (parseCents(facts.price) != amountCents) throw Refusal{kForbidden, "price does not match the receipt"};
        if (facts.currency != currency) throw Refusal{kForbidden, "currency does not match the receipt"};

        RedeemedReceipt redeemed{facts.transactionId, facts.productId,  facts.price,          facts.currency,
                                 facts.purchaseDate,  userKey,          m.optional("pGameIdx")};
        if (!db->redeem(redeemed)) throw Refusal{kConflict, "transaction already redeemed"};
        return {{"code", kOk}};
    }

    json reportPurchaseFailure(const Members& m) {
        PurchaseFailure report;
        report.productId = m.required("pProductId");
        report.userKey = signedInUser(m);
        report.gameIdx = m.optional("pGameIdx");
        report.amount = m.optional("pAmount");
        report.currency = m.optional("pCurrency");
        report.response = m.optional("pResponse");
        report.reason = m.optional("pReason");
        db->recordPurchaseFailure(report);
        return {{"code", kOk}};
    }

    // The one reply that is an array: the identities of the account.
    json linkStatus(const Members& m) {
        auto identities = db->identitiesOf(m.required("pUserKey"));
        if (!identities) throw Refusal{kNotFound, "pUserKey is not a known user key"};
        json list = json::array();
        for (const auto& identity : *identities) list.push_back({{"cIdp", identity.idp}, {"cUserId", identity.userId}});
        return list;
    }

    template <typename Endpoint>
    void serve(const httplib::Request& req, httplib::Response& res, Endpoint endpoint) {
        const json body = json::parse(req.body, nullptr, false);
        json reply;
        try {
            if (!body.is_object()) throw Refusal{kBadRequest, "body is not a JSON object"};
            reply = (this->*endpoint)(Members(body));
        } catch (const Refusal& refusal) {
            reply = failure(refusal.code, refusal.message);
        } catch (const std::exception& e) {
            reply = failure(kInternalError, std::string("server error: ") + e.what());
        }
        // The protocol carries its result in "code"; the HTTP status stays 200.
        res.status = 200;
        res.set_content(reply.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
        log(req, body.is_discarded() ? "(not JSON, " + std::to_string(req.body.size()) + " bytes)"
                                     : maskedJsonText(body),
            reply);
    }

    void log(const httplib::Request& req, const std::string& request, const json& reply) {
        if (!options.logStream) return;
        std::lock_guard lock(logMutex);
        *options.logStream << "[devserver] " << req.method << " " << req.path << " " << request << " -> "
                           << maskedJsonText(reply) << std::endl;
    }

    void routes() {
        auto route = [this](const char* path, json (Impl::*endpoint)(const Members&)) {
            http.Post(path, [this, endpoint](const httplib::Request& req, httplib::Response& res) {
                serve(req, res, endpoint);
            });
        };
        route(kLoginPath, &Impl::login);
        route(kLogoutPath, &Impl::logout);
        route(kReceiptPath, &Impl::checkReceipt);
        route(kPurchaseFailurePath, &Impl::reportPurchaseFailure);
        route(kLinkStatusPath, &Impl::linkStatus);
        // Unknown paths, other methods and requests the library itself refuses.
        http.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
            const json reply = failure(res.status, res.status == 404 ? "no such endpoint" : "bad request");
            res.set_content(reply.dump(), "application/json");
            log(req, "(" + std::to_string(req.body.size()) + " bytes)", reply);
        });
    }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->routes();
    impl_->http.set_payload_max_length(kMaxBodyBytes);
    // One request per connection: an idle kept-alive connection would hold up stop().
    impl_->http.set_keep_alive_max_count(1);
}

Server::~Server() { stop(); }

void Server::start() {
    if (impl_->thread.joinable()) return;
    Impl& s = *impl_;
    if (!s.db) s.db = std::make_unique<Database>(s.options.dbPath);

    if (s.options.port < 0 || s.options.port > 65535)
        throw std::runtime_error("port out of range: " + std::to_string(s.options.port));
    if (s.options.port == 0) {
        s.port = s.http.bind_to_any_port(s.options.host);
    } else {
        s.port = s.http.bind_to_port(s.options.host, s.options.port) ? s.options.port : -1;
    }
    if (s.port <= 0) {
        s.port = 0;
        throw std::runtime_error("cannot listen on " + s.options.host + ":" + std::to_string(s.options.port));
    }
    s.listenEnded = false;
    s.thread = std::thread([&s] {
        s.http.listen_after_bind();
        s.listenEnded = true;
    });
    // A stop() before the server runs would be lost, so wait until it does (the library
    // marks itself running as soon as its listen loop begins).
    while (!s.http.is_running()) {
        if (s.listenEnded) {
            s.thread.join();
            s.port = 0;
            throw std::runtime_error("the server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int Server::port() const { return impl_->port; }

void Server::stop() {
    Impl& s = *impl_;
    if (!s.thread.joinable()) return;
    s.http.stop();
    s.thread.join();
    s.port = 0;
}

} // namespace devserver
