/*
 * Turns an HTTP request into a JSON reply by way of a fixed table of POST endpoints.
 * RequestHandler::handle finds the route, checks the size, parses the body under a depth limit and
 * calls the endpoint, which reads its input through Members and works on the Database. Endpoints
 * refuse by throwing Refusal, which handle turns into a reply. From parsing onward the HTTP status
 * is 200 and the result is in "code"; an unknown route or an oversized body is answered by refuse
 * with a real HTTP status. Requests share the database, the store key and the log, whose lines are
 * written under a mutex.
 */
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

} // namespace

// Built anew for each request from references into the handler; it keeps no state of its own
// between calls.
struct RequestHandler::Endpoints {
    Database& db;
    const std::string& storeKey;

    // Who signs the request, if anyone: a user key and link token are optional, but when
    // either is given the pair must be a session of that account.
    std::string signedInUser(const Members& m) {
        auto userKey = m.text("pUserKey");
        auto linkToken = m.text("pLinkToken");
        const bool hasKey = userKey && !userKey->empty();
        const bool hasToken = linkToken && !linkToken->empty();
        // An empty result means that nobody signed the request, which is allowed and is stored as
        // an empty user key.
        if (!hasKey && !hasToken) return {};
        // Half a pair is refused before the database is asked, so both optionals hold a value when
        // they are dereferenced.
        if (!hasKey || !hasToken || !db.sessionValid(*userKey, *linkToken))
            throw Refusal{kUnauthorized, "user key and link token do not match"};
        return *userKey;
    }

    json login(const Members& m) {
        Identity identity;
        identity.idp = identityIdp(m);
        // Guests are known by their device id, the other providers by the user id there; the one
        // that applies is mandatory.
        identity.userId = identity.idp == kGuestIdp ? m.required("pDeviceId") : m.required("pUserId");

        // A link check only asks whom the identity belongs to.
        if (m.flag("pCheckAcc")) return {{"code", kOk}, {"userkey", db.accountOf(identity).value_or("")}};

        Session session;
        const std::string target = m.optional("pCurrUserKey");
        // Linking needs both the flag and a target account; with the flag alone the request is an
        // ordinary sign-in.
        if (m.flag("pIsLink") && !target.empty()) {
            auto linked = db.link(identity, target);
            if (!linked) throw Refusal{kNotFound, "pCurrUserKey is not a known user key"};
            session = *linked;
        } else {
            session = db.signIn(identity);
        }
        return {{"code", kOk}, {"userkey", session.userKey}, {"linktoken", session.linkToken}};
    }

    json logout(const Members& m) {
        const std::string userKey = m.required("pUserKey");
        const std::string linkToken = m.required("pLinkToken");
        // Both values are mandatory here, unlike in signedInUser, since there must be a session to
        // end.
        if (!db.signOut(userKey, linkToken)) throw Refusal{kUnauthorized, "user key and link token do not match"};
        return {{"code", kOk}};
    }

    // Checks run from the request's own form through the session to the receipt, and redeeming
    // comes last, so a refusal on the way leaves the transaction unused and the purchase can be
    // sent again.
    json checkReceipt(const Members& m) {
        const std::string receiptText = m.required("pReceipt");
        const std::string productId = m.required("pProductId");
        const std::string amount = m.required("pAmount");
        const std::string currency = m.required("pCurrency");
        const auto amountCents = parseCents(amount);
        if (!amountCents) throw Refusal{kBadRequest, "pAmount is not an amount: " + amount};
        if (storeKey.empty()) throw Refusal{kUnavailable, "the server has no store key"};
        const std::string userKey = signedInUser(m);

        const auto bytes = base64Decode(receiptText);
        if (!bytes) throw Refusal{kForbidden, "receipt is not Base64"};
        // The signature vouches for the receipt alone; the comparisons below tie it to the
        // product, price and currency that the request names.
        const ReceiptCheck check = verifyReceipt(storeKey, *bytes);
        if (!check) throw Refusal{kForbidden, check.error};
        const ReceiptFacts& facts = *check.facts;
        if (facts.productId != productId) throw Refusal{kForbidden, "product does not match the receipt"};
        // Compared in cents, so "0.99" and "0.990" agree. amountCents is known to be set, so a
        // receipt price that cannot be parsed never equals it.
        if (parseCents(facts.price) != amountCents) throw Refusal{kForbidden, "price does not match the receipt"};
        if (facts.currency != currency) throw Refusal{kForbidden, "currency does not match the receipt"};

        RedeemedReceipt redeemed{facts.transactionId, facts.productId,  facts.price,          facts.currency,
                                 facts.purchaseDate,  userKey,          m.optional("pGameIdx")};
        // redeem both tests for the transaction and stores it. A separate lookup beforehand would
        // let two simultaneous requests with one receipt both pass.
        if (!db.redeem(redeemed)) throw Refusal{kConflict, "transaction already redeemed"};
        return {{"code", kOk}};
    }

