// A stop in the middle of a burst, and another process holding the file's write lock.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <utility>  // Asio 1.74 uses std::exchange without it
#include <vector>

#include <boost/asio.hpp>

#include "DevServerFixture.h"

namespace devserver_test {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
using tcp = net::ip::tcp;

json replyOf(const std::string& response) {
    return statusOf(response) ? bodyOf(response) : json(json::value_t::discarded);
}

// Many requests at once, each on its own connection, read to the server's close.
class Burst {
public:
    explicit Burst(std::vector<std::string> requests) : requests_(std::move(requests)), responses_(requests_.size()) {}

    void start(int port) {
        const tcp::endpoint server(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
        for (std::size_t i = 0; i < requests_.size(); ++i) std::make_shared<Call>(*this, i)->start(server);
        for (auto& thread : threads_) thread = std::thread([this] { io_.run(); });
    }
    // Every call answered or dropped.
    void wait() {
        for (auto& thread : threads_) thread.join();
    }
    std::size_t finished() const { return finished_; }
    std::size_t answered() const { return answered_; }
    // The decoded reply of each request; discarded when it got none.
    std::vector<json> replies() const {
        std::vector<json> replies;
        for (const auto& response : responses_) replies.push_back(replyOf(response));
        return replies;
    }

private:
    struct Call : std::enable_shared_from_this<Call> {
        Call(Burst& burst, std::size_t index) : burst(burst), index(index), socket(burst.io_) {}
        void start(const tcp::endpoint& server) {
            socket.async_connect(server, [self = shared_from_this()](boost::system::error_code ec) {
                if (ec) return self->finish();
                net::async_write(self->socket, net::buffer(self->burst.requests_[self->index]),
                                 [self](boost::system::error_code ec, std::size_t) {
                                     if (ec) return self->finish();
                                     self->readSome();
                                 });
            });
        }
        void readSome() {
            socket.async_read_some(net::buffer(buffer), [self = shared_from_this()](boost::system::error_code ec,
                                                                                   std::size_t n) {
                self->response.append(self->buffer.data(), n);
                if (ec) return self->finish();
                self->readSome();
            });
        }
        void finish() {
            if (!replyOf(response).is_discarded()) ++burst.answered_;
            burst.responses_[index] = std::move(response);
            ++burst.finished_;
        }
        Burst& burst;
        std::size_t index;
        tcp::socket socket;
        std::string response;
        std::array<char, 4096> buffer{};
    };

    net::io_context io_;
    std::vector<std::string> requests_;
    std::vector<std::string> responses_;
    std::array<std::thread, 2> threads_;
    std::atomic<std::size_t> finished_{0};
    std::atomic<std::size_t> answered_{0};
};

class StopTest : public DevServerTest {
protected:
    void SetUp() override {
        // Both ends of every connection are in this process.
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
        }
        DevServerTest::SetUp();
    }

