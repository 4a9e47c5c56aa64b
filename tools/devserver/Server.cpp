#include "Server.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>  // Asio 1.74 uses std::exchange without it
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "Database.h"

namespace devserver {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;
// After a refusal sent before the request was whole, what the client still sends is read and
// dropped for this long, so that it gets to read the reply instead of a reset.
constexpr std::chrono::milliseconds kDrainTime{1000};
// When accepting fails (out of descriptors, say), the next try waits this long instead of spinning.
constexpr std::chrono::milliseconds kAcceptRetry{50};

int threadCount() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)); }

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

bool isHttpError(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_target).category();
}

class Connection;

// The open connections, so that stopping can close the idle ones.
class ConnectionSet {
public:
    // False once closing: the connection is then not to be served.
    bool add(const std::shared_ptr<Connection>& connection) {
        std::lock_guard lock(mutex_);
        if (closing_) return false;
        open_[connection.get()] = connection;
        return true;
    }
    void remove(Connection* connection) {
        std::lock_guard lock(mutex_);
        open_.erase(connection);
    }
    void closeAll();
    void reopen() {
        std::lock_guard lock(mutex_);
        closing_ = false;
    }

private:
    std::mutex mutex_;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> open_;
    bool closing_ = false;
};

// One request and its reply. Every step runs on the connection's strand, but for the database's
// part, which runs on the database's own thread; one deadline covers the whole request however
// it is framed, and the parser bounds its header and body.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, RequestHandler& handler, net::thread_pool::executor_type database,
               ConnectionSet& set, std::chrono::milliseconds timeout)
        : stream_(std::move(socket)), handler_(handler), database_(database), set_(set), timeout_(timeout) {}
    ~Connection() { set_.remove(this); }

    void start() { net::dispatch(stream_.get_executor(), beast::bind_front_handler(&Connection::begin, shared_from_this())); }

    // At stop: a connection waiting for its request closes; one being answered (its request
    // taken, whatever the database still has to do) finishes.
    void close() {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            self->stopping_ = true;
            if (self->phase_ != Phase::answering) self->stream_.close();
        });
    }

private:
    enum class Phase { reading, answering, closing };

    void begin() {
        if (!set_.add(shared_from_this())) return;
        parser_.emplace();
        parser_->body_limit(kMaxBodyBytes);
        parser_->header_limit(kMaxHeaderBytes);
        stream_.expires_after(timeout_);
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&Connection::onHeader, shared_from_this()));
    }

    void onHeader(beast::error_code ec, std::size_t) {
        if (ec) return failed(ec);
        if (!beast::iequals(parser_->get()[http::field::expect], "100-continue")) return readBody();
        auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
        http::async_write(stream_, *interim, [self = shared_from_this(), interim](beast::error_code ec, std::size_t) {
            if (ec) return self->failed(ec);
            self->readBody();
        });
    }

    void readBody() {
        http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Connection::onRequest, shared_from_this()));
    }

    void onRequest(beast::error_code ec, std::size_t) {
        if (ec) return failed(ec);
        // A stop closed the connection just as the request came whole: it would go unanswered,
        // so it is not carried out either, and the client may send it again.
        if (stopping_) return stream_.close();
        phase_ = Phase::answering;
        const auto& request = parser_->get();
        auto pending = std::make_shared<PendingRequest>(
            handler_.prepare(view(request.method_string()), view(request.target()), request.body()));
        if (!pending->needsDatabase()) return answer(pending->finish(), false);
        // The database may wait seconds for another process's lock: never on the threads that
        // serve the sockets. The work guard keeps those threads until the reply is written.
        auto strand = net::prefer(stream_.get_executor(), net::execution::outstanding_work.tracked);
        net::post(database_, [self = shared_from_this(), pending, strand] {
            pending->queryDatabase();
            net::post(strand, [self, pending] { self->answer(pending->finish(), false); });
        });
    }

    // A client that went away or was too slow is dropped (the stream closed itself at the
    // deadline); a request that breaks the limits or the protocol gets a refusal.
    void failed(beast::error_code ec) {
        const bool refusable = isHttpError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message;
        if (!refusable || stopping_) return stream_.close();
        const auto& request = parser_->get();
        const int status = ec == http::error::body_limit ? 413 : 400;
        answer(handler_.refuse(view(request.method_string()), view(request.target()), status, request.body().size()), true);
    }

    void answer(const Reply& reply, bool drain) {
        phase_ = Phase::answering;
        response_.version(11);
        response_.result(static_cast<unsigned>(reply.status));
        response_.set(http::field::content_type, "application/json");
        response_.keep_alive(false);
        response_.body() = reply.body;
        response_.prepare_payload();
        stream_.expires_after(timeout_);
        http::async_write(stream_, response_, [self = shared_from_this(), drain](beast::error_code ec, std::size_t) {
            self->onWritten(ec, drain);
        });
    }

    void onWritten(beast::error_code ec, bool drain) {
        phase_ = Phase::closing;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (ec || !drain || stopping_) return stream_.close();
        stream_.expires_after(kDrainTime);
        drainSome();
    }

    void drainSome() {
        stream_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->stream_.close();
            self->drainSome();
        });
    }

    beast::tcp_stream stream_;
    RequestHandler& handler_;
    net::thread_pool::executor_type database_;
    ConnectionSet& set_;
    std::chrono::milliseconds timeout_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    std::array<char, 4096> scratch_{};
    Phase phase_ = Phase::reading;
    bool stopping_ = false;
};

