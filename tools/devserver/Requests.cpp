#include "Requests.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Database.h"
#include "Masking.h"
#include "Receipt.h"

namespace devserver {

namespace {

using json = nlohmann::json;

// These numbers serve both as the "code" of a reply and, in refuse, as the HTTP status.
constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kConflict = 409;
constexpr int kPayloadTooLarge = 413;
constexpr int kInternalError = 500;
constexpr int kUnavailable = 503;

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
    // Keeps a reference only, so the body must outlive this object; handle has already checked
    // that it is an object.
    explicit Members(const json& body) : body_(body) {}

    std::optional<std::string> text(const char* name) const {
        auto it = body_.find(name);
        if (it == body_.end()) return std::nullopt;
        if (it->is_string()) return it->get<std::string>();
        // Covers unsigned values as well, so 1 and "1" read alike. Booleans, null, arrays and
        // objects count as missing.
        if (it->is_number_integer()) return it->dump();
        if (it->is_number_float()) return it->dump();
        return std::nullopt;
    }
    // The text, or the empty text when missing or of another kind.
    std::string optional(const char* name) const { return text(name).value_or(std::string()); }
    std::string required(const char* name) const {
        auto value = text(name);
        // An empty text is refused like a missing one, so callers can rely on a non-empty result.
        if (!value || value->empty()) throw Refusal{kBadRequest, std::string(name) + " is missing"};
        return *value;
    }
    // The number 1 sets the flag as well as the text "1"; a JSON true does not, since text gives
    // nothing for it.
    bool flag(const char* name) const { return text(name) == "1"; }

private:
    const json& body_;
};

// A decimal amount in cents: digits, optionally a point and digits, no finer than a cent.
std::optional<std::int64_t> parseCents(std::string_view text) {
    std::size_t i = 0;
    std::int64_t whole = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // At most 15 digits, leading zeros included, keeps whole * 100 + 99 below 10^17, well
        // within 64 bits.
        if (i >= 15) return std::nullopt;
        whole = whole * 10 + (text[i] - '0');
        ++i;
    }
    // At least one digit must precede the point: ".99" is refused, as is "5." below.
    if (i == 0) return std::nullopt;
    std::int64_t cents = 0;
    if (i < text.size()) {
        if (text[i] != '.' || i + 1 == text.size()) return std::nullopt;
        for (std::size_t k = i + 1; k < text.size(); ++k) {
            const char c = text[k];
            if (c < '0' || c > '9') return std::nullopt;
            // "0.5" gives 50 and "0.99" gives 90 + 9. "1.990" equals 199, because zeros past the
            // cents are accepted, while "1.995" is refused.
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

// Builds the value as nlohmann's own reader does, but gives up at the first container nested
// deeper than the limit, so nothing later (masking, writing) walks a deep value.
class BoundedReader {
public:
    // The false turns exceptions off in the wrapped parser, so bad JSON ends the parse with false
    // instead of a throw.
    BoundedReader(json& result, int maxDepth) : dom_(result, false), maxDepth_(maxDepth) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
    bool string(json::string_t& v) { return dom_.string(v); }
    bool binary(json::binary_t& v) { return dom_.binary(v); }
    // The depth is checked before the container is built, and the false result makes sax_parse
    // stop there.
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool key(json::string_t& v) { return dom_.key(v); }
    // Leaving a container gives its level back, so siblings do not add up; only nesting counts.
    bool end_object() { return --depth_, dom_.end_object(); }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() { return --depth_, dom_.end_array(); }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        return dom_.parse_error(position, token, e);
    }

    bool tooDeep() const { return tooDeep_; }

private:
    bool enter() {
        // The outermost container is level 1. With a limit of 2, {"a":[1]} passes and {"a":[[1]]}
        // stops at the inner array.
        if (++depth_ <= maxDepth_) return true;
        tooDeep_ = true;
        return false;
    }

    // This type sits in the library's detail namespace, outside its public interface, so a library
    // upgrade may require changes here.
    nlohmann::detail::json_sax_dom_parser<json> dom_;
    int maxDepth_;
    int depth_ = 0;
    bool tooDeep_ = false;
};

struct ParsedBody {
    json value;  // discarded when the text is not JSON or nests too deeply
    bool tooDeep = false;
};

ParsedBody parseBody(std::string_view text) {
    ParsedBody parsed;
    BoundedReader reader(parsed.value, kMaxBodyDepth);
    // A stopped parse can leave a half-built value behind; replacing it makes both kinds of
    // failure look the same to handle, and tooDeep then tells them apart.
    if (!json::sax_parse(text, &reader)) parsed.value = json(json::value_t::discarded);
    parsed.tooDeep = reader.tooDeep();
    return parsed;
}

// "/a?b=1" gives "/a". Without a '?', find returns npos and substr keeps the whole target.
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// The message of a request refused before any endpoint read it.
const char* refusalMessage(int status) {
    return status == kNotFound          ? "no such endpoint"
           : status == kPayloadTooLarge ? "request body too large"
                                        : "bad request";
}

} // namespace

// Each endpoint checks what it can without the database, throwing a Refusal, and leaves the
// rest to the query it answers: the database is asked only when the request is otherwise sound.
struct RequestHandler::Endpoints {
    using Query = PendingRequest::Query;

