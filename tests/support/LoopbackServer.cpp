/*
 * Serves scripted HTTP replies from a background thread and keeps a record of what arrived. A
 * library pool thread runs the handler: it copies the request, picks a reply, records the request,
 * waits if the script says so, and then fills in the response. Tests call in from their own
 * threads, so the scripts, the record and the stopping flag are shared under one mutex, and one
 * condition variable signals both new requests and shutdown. Shutdown must wake waiting handlers
 * before it stops the server and joins its thread.
 */
#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <stdexcept>

#include <httplib.h>

namespace testsupport {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Negative values and NaN count as zero, since NaN > 0 is false; 0.25 becomes 250 ms.
std::chrono::steady_clock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds > 0 ? seconds : 0));
}

// Fields that the server library adds to each request for its handlers; no client sent them.
bool isServerNote(std::string_view name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Held and delayed requests each keep a pool thread, so the pool is larger than the default.
constexpr std::size_t kHandlerThreads = 32;

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [field, value] : headers)
        if (equalsIgnoringCase(field, name)) return value;
    return std::nullopt;
}

ScriptedReply ScriptedReply::json(const nlohmann::json& value, int status) {
    ScriptedReply r;
    r.status = status;
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would
    // throw. An indent of -1 keeps the text on one line.
    r.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
}

ScriptedReply ScriptedReply::text(std::string body, int status) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = "text/plain";
    return r;
}

ScriptedReply ScriptedReply::hold() {
    ScriptedReply r;
    r.neverAnswer = true;
    return r;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [] { return new httplib::ThreadPool(kHandlerThreads); };
    // One request per connection: an idle kept-alive connection would hold up stop() for seconds.
    server_->set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest recorded;
        recorded.method = req.method;
        recorded.path = req.target.empty() ? req.path : req.target;
        for (const auto& [name, value] : req.headers)
            if (!isServerNote(name)) recorded.headers.emplace_back(name, value);
        recorded.body = req.body;
        // The reply is settled before the request is recorded. A test that wakes on this request
        // and then changes the script therefore affects later requests only.
        ScriptedReply reply = takeReply(recorded.path);
        if (!recordAndWait(std::move(recorded), reply)) {
            res.status = 503;
            return;
        }
        res.status = reply.status;
        if (reply.chunked) {
            // The library calls the provider after this handler has returned, when reply is gone,
            // so the lambda shares ownership of the body.
            auto body = std::make_shared<std::string>(std::move(reply.body));
            res.set_chunked_content_provider(reply.contentType, [body](std::size_t offset, httplib::DataSink& sink) {
                constexpr std::size_t kPiece = 64 * 1024;
                // The library advances offset by what was written: a body of 150000 bytes goes out
                // as 65536, 65536 and 18928 bytes, and the call at offset 150000 ends it.
                if (offset < body->size()) return sink.write(body->data() + offset, std::min(kPiece, body->size() - offset));
                sink.done();
                return true;
            });
        } else if (reply.contentType.empty()) res.body = reply.body;
        else res.set_content(reply.body, reply.contentType.c_str());
    };
    const std::string any = ".*";
    server_->Get(any, handler);
    server_->Post(any, handler);
    server_->Put(any, handler);
    server_->Patch(any, handler);
    server_->Delete(any, handler);
    server_->Options(any, handler);

    // Binding here, before the thread starts, makes the port known to the constructor and lets a
    // failure be thrown to the caller.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop() before the server runs would be lost, so wait until it does.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The destructor does not run for a throwing constructor, and destroying a joinable
            // std::thread ends the program, so the thread is joined here.
            stop();
            throw std::runtime_error("LoopbackServer: did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

LoopbackServer::~LoopbackServer() { stop(); }

std::string LoopbackServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackServer::setReply(const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    fixed_[path] = std::move(reply);
}

void LoopbackServer::queueReply(const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    queued_[path].push_back(std::move(reply));
}

void LoopbackServer::setDefaultReply(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    default_ = std::move(reply);
}

ScriptedReply LoopbackServer::takeReply(const std::string& target) {
    std::lock_guard lock(mutex_);
    // For /a?x=1 the order is queued then fixed replies of /a?x=1, then queued and fixed replies
    // of /a, then the default. A fixed reply for the full target thus wins over one queued for the
    // bare path.
    std::vector<std::string> keys{target};
    if (auto q = target.find('?'); q != std::string::npos) keys.push_back(target.substr(0, q));
    for (const auto& key : keys) {
        if (auto it = queued_.find(key); it != queued_.end() && !it->second.empty()) {
            ScriptedReply r = std::move(it->second.front());
            it->second.pop_front();
            return r;
        }
        if (auto it = fixed_.find(key); it != fixed_.end()) return it->second;
    }
    return default_;
}

bool LoopbackServer::recordAndWait(RecordedRequest request, const ScriptedReply& reply) {
    std::unique_lock lock(mutex_);
    requests_.push_back(std::move(request));
    changed_.notify_all();
    // Waiting releases the mutex, so other requests and the test go on while this one is held. The
    // predicate is tested again on each wake, as new requests notify the same variable.
    auto stopped = [this] { return stopping_; };
    if (reply.neverAnswer) changed_.wait(lock, stopped);
    else if (reply.delaySeconds > 0) changed_.wait_for(lock, toDuration(reply.delaySeconds), stopped);
    return !stopping_;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool LoopbackServer::waitForRequests(std::size_t n, double timeoutSeconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, toDuration(timeoutSeconds), [&] { return requests_.size() >= n; });
}

void LoopbackServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void LoopbackServer::stop() {
    {
        // Setting the flag under the mutex keeps a handler from testing it and then missing the
        // notification as it goes to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

int RefusedPort() {
    // Bound but never listening: the port stays ours, and connecting to it is refused.
    static const int port = [] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) throw std::runtime_error("RefusedPort: socket failed");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // Port 0 lets the kernel choose a free one, which getsockname then reads back. On success
        // fd stays open, since closing it would give the port up.
        addr.sin_port = 0;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(fd);
            throw std::runtime_error("RefusedPort: bind failed");
        }
        return static_cast<int>(ntohs(addr.sin_port));
    }();
    return port;
}

} // namespace testsupport