void ConnectionSet::closeAll() {
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        for (auto& [raw, weak] : open_)
            if (auto connection = weak.lock()) live.push_back(std::move(connection));
    }
    // Outside the lock: dropping the last reference removes the connection from the set.
    for (auto& connection : live) connection->close();
}

} // namespace

struct Server::Impl {
    explicit Impl(ServerOptions o) : options(std::move(o)) {}

    ServerOptions options;
    std::unique_ptr<Database> db;
    std::unique_ptr<RequestHandler> handler;
    std::unique_ptr<net::io_context> io;
    std::optional<tcp::acceptor> acceptor;
    std::optional<net::steady_timer> retry;
    std::vector<std::thread> threads;
    // One thread: the database serves one operation at a time anyway.
    std::optional<net::thread_pool> database;
    ConnectionSet connections;
    int port = 0;

    void listen() {
        tcp::resolver resolver(*io);
        const auto endpoint =
            resolver.resolve(options.host, std::to_string(options.port), tcp::resolver::numeric_service)->endpoint();
        acceptor.emplace(net::make_strand(*io));
        acceptor->open(endpoint.protocol());
        acceptor->set_option(net::socket_base::reuse_address(true));
        acceptor->bind(endpoint);
        // The system's largest queue, so that a burst of clients is not turned away.
        acceptor->listen(net::socket_base::max_listen_connections);
        port = acceptor->local_endpoint().port();
        retry.emplace(acceptor->get_executor());
    }

    void accept() {
        acceptor->async_accept(net::make_strand(*io), [this](beast::error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
            if (ec) {
                retry->expires_after(kAcceptRetry);
                retry->async_wait([this](beast::error_code waited) {
                    if (!waited) accept();
                });
                return;
            }
            std::make_shared<Connection>(std::move(socket), *handler, database->get_executor(), connections,
                                         options.requestTimeout)
                ->start();
            accept();
        });
    }

    void run() {
        // A handler that throws loses its connection only.
        for (;;) {
            try {
                io->run();
                return;
            } catch (const std::exception&) {
            }
        }
    }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { stop(); }

void Server::start() {
    Impl& s = *impl_;
    if (!s.threads.empty()) return;
    if (!s.db) s.db = std::make_unique<Database>(s.options.dbPath);
    if (!s.handler) s.handler = std::make_unique<RequestHandler>(*s.db, s.options.storeKey, s.options.logStream);

    if (s.options.port < 0 || s.options.port > 65535)
        throw std::runtime_error("port out of range: " + std::to_string(s.options.port));
    const int threads = threadCount();
    s.io = std::make_unique<net::io_context>(threads);
    try {
        s.listen();
    } catch (const std::exception& e) {
        s.retry.reset();
        s.acceptor.reset();
        s.io.reset();
        s.port = 0;
        throw std::runtime_error("cannot listen on " + s.options.host + ":" + std::to_string(s.options.port) + ": " +
                                 e.what());
    }
    s.connections.reopen();
    s.database.emplace(1);
    s.accept();
    for (int i = 0; i < threads; ++i) s.threads.emplace_back([&s] { s.run(); });
}

int Server::port() const { return impl_->port; }

void Server::stop() {
    Impl& s = *impl_;
    if (s.threads.empty()) return;
    net::post(s.acceptor->get_executor(), [&s] {
        beast::error_code ignored;
        s.acceptor->close(ignored);
        s.retry->cancel();
    });
    s.connections.closeAll();
    for (auto& thread : s.threads) thread.join();
    s.threads.clear();
    // Idle by now: every request it took has been answered.
    s.database->join();
    s.database.reset();
    s.retry.reset();
    s.acceptor.reset();
    s.io.reset();
    s.port = 0;
}

} // namespace devserver
