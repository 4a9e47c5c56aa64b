#pragma once
// The server's answers to requests, apart from any transport: a request is a method, a target
// and a body, and its answer a status and a JSON body. Used by the HTTP server and callable in
// process (the request fuzzer drives it without sockets).
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace devserver {

class Database;

// Far more than any request of the protocol; keeps a stray upload from filling memory.
inline constexpr std::size_t kMaxBodyBytes = 256 * 1024;
// As deep as the SDK decodes: deeper bodies would exhaust the stack when masked or written.
inline constexpr int kMaxBodyDepth = 512;

// Paths as the SDK posts them, without the trailing "?".
inline constexpr const char* kLoginPath = "/v1/login.aspx";
inline constexpr const char* kLogoutPath = "/v1/logout.aspx";
inline constexpr const char* kReceiptPath = "/Pay/chkReceipt.aspx";
inline constexpr const char* kPurchaseFailurePath = "/Pay/logIAPCancel.aspx";
inline constexpr const char* kLinkStatusPath = "/data/auth/authState.aspx";

struct Reply {
    int status = 200;  // HTTP status; the protocol's own result is the body's "code"
    std::string body;  // JSON text
};

class RequestHandler;

// A request checked as far as that needs no database. What is left: ask the database, if the
// request needs it (which may wait for another process's lock on the file), then answer.
class PendingRequest {
public:
    bool needsDatabase() const { return static_cast<bool>(query_); }
    // Carries the request out. Once only; from any thread.
    void queryDatabase();
    // The reply; logs the request's line. Once only, after the database was asked if it was needed.
    Reply finish();

private:
    friend class RequestHandler;
    using Query = std::function<nlohmann::json(Database&)>;

    RequestHandler* handler_ = nullptr;
    std::string method_;
    std::string path_;
    std::string loggedBody_;
    int status_ = 200;
    nlohmann::json reply_;
    Query query_;
    std::chrono::steady_clock::time_point received_;
};

class RequestHandler {
public:
    // The database must outlive the handler. Log lines go to `log` when it is not null.
    RequestHandler(Database& db, std::string storeKey, std::ostream* log);

    // Answers a whole request and logs one line for it. A query in the target is ignored.
    // Safe to call from several threads at once.
    Reply handle(std::string_view method, std::string_view target, std::string_view body);
    // The same in steps, so that a server can ask the database on threads of its own.
    PendingRequest prepare(std::string_view method, std::string_view target, std::string_view body);

    // Answers (and logs) a request that the transport refused before it was whole: a body
    // beyond the limit (413) or a malformed request (400).
    Reply refuse(std::string_view method, std::string_view target, int status, std::size_t bodyBytes);

private:
    friend class PendingRequest;
    struct Endpoints;
    void log(std::string_view method, std::string_view path, const std::string& request, const std::string& reply);

    Database& db_;
    std::string storeKey_;
    std::ostream* log_;
    std::mutex logMutex_;
};

} // namespace devserver
