#include "app/SampleWindow.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/Orientation.h"
#include "platform/Renderer.h"
#include "platform/RunLoop.h"
#include "platform/Sandbox.h"

// Last: Xlib's macros (None, Bool, Status) would reach the headers above.
#include <SDL_syswm.h>

#ifndef KX_APP_BUNDLE_DIR
#define KX_APP_BUNDLE_DIR "app"
#endif

namespace sample {

namespace {

constexpr int kW = static_cast<int>(kScreenWidth), kH = static_cast<int>(kScreenHeight);

// A frame every 1/60 s is all the engine draws.
constexpr Uint32 kTickMs = 16;

// Portrait, then the other three edges in turn.
std::int64_t nextOrientation(std::int64_t now) {
    using O = platform::DeviceOrientation;
    // Repeated calls step through the four edges and return to the start; from a flat pose, or any
    // other value, the default leads back to Portrait.
    switch (now) {
    case O::Portrait: return O::LandscapeLeft;
    case O::LandscapeLeft: return O::PortraitUpsideDown;
    case O::PortraitUpsideDown: return O::LandscapeRight;
    default: return O::Portrait;
    }
}

void report(const std::string& what) { std::fprintf(stderr, "[kxsample] %s\n", what.c_str()); }

// A window that another client destroys (xdotool windowclose, a crashed window manager) is gone
// before SDL hears of it: its requests on it then fail with BadWindow or BadDrawable, which
// Xlib's own handler answers by ending the process. Those errors are the news that it is gone.
::Window gXWindow = 0;
bool gXWindowGone = false;
XErrorHandler gPreviousXHandler = nullptr;

int onXError(Display* display, XErrorEvent* error) {
    if (gXWindow != 0 && error->resourceid == gXWindow &&
        (error->error_code == BadWindow || error->error_code == BadDrawable)) {
        gXWindowGone = true;
        return 0;
    }
    return gPreviousXHandler ? gPreviousXHandler(display, error) : 0;
}

// While it lives, the window's X errors are taken as its end. SDL's video puts its own handler
// back when it quits, so the errors of its clean-up are to be fetched before: finish().
class XWindowWatch {
public:
    void watch(SDL_Window* window) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
        display_ = info.info.x11.display;
        gXWindow = info.info.x11.window;
        gXWindowGone = false;
        gPreviousXHandler = XSetErrorHandler(&onXError);
        installed_ = true;
        // DestroyNotify reaches the application only as a system event.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
    ~XWindowWatch() {
        // SDL's second connection (the one that wakes its event wait) may still hear of the
        // window it was told to wake, until the end of the process.
        if (!installed_ || gXWindowGone) return;
        XSetErrorHandler(gPreviousXHandler);
        gPreviousXHandler = nullptr;
        gXWindow = 0;
    }
    // Waits for the answers to every request sent so far, errors included.
    void finish() {
        if (!installed_) return;
        // SDL puts back the handler it found at its start after some of its own calls.
        XSetErrorHandler(&onXError);
        XSync(display_, False);
    }

private:
    bool installed_ = false;
    Display* display_ = nullptr;
};

bool destroysTheWindow(const SDL_Event& e) {
    if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return false;
    const XEvent& x = e.syswm.msg->msg.x11.event;
    return x.type == DestroyNotify && gXWindow != 0 && x.xdestroywindow.window == gXWindow;
}

class Window {
public:
    explicit Window(SampleApp& app) : app_(app) {}
    // Frees in the reverse order of creation; a pointer is still null where open() stopped early.
    ~Window() {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
    }

    bool open(XWindowWatch& watch) {
        SDL_DisplayMode desktop{};
        double scale = 1;
        if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.h > 0)
            scale = std::min({1.0, (desktop.h - 96) / double(kH), (desktop.w - 32) / double(kW)});
        scale = std::max(scale, 0.2);
        window_ = SDL_CreateWindow("KX Sample", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, int(kW * scale),
                                   int(kH * scale), SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window_) return fail("cannot open the window");
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!renderer_) return fail("cannot draw into the window");
        // Mouse positions arrive in the phone's points.
        SDL_RenderSetLogicalSize(renderer_, kW, kH);
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, kW, kH);
        if (!texture_) return fail("cannot make the screen texture");
        watch.watch(window_);
        return true;
    }

    int run() {
        bool dirty = true;
        while (app_.isRunning()) {
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, kTickMs)) {
                do {
                    if (!handle(event, dirty)) {
                        app_.terminate();
                        return 0;
                    }
                } while (SDL_PollEvent(&event));
            }
            if (gXWindowGone) {
                report("the window was closed from outside");
                app_.terminate();
                return 0;
            }
            platform::RunLoop::main().runUntilIdle();
            const auto& image = platform::Renderer::shared().drawScreen();
            if (platform::Renderer::shared().lastFrameChanged() || dirty) {
                present(image);
                dirty = false;
            }
        }
        return 0;
    }

