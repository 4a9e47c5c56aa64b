// Script messages queued by 4 writer threads while the main thread delivers them, against a
// baseline of the same work through a mutex-guarded vector, in the same run. Prints both rates
// and fails when the engine's queue is slower than the baseline or below 1 million a second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/RateReporter.h"
#include "engine/MessageQueue.h"

namespace {

constexpr int kWriters = 4;
constexpr int kPerWriter = 25000;
constexpr double kMinRate = 1e6;

// What the application delegate sends: a short code and a pushed URL.
constexpr const char* kObject = "KXListener";
constexpr const char* kMethods[] = {"didFinishedBilling", "didReceivePushUrl"};
constexpr const char* kTexts[] = {"-2", "http://example.com/events/summer?id=12345"};

// The same delivery step for both queues: look at every text, count the message.
struct Counter {
    std::size_t messages = 0, bytes = 0;
    void operator()(std::string_view object, std::string_view method, std::string_view text) {
        ++messages;
        bytes += object.size() + method.size() + text.size();
    }
};

template <class Push, class Deliver>
void run(benchmark::State& state, Push push, Deliver deliver) {
    const std::size_t total = std::size_t(kWriters) * kPerWriter;
    for (auto _ : state) {
        Counter counter;
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&push, w] {
                for (int i = 0; i < kPerWriter; ++i) push(kObject, kMethods[(i + w) & 1], kTexts[(i + w) & 1]);
            });
        while (counter.messages < total) deliver(counter);
        for (auto& t : writers) t.join();
        benchmark::DoNotOptimize(counter.bytes);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(total));
}

void BM_EngineQueue(benchmark::State& state) {
    engine::MessageQueue queue;
    run(
        state, [&](const char* o, const char* m, const char* t) { queue.push(o, m, t); },
        [&](Counter& counter) { queue.deliver(std::ref(counter)); });
}

// The plain way: copies into std::string under one lock; delivery swaps the vector out.
void BM_MutexVector(benchmark::State& state) {
    struct Message {
        std::string object, method, text;
    };
    std::mutex mutex;
    std::vector<Message> queued, taken;
    run(
        state,
        [&](const char* o, const char* m, const char* t) {
            Message message{o, m, t};
            std::lock_guard lock(mutex);
            queued.push_back(std::move(message));
        },
        [&](Counter& counter) {
            {
                std::lock_guard lock(mutex);
                taken.swap(queued);
            }
            for (const auto& message : taken) counter(message.object, message.method, message.text);
            taken.clear();
        });
}

BENCHMARK(BM_EngineQueue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexVector)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::string engineName = "BM_EngineQueue/real_time", baselineName = "BM_MutexVector/real_time";
    if (!reporter.rates.count(engineName) || !reporter.rates.count(baselineName)) {
        std::printf("messages: both queues must run to compare them\n");
        return reporter.rates.empty() ? 0 : 1;
    }
    double engineRate = reporter.rates[engineName], baseline = reporter.rates[baselineName];
    std::printf("messages queued and delivered per second, %d writers: engine queue %.0f, mutex-guarded vector %.0f "
                "(ratio %.2f; targets: at least the baseline and %.0f)\n",
                kWriters, engineRate, baseline, engineRate / baseline, kMinRate);
    return engineRate >= baseline && engineRate >= kMinRate ? 0 : 1;
}
