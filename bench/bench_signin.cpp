// A guest sign-in round trip against an in-process local platform server: through
// KXPlatformAPI::login (reachability, request building, logging, the URL-loading worker and
// the main-loop hand-off, reply decoding and excuteLoginEvent), beside the same POST sent
// through URLSession::dataTask and completed on the main loop with nothing of the SDK around it
// (the bare asynchronous round trip), and beside the same POST made with a plain libcurl easy
// handle. BM_SignInPaired runs the three in turn in one loop (in every order by turns), so that
// all see the same machine load, and reports the three mean times and two ratios as counters:
// the SDK's own cost over the asynchronous transport, and the transport's hand-offs over the
// plain POST.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Console.h"
#include "platform/JSON.h"
#include "platform/RunLoop.h"
#include "platform/URLLoading.h"
#include "sdk/KXPlatformAPI.h"
#include "sdk/KXSDK.h"
#include "tests/support/AppSandbox.h"
#include "tools/devserver/Server.h"

namespace {

// One server and one SDK for the whole run.
struct World {
    testsupport::AppSandbox app;
    std::unique_ptr<devserver::Server> server;
    std::string baseUrl;

    World() {
        platform::Console::setSink([](std::string_view) {});  // the terminal is not what is measured
        devserver::ServerOptions options;
        // In memory: the disk's flushes would drown the client's share of the round trip.
        options.dbPath = ":memory:";
        server = std::make_unique<devserver::Server>(options);
        server->start();
        baseUrl = "http://127.0.0.1:" + std::to_string(server->port());
        setenv("KXServiceServerBaseURL", baseUrl.c_str(), 1);
        auto sdk = KXSDK::sharedManager();
        sdk->setGameKey("7");
        sdk->setSdkVersion("0.8.4");
        KXSDK::setServiceMode(EServiceModeBeta);
    }

    // The body KXPlatformAPI::login sends for the guest.
    static std::string guestBody() {
        auto device = KXSDK::getDevice();
        nlohmann::json body = {{"pGameIdx", "7"}, {"pOS", "1"}, {"pMarket", "1"}, {"pKX_Ver", "0.8.4"}, {"pIDP", "1"}};
        auto put = [&](const char* key, const std::optional<std::string>& v) {
            if (v && !v->empty()) body[key] = *v;
        };
        put("pDeviceId", device->mobileID());
        put("pOS_Ver", device->osVersion());
        put("pLanguage", device->locale());
        put("pCountry", device->country());
        put("pCarrier", device->carrierName());
        put("pDeviceType", device->mobileModel());
        return platform::JSONSerialization::dataWithJSONObject(body, platform::JSONWritingOptions::PrettyPrinted);
    }
};

World& world() {
    static World* w = new World;
    return *w;
}

bool signInThroughSdk() {
    std::optional<bool> result;
    KXPlatformAPI::login([&](bool ok) { result = ok; });
    return platform::RunLoop::main().runUntil([&] { return result.has_value(); }, 15) && *result;
}

bool isSuccess(const std::string& reply) {
    auto decoded = nlohmann::json::parse(reply, nullptr, false);
    return decoded.is_object() && decoded.value("code", 0) == 200;
}

// The same POST through the URL-loading worker, completed on the main loop.
class AsyncSignIn {
public:
    AsyncSignIn() {
        request_.url = world().baseUrl + KXPlatformAPI::kLoginPath;
        request_.method = "POST";
        request_.body = World::guestBody();
        request_.timeoutSeconds = 10;
    }

    bool operator()() {
        std::optional<bool> result;
        platform::URLSession::shared().dataTask(
            request_, [&](std::optional<platform::URLResponse> response, std::optional<std::string> body,
                          std::optional<platform::URLError> error) {
                result = !error && response && body && isSuccess(*body);
            });
        return platform::RunLoop::main().runUntil([&] { return result.has_value(); }, 15) && *result;
    }

private:
    platform::URLRequest request_;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The same POST with nothing but an easy handle.
class PlainSignIn {
public:
    PlainSignIn() : url_(world().baseUrl + KXPlatformAPI::kLoginPath), body_(World::guestBody()), easy_(curl_easy_init()) {
        curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.c_str());
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, long(body_.size()));
        curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, 10000L);
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &reply_);
    }
    ~PlainSignIn() { curl_easy_cleanup(easy_); }
    PlainSignIn(const PlainSignIn&) = delete;
    PlainSignIn& operator=(const PlainSignIn&) = delete;

    bool operator()() {
        reply_.clear();
        return curl_easy_perform(easy_) == CURLE_OK && isSuccess(reply_);
    }

private:
    std::string url_;
    std::string body_;
    std::string reply_;
    CURL* easy_;
};

void BM_SignInThroughKXPlatformAPI(benchmark::State& state) {
    world();
    for (auto _ : state)
        if (!signInThroughSdk()) {
            state.SkipWithError("sign-in failed");
            break;
        }
}

void BM_SignInPlainCurl(benchmark::State& state) {
    PlainSignIn plain;
    for (auto _ : state)
        if (!plain()) {
            state.SkipWithError("plain sign-in failed");
            break;
        }
}

void BM_SignInBareAsync(benchmark::State& state) {
    AsyncSignIn bare;
    for (auto _ : state)
        if (!bare()) {
            state.SkipWithError("asynchronous sign-in failed");
            break;
        }
}

void BM_SignInPaired(benchmark::State& state) {
    AsyncSignIn bare;
    PlainSignIn plain;
    using Clock = std::chrono::steady_clock;
    // The arm that runs right after another finds the server still closing that one's
    // connection: the rounds go through all six orders, so each arm follows each other as often.
    constexpr int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    std::function<bool()> arms[3] = {signInThroughSdk, std::ref(bare), std::ref(plain)};
    Clock::duration times[3]{};
    std::size_t round = 0;
    for (auto _ : state) {
        bool ok = true;
        for (int arm : kOrders[round++ % 6]) {
            auto t0 = Clock::now();
            ok = arms[arm]() && ok;
            times[arm] += Clock::now() - t0;
        }
        if (!ok) {
            state.SkipWithError("sign-in failed");
            break;
        }
    }
    const Clock::duration sdkTime = times[0], bareTime = times[1], plainTime = times[2];
    const double n = double(state.iterations());
    auto meanUs = [n](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
    const double sdkUs = meanUs(sdkTime), bareUs = meanUs(bareTime), plainUs = meanUs(plainTime);
    state.counters["sdk_us"] = sdkUs;
    state.counters["async_us"] = bareUs;
    state.counters["curl_us"] = plainUs;
    state.counters["sdk_over_async"] = bareUs > 0 ? sdkUs / bareUs : 0;
    state.counters["async_over_curl"] = plainUs > 0 ? bareUs / plainUs : 0;
    state.counters["sdk_over_curl"] = plainUs > 0 ? sdkUs / plainUs : 0;
}

BENCHMARK(BM_SignInThroughKXPlatformAPI)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SignInBareAsync)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SignInPlainCurl)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SignInPaired)->Unit(benchmark::kMicrosecond)->MinTime(4.0)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    world().server->stop();
    return 0;
}
