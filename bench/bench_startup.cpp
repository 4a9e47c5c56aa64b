// Start of kxsample headless to its logo screen: the process launched, the application's
// launch, the first activation, the engine and the logo scene up to the SDK's logo screen, then
// quit. Wall time per start (target within 200 ms) and the process's peak resident memory
// (target within 60 MB).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

void BM_StartToLogoScreen(benchmark::State& state) {
    auto dir = std::filesystem::temp_directory_path() / "kx-bench-startup";
    std::filesystem::create_directories(dir);
    auto script = dir / "logo.txt";
    std::ofstream(script) << "wait 0.05\nexpect-screen LogoView\nquit\n";
    std::vector<std::string> argv{KX_KXSAMPLE_PATH, "--headless", "--sandbox", (dir / "sandbox").string(), "--script",
                                  script.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    long peakKB = 0;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        auto start = std::chrono::steady_clock::now();
        pid_t pid = -1;
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            state.SkipWithError("cannot start kxsample");
            return;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("kxsample did not reach its logo screen");
            return;
        }
        state.SetIterationTime(seconds);
        peakKB = std::max(peakKB, usage.ru_maxrss);
    }
    state.counters["peak_RSS_MB"] = peakKB / 1024.0;
}
BENCHMARK(BM_StartToLogoScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
