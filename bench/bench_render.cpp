// One full redraw of the SDK's account screen at 640 x 1136 (built from the sample bundle's
// storyboard, signed in) over an unchanged view tree, and the first draw by a fresh renderer
// (its fonts, layouts, texts and pictures uncached).
// Target: the cached redraw within 2 ms. KX_RENDER_PNG=<file> also saves the frame.
//
// Opening the log viewer with 10 and with 10000 log lines: the scene made from the storyboard,
// loaded (it reads the log) and drawn for the first time, every line it shows new to the
// renderer. Target: 10000 lines within one 60 Hz frame (16.7 ms) and at most 3 times 10 lines.
//
// Encoding the account screen's frame as a PNG, by the renderer and by libpng directly at
// compression level 1 without row filters (its fastest). Target: the renderer within 1.5 times
// libpng.
//
// The program prints both comparisons and fails when a target is missed.
#include <benchmark/benchmark.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/RateReporter.h"
#include "platform/Application.h"
#include "platform/Console.h"
#include "platform/Renderer.h"
#include "platform/Storyboard.h"
#include "platform/Window.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"
#include "sdk/screens/AccountInfoViewController.h"
#include "sdk/screens/KXScreens.h"
#include "sdk/screens/LogViewController.h"
#include "tests/support/AppSandbox.h"

namespace {

using namespace platform;

// The sample's bundle, a fresh sandbox and the SDK's screens, once for every benchmark.
void setUpApp() {
    static testsupport::AppSandbox app;
    Screen::mainScreen().setBounds({0, 0, 640, 1136});
    registerSDKScreens();
}

// The SDK's account screen from the sample bundle's storyboard, signed in as a guest.
WindowPtr showAccountScreen() {
    setUpApp();
    auto user = KXSDK::getUser();
    KXSDK::sharedManager()->setPlatformType(EPlatformTypeGuest);
    if (user) user->setPlatformUID(std::string("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    auto screen = std::dynamic_pointer_cast<AccountInfoViewController>(
        Storyboard::storyboardWithName("Views")->instantiateViewControllerWithIdentifier("AccountInfo"));
    screen->view();
    screen->updateControls();
    auto window = std::make_shared<Window>();
    window->setRootViewController(screen);
    Application::shared().setKeyWindow(window);
    return window;
}

void BM_CachedRedraw(benchmark::State& state) {
    auto window = showAccountScreen();
    Renderer renderer;
    renderer.drawScreen();
    if (const char* out = std::getenv("KX_RENDER_PNG")) Renderer::writePNG(renderer.screenImage(), out);
    for (auto _ : state) {
        const Image& img = renderer.drawScreen();
        benchmark::DoNotOptimize(img.rgba.data());
    }
    if (renderer.lastFrameChanged()) state.SkipWithError("an unchanged tree drew a changed frame");
    state.counters["texts"] = double(renderer.drawnTexts().size());
    Application::shared().removeWindow(window);
}
BENCHMARK(BM_CachedRedraw)->Unit(benchmark::kMillisecond);

void BM_FirstDraw(benchmark::State& state) {
    auto window = showAccountScreen();
    for (auto _ : state) {
        Renderer renderer;
        const Image& img = renderer.drawScreen();
        benchmark::DoNotOptimize(img.rgba.data());
    }
    Application::shared().removeWindow(window);
}
BENCHMARK(BM_FirstDraw)->Unit(benchmark::kMillisecond);

// A log of `lines` lines as the SDK writes them: short and long, Latin and Hangul.
void fillLog(std::size_t lines) {
    platform::Console::setSink([](std::string_view) {});  // the terminal is not what is measured
    KXLog::clearLogs();
    const std::string request =
        "{\"pAppId\":\"kx.sample\",\"pDeviceId\":\"3F2504E0-4F89-11D3-9A0C-0305E82C3301\",\"pPlatformType\":1000,"
        "\"pOSType\":\"ios\",\"pLanguage\":\"ko\",\"pCountry\":\"KR\",\"pAppVersion\":\"1.0.0\"}";
    for (std::size_t i = 0; i < lines; ++i) {
        switch (i % 6) {
        case 0: KXLog::pushLog("[login] type : %d", int(1000 + i % 4)); break;
        case 1: KXLog::pushLog("[KXPush] 알림 등록 %d", int(i)); break;
        case 2: KXLog::pushLog("[requestLogin] request : %@", request); break;
        case 3: KXLog::pushLog("[clearToken] clear all user token."); break;
        case 4: KXLog::pushLog("[didFinishedLogin] result : %d, platform : %@", 0, "Guest"); break;
        default: KXLog::pushLog("[purchaseItem] product : kx.sample.gem%d price : %f", int(i % 10), 1.99); break;
        }
    }
    platform::Console::setSink({});
}

WindowPtr showLogViewer() {
    auto viewer = std::dynamic_pointer_cast<LogViewController>(
        Storyboard::storyboardWithName("Views")->instantiateViewControllerWithIdentifier("LogViewer"));
    auto window = std::make_shared<Window>();
    window->setRootViewController(viewer);
    viewer->view();
    Application::shared().setKeyWindow(window);
    return window;
}

bool lastLineShown(const Renderer& renderer) {
    auto logs = KXLog::sharedManager()->logs();
    if (logs.empty()) return false;
    std::string last = logs.back();
    last = last.substr(last.find("] ") + 2);  // without the time stamp
    // A line too wide for the view is drawn as several: look in the drawn texts joined, at a
    // space or inside a word.
    std::string atSpaces, inWords;
    for (const auto& t : renderer.drawnTexts()) {
        atSpaces += t.text + " ";
        inWords += t.text;
    }
    return atSpaces.find(last) != std::string::npos || inWords.find(last) != std::string::npos;
}

// The renderer has drawn the viewer before, but every line it shows now is new to it: the log
// gains a screenful of lines (keeping its size) before each opening.
void BM_LogViewerOpen(benchmark::State& state) {
    setUpApp();
    const auto size = static_cast<std::size_t>(state.range(0));
    fillLog(size);
    Renderer renderer;
    auto window = showLogViewer();
    renderer.drawScreen();
    Application::shared().removeWindow(window);
    auto log = KXLog::sharedManager();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        platform::Console::setSink([](std::string_view) {});
        for (int k = 0; k < 60; ++k) KXLog::pushLog("[bench] opened %d, new line %d", n, k);
        while (log->logs().size() > size) log->popLogData();
        platform::Console::setSink({});
        ++n;
        state.ResumeTiming();
        window = showLogViewer();
        const Image& img = renderer.drawScreen();
        benchmark::DoNotOptimize(img.rgba.data());
        state.PauseTiming();
        Application::shared().removeWindow(window);
        state.ResumeTiming();
    }
    if (!lastLineShown(renderer)) state.SkipWithError("the log viewer does not show the log's last line");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogViewerOpen)->Arg(10)->Arg(int(KXLog::kMaxLines))->Unit(benchmark::kMillisecond);

// The account screen's frame, the picture a screenshot saves.
const Image& accountFrame() {
    static const Image frame = [] {
        auto window = showAccountScreen();
        Renderer renderer;
        Image img = renderer.drawScreen();
        Application::shared().removeWindow(window);
        return img;
    }();
    return frame;
}

void BM_EncodePNG(benchmark::State& state) {
    const Image& img = accountFrame();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = Renderer::encodePNG(img);
        if (!png) {
            state.SkipWithError("the encoding failed");
            break;
        }
        bytes = png->size();
    }
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodePNG)->Unit(benchmark::kMillisecond);

