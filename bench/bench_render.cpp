// One full redraw of the SDK's account screen at 640 x 1136 (built from the sample bundle's
// storyboard, signed in) over an unchanged view tree, and the first draw by a fresh renderer
// (its fonts, layouts, texts and pictures uncached).
// Target: the cached redraw within 2 ms. KX_RENDER_PNG=<file> also saves the frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Application.h"
#include "platform/Renderer.h"
#include "platform/Storyboard.h"
#include "platform/Window.h"
#include "sdk/KXSDK.h"
#include "sdk/screens/AccountInfoViewController.h"
#include "sdk/screens/KXScreens.h"
#include "tests/support/AppSandbox.h"

namespace {

using namespace platform;

// The SDK's account screen from the sample bundle's storyboard, signed in as a guest.
WindowPtr showAccountScreen() {
    static testsupport::AppSandbox app;
    Screen::mainScreen().setBounds({0, 0, 640, 1136});
    registerSDKScreens();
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

} // namespace

BENCHMARK_MAIN();
