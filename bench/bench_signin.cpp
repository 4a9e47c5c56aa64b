// A guest sign-in round trip against an in-process local platform server: through
// KXPlatformAPI::login (reachability, request building, logging, the URL-loading worker and
// the main-loop hand-off, reply decoding and excuteLoginEvent) beside the same POST made with a
// plain libcurl easy handle. Prints both times and their ratio.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/Console.h"
#include "platform/JSON.h"
#include "platform/RunLoop.h"
#include "sdk/KXPlatformAPI.h"
#include "sdk/KXSDK.h"
#include "tests/support/AppSandbox.h"
#include "tests/support/TestSandbox.h"
#include "tools/devserver/Server.h"

namespace {

constexpr const char* kSdkName = "BM_SignInThroughKXPlatformAPI";
constexpr const char* kCurlName = "BM_SignInPlainCurl";

// One server and one SDK for the whole run.
struct World {
    testsupport::AppSandbox app;
    testsupport::TempDir data;
    std::unique_ptr<devserver::Server> server;
    std::string baseUrl;

    World() {
        platform::Console::setSink([](std::string_view) {});  // the terminal is not what is measured
        devserver::ServerOptions options;
        options.dbPath = (data.path() / "bench.db").string();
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

void BM_SignInThroughKXPlatformAPI(benchmark::State& state) {
    world();
    auto& loop = platform::RunLoop::main();
    for (auto _ : state) {
        std::optional<bool> result;
        KXPlatformAPI::login([&](bool ok) { result = ok; });
        if (!loop.runUntil([&] { return result.has_value(); }, 15) || !*result) {
            state.SkipWithError("sign-in failed");
            break;
        }
    }
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void BM_SignInPlainCurl(benchmark::State& state) {
    const std::string url = world().baseUrl + KXPlatformAPI::kLoginPath;
    const std::string body = World::guestBody();
    CURL* easy = curl_easy_init();
    std::string reply;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    for (auto _ : state) {
        reply.clear();
        CURLcode rc = curl_easy_perform(easy);
        auto decoded = nlohmann::json::parse(reply, nullptr, false);
        if (rc != CURLE_OK || !decoded.is_object() || decoded.value("code", 0) != 200) {
            state.SkipWithError("plain sign-in failed");
            break;
        }
    }
    curl_easy_cleanup(easy);
}

BENCHMARK(BM_SignInThroughKXPlatformAPI)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_SignInPlainCurl)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The console report, plus the ratio of the two round trips.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                perIteration_[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto sdk = perIteration_.find(kSdkName), plain = perIteration_.find(kCurlName);
        if (sdk == perIteration_.end() || plain == perIteration_.end() || plain->second <= 0) return;
        std::printf("sign-in round trip: KXPlatformAPI %.1f us, plain libcurl %.1f us, ratio %.3f (target <= 1.3)\n",
                    sdk->second, plain->second, sdk->second / plain->second);
    }

private:
    std::map<std::string, double> perIteration_;
};

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    world().server->stop();
    return 0;
}
