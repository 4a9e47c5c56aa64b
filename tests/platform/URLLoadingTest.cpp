#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/Console.h"
#include "platform/JSON.h"
#include "platform/RunLoop.h"
#include "platform/URLLoading.h"
#include "tests/support/LoopbackServer.h"

using platform::JSONSerialization;
using platform::RunLoop;
using platform::URLError;
using platform::URLRequest;
using platform::URLResult;
using platform::URLSession;
using testsupport::LoopbackServer;
using testsupport::ScriptedReply;

namespace {

// What one load produced. calls is a count and not a flag, so that a completion running twice
// shows as 2; result keeps the arguments of the latest run.
struct Outcome {
    int calls = 0;
    bool onLoopThread = false;
    URLResult result;
};

// Starts the request and runs the main loop until its completion has run.
Outcome load(const URLRequest& request, URLSession& session = URLSession::shared(), double waitSeconds = 15) {
    Outcome out;
    session.dataTask(request, [&](auto response, auto body, auto error) {
        ++out.calls;
        out.onLoopThread = RunLoop::main().isLoopThread();
        out.result = {std::move(response), std::move(body), std::move(error)};
    });
    // Checked before the loop gets a chance to run. The failure tests come through here too, so a
    // URL refused at once must also report later, from the loop.
    EXPECT_EQ(out.calls, 0) << "completion must not run inside dataTask";
    // waitSeconds has to exceed the request's own timeout, or load gives up before the session can
    // report TimedOut. With post's 10 seconds the default of 15 leaves room.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return out.calls > 0; }, waitSeconds));
    // Runs whatever else is queued, so that a second call of the completion is counted before the
    // outcome is returned.
    RunLoop::main().runUntilIdle();
    return out;
}

// Builds a POST whose body may be absent altogether, which nullopt expresses. The 10 second
// timeout stays below load's default wait of 15.
URLRequest post(const std::string& url, std::optional<std::string> body = std::nullopt) {
    URLRequest r;
    r.url = url;
    r.method = "POST";
    r.body = std::move(body);
    r.timeoutSeconds = 10;
    return r;
}

// Header names are case-insensitive, so they are lowered before comparing: "Content-Type" becomes
// "content-type". Being a set, the result shows which fields were sent but not whether one was
// sent twice.
std::set<std::string> fieldNames(const testsupport::RecordedRequest& r) {
    std::set<std::string> names;
    for (const auto& [name, value] : r.headers) {
        std::string lower;
        // std::tolower is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char first.
        for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(lower);
    }
    return names;
}

// steady_clock never jumps with the system time, so the timeout bounds below hold even if the wall
// clock is adjusted during a test.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// An HTTP status such as 500 or 404 is not a transport error: response and body are delivered and
// error stays empty. Judging the status is left to the caller.
TEST(URLLoading, AnyStatusDeliversResponseAndBodyAndOnlyObjectsOrArraysDecode) {
    LoopbackServer server;
    struct Case {
        const char* path;
        ScriptedReply reply;
        // nullopt means that JSONObjectWithData must refuse the body. That covers the page, the
        // empty body and also /bare, whose body 200 is valid JSON but neither an object nor an
        // array.
        std::optional<nlohmann::json> decoded;
    };
    const Case cases[] = {
        {"/error", ScriptedReply::json({{"code", 500}, {"message", "down"}}, 500),
         nlohmann::json{{"code", 500}, {"message", "down"}}},
        {"/array", ScriptedReply::json(nlohmann::json::array({{{"cIdp", "3"}, {"cUserId", "fb1"}}})),
         nlohmann::json::array({{{"cIdp", "3"}, {"cUserId", "fb1"}}})},
        {"/bare", ScriptedReply::json(200), std::nullopt},
        {"/empty", ScriptedReply{200, "", "application/json", 0, false}, std::nullopt},
        {"/page", ScriptedReply::text("<html>Not Found</html>", 404), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        server.setReply(c.path, c.reply);
        // The trailing "?" makes the requested target differ from the path given to setReply, yet
        // the scripted reply must still be found, so the server's lookup cannot depend on the
        // query part.
        Outcome out = load(post(server.baseUrl() + c.path + "?", "{}"));
        EXPECT_EQ(out.calls, 1);
        EXPECT_TRUE(out.onLoopThread);
        ASSERT_FALSE(out.result.error) << out.result.error->description;
        ASSERT_TRUE(out.result.response);
        EXPECT_EQ(out.result.response->statusCode, c.reply.status);
        // Only the beginning of the value is compared, so a parameter after the media type, such
        // as a charset, would still pass.
        EXPECT_EQ(out.result.response->valueForHeader("content-type").value_or("").substr(0, c.reply.contentType.size()),
                  c.reply.contentType);
        // The /empty case needs this check: an empty body is a present string of length zero, not
        // a missing one. Missing is reserved for failures.
        ASSERT_TRUE(out.result.body);
        EXPECT_EQ(*out.result.body, c.reply.body);
        EXPECT_EQ(JSONSerialization::JSONObjectWithData(*out.result.body), c.decoded);
    }
    // One request per case also shows that an error status is not retried behind the caller's
    // back.
    EXPECT_EQ(server.requestCount(), std::size(cases));
}

// The session must put nothing on the wire that the caller did not ask for, apart from Host and,
// with a body, Content-Length. Left alone, curl adds fields of its own, such as Accept, or a form
// Content-Type on a POST.
TEST(URLLoading, SendsExactlyTheGivenFieldsMethodAndBody) {
    LoopbackServer server;
    server.setDefaultReply(ScriptedReply::json({{"code", 200}}));
    const std::string body = "{\n  \"pGameIdx\" : \"7\"\n}" + std::string(1 << 20, ' ');  // large enough for curl to want Expect

    load(post(server.baseUrl() + "/v1/login.aspx?", body));
    // Only the URL is set here, so this request shows the defaults: method GET and no body.
    URLRequest get;
    get.url = server.baseUrl() + "/plain?x=1";
    load(get);
    URLRequest given = post(server.baseUrl() + "/given", "a=1");
    given.method = "PUT";
    // Content-Type and Accept are fields curl can fill in itself, so these values show that the
    // caller's own fields go out unchanged.
    given.headers = {{"Content-Type", "application/json"}, {"Accept", "text/plain"}, {"X-Game", "7"}};
    load(given);
    URLRequest removal;
    removal.url = server.baseUrl() + "/delete";
    removal.method = "DELETE";
    load(removal);

    // The requests were loaded one after another, so the indexes below follow the sending order.
    // The copy is taken only once all four are recorded.
    ASSERT_TRUE(server.waitForRequests(4));
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 4u);

    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].path, "/v1/login.aspx?");
    EXPECT_EQ(recorded[0].body, body);
    // An exact set, not a search for single names: an extra Expect, Accept or User-Agent would
    // fail here as surely as a missing field.
    EXPECT_EQ(fieldNames(recorded[0]), (std::set<std::string>{"host", "content-length"}));

    EXPECT_EQ(recorded[1].method, "GET");
    EXPECT_EQ(recorded[1].path, "/plain?x=1");
    EXPECT_EQ(fieldNames(recorded[1]), (std::set<std::string>{"host"}));

    EXPECT_EQ(recorded[2].method, "PUT");
    EXPECT_EQ(recorded[2].body, "a=1");
    EXPECT_EQ(fieldNames(recorded[2]), (std::set<std::string>{"host", "content-length", "content-type", "accept", "x-game"}));
    EXPECT_EQ(recorded[2].header("Content-Type"), "application/json");
    EXPECT_EQ(recorded[2].header("X-Game"), "7");
    EXPECT_EQ(recorded[2].header("Accept"), "text/plain");

    EXPECT_EQ(recorded[3].method, "DELETE");
    EXPECT_EQ(recorded[3].body, "");
    // Without a body there must be no Content-Length either, not even one of zero.
    EXPECT_EQ(fieldNames(recorded[3]), (std::set<std::string>{"host"}));
}

