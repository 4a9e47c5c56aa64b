// Hostile and clumsy clients: deep, huge and slow requests are refused or dropped, and the
// server goes on serving everyone else.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "DevServerFixture.h"

namespace devserver_test {
namespace {

using namespace std::chrono_literals;

std::string nested(int depth, const std::string& inner = "") {
    return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

TEST_F(DevServerTest, DeeplyNestedBodiesAreRefusedAtEveryEndpoint) {
    const std::string deep = nested(45000);
    for (const char* path : {devserver::kLoginPath, devserver::kLogoutPath, devserver::kReceiptPath,
                             devserver::kPurchaseFailurePath, devserver::kLinkStatusPath}) {
        const json reply = postText(path, deep);
        EXPECT_EQ(codeOf(reply), 400) << path << ": " << reply;
        EXPECT_TRUE(reply.is_object() && reply.at("message").is_string()) << path;
        // Deep inside an object member, and one level past the bound, is refused as well.
        EXPECT_EQ(codeOf(postText(path, R"({"pIDP":"1","x":)" + nested(512) + "}")), 400) << path;
    }
    // 512 levels in all is still a request.
    const json atTheBound = postText(devserver::kLoginPath, withSdkMembers(devserver::kLoginPath,
                                                           R"({"pIDP":"1","pDeviceId":"d","x":)" + nested(511) + "}"));
    EXPECT_EQ(codeOf(atTheBound), 200) << atTheBound;
    EXPECT_EQ(codeOf(guestSignIn("device-after")), 200);
}

TEST_F(DevServerTest, OversizedBodiesAreRefusedWhateverTheirFraming) {
    const Counts before = counts();
    const std::string prefix = R"({"pIDP":"1","pDeviceId":")";
    {
        // Declared too large: refused from the header, before any of the body.
        RawConnection declared(server_->port());
        ASSERT_TRUE(declared.connected());
        declared.send(requestHead(devserver::kLoginPath, "Content-Length: 52428800\r\n") + prefix);
        const std::string response = declared.readAll();
        EXPECT_EQ(statusOf(response), 413) << response;
        EXPECT_EQ(codeOf(bodyOf(response)), 413) << response;
    }
    {
        // 50 MB in chunks, with no length ever declared.
        RawConnection chunked(server_->port());
        ASSERT_TRUE(chunked.connected());
        chunked.send(requestHead(devserver::kLoginPath, "Transfer-Encoding: chunked\r\n"));
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", prefix.size());
        bool sending = chunked.send(size + prefix + "\r\n");
        for (int i = 0; sending && i < 800; ++i) sending = chunked.send(chunk);
        if (sending) chunked.send("0\r\n\r\n");
        const std::string response = chunked.readAll();
        EXPECT_EQ(statusOf(response), 413) << response.substr(0, 200);
        EXPECT_EQ(codeOf(bodyOf(response)), 413);
    }
    EXPECT_EQ(counts(), before);
    EXPECT_LT(log_.str().size(), 1000u) << "the log holds the upload";
    EXPECT_EQ(codeOf(guestSignIn("device-after")), 200);
}

TEST_F(DevServerTest, SlowClientsHoldUpNobodyAndAreDroppedAtTheDeadline) {
    startServer(kStoreKey, 1500ms);
    // More stalled clients than the server has threads, each a few bytes into its request.
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 20; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(server_->port()));
        ASSERT_TRUE(stalled.back()->connected());
        stalled.back()->send("POST /v1/lo");
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(codeOf(guestSignIn("device-1")), 200);
    // Answered while every stalled client is still waiting for its deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);

    // A client that keeps trickling bytes does not earn more time: the deadline is for the whole request.
    RawConnection trickle(server_->port());
    ASSERT_TRUE(trickle.connected());
    const std::string head = requestHead(devserver::kLoginPath, "Content-Length: 40\r\n");
    bool closed = false;
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < head.size() && !closed; ++i) {
        trickle.send(head.substr(i, 1));
        closed = trickle.closedWithin(100ms);
    }
    EXPECT_TRUE(closed || trickle.closedWithin(3s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    for (auto& connection : stalled) EXPECT_TRUE(connection->closedWithin(3s));
    EXPECT_EQ(codeOf(guestSignIn("device-2")), 200);
}

TEST_F(DevServerTest, StopClosesIdleConnectionsAndRestartServes) {
    RawConnection idle(server_->port());
    ASSERT_TRUE(idle.connected());
    idle.send("POST ");
    const auto before = std::chrono::steady_clock::now();
    server_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_TRUE(idle.closedWithin(1s));
    server_->start();
    EXPECT_EQ(codeOf(guestSignIn("device-1")), 200);
}

} // namespace
} // namespace devserver_test
