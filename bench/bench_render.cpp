// One full redraw of an account-like screen at 640 x 1136 (a background, a title, a dozen
// labels with Korean and Latin texts, four buttons, a picture) over an unchanged view tree,
// and the first draw by a fresh renderer (its fonts, layouts, texts and pictures uncached).
// Target: the cached redraw within 2 ms. KX_RENDER_PNG=<file> also saves the frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Application.h"
#include "platform/Renderer.h"
#include "platform/Window.h"

namespace {

using namespace platform;

std::filesystem::path picturePath() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "kx-bench-render-picture.png";
        Image img{160, 160, {}};
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 160; ++x)
                img.rgba.insert(img.rgba.end(), {std::uint8_t(x + 60), std::uint8_t(y + 40), 200, 255});
        Renderer::writePNG(img, p);
        return p;
    }();
    return path;
}

ViewPtr accountScreen() {
    auto root = std::make_shared<View>(Rect{0, 0, 640, 1136});
    root->setBackgroundColor({0.94, 0.94, 0.96, 1});
    auto title = std::make_shared<Label>(Rect{0, 40, 640, 80});
    title->setText("계정 정보");
    title->setFontSize(44);
    title->setTextAlignment(TextAlignment::Center);
    root->addSubview(title);
    auto picture = std::make_shared<ImageView>(Rect{240, 140, 160, 160});
    picture->setImageName(picturePath().string());
    root->addSubview(picture);
    const char* rows[][2] = {{"플랫폼", "Facebook"}, {"회원 번호", "100234987"}, {"Facebook ID", "fb-5512-8873"},
                             {"Google+ ID", "미연동"}, {"로그인 시간", "2026-12-19 04:17"}, {"버전", "KXSDK 0.8.4"}};
    double y = 330;
    for (const auto& row : rows) {
        auto key = std::make_shared<Label>(Rect{40, y, 260, 50});
        key->setText(row[0]);
        key->setFontSize(30);
        key->setTextColor({0.3, 0.3, 0.3, 1});
        auto value = std::make_shared<Label>(Rect{300, y, 300, 50});
        value->setText(row[1]);
        value->setFontSize(30);
        value->setTextAlignment(TextAlignment::Right);
        root->addSubview(key);
        root->addSubview(value);
        y += 62;
    }
    const char* buttons[] = {"Facebook 계정 연동", "Google+ 계정 연동", "로그아웃", "닫기"};
    y = 740;
    for (const char* caption : buttons) {
        auto button = std::make_shared<Button>(Rect{60, y, 520, 80});
        button->setTitle(caption);
        button->setFontSize(34);
        button->setBackgroundColor(Color::white());
        root->addSubview(button);
        y += 96;
    }
    return root;
}

WindowPtr showAccountScreen() {
    Screen::mainScreen().setBounds({0, 0, 640, 1136});
    auto controller = std::make_shared<ViewController>();
    controller->setView(accountScreen());
    auto window = std::make_shared<Window>();
    window->setRootViewController(controller);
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
