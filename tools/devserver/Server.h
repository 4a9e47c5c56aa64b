#pragma once
// The local platform server: the sign-in, sign-out, receipt, purchase-failure and link-status
// endpoints over HTTP, with the state in SQLite. It runs in its own threads, so tests can start
// one in-process on an ephemeral port.
#include <memory>
#include <ostream>
#include <string>

namespace devserver {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::string dbPath;
    std::string storeKey;  // empty: receipts cannot be checked
    std::ostream* logStream = nullptr;  // one line per request; none when null
};

// Paths as the SDK posts them, without the trailing "?".
inline constexpr const char* kLoginPath = "/v1/login.aspx";
inline constexpr const char* kLogoutPath = "/v1/logout.aspx";
inline constexpr const char* kReceiptPath = "/Pay/chkReceipt.aspx";
inline constexpr const char* kPurchaseFailurePath = "/Pay/logIAPCancel.aspx";
inline constexpr const char* kLinkStatusPath = "/data/auth/authState.aspx";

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
    // Stops listening and waits for running requests. Idempotent.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace devserver