    std::set<std::string> redeemedTransactions() {
        std::set<std::string> ids;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT transaction_id FROM receipts", -1, &stmt, nullptr) == SQLITE_OK)
                while (sqlite3_step(stmt) == SQLITE_ROW)
                    ids.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return ids;
    }
};

// Receipt checks of distinct transactions and guest sign-ins of distinct devices, alternating;
// the prefix keeps each round's transactions and devices apart.
std::vector<std::string> mixedRequests(int count, const std::string& prefix) {
    std::vector<std::string> requests;
    for (int i = 0; i < count; ++i) {
        json body = {{"pGameIdx", "7"}, {"pMarket", "1"}};
        if (i % 2 == 0) {
            body.update({{"pReceipt", devserver::base64Encode(devserver::signReceipt(
                                          kStoreKey, sampleFacts(prefix + "T-" + std::to_string(i))))},
                         {"pProductId", "com.kx.gem100"},
                         {"pAmount", "0.99"},
                         {"pCurrency", "USD"}});
            requests.push_back(rawRequest(devserver::kReceiptPath, body.dump()));
        } else {
            body.update({{"pOS", "1"},
                         {"pKX_Ver", "1.0.0"},
                         {"pIDP", "1"},
                         {"pDeviceId", prefix + "device-" + std::to_string(i)}});
            requests.push_back(rawRequest(devserver::kLoginPath, body.dump()));
        }
    }
    return requests;
}

TEST_F(StopTest, AStopMidBurstCarriesOutOnlyWhatItAnswers) {
    constexpr int kRequests = 3000;
    // On a busy machine the whole burst may be served before the stop lands: that round proves
    // nothing, and another is run.
    for (int round = 0; round < 5; ++round) {
        if (round > 0) startServer(kStoreKey);
        const std::string prefix = "r" + std::to_string(round) + "-";
        const std::vector<std::string> requests = mixedRequests(kRequests, prefix);
        const std::set<std::string> redeemedBefore = redeemedTransactions();
        const int accountsBefore = rowCount("accounts"), sessionsBefore = rowCount("sessions");
        Burst burst(requests);
        burst.start(server_->port());
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (burst.answered() < 1 && burst.finished() < kRequests && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        server_->stop();
        burst.wait();
        const std::vector<json> replies = burst.replies();

        std::set<std::string> answeredTransactions = redeemedBefore;
        int answeredSignIns = 0;
        std::vector<std::string> unanswered;
        for (int i = 0; i < kRequests; ++i) {
            const json& reply = replies[static_cast<std::size_t>(i)];
            if (reply.is_discarded()) {
                unanswered.push_back(requests[static_cast<std::size_t>(i)]);
                continue;
            }
            EXPECT_EQ(codeOf(reply), 200) << i << ": " << reply;
            if (i % 2 == 0) answeredTransactions.insert(prefix + "T-" + std::to_string(i));
            else ++answeredSignIns;
        }
        if (unanswered.empty()) continue;
        // What was carried out was answered, and nothing else was.
        EXPECT_EQ(redeemedTransactions(), answeredTransactions);
        EXPECT_EQ(rowCount("accounts") - accountsBefore, answeredSignIns);
        EXPECT_EQ(rowCount("sessions") - sessionsBefore, answeredSignIns);

        // So a retry of each unanswered request gets what the first try would have got.
        startServer(kStoreKey);
        Burst retry(unanswered);
        retry.start(server_->port());
        retry.wait();
        for (const json& reply : retry.replies()) EXPECT_EQ(codeOf(reply), 200) << reply;
        EXPECT_EQ(redeemedTransactions().size(), redeemedBefore.size() + kRequests / 2);
        EXPECT_EQ(rowCount("accounts") - accountsBefore, kRequests / 2);
        return;
    }
    FAIL() << "the stop came after the whole burst in every round";
}

// Another connection to the file holding its write lock, as a second process would.
class WriteLock {
public:
    explicit WriteLock(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) == SQLITE_OK)
            held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteLock() { release(); }
    bool held() const { return held_; }
    void release() {
        if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        held_ = false;
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

class LockTest : public DevServerTest {
protected:
    // A guest sign-in by a client that waits longer for its reply than the server waits for the lock.
    json patientSignIn(const std::string& deviceId) {
        json body = sdkMembers(devserver::kLoginPath);
        body.update({{"pIDP", "1"}, {"pDeviceId", deviceId}});
        httplib::Client client("127.0.0.1", server_->port());
        client.set_read_timeout(30, 0);
        auto res = client.Post(devserver::kLoginPath, body.dump(), "application/json");
        return res ? json::parse(res->body, nullptr, false) : json();
    }
};

TEST_F(LockTest, WhileAnotherProcessHoldsTheWriteLockTheRestIsServed) {
    startServer(kStoreKey, 1000ms);
    WriteLock lock(dbPath());
    ASSERT_TRUE(lock.held());

    // More sign-ins waiting for the lock than the server has threads.
    std::vector<std::future<json>> signIns;
    for (int i = 0; i < 6; ++i)
        signIns.push_back(std::async(std::launch::async, [this, i] { return patientSignIn("waiting-" + std::to_string(i)); }));
    std::this_thread::sleep_for(200ms);  // all of them sent
    RawConnection stalled(server_->port());
    ASSERT_TRUE(stalled.connected());
    stalled.send("POST /v1/lo");

    // Requests that need no database are answered meanwhile.
    httplib::Client client("127.0.0.1", server_->port());
    auto unknown = client.Post("/v1/nothing.aspx", "{}", "application/json");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(codeOf(post(devserver::kLoginPath, {{"pIDP", "1"}})), 400);
    EXPECT_EQ(codeOf(postText(devserver::kLoginPath, R"({"pIDP":"1"})")), 400);  // none of the SDK's members
    EXPECT_EQ(codeOf(post(devserver::kReceiptPath, {{"pReceipt", "not base64"}, {"pProductId", "p"},
                                                    {"pAmount", "0.99"}, {"pCurrency", "USD"}})), 403);
    // The slow client is dropped at its deadline.
    EXPECT_TRUE(stalled.closedWithin(4s));
    for (auto& signIn : signIns) EXPECT_EQ(signIn.wait_for(0s), std::future_status::timeout) << "answered before the lock was free";

    // The waiting sign-ins give up with a clear failure, and change nothing.
    for (auto& signIn : signIns) {
        ASSERT_EQ(signIn.wait_for(30s), std::future_status::ready);
        const json reply = signIn.get();
        EXPECT_EQ(codeOf(reply), 503) << reply;
        EXPECT_NE(reply.value("message", "").find("busy"), std::string::npos) << reply;
    }
    lock.release();
    EXPECT_EQ(rowCount("accounts"), 0);

    // Once the lock is free, a sign-in that waits for it goes through.
    WriteLock brief(dbPath());
    ASSERT_TRUE(brief.held());
    auto waiting = std::async(std::launch::async, [this] { return patientSignIn("waiting-0"); });
    std::this_thread::sleep_for(200ms);
    brief.release();
    EXPECT_EQ(codeOf(waiting.get()), 200);
    EXPECT_EQ(rowCount("accounts"), 1);
}

} // namespace
} // namespace devserver_test