    const std::string& storeKey;

    // Who signs the request, if anyone: a user key and link token are optional, but when
    // either is given both must be, and the pair must be a session of that account.
    struct Signer {
        std::string userKey;
        std::string linkToken;
        bool given() const { return !userKey.empty(); }
        // The user key; the database is asked only when one was given.
        std::string check(Database& db) const {
            if (given() && !db.sessionValid(userKey, linkToken))
                throw Refusal{kUnauthorized, "user key and link token do not match"};
            return userKey;
        }
    };
    static Signer signer(const Members& m) {
        Signer signer{m.optional("pUserKey"), m.optional("pLinkToken")};
        if (signer.userKey.empty() != signer.linkToken.empty())
            throw Refusal{kUnauthorized, "user key and link token do not match"};
        return signer;
    }

    Query login(const Members& m) {
        Identity identity;
        identity.idp = identityIdp(m);
        identity.userId = identity.idp == kGuestIdp ? m.required("pDeviceId") : m.required("pUserId");

        // A link check only asks whom the identity belongs to.
        if (m.flag("pCheckAcc"))
            return [identity](Database& db) -> json {
                return {{"code", kOk}, {"userkey", db.accountOf(identity).value_or("")}};
            };

        const std::string target = m.optional("pCurrUserKey");
        const bool link = m.flag("pIsLink") && !target.empty();
        return [identity, target, link](Database& db) -> json {
            Session session;
            if (link) {
                auto linked = db.link(identity, target);
                if (!linked) throw Refusal{kNotFound, "pCurrUserKey is not a known user key"};
                session = *linked;
            } else {
                session = db.signIn(identity);
            }
            return {{"code", kOk}, {"userkey", session.userKey}, {"linktoken", session.linkToken}};
        };
    }

    Query logout(const Members& m) {
        const std::string userKey = m.required("pUserKey");
        const std::string linkToken = m.required("pLinkToken");
        return [userKey, linkToken](Database& db) -> json {
            if (!db.signOut(userKey, linkToken)) throw Refusal{kUnauthorized, "user key and link token do not match"};
            return {{"code", kOk}};
        };
    }

