#pragma once
// A devserver on an ephemeral port of 127.0.0.1 with a fresh database, spoken to over HTTP.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "Receipt.h"
#include "Server.h"
#include "tests/support/LockedLog.h"
#include "tests/support/TestSandbox.h"

namespace devserver_test {

using json = nlohmann::json;

inline constexpr const char* kStoreKey = "test-store-key";

class DevServerTest : public ::testing::Test {
protected:
    void SetUp() override { startServer(kStoreKey); }

    void startServer(const std::string& storeKey,
                     std::chrono::milliseconds requestTimeout = devserver::ServerOptions().requestTimeout) {
        server_.reset();
        devserver::ServerOptions options;
        options.requestTimeout = requestTimeout;
        options.port = 0;
        options.dbPath = dbPath();
        options.storeKey = storeKey;
        options.logStream = &log_;
        server_ = std::make_unique<devserver::Server>(options);
        server_->start();
        ASSERT_GT(server_->port(), 0);
    }

    std::string dbPath() const { return (dir_.path() / "devserver.db").string(); }

    // Posts the text as the body and answers the decoded reply (discarded when not JSON).
    json postText(const std::string& path, const std::string& body,
                  const char* contentType = "application/json") {
        httplib::Client client("127.0.0.1", server_->port());
        auto res = client.Post(path.c_str(), body, contentType);
        if (!res) {
            ADD_FAILURE() << "no reply from " << path;
            return json();
        }
        EXPECT_EQ(res->status, 200) << path;
        return json::parse(res->body, nullptr, false);
    }
    // The members the SDK puts in every request to the path.
    static json sdkMembers(const std::string& path) {
        json members = {{"pGameIdx", "7"}};
        if (path == devserver::kLoginPath) members.update({{"pOS", "1"}, {"pMarket", "1"}, {"pKX_Ver", "1.0.0"}});
        if (path == devserver::kReceiptPath || path == devserver::kPurchaseFailurePath) members["pMarket"] = "1";
        return members;
    }
    // A JSON object text with those members in front (its own members win); other texts as they are.
    static std::string withSdkMembers(const std::string& path, const std::string& text) {
        if (text.empty() || text.front() != '{') return text;
        const std::string members = sdkMembers(path).dump();
        return members.substr(0, members.size() - 1) + (text == "{}" ? "}" : "," + text.substr(1));
    }
    // Posts the object as the SDK would: with the members it always sends, unless the body sets them.
    json post(const std::string& path, const json& body) {
        json full = sdkMembers(path);
        full.update(body);
        return postText(path, full.dump());
    }

    json guestSignIn(const std::string& deviceId) {
        return post(devserver::kLoginPath, {{"pIDP", "1"}, {"pDeviceId", deviceId}});
    }
    json socialSignIn(const std::string& idp, const std::string& userId, json extra = json::object()) {
        json body = {{"pGameIdx", "7"}, {"pIDP", idp}, {"pUserId", userId}, {"pDeviceId", "device-x"}};
        body.update(extra);
        return post(devserver::kLoginPath, body);
    }

    json linkStatus(const std::string& userKey) {
        return post(devserver::kLinkStatusPath, {{"pGameIdx", "7"}, {"pUserKey", userKey}});
    }

    // Rows of a table, read from the file behind the server's back.
    int rowCount(const std::string& table) {
        sqlite3* db = nullptr;
        int count = -1;
        if (sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            const std::string sql = "SELECT COUNT(*) FROM " + table;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
                count = sqlite3_column_int(stmt, 0);
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return count;
    }
    struct Counts {
        int accounts, identities, sessions, receipts, failures;
        bool operator==(const Counts&) const = default;
    };
    Counts counts() {
        return {rowCount("accounts"), rowCount("identities"), rowCount("sessions"), rowCount("receipts"),
                rowCount("purchase_failures")};
    }

    testsupport::TempDir dir_;
    testsupport::LockedLog log_;
    std::unique_ptr<devserver::Server> server_;
};

// A plain TCP connection to the server, for requests no HTTP client library would send.
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{10, 0};  // no test hangs on a server that stopped reading
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Everything until the server closes, or what came within the time.
    std::string readAll(std::chrono::milliseconds within = std::chrono::seconds(10)) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + within;
        char buffer[4096];
        while (waitReadable(deadline)) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    // Whether the server closed the connection (or reset it) within the time.
    bool closedWithin(std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        char buffer[256];
        while (waitReadable(deadline))
            if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
        return false;
    }

private:
    bool waitReadable(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) return false;
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(left.count())) > 0;
    }

    int fd_;
    bool connected_ = false;
};

inline int statusOf(const std::string& response) {
    return response.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(response.c_str() + 9) : 0;
}
inline json bodyOf(const std::string& response) {
    const auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? json() : json::parse(response.substr(at + 4), nullptr, false);
}

inline std::string requestHead(const char* path, const std::string& framing) {
    return std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           framing + "\r\n";
}

// A whole request with its length declared.
inline std::string rawRequest(const char* path, const std::string& body) {
    return requestHead(path, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
}

inline int codeOf(const json& reply) { return reply.is_object() ? reply.value("code", 0) : 0; }

inline devserver::ReceiptFacts sampleFacts(const std::string& transactionId = "T-1") {
    return {transactionId, "com.kx.gem100", "0.99", "USD", 1700000000000};
}

} // namespace devserver_test
