// The sample menu's frame: one engine frame with the menu scene loaded (message delivery, the
// scripts' steps and the menu's GUI pass for the repaint). Target: within 0.1 ms a frame.
#include <benchmark/benchmark.h>

#include "engine/Application.h"
#include "engine/Player.h"
#include "platform/Bundle.h"
#include "platform/Console.h"
#include "platform/Sandbox.h"
#include "scripts/sample/SampleClasses.h"

namespace {

void BM_MenuFrame(benchmark::State& state) {
    auto sandbox = std::filesystem::temp_directory_path() / "kx-bench-menu";
    platform::Sandbox::setHomeDirectory(sandbox);
    platform::Bundle::setMainBundlePath(KX_APP_BUNDLE_DIR);
    platform::Console::setSink([](std::string_view) {});
    RegisterSampleClasses();
    auto& player = engine::Player::shared();
    player.reset();
    engine::Application::setDataPath(std::filesystem::path(KX_APP_BUNDLE_DIR) / "Data");
    if (!player.loadSceneNow("Menu")) {
        state.SkipWithError("the menu scene does not load");
        return;
    }
    // The first frames start the menu (settings, SDK initialisation, the kept service mode).
    for (int i = 0; i < 3; ++i) player.runFrame();
    for (auto _ : state) {
        player.runFrame();
        benchmark::DoNotOptimize(player.lastButtons().size());
    }
    state.counters["buttons"] = static_cast<double>(player.lastButtons().size());
    platform::Console::setSink({});
}
BENCHMARK(BM_MenuFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