    Query checkReceipt(const Members& m) {
        const std::string receiptText = m.required("pReceipt");
        const std::string productId = m.required("pProductId");
        const std::string amount = m.required("pAmount");
        const std::string currency = m.required("pCurrency");
        const auto amountCents = parseCents(amount);
        if (!amountCents) throw Refusal{kBadRequest, "pAmount is not an amount: " + amount};
        if (storeKey.empty()) throw Refusal{kUnavailable, "the server has no store key"};
        const Signer who = signer(m);

        // The receipt is checked now, but a bad one is refused only after the credentials.
        std::optional<Refusal> refused;
        RedeemedReceipt redeemed;
        try {
            const auto bytes = base64Decode(receiptText);
            if (!bytes) throw Refusal{kForbidden, "receipt is not Base64"};
            const ReceiptCheck check = verifyReceipt(storeKey, *bytes);
            if (!check) throw Refusal{kForbidden, check.error};
            const ReceiptFacts& facts = *check.facts;
            if (facts.productId != productId) throw Refusal{kForbidden, "product does not match the receipt"};
            if (parseCents(facts.price) != amountCents) throw Refusal{kForbidden, "price does not match the receipt"};
            if (facts.currency != currency) throw Refusal{kForbidden, "currency does not match the receipt"};
            redeemed = {facts.transactionId, facts.productId, facts.price,           facts.currency,
                        facts.purchaseDate,  std::string(),   m.optional("pGameIdx")};
        } catch (const Refusal& refusal) {
            if (!who.given()) throw;
            refused = refusal;
        }
        return [who, refused, redeemed](Database& db) mutable -> json {
            redeemed.userKey = who.check(db);
            if (refused) throw *refused;
            if (!db.redeem(redeemed)) throw Refusal{kConflict, "transaction already redeemed"};
            return {{"code", kOk}};
        };
    }

    Query reportPurchaseFailure(const Members& m) {
        PurchaseFailure report;
        report.productId = m.required("pProductId");
        const Signer who = signer(m);
        report.gameIdx = m.optional("pGameIdx");
        report.amount = m.optional("pAmount");
        report.currency = m.optional("pCurrency");
        report.response = m.optional("pResponse");
        report.reason = m.optional("pReason");
        return [who, report](Database& db) mutable -> json {
            report.userKey = who.check(db);
            db.recordPurchaseFailure(report);
            return {{"code", kOk}};
        };
    }

    // The one reply that is an array: the identities of the account.
    Query linkStatus(const Members& m) {
        return [userKey = m.required("pUserKey")](Database& db) -> json {
            auto identities = db.identitiesOf(userKey);
            if (!identities) throw Refusal{kNotFound, "pUserKey is not a known user key"};
            json list = json::array();
            for (const auto& identity : *identities)
                list.push_back({{"cIdp", identity.idp}, {"cUserId", identity.userId}});
            return list;
        };
    }

    using Endpoint = Query (Endpoints::*)(const Members&);

    // Route must stay an aggregate: initialised directly in the static table, the arrays behind
    // alwaysSent live as long as the table. A constructor taking the list would leave it dangling.
    struct Route {
        const char* path;
        Endpoint endpoint;
        // The members the SDK sends in every request of the endpoint; a request without one of
        // them is refused before anything else is read.
        std::initializer_list<const char*> alwaysSent;
    };

    // Paths must match exactly, including case and any trailing slash. The table is static, so the
    // returned pointer stays valid.
    static const Route* routeAt(std::string_view path) {
        static const Route routes[] = {
            {kLoginPath, &Endpoints::login, {"pGameIdx", "pOS", "pMarket", "pKX_Ver"}},
            {kLogoutPath, &Endpoints::logout, {"pGameIdx"}},
            {kReceiptPath, &Endpoints::checkReceipt, {"pGameIdx", "pMarket"}},
            {kPurchaseFailurePath, &Endpoints::reportPurchaseFailure, {"pGameIdx", "pMarket"}},
            {kLinkStatusPath, &Endpoints::linkStatus, {"pGameIdx"}},
        };
        for (const auto& route : routes)
            if (path == route.path) return &route;
        return nullptr;
    }