    json reportPurchaseFailure(const Members& m) {
        PurchaseFailure report;
        report.productId = m.required("pProductId");
        // The session may be absent, but a wrong pair throws here and the report is not recorded.
        report.userKey = signedInUser(m);
        report.gameIdx = m.optional("pGameIdx");
        report.amount = m.optional("pAmount");
        report.currency = m.optional("pCurrency");
        report.response = m.optional("pResponse");
        report.reason = m.optional("pReason");
        db.recordPurchaseFailure(report);
        return {{"code", kOk}};
    }

    // The one reply that is an array: the identities of the account.
    json linkStatus(const Members& m) {
        // An unknown key is refused with the usual object holding "code", so clients must expect
        // an object as well as an array.
        auto identities = db.identitiesOf(m.required("pUserKey"));
        if (!identities) throw Refusal{kNotFound, "pUserKey is not a known user key"};
        json list = json::array();
        for (const auto& identity : *identities) list.push_back({{"cIdp", identity.idp}, {"cUserId", identity.userId}});
        return list;
    }

    using Endpoint = json (Endpoints::*)(const Members&);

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

    json answer(const Route& route, const Members& m) {
        // The values are dropped; the call matters for the refusal it throws when a member is
        // missing or empty.
        for (const char* name : route.alwaysSent) m.required(name);
        return (this->*route.endpoint)(m);
    }
};

// The database and the log stream are borrowed and must outlive the handler, while the key is its
// own copy. A null log turns logging off.
RequestHandler::RequestHandler(Database& db, std::string storeKey, std::ostream* log)
    : db_(db), storeKey_(std::move(storeKey)), log_(log) {}

Reply RequestHandler::handle(std::string_view method, std::string_view target, std::string_view body) {
    const std::string_view path = pathOf(target);
    // Another method on a known path gets the same 404 as an unknown path.
    const Endpoints::Route* route = method == "POST" ? Endpoints::routeAt(path) : nullptr;
    if (!route) return refuse(method, target, kNotFound, body.size());
    // Tested before parsing, so an oversized body costs no parse; a body of exactly the limit
    // passes.
    if (body.size() > kMaxBodyBytes) return refuse(method, target, kPayloadTooLarge, body.size());

    const ParsedBody parsed = parseBody(body);
    json reply;
    try {
        // Tested first because a body that nests too deeply is also discarded, and would otherwise
        // be reported as not being an object.
        if (parsed.tooDeep)
            throw Refusal{kBadRequest, "body nests deeper than " + std::to_string(kMaxBodyDepth) + " levels"};
        if (!parsed.value.is_object()) throw Refusal{kBadRequest, "body is not a JSON object"};
        Endpoints endpoints{db_, storeKey_};
        reply = endpoints.answer(*route, Members(parsed.value));
    } catch (const Refusal& refusal) {
        reply = failure(refusal.code, refusal.message);
    } catch (const std::exception& e) {
        // Other exceptions, such as DatabaseError, become code 500 in the reply instead of leaving
        // handle.
        reply = failure(kInternalError, std::string("server error: ") + e.what());
    }
    // Text that did not parse has no member names to mask by, so only its size is logged. The
    // reply is masked too, since a login reply carries the link token.
    log(method, path,
        parsed.value.is_discarded() ? "(not JSON, " + std::to_string(body.size()) + " bytes)"
                                    : maskedJsonText(parsed.value),
        maskedJsonText(reply));
    // The protocol carries its result in "code"; the HTTP status stays 200.
    return {kOk, reply.dump(-1, ' ', false, json::error_handler_t::replace)};
}

// Answers before the body is parsed, so the log gets its size only; status is both the HTTP status
// and the "code".
Reply RequestHandler::refuse(std::string_view method, std::string_view target, int status, std::size_t bodyBytes) {
    const char* message = status == kNotFound          ? "no such endpoint"
                          : status == kPayloadTooLarge ? "request body too large"
                                                       : "bad request";
    const json reply = failure(status, message);
    // pathOf keeps the query string out of the log.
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
