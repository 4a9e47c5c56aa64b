// A guest sign-in round trip against an in-process local platform server: through
// KXPlatformAPI::login (reachability, request building, logging, the URL-loading worker and
// the main-loop hand-off, reply decoding and excuteLoginEvent) beside the same POST made with a
// plain libcurl easy handle. BM_SignInPaired alternates the two in one loop, so that both see the
// same machine load, and reports both mean times and their ratio as counters.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/Console.h"
#include "platform/JSON.h"
#include "platform/RunLoop.h"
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
        if (curl_easy_perform(easy_) != CURLE_OK) return false;
        auto decoded = nlohmann::json::parse(reply_, nullptr, false);
        return decoded.is_object() && decoded.value("code", 0) == 200;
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

void BM_SignInPaired(benchmark::State& state) {
    PlainSignIn plain;
    using Clock = std::chrono::steady_clock;
    Clock::duration sdkTime{}, plainTime{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        bool ok = signInThroughSdk();
        auto t1 = Clock::now();
        ok = plain() && ok;
        auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("sign-in failed");
            break;
        }
        sdkTime += t1 - t0;
        plainTime += t2 - t1;
    }
    const double n = double(state.iterations());
    const double sdkUs = std::chrono::duration<double, std::micro>(sdkTime).count() / n;
    const double plainUs = std::chrono::duration<double, std::micro>(plainTime).count() / n;
    state.counters["sdk_us"] = sdkUs;
    state.counters["curl_us"] = plainUs;
    state.counters["ratio"] = plainUs > 0 ? sdkUs / plainUs : 0;
}

BENCHMARK(BM_SignInThroughKXPlatformAPI)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_SignInPlainCurl)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_SignInPaired)->Unit(benchmark::kMicrosecond)->MinTime(4.0);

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
