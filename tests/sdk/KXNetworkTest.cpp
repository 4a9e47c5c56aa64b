#include <cctype>
#include <chrono>

#include "sdk/KXNetwork.h"
#include "sdk/KXUtil.h"
#include "tests/sdk/ServerFixture.h"

using nlohmann::json;
using testsupport::ScriptedReply;

namespace {

// What one reply handler received, and how often it ran.
struct Outcome {
    int calls = 0;
    std::optional<platform::URLResponse> response;
    std::optional<std::string> bytes;
    std::optional<json> reply;
    std::optional<platform::URLError> error;

    // The handler captures this, so the Outcome must stay in place and alive until the reply has
    // come. The members are assigned, not merged, so a second call would overwrite the first and
    // show only in the count.
    KXNetwork::ReplyHandler handler() {
        return [this](auto response, auto bytes, auto reply, auto error) {
            ++calls;
            this->response = std::move(response);
            this->bytes = std::move(bytes);
            this->reply = std::move(reply);
            this->error = std::move(error);
        };
    }
    // Tells a transport failure from an empty reply: an empty body still comes with a response,
    // bytes that are present but empty, and an error.
    bool allAbsent() const { return !response && !bytes && !reply && !error; }
};

class NetworkTest : public ServerTest {
protected:
    // Stops at the first call, then drains the loop so that a second call would be counted too.
    // The ASSERT leaves only this helper, not the test that called it, so a test goes on after a
    // timeout.
    void waitFor(const Outcome& outcome, double seconds = 15) {
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return outcome.calls > 0; }, seconds));
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(outcome.calls, 1);
    }
    std::string url(const std::string& path) const { return server.baseUrl() + path; }
    static std::string refusedUrl() { return "http://127.0.0.1:" + std::to_string(testsupport::RefusedPort()) + "/x"; }
};

} // namespace

