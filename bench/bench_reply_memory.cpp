// The memory one near-limit server reply costs: a guest sign-in through KXPlatformAPI::login
// answered with a reply just under the URL loader's limit, from receipt through decoding,
// the reply's log line and the sign-in outcome. Counters: the peak of the bytes allocated
// during one sign-in above what was allocated before it (peak_MB), that peak over the
// reply's size (peak_over_reply), and the process's peak resident set (max_rss_MB).
//
// The server runs in a child process, so that only the client's allocations are counted.
// Shapes: 0 = one long text member, 1 = a long list of small objects (the JSON tree's own
// cost on top of the copies).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "platform/Console.h"
#include "platform/ConnectivityProbe.h"
#include "platform/RunLoop.h"
#include "platform/URLLoading.h"
#include "sdk/KXLog.h"
#include "sdk/KXPlatformAPI.h"
#include "sdk/KXSDK.h"
#include "tests/support/AppSandbox.h"
#include "tests/support/LoopbackServer.h"

namespace {

std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void noteAllocated(void* p) {
    if (!p) return;
    const std::size_t live = gLive.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t peak = gPeak.load(std::memory_order_relaxed);
    while (live > peak && !gPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void noteFreed(void* p) {
    if (p) gLive.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

} // namespace

namespace {

// Out of line, so that the compiler does not pair an inlined free with a new expression.
[[gnu::noinline]] void* allocate(std::size_t n) noexcept {
    void* p = std::malloc(n ? n : 1);
    noteAllocated(p);
    return p;
}

[[gnu::noinline]] void release(void* p) noexcept {
    noteFreed(p);
    std::free(p);
}

} // namespace

void* operator new(std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

constexpr std::size_t kReplyBytes = platform::kMaxReplyBytes - 4096;  // room for the header lines

std::string nearLimitReply(int shape) {
    std::string reply = R"({"code":200,"userkey":"UK-100","linktoken":"LT-0123456789abcdef",)";
    if (shape == 0) {
        reply += R"("note":")";
        reply.append(kReplyBytes - reply.size() - 2, 'x');
        reply += "\"}";
    } else {
        reply += R"("items":[)";
        for (int i = 0; reply.size() + 40 < kReplyBytes; ++i) {
            if (i) reply += ',';
            reply += R"({"cIdp":"3","cUserId":")" + std::to_string(1000000 + i) + "\"}";
        }
        reply.append(kReplyBytes - reply.size() - 2, ' ');
        reply += "]}";
    }
    return reply;
}

struct ChildServer {
    pid_t pid = -1;
    int port = 0;
};

// A loopback server in a child process that answers every sign-in with the reply.
ChildServer startServer(int shape) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    ChildServer child;
    child.pid = fork();
    if (child.pid == 0) {
        close(fds[0]);
        testsupport::LoopbackServer server;
        server.setReply(KXPlatformAPI::kLoginPath, testsupport::ScriptedReply::text(nearLimitReply(shape)));
        int port = server.port();
        if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
        close(fds[1]);
        for (;;) pause();
    }
    close(fds[1]);
    if (read(fds[0], &child.port, sizeof child.port) != sizeof child.port) std::abort();
    close(fds[0]);
    return child;
}

void stopServer(const ChildServer& child) {
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
}

// Started before any thread of this process, so that the children fork a single thread.
ChildServer gServers[2];

void BM_NearLimitSignInReply(benchmark::State& state) {
    const int shape = int(state.range(0));
    const ChildServer& child = gServers[shape];
    static testsupport::AppSandbox* app = new testsupport::AppSandbox;
    (void)app;
    platform::Console::setSink([](std::string_view) {});
    platform::ConnectivityProbe::setStatusSource([](const std::string&) { return platform::ReachableViaWiFi; });
    const std::string baseUrl = "http://127.0.0.1:" + std::to_string(child.port);
    setenv("KXServiceServerBaseURL", baseUrl.c_str(), 1);
    auto sdk = KXSDK::sharedManager();
    sdk->setGameKey("7");
    sdk->setSdkVersion("0.8.4");
    KXSDK::setServiceMode(EServiceModeBeta);
    platform::URLSession::shared();

    std::size_t worst = 0;
    for (auto _ : state) {
        KXLog::clearLogs();
        std::optional<bool> result;
        const std::size_t before = gLive.load();
        gPeak.store(before);
        KXPlatformAPI::login([&](bool ok) { result = ok; });
        if (!platform::RunLoop::main().runUntil([&] { return result.has_value(); }, 30) || !*result) {
            state.SkipWithError("sign-in failed");
            break;
        }
        platform::RunLoop::main().runUntilIdle();
        worst = std::max(worst, gPeak.load() - before);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(worst) / (1024.0 * 1024.0);
    state.counters["peak_over_reply"] = double(worst) / double(kReplyBytes);
    state.counters["max_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["log_KB"] = double(KXLog::sharedManager()->logText().size()) / 1024.0;
}

BENCHMARK(BM_NearLimitSignInReply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    for (int shape : {0, 1}) gServers[shape] = startServer(shape);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& child : gServers) stopServer(child);
    return 0;
}
