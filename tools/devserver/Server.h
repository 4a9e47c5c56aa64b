#pragma once
// The local platform server: the sign-in, sign-out, receipt, purchase-failure and link-status
// endpoints over HTTP, with the state in SQLite. It runs in its own threads, so tests can start
// one in-process on an ephemeral port. One request per connection; reading is asynchronous, so
// slow clients hold no thread, and the database's work runs on a thread of its own, so a lock
// that another process holds on the file keeps waiting only the requests that need it.
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "Requests.h"

namespace devserver {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::string dbPath;
    std::string storeKey;  // empty: receipts cannot be checked
    std::ostream* logStream = nullptr;  // one line per request; none when null
    // The whole of one request, header and body, must arrive within this; a slower client is
    // dropped. Writing the reply has as long again.
    std::chrono::milliseconds requestTimeout{10000};
};

class Server {
public:
    explicit Server(ServerOptions options);
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the database and starts listening; throws std::runtime_error when either fails.
    void start();
    // The port listened on once started (the chosen one when the options asked for 0), else 0.
    int port() const;
    // Stops listening and waits for running requests: each request taken is answered; one not yet
    // read whole is dropped, and not carried out. Idempotent.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace devserver