TEST_F(NetworkTest, JSONBodiesDecodeWhateverTheStatus) {
    struct Case {
        ScriptedReply reply;
        bool decodes;
    };
    // Only objects and arrays count as decoded. 200, "200" and null are valid JSON texts on their
    // own, yet they are expected to end in an error, like HTML or text after the closing brace.
    // The status plays no part: the 500 reply with an object decodes, and the plain 200 replies do
    // not.
    const Case cases[] = {
        {ScriptedReply::json({{"code", 500}, {"message", "down"}}, 500), true},
        {ScriptedReply::json(json::array({1, {{"a", "b"}}})), true},
        {ScriptedReply::text("200"), false},
        {ScriptedReply::text("\"200\""), false},
        {ScriptedReply::text("null"), false},
        {ScriptedReply::text(""), false},
        {ScriptedReply::text("<html>Service Unavailable</html>", 503), false},
        {ScriptedReply::text("{\"code\":200} trailing"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body);
        server.setReply("/reply", c.reply);
        Outcome o;
        KXNetwork::sendAsyncRequest(url("/reply"), "POST", KXNetwork::HeaderValues{}, std::string("{}"), o.handler());
        // The loop has not been turned yet, so a count above zero would mean the handler ran
        // inside the call. Callers may rely on finishing their own set-up first.
        EXPECT_EQ(o.calls, 0) << "never before the call returns";
        waitFor(o);
        ASSERT_TRUE(o.response);
        EXPECT_EQ(o.response->statusCode, c.reply.status);
        // The raw bytes are handed over even when decoding fails, so a caller can still see what
        // the server sent.
        EXPECT_EQ(o.bytes, c.reply.body);
        EXPECT_EQ(o.reply.has_value(), c.decodes);
        EXPECT_EQ(o.error.has_value(), !c.decodes);
        if (c.decodes) {
            EXPECT_EQ(*o.reply, json::parse(c.reply.body));
        }
    }
}

TEST_F(NetworkTest, EveryVariantSendsItsMethodHeadersAndBody) {
    struct Case {
        const char* name;
        std::function<void(KXNetwork::ReplyHandler)> send;
        const char* method;
        // Absent means the field must not be sent at all, which differs from a field with an empty
        // value.
        std::optional<std::string> header;  // value of X-Game
        std::string body;
    };
    // The question mark with nothing after it has to survive into the request path, because the
    // service paths of the SDK end the same way.
    const std::string u = url("/echo?");
    const Case cases[] = {
        {"url only", [&](auto h) { KXNetwork::sendAsyncRequest(u, h); }, "GET", std::nullopt, ""},
        {"method", [&](auto h) { KXNetwork::sendAsyncRequest(u, "DELETE", h); }, "DELETE", std::nullopt, ""},
        {"headers", [&](auto h) { KXNetwork::sendAsyncRequest(u, "POST", KXNetwork::HeaderValues{{"X-Game", "7"}}, h); }, "POST", "7", ""},
        {"absent headers", [&](auto h) { KXNetwork::sendAsyncRequest(u, "OPTIONS", std::nullopt, h); }, "OPTIONS", std::nullopt, ""},
        {"body", [&](auto h) { KXNetwork::sendAsyncRequestWithBody(u, "POST", std::string("{\"a\":\"1\"}"), h); }, "POST",
         std::nullopt, "{\"a\":\"1\"}"},
        {"absent body", [&](auto h) { KXNetwork::sendAsyncRequestWithBody(u, "POST", std::nullopt, h); }, "POST", std::nullopt, ""},
        {"headers and body",
         [&](auto h) { KXNetwork::sendAsyncRequest(u, "POST", KXNetwork::HeaderValues{{"X-Game", "8"}}, std::string("[]"), h); },
         "POST", "8", "[]"},
    };
    server.setReply("/echo", ScriptedReply::json(json::object()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first keeps the count and the index 0 below tied to this row alone.
        server.clearRequests();
        Outcome o;
        c.send(o.handler());
        waitFor(o);
        ASSERT_EQ(server.requestCount(), 1u);
        auto r = server.requests()[0];
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, "/echo?");
        EXPECT_EQ(r.header("X-Game"), c.header);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST_F(NetworkTest, AnEmptyHeaderDictionaryAddsNoFieldOfOurs) {
    server.setReply("/h", ScriptedReply::json(json::object()));
    Outcome o;
    KXNetwork::sendAsyncRequest(url("/h"), "POST", KXNetwork::HeaderValues{}, std::string("{\"pGameIdx\":\"7\"}"), o.handler());
    waitFor(o);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Only what HTTP framing needs.
    for (const auto& [name, value] : requests[0].headers) {
        // HTTP field names are case-insensitive, so they are lowered before comparison. The two
        // allowed names leave no room for defaults such as User-Agent, Accept or Content-Type.
        std::string lower;
        for (char ch : name) lower += char(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(lower == "host" || lower == "content-length") << name << ": " << value;
    }
}

TEST_F(NetworkTest, IdenticalRequestsBothReachTheServer) {
    // The queued replies differ on purpose. If the second request were answered from a cache, it
    // would bring n = 1 again and the server would have counted one request instead of two.
    server.queueReply("/same", ScriptedReply::json({{"n", 1}}));
    server.queueReply("/same", ScriptedReply::json({{"n", 2}}));
    Outcome first, second;
    KXNetwork::sendAsyncRequest(url("/same"), "POST", KXNetwork::HeaderValues{}, std::string("{}"), first.handler());
    waitFor(first);
    KXNetwork::sendAsyncRequest(url("/same"), "POST", KXNetwork::HeaderValues{}, std::string("{}"), second.handler());
    waitFor(second);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(first.reply, json({{"n", 1}}));
    EXPECT_EQ(second.reply, json({{"n", 2}}));
}

TEST_F(NetworkTest, TransportFailuresGiveFourAbsentArgumentsAndNoLogLine) {
    // One address refuses the connection; the others cannot be requested at all: empty, a scheme
    // without a host, and a path without a base. They must look the same to the caller, and the
    // handler must still be called once.
    for (const std::string& target : {refusedUrl(), std::string(""), std::string("http://"), std::string("/v1/login.aspx?")}) {
        SCOPED_TRACE(target);
        // Taken before the call, since the request line is written even for an address that leads
        // nowhere.
        const std::size_t lines = KXLog::sharedManager()->logs().size();
        Outcome o;
        KXNetwork::sendAsyncRequest(target, "POST", KXNetwork::HeaderValues{}, std::string("{}"), o.handler());
        waitFor(o);
        EXPECT_TRUE(o.allAbsent());
        // Only the request line.
        EXPECT_EQ(KXLog::sharedManager()->logs().size(), lines + 1);
    }
    // Without a handler the request still goes out.
    server.setReply("/nobody", ScriptedReply::json(json::object()));
    // A null handler must be accepted on both ways out, after a reply and after a failed
    // connection.
    KXNetwork::sendAsyncRequest(url("/nobody"), nullptr);
    KXNetwork::sendAsyncRequest(refusedUrl(), nullptr);
    EXPECT_TRUE(server.waitForRequests(1));
}

TEST_F(NetworkTest, AServerThatNeverAnswersTimesOutAfterTenSeconds) {
    server.setReply("/hold", ScriptedReply::hold());
    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    KXNetwork::sendAsyncRequest(url("/hold"), "POST", KXNetwork::HeaderValues{}, std::string("{}"), o.handler());
    // The wait is longer than the ten-second timeout, so the request gives up before the test
    // does. The bounds below leave half a second for clock differences and three for a slow
    // machine.
    waitFor(o, 20);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(o.allAbsent());
    EXPECT_GE(elapsed, 9.5);
    EXPECT_LT(elapsed, 13.0);
}

TEST_F(NetworkTest, SyncRequestAnswersWhetherAnyResponseArrived) {
    // A 404 with a body that is not JSON still answers true, because the return value tells
    // whether a response arrived, not whether it was good or readable.
    server.setReply("/sync", ScriptedReply::text("not json", 404));
    Outcome answered;
    // There is no waitFor here: the handler must have run by the time the call returns, and the
    // next line would fail otherwise.
    EXPECT_TRUE(KXNetwork::sendSyncRequest(url("/sync"), "GET", KXNetwork::HeaderValues{{"X-Game", "7"}}, answered.handler()));
    EXPECT_EQ(answered.calls, 1) << "before it returns";
    ASSERT_TRUE(answered.response);
    EXPECT_EQ(answered.response->statusCode, 404);
    EXPECT_EQ(answered.bytes, "not json");
    EXPECT_FALSE(answered.reply);
    EXPECT_TRUE(answered.error);
    EXPECT_EQ(server.requests().at(0).header("X-Game"), "7");

    server.setReply("/sync", ScriptedReply::json({{"code", 200}}));
    Outcome decoded;
    EXPECT_TRUE(KXNetwork::sendSyncRequest(url("/sync"), "POST", std::nullopt, decoded.handler()));
    EXPECT_EQ(decoded.reply, json({{"code", 200}}));
    EXPECT_FALSE(decoded.error);

    Outcome refused;
    EXPECT_FALSE(KXNetwork::sendSyncRequest(refusedUrl(), "GET", std::nullopt, refused.handler()));
    EXPECT_EQ(refused.calls, 1);
    EXPECT_TRUE(refused.allAbsent());
    // Without a handler the return value is the only sign of the failure.
    EXPECT_FALSE(KXNetwork::sendSyncRequest(refusedUrl(), "GET", std::nullopt, nullptr));
}

TEST_F(NetworkTest, RequestLinesShowTheURLAndTheBodyWithSecretsMasked) {
    server.setDefaultReply(ScriptedReply::json(json::object()));
    // The nested member differs from the top-level one in depth and in spelling, linktoken against
    // pLinkToken, so masking has to cover both. pUserKey is not treated as secret and stays
    // readable.
    const json body = {{"pGameIdx", "7"}, {"pUserKey", "UK-0001"},
                       {"pLinkToken", "LINKTOKEN-0123456789"}, {"pReceipt", "RECEIPT-BASE64-0123456789"},
                       {"pPushKey", "PUSHKEY-0123456789abcdef"}, {"nested", {{"linktoken", "NESTED-LINKTOKEN-0123456789"}}}};
    Outcome a, b;
    // dump(2) writes a space after each colon. The search for "pGameIdx": "7" further down depends
    // on that, and so shows that the log keeps the layout of the body.
    KXNetwork::sendAsyncRequest(url("/a?"), "POST", KXNetwork::HeaderValues{}, body.dump(2), a.handler());
    waitFor(a);
    KXNetwork::sendAsyncRequestWithBody(url("/b?"), "POST", std::nullopt, b.handler());
    waitFor(b);
    // The server gets the values in full; only the log masks them.
    EXPECT_EQ(json::parse(server.requests().at(0).body), body);
    const auto& logs = KXLog::sharedManager()->logs();
    ASSERT_GE(logs.size(), 2u);
    // The second request wrote the last line, so the line before it belongs to the first. This
    // holds only while replies add no lines of their own.
    const std::string& withBody = logs[logs.size() - 2];
    EXPECT_NE(withBody.find("[sendAsyncRequest] request : "), std::string::npos);
    EXPECT_NE(withBody.find(url("/a?")), std::string::npos);
    EXPECT_NE(withBody.find("\nbody : "), std::string::npos);
    EXPECT_NE(withBody.find("\"UK-0001\""), std::string::npos);
    EXPECT_NE(withBody.find("\"pGameIdx\": \"7\""), std::string::npos);
    for (const char* secret : {"LINKTOKEN-0123456789", "RECEIPT-BASE64-0123456789", "PUSHKEY-0123456789abcdef", "NESTED-LINKTOKEN-0123456789"})
        EXPECT_EQ(collectedLog().find(secret), std::string::npos) << secret;
    // The masked form must be there as well; a log that simply dropped the member would pass the
    // search for secrets above.
    EXPECT_NE(withBody.find(KXLog::maskSecret(std::string("LINKTOKEN-0123456789"))), std::string::npos);
    // An absent body writes the short line.
    const std::string& without = logs.back();
    EXPECT_NE(without.find(url("/b?")), std::string::npos);
    EXPECT_EQ(without.find("body :"), std::string::npos);
}

TEST_F(NetworkTest, ExternalAddressLookupPostsToItsService) {
    // The environment variable redirects the lookup to the local server. It is removed only after
    // the request has arrived, and before the expectations, so that later tests do not inherit it.
    setenv("KXExternalIPService", url("/ip").c_str(), 1);
    server.setReply("/ip", ScriptedReply::text("203.0.113.9\n"));
    KXUtil::getExternalIpAddress();
    ASSERT_TRUE(server.waitForRequests(1));
    unsetenv("KXExternalIPService");
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(server.requests()[0].path, "/ip");
    EXPECT_NE(KXLog::sharedManager()->logText().find("[getExternalIpAddress] started..."), std::string::npos);
}

TEST(KXNetworkReplyLog, AReplyIsWrittenAsItsMaskedTextCutAtTheBound) {
    const std::size_t bound = KXLog::kMaxValueBytes;
    // A text member that makes the reply's compact text exactly n bytes long.
    auto sized = [](std::size_t n, const std::string& unit = "x", const std::string& key = "t") {
        const std::size_t frame = json({{key, ""}}).dump().size();
        std::string fill;
        while (fill.size() + unit.size() <= n - frame) fill += unit;
        fill.append(n - frame - fill.size(), 'x');
        return json({{key, fill}});
    };
    // Short values come out exactly as the masked value's text.
    const json shortOnes[] = {
        json::parse(R"({"code":"200","linktoken":"LT-0123456789abcdef","pPushKey":7,"pReceipt":null,"n":[1.5,-0,1e300,true]})"),
        json::parse(R"([{"pLinkToken":{"deep":"x"}},{"s":"탭\t줄\n\"\\\u0001 \u2028"},[],{}])"),
        json::parse(R"({"a":{"b":{"linktoken":"LINKTOKEN-NESTED-0123"}},"k\u00e9y":"v"})"),
        sized(bound),
    };
    for (const json& value : shortOnes) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(KXNetwork::replyForLog(value), KXNetwork::maskedForLog(value).dump());
    }
    // Long ones keep their first bytes, never half a character (a Hangul syllable is three;
    // the keys' lengths put the bound at each of its bytes).
    for (const json& value : {sized(bound + 1), sized(4 * 1024 * 1024), sized(bound + 100, "한", "t"),
                              sized(bound + 100, "한", "tt"), sized(bound + 100, "한", "ttt")}) {
        const std::string text = value.dump();
        std::size_t kept = bound;
        while ((static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
        EXPECT_EQ(KXNetwork::replyForLog(value), text.substr(0, kept) + "... (" + std::to_string(text.size()) + " bytes)");
    }
}
