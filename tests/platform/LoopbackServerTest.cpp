#include <gtest/gtest.h>

#include <chrono>

#include "platform/URLLoading.h"
#include "tests/support/LoopbackServer.h"

using platform::URLRequest;
using platform::URLSession;
using testsupport::LoopbackServer;
using testsupport::ScriptedReply;

namespace {

int statusOf(const LoopbackServer& server, const std::string& target) {
    URLRequest r;
    r.url = server.baseUrl() + target;
    r.timeoutSeconds = 5;
    auto result = URLSession::shared().sendSynchronousRequest(r);
    return result.response ? result.response->statusCode : -1;
}

} // namespace

TEST(LoopbackServer, QueuedRepliesComeFirstThenTheFixedOneThenTheDefault) {
    LoopbackServer server;
    server.setReply("/a", ScriptedReply::json({}, 200));
    server.queueReply("/a", ScriptedReply::json({}, 201));
    server.queueReply("/a", ScriptedReply::json({}, 202));
    server.setReply("/a?exact=1", ScriptedReply::json({}, 203));
    server.setDefaultReply(ScriptedReply::json({}, 299));

    EXPECT_EQ(statusOf(server, "/a"), 201);
    EXPECT_EQ(statusOf(server, "/a?x=1"), 202);  // the path without the query matches too
    EXPECT_EQ(statusOf(server, "/a"), 200);
    EXPECT_EQ(statusOf(server, "/a?exact=1"), 203);
    EXPECT_EQ(statusOf(server, "/other"), 299);

    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 5u);
    EXPECT_EQ(recorded[1].path, "/a?x=1");
    EXPECT_EQ(recorded[1].method, "GET");
    server.clearRequests();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(LoopbackServer, StopReleasesHeldRequestsPromptly) {
    auto server = std::make_unique<LoopbackServer>();
    server->setDefaultReply(ScriptedReply::hold());
    URLRequest r;
    r.url = server->baseUrl() + "/held";
    r.timeoutSeconds = 30;
    for (int i = 0; i < 3; ++i) URLSession::shared().dataTask(r, nullptr);
    ASSERT_TRUE(server->waitForRequests(3));
    EXPECT_FALSE(server->waitForRequests(4, 0.05));
    auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}
