#pragma once
// A programmable HTTP server on 127.0.0.1 for tests: it records every request and answers
// each with a scripted reply (status, body, content type, delay, or no answer at all).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string path;  // the request target as sent: path and query
    // As the client sent them, except fields with an empty value (the server library drops those).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first field of that name, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";  // empty: no Content-Type field
    double delaySeconds = 0;                        // wait before answering
    bool neverAnswer = false;                       // hold the request until the server stops
    bool chunked = false;                           // chunked transfer coding: no Content-Length

    static ScriptedReply json(const nlohmann::json& value, int status = 200);
    static ScriptedReply text(std::string body, int status = 200);
    static ScriptedReply hold();
};

class LoopbackServer {
public:
    // Listens on an ephemeral port; throws std::runtime_error when it cannot.
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const;  // "http://127.0.0.1:PORT"

    // Replies are chosen by the request target, else by its path without the query, else the
    // default. Queued replies answer one request each, in order, before the fixed reply.
    void setReply(const std::string& path, ScriptedReply reply);
    void queueReply(const std::string& path, ScriptedReply reply);
    // For requests that match no script; initially 404 with an empty body.
    void setDefaultReply(ScriptedReply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // Waits until at least n requests have arrived; answers whether they did in time.
    bool waitForRequests(std::size_t n, double timeoutSeconds = 10) const;
    void clearRequests();

    // Releases held requests and stops listening. Idempotent; the destructor calls it.
    void stop();

private:
    ScriptedReply takeReply(const std::string& target);
    // Records the request, then answers whether the reply may be sent (false once stopping).
    bool recordAndWait(RecordedRequest request, const ScriptedReply& reply);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedRequest> requests_;
    std::map<std::string, std::deque<ScriptedReply>> queued_;
    std::map<std::string, ScriptedReply> fixed_;
    ScriptedReply default_{404, "", "", 0, false};
    bool stopping_ = false;
};

// A port on 127.0.0.1 where nothing listens, held for the whole process so that a connection
// to it is refused.
int RefusedPort();

} // namespace testsupport