// libpng alone, into memory: level 1, no row filters (its adaptive filters take four times longer).
std::string libpngEncode(const Image& img) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.height; ++y)
        png_write_row(png, const_cast<png_bytep>(img.rgba.data() + static_cast<std::size_t>(y) * img.width * 4));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void BM_EncodePNGLibpngLevel1(benchmark::State& state) {
    const Image& img = accountFrame();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string png = libpngEncode(img);
        if (png.empty()) {
            state.SkipWithError("the encoding failed");
            break;
        }
        bytes = png.size();
    }
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodePNGLibpngLevel1)->Unit(benchmark::kMillisecond);

// Milliseconds per run of each of two benchmarks, their ratio against its limit; true when both
// ran and the ratio is within it (or when neither ran).
bool compare(RateReporter& reporter, const char* what, const std::string& base, const std::string& other,
             double limit) {
    if (!reporter.rates.count(base) || !reporter.rates.count(other)) {
        if (!reporter.rates.count(base) && !reporter.rates.count(other)) return true;
        std::printf("%s: both benchmarks must run to compare them\n", what);
        return false;
    }
    double baseMs = 1000 / reporter.rates[base], otherMs = 1000 / reporter.rates[other];
    std::printf("%s: %.2f ms against %.2f ms, ratio %.2f (limit %.1f)\n", what, otherMs, baseMs, otherMs / baseMs, limit);
    return otherMs / baseMs <= limit;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bool ok = compare(reporter, "log viewer at 10000 lines against 10", "BM_LogViewerOpen/10",
                      "BM_LogViewerOpen/" + std::to_string(KXLog::kMaxLines), 3);
    if (auto full = reporter.rates.find("BM_LogViewerOpen/" + std::to_string(KXLog::kMaxLines)); full != reporter.rates.end()) {
        bool inFrame = 1000 / full->second <= 1000.0 / 60;
        std::printf("log viewer at 10000 lines within a 60 Hz frame (16.7 ms): %s\n", inFrame ? "yes" : "no");
        ok = ok && inFrame;
    }
    ok = compare(reporter, "PNG encoding against libpng at level 1", "BM_EncodePNGLibpngLevel1", "BM_EncodePNG", 1.5) && ok;
    return ok ? 0 : 1;
}
