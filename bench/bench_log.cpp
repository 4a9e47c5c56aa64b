// pushLog with the log holding 100 lines and with it at its cap of 10000 lines. Each step stores
// one line and drops the oldest, so both sizes do the same work; the cost per line must not grow
// with the size of the log. Prints lines/s for both and fails when their ratio exceeds 1.5.
// BM_LogMemoryAtCap fills the log to its cap (short lines, and lines as long as a sign-in's
// request line) and reports the heap the log takes beside the bytes of the lines' text; it fails
// above 1.5 times.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/RateReporter.h"
#include "platform/Console.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"
#include "tests/support/AppSandbox.h"

namespace {

constexpr double kMaxRatio = 1.5;

void fillTo(std::size_t lines) {
    KXLog::clearLogs();
    for (std::size_t i = 0; i < lines; ++i) KXLog::pushLog("[bench] filler line %d of the log", int(i));
}

void BM_PushLog(benchmark::State& state) {
    const auto stored = static_cast<std::size_t>(state.range(0));
    fillTo(stored);
    auto log = KXLog::sharedManager();
    const bool atCap = stored >= KXLog::kMaxLines;
    int n = 0;
    for (auto _ : state) {
        KXLog::pushLog("[bench] line %d of the log, %@", ++n, "with a text argument");
        if (!atCap) log->popLogData();  // at the cap pushLog drops the oldest line itself
    }
    if (log->logs().size() != stored) state.SkipWithError("the log did not keep its size");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushLog)->Arg(100)->Arg(int(KXLog::kMaxLines));

// Mapped blocks count too: the ring outgrows the heap proper.
bool gMemoryOver = false;

std::size_t heapInUse() {
    const auto m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void BM_LogMemoryAtCap(benchmark::State& state) {
    const std::string padding(static_cast<std::size_t>(state.range(0)), 'x');
    auto log = KXLog::sharedManager();
    double ratio = 0;
    for (auto _ : state) {
        KXLog::clearLogs();
        malloc_trim(0);
        const std::size_t before = heapInUse();
        // One more round than the cap: the figure is the log in its steady state, dropping lines.
        for (std::size_t i = 0; i < KXLog::kMaxLines * 2; ++i) KXLog::pushLog("[bench] line %d %@", int(i), padding);
        const std::size_t after = heapInUse();
        std::size_t textBytes = 0;
        for (const auto& line : log->logs()) textBytes += line.size();
        ratio = double(after - before) / double(textBytes);
        state.counters["text_bytes"] = double(textBytes);
        state.counters["heap_bytes"] = double(after - before);
    }
    state.counters["heap_over_text"] = ratio;
    if (ratio > kMaxRatio) {
        std::printf("the log takes %.2f times its text (limit %.1f)\n", ratio, kMaxRatio);
        gMemoryOver = true;
    }
}
BENCHMARK(BM_LogMemoryAtCap)->Arg(0)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::AppSandbox app;
    platform::Console::setSink([](std::string_view) {});  // measure the log, not the terminal
    KXSDK::setServiceMode(EServiceModeAlpha);

    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::string small = "BM_PushLog/100", full = "BM_PushLog/" + std::to_string(KXLog::kMaxLines);
    if (!reporter.rates.count(small) || !reporter.rates.count(full)) {
        std::printf("pushLog: both sizes must run to compare them\n");
        return reporter.rates.empty() && !gMemoryOver ? 0 : 1;
    }
    double ratio = reporter.rates[small] / reporter.rates[full];
    std::printf("pushLog lines/s: %.0f with 100 stored lines, %.0f with %zu; ratio %.2f (limit %.1f)\n",
                reporter.rates[small], reporter.rates[full], KXLog::kMaxLines, ratio, kMaxRatio);
    return ratio <= kMaxRatio && !gMemoryOver ? 0 : 1;
}