private:
    bool fail(const char* what) {
        report(std::string(what) + ": " + SDL_GetError());
        return false;
    }

    void present(const platform::Image& image) {
        // The texture has a fixed size, so an image of another size is not uploaded and the
        // earlier content is shown. The row pitch is 640 * 4 = 2560 bytes.
        if (image.width == kW && image.height == kH) SDL_UpdateTexture(texture_, nullptr, image.rgba.data(), kW * 4);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        // Clearing paints the bars that remain when the resized window has other proportions than
        // the phone.
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

    // Answers false when the application is to end.
    bool handle(const SDL_Event& e, bool& dirty) {
        switch (e.type) {
        case SDL_QUIT:
            return false;
        case SDL_SYSWMEVENT:
            if (destroysTheWindow(e)) gXWindowGone = true;
            return true;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) return false;
            dirty = true;
            return true;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) app_.pressAt({double(e.button.x), double(e.button.y)});
            return true;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) app_.releaseAt({double(e.button.x), double(e.button.y)});
            return true;
        case SDL_KEYDOWN:
            return key(e.key.keysym.sym);
        default:
            return true;
        }
    }

    bool key(SDL_Keycode key) {
        // An unreadable payload, a bad URL or a failed screenshot ends up as a line in the
        // terminal, and the window stays open.
        try {
            switch (key) {
            case SDLK_ESCAPE:
                return false;
            case SDLK_b:
                if (backgrounded_) app_.foreground();
                else app_.background();
                // Reached only when the call above did not throw, so after a failure the next B
                // tries the same change again.
                backgrounded_ = !backgrounded_;
                report(backgrounded_ ? "in the background (B brings it back)" : "in the foreground");
                break;
            case SDLK_r: {
                auto next = nextOrientation(platform::DeviceOrientation::current().physicalOrientation());
                app_.rotate(static_cast<int>(next));
                report("orientation " + std::to_string(next));
                break;
            }
            case SDLK_f:
                app_.rotate(platform::DeviceOrientation::FaceUp);
                report("laid flat (face up)");
                break;
            case SDLK_p: {
                auto file = app_.options().push.value_or(std::filesystem::path(KX_APP_BUNDLE_DIR) / "Push" / "web.json");
                app_.push(readPayloadFile(file));
                report("pushed " + file.string());
                break;
            }
            case SDLK_o: {
                char* text = SDL_GetClipboardText();
                // The clipboard text is an allocation the caller has to release: it is copied
                // first, then given to SDL_free, which accepts null.
                std::string url = text ? text : "";
                SDL_free(text);
                if (url.empty()) report("the clipboard holds no URL to open");
                else {
                    app_.openURL(url);
                    report("opened " + url);
                }
                break;
            }
            case SDLK_s: {
                auto path = platform::Sandbox::homeDirectory() / "Screenshots" /
                            ("screenshot-" + std::to_string(++shots_) + ".png");
                app_.screenshot(path);
                report("screenshot saved to " + path.string());
                break;
            }
            default:
                break;
            }
        } catch (const std::exception& e) {
            report(e.what());
        }
        return true;
    }

    SampleApp& app_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    bool backgrounded_ = false;
    int shots_ = 0;
};

} // namespace

bool displayAvailable(std::string* why) {
    auto named = [](const char* variable) {
        const char* v = std::getenv(variable);
        return v && *v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto x = named("DISPLAY"), wayland = named("WAYLAND_DISPLAY");
    if (!x && !wayland) return false;
    // Without a reachable display SDL starts all the same, on a driver that shows nothing: take
    // only the drivers that put a window on a screen, each tried in its own start.
    auto previous = named("SDL_VIDEODRIVER");
    std::vector<std::string> drivers;
    // A driver already named in the environment is the only one tried; otherwise x11 comes before
    // wayland.
    if (previous) drivers.push_back(*previous);
    else {
        if (x) drivers.push_back("x11");
        if (wayland) drivers.push_back("wayland");
    }
    std::string errors;
    bool opened = false;
    for (const auto& driver : drivers) {
        // SDL picks its driver from this variable during the start below, so it is set anew for
        // each try.
        setenv("SDL_VIDEODRIVER", driver.c_str(), 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            errors += (errors.empty() ? "" : "; ") + driver + ": " + SDL_GetError();
            continue;
        }
        const char* current = SDL_GetCurrentVideoDriver();
        std::string name = current ? current : "";
        if (name == "x11" || name == "wayland") {
            opened = true;
            break;
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        errors += (errors.empty() ? "" : "; ") + driver + ": the '" + name + "' driver shows no window";
    }
    // Puts the environment back whether or not a driver worked; a subsystem that has started keeps
    // its driver.
    if (previous) setenv("SDL_VIDEODRIVER", previous->c_str(), 1);
    else unsetenv("SDL_VIDEODRIVER");
    if (!opened && why) {
        std::string where = x ? "DISPLAY '" + printable(*x) + "'" : "";
        if (wayland) where += (where.empty() ? "" : " or ") + ("WAYLAND_DISPLAY '" + printable(*wayland) + "'");
        *why = "no window can be opened on " + where + " (" + errors + ")";
    }
    return opened;
}

int runWindow(SampleApp& app) {
    int status = 1;
    XWindowWatch watch;
    {
        Window window(app);
        if (window.open(watch)) status = window.run();
    }
    watch.finish();
    // After a destruction from outside, SDL's quit reads the errors of its second connection
    // (the one that wakes its event wait) with its own handler back in place. The process ends
    // next, which closes the connections all the same.
    if (!gXWindowGone) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return status;
}

} // namespace sample