TEST(URLLoading, IdenticalRequestsEachReachTheServer) {
    LoopbackServer server;
    // A queued reply serves one request and then gives way to the next. If the second load were
    // answered from a cache, it would show n = 1 again and the server would count one request
    // instead of two.
    server.queueReply("/v1/login.aspx", ScriptedReply::json({{"code", 200}, {"n", 1}}));
    server.queueReply("/v1/login.aspx", ScriptedReply::json({{"code", 200}, {"n", 2}}));
    auto request = post(server.baseUrl() + "/v1/login.aspx?", "{}");
    Outcome first = load(request);
    Outcome second = load(request);
    EXPECT_EQ(server.requestCount(), 2u);
    ASSERT_TRUE(first.result.body && second.result.body);
    EXPECT_EQ(JSONSerialization::JSONObjectWithData(*first.result.body)->at("n"), 1);
    EXPECT_EQ(JSONSerialization::JSONObjectWithData(*second.result.body)->at("n"), 2);
}

// When no HTTP reply exists, response and body must both be empty and the error must carry the
// right code, for the asynchronous and the blocking call alike.
TEST(URLLoading, TransportFailuresGiveOnlyAnError) {
    struct Case {
        std::string url;
        int code;
    };
    // The "/bad path" entry uses a port that refuses connections but expects BadURL, so the URL
    // has to be checked before connecting. The last three are well formed, yet name schemes the
    // session does not serve, which is a different code; the file scheme must not fall through to
    // reading from disk.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(testsupport::RefusedPort()) + "/v1/login.aspx?",
         URLError::CannotConnectToHost},
        {std::string("") + "/v1/login.aspx?", URLError::BadURL},
        {"", URLError::BadURL},
        {"http://", URLError::BadURL},
        {"http://127.0.0.1:" + std::to_string(testsupport::RefusedPort()) + "/bad path", URLError::BadURL},
        {"ftp://127.0.0.1/file", URLError::UnsupportedURL},
        {"file:///etc/passwd", URLError::UnsupportedURL},
        {"nosuchscheme://host/x", URLError::UnsupportedURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Outcome out = load(post(c.url, "{}"));
        EXPECT_EQ(out.calls, 1);
        EXPECT_TRUE(out.onLoopThread);
        EXPECT_FALSE(out.result.response);
        EXPECT_FALSE(out.result.body);
        ASSERT_TRUE(out.result.error);
        EXPECT_EQ(out.result.error->code, c.code) << out.result.error->description;
        EXPECT_EQ(out.result.error->domain, URLError::kDomain);

        // The blocking path gets the same URL and must classify it identically. No loop is run for
        // it, since its result is the return value.
        URLResult sync = URLSession::shared().sendSynchronousRequest(post(c.url, "{}"));
        EXPECT_FALSE(sync.response);
        EXPECT_FALSE(sync.body);
        ASSERT_TRUE(sync.error);
        EXPECT_EQ(sync.error->code, c.code);
    }
}