    Query answer(const Route& route, const Members& m) {
        for (const char* name : route.alwaysSent) m.required(name);
        return (this->*route.endpoint)(m);
    }
};

namespace {

// What the client reads of a failure: a refusal as it stands, anything else as the server's fault.
json failureOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Refusal& refusal) {
        return failure(refusal.code, refusal.message);
    } catch (const DatabaseBusy&) {
        return failure(kUnavailable, "the database is busy; try again");
    } catch (const std::exception& e) {
        return failure(kInternalError, std::string("server error: ") + e.what());
    }
}

} // namespace

// The database and the log stream are borrowed and must outlive the handler, while the key is its
// own copy. A null log turns logging off.
RequestHandler::RequestHandler(Database& db, std::string storeKey, std::ostream* log)
    : db_(db), storeKey_(std::move(storeKey)), log_(log) {}

Reply RequestHandler::handle(std::string_view method, std::string_view target, std::string_view body) {
    PendingRequest request = prepare(method, target, body);
    if (request.needsDatabase()) request.queryDatabase();
    return request.finish();
}

PendingRequest RequestHandler::prepare(std::string_view method, std::string_view target, std::string_view body) {
    PendingRequest request;
    request.handler_ = this;
    request.received_ = std::chrono::steady_clock::now();
    request.method_ = method;
    request.path_ = pathOf(target);
    const Endpoints::Route* route = method == "POST" ? Endpoints::routeAt(request.path_) : nullptr;
    const int refusal = !route                        ? kNotFound
                        : body.size() > kMaxBodyBytes ? kPayloadTooLarge
                                                      : 0;
    if (refusal) {
        request.status_ = refusal;
        request.reply_ = failure(refusal, refusalMessage(refusal));
        request.loggedBody_ = "(" + std::to_string(body.size()) + " bytes)";
        return request;
    }

    const ParsedBody parsed = parseBody(body);
    request.loggedBody_ = parsed.value.is_discarded() ? "(not JSON, " + std::to_string(body.size()) + " bytes)"
                                                      : maskedJsonText(parsed.value);
    try {
        if (parsed.tooDeep)
            throw Refusal{kBadRequest, "body nests deeper than " + std::to_string(kMaxBodyDepth) + " levels"};
        if (!parsed.value.is_object()) throw Refusal{kBadRequest, "body is not a JSON object"};
        Endpoints endpoints{storeKey_};
        request.query_ = endpoints.answer(*route, Members(parsed.value));
    } catch (...) {
        request.reply_ = failureOf(std::current_exception());
    }
    return request;
}

void PendingRequest::queryDatabase() {
    Query query = std::move(query_);
    query_ = nullptr;
    if (!query) return;
    // The wait for the lock counts from the request's arrival, however long it was queued.
    LockDeadline deadline(received_ + kLockWait);
    try {
        reply_ = query(handler_->db_);
    } catch (...) {
        reply_ = failureOf(std::current_exception());
    }
}

Reply PendingRequest::finish() {
    handler_->log(method_, path_, loggedBody_, maskedJsonText(reply_));
    // The protocol carries its result in "code"; the HTTP status stays 200 once an endpoint takes the request.
    return {status_, reply_.dump(-1, ' ', false, json::error_handler_t::replace)};
}

Reply RequestHandler::refuse(std::string_view method, std::string_view target, int status, std::size_t bodyBytes) {
    const json reply = failure(status, refusalMessage(status));
    log(method, pathOf(target), "(" + std::to_string(bodyBytes) + " bytes)", maskedJsonText(reply));
    return {status, reply.dump()};
}

void RequestHandler::log(std::string_view method, std::string_view path, const std::string& request,
                         const std::string& reply) {
    if (!log_) return;
    // Held for the whole line, so that lines from requests handled at the same time do not mix.
    std::lock_guard lock(logMutex_);
    *log_ << "[devserver] " << method << " " << path << " " << request << " -> " << reply << std::endl;
}

} // namespace devserver