TEST(URLLoading, AReplyBeyondTheLimitFailsAndOneAtTheLimitArrives) {
    LoopbackServer server;
    const std::string huge(64 * 1024 * 1024, 'x');
    const std::string atLimit(platform::kMaxReplyBytes - 4096, 'y');  // room for the header lines
    struct Case {
        const char* path;
        const std::string& body;
        bool chunked;  // no Content-Length: only the bytes read tell
        bool fails;
    };
    const Case cases[] = {
        {"/announced", huge, false, true},
        {"/streamed", huge, true, true},
        {"/fits", atLimit, false, false},
        {"/fits-streamed", atLimit, true, false},
    };
    std::vector<std::string> console;
    platform::Console::setSink([&](std::string_view line) { console.emplace_back(line); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        console.clear();
        ScriptedReply reply = ScriptedReply::text(c.body);
        reply.chunked = c.chunked;
        server.setReply(c.path, reply);
        Outcome out = load(post(server.baseUrl() + c.path + "?token=SECRET", "{}"));
        URLResult sync = URLSession::shared().sendSynchronousRequest(post(server.baseUrl() + c.path, "{}"));
        // One console line a failed request says why: the size, announced or read, and the limit.
        EXPECT_EQ(console.size(), c.fails ? 2u : 0u);
        for (const std::string& line : console) {
            EXPECT_NE(line.find("POST " + server.baseUrl() + c.path), std::string::npos) << line;
            EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
            EXPECT_NE(line.find("the limit of 4194304 bytes"), std::string::npos) << line;
            if (!c.chunked) {
                EXPECT_NE(line.find("announces 67108864 bytes (Content-Length)"), std::string::npos) << line;
            } else {
                const auto at = line.find(" bytes read so far");
                ASSERT_NE(at, std::string::npos) << line;
                const auto from = line.rfind('(', at) + 1;
                EXPECT_GT(std::stoull(line.substr(from, at - from)), platform::kMaxReplyBytes) << line;
            }
        }
        std::size_t line = 0;  // the asynchronous request's, then the synchronous one's
        for (const URLResult* r : {&out.result, &sync}) {
            if (c.fails) {
                ASSERT_TRUE(r->error);
                EXPECT_EQ(r->error->code, URLError::DataLengthExceedsMaximum) << r->error->description;
                ASSERT_LT(line, console.size());
                EXPECT_NE(console[line++].find(r->error->description), std::string::npos);
                EXPECT_FALSE(r->response);
                EXPECT_FALSE(r->body);
            } else {
                ASSERT_FALSE(r->error) << r->error->description;
                ASSERT_TRUE(r->body);
                EXPECT_EQ(r->body->size(), c.body.size());
            }
        }
    }
    platform::Console::setSink({});
}

TEST(URLLoading, RequestsThatCannotBeBuiltSendNothing) {
    LoopbackServer server;
    URLRequest injected = post(server.baseUrl() + "/x", "{}");
    // A CR LF inside the value would end the header line and begin another one, so the whole
    // request is refused instead of being sent in altered form.
    injected.headers = {{"X-Note", "a\r\nX-Injected: 1"}};
    URLRequest badName = post(server.baseUrl() + "/x", "{}");
    // A header name is a single token, which cannot contain a space.
    badName.headers = {{"Bad Name", "1"}};
    URLRequest badMethod = post(server.baseUrl() + "/x", "{}");
    // Spaces and a line break in the method would write a request line of their own ahead of the
    // real one.
    badMethod.method = "GET / HTTP/1.1\r\n";
    for (const auto& request : {injected, badName, badMethod}) {
        Outcome out = load(request);
        ASSERT_TRUE(out.result.error);
        EXPECT_EQ(out.result.error->code, URLError::BadURL);
        EXPECT_FALSE(out.result.response);
    }
    // The loads above have all finished, so a count of zero means that nothing was sent, not that
    // it is still on its way.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(URLLoading, RepliesCompleteInArrivalOrderWhileOthersAreInFlight) {
    LoopbackServer server;
    auto slow = ScriptedReply::json({{"who", "slow"}});
    slow.delaySeconds = 0.5;
    server.setReply("/slow", slow);
    server.setReply("/fast", ScriptedReply::json({{"who", "fast"}}));

    std::vector<std::string> order;
    // Completions run while this thread is running the loop, so order needs no lock.
    auto record = [&](auto, std::optional<std::string> body, auto) {
        order.push_back(body ? JSONSerialization::JSONObjectWithData(*body).value_or(nullptr).value("who", "?") : "error");
    };
    URLSession::shared().dataTask(post(server.baseUrl() + "/slow", "{}"), record);
    // Makes sure the slow request is at the server before the fast ones start. Otherwise "fast"
    // could come first merely because it was sent first.
    ASSERT_TRUE(server.waitForRequests(1));
    URLSession::shared().dataTask(post(server.baseUrl() + "/fast", "{}"), record);
    // No completion handler: the request still goes out.
    URLSession::shared().dataTask(post(server.baseUrl() + "/fast", "{}"), nullptr);
    // Waits for two entries, not three, because the request without a handler records nothing. Its
    // arrival is checked on the server's side below.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
    EXPECT_TRUE(server.waitForRequests(3));
}

TEST(URLLoading, SynchronousRequestOnTheMainThreadAnswersAnyResponse) {
    LoopbackServer server;
    server.setReply("/page", ScriptedReply::text("not json", 404));
    auto held = ScriptedReply::json({{"code", 200}});
    held.delaySeconds = 0.3;
    server.setReply("/async", held);

    // An asynchronous request in flight must not hold up the synchronous one, nor deadlock.
    bool asyncDone = false;
    URLSession::shared().dataTask(post(server.baseUrl() + "/async", "{}"), [&](auto, auto, auto) { asyncDone = true; });
    URLResult sync = URLSession::shared().sendSynchronousRequest(post(server.baseUrl() + "/page"));
    // True here would mean that the blocking call had run the loop, or had waited out the 0.3
    // seconds of the other request.
    EXPECT_FALSE(asyncDone);
    ASSERT_TRUE(sync.response);
    EXPECT_EQ(sync.response->statusCode, 404);
    EXPECT_EQ(sync.response->url, server.baseUrl() + "/page");
    EXPECT_EQ(sync.body, "not json");
    EXPECT_FALSE(sync.error);
    // The completion holds a reference to asyncDone, so it has to run before this test returns and
    // the variable goes away.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return asyncDone; }));
}

TEST(URLLoading, ShortTimeoutAgainstAServerThatNeverAnswers) {
    LoopbackServer server;
    server.setDefaultReply(ScriptedReply::hold());
    auto request = post(server.baseUrl() + "/v1/login.aspx?", "{}");
    // A fraction of a second must survive on the way to the transport. Cut to whole seconds it
    // would be 0, which curl takes as no timeout at all.
    request.timeoutSeconds = 0.5;

    auto start = std::chrono::steady_clock::now();
    Outcome out = load(request);
    double elapsed = secondsSince(start);
    ASSERT_TRUE(out.result.error);
    EXPECT_EQ(out.result.error->code, URLError::TimedOut);
    EXPECT_FALSE(out.result.response);
    EXPECT_FALSE(out.result.body);
    // The lower bound allows 0.05 seconds for timer rounding, and the upper one leaves room for a
    // slow machine while still ruling out a timeout of several seconds.
    EXPECT_GE(elapsed, 0.45);
    EXPECT_LT(elapsed, 3.0);

    start = std::chrono::steady_clock::now();
    URLResult sync = URLSession::shared().sendSynchronousRequest(request);
    ASSERT_TRUE(sync.error);
    EXPECT_EQ(sync.error->code, URLError::TimedOut);
    EXPECT_LT(secondsSince(start), 3.0);
}

TEST(URLLoading, TenSecondTimeoutHolds) {
    LoopbackServer server;
    server.setDefaultReply(ScriptedReply::hold());
    auto start = std::chrono::steady_clock::now();
    // The wait of 20 seconds is twice the request's timeout, so the request ends by its own
    // timeout and not by load's.
    Outcome out = load(post(server.baseUrl() + "/v1/login.aspx?", "{}"), URLSession::shared(), 20);
    double elapsed = secondsSince(start);
    ASSERT_TRUE(out.result.error);
    EXPECT_EQ(out.result.error->code, URLError::TimedOut);
    EXPECT_FALSE(out.result.response);
    EXPECT_GE(elapsed, 9.9);
    EXPECT_LT(elapsed, 12.0);
}

TEST(URLLoading, EndingASessionCancelsWhatIsInFlight) {
    LoopbackServer server;
    server.setDefaultReply(ScriptedReply::hold());
    // Both variables live outside the inner block because the completion may run after the session
    // has been destroyed.
    int calls = 0;
    std::optional<URLError> error;
    auto start = std::chrono::steady_clock::now();
    {
        URLSession session;
        session.dataTask(post(server.baseUrl() + "/held", "{}"), [&](auto response, auto body, auto e) {
            ++calls;
            EXPECT_FALSE(response);
            EXPECT_FALSE(body);
            error = e;
        });
        ASSERT_TRUE(server.waitForRequests(1));
    }
    // The held request would time out after 10 seconds. Staying under 5 shows that the destructor
    // cancels it and does not wait for it.
    EXPECT_LT(secondsSince(start), 5.0);
    // Runs a completion that the destructor may have left queued. The count of 1 then shows that
    // cancelling neither loses nor repeats it.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, URLError::Cancelled);
}

// What a driver of virtual time waits for: a request counts until its completion has run, also
// one without a completion and one that fails before it goes out.
TEST(URLLoading, RequestsInFlightCountUntilTheirCompletionsHaveRun) {
    LoopbackServer server;
    auto held = ScriptedReply::json({{"code", 200}});
    held.delaySeconds = 0.2;
    server.setReply("/held", held);
    auto& session = URLSession::shared();
    // The shared session may still hold work from earlier tests, which would spoil the counts
    // below.
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(session.requestsInFlight(), 0u);

    int completions = 0;
    session.dataTask(post(server.baseUrl() + "/held", "{}"), [&](auto, auto, auto) { ++completions; });
    session.dataTask(post(server.baseUrl() + "/held", "{}"), nullptr);
    URLRequest bad = post(server.baseUrl() + "/held", "{}");
    bad.method = "GET / HTTP/1.1\r\n";
    session.dataTask(bad, [&](auto, auto, auto) { ++completions; });
    // Two held requests and the malformed one make 3. The loop has not run since they were
    // started, so not even the one that fails early has left the count.
    EXPECT_EQ(session.requestsInFlight(), 3u);
    EXPECT_EQ(completions, 0);

    ASSERT_TRUE(RunLoop::main().runUntil([&] { return session.requestsInFlight() == 0; }, 10));
    // Three requests but two completions, since the second was started with nullptr.
    EXPECT_EQ(completions, 2);
}
