#include "app/SampleApp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "Classes/UnityAppController.h"
#include "engine/Player.h"
#include "engine/Shell.h"
#include "platform/AlertController.h"
#include "platform/AlertView.h"
#include "platform/Application.h"
#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Console.h"
#include "platform/Orientation.h"
#include "platform/Renderer.h"
#include "platform/RunLoop.h"
#include "platform/Sandbox.h"
#include "platform/URL.h"
#include "platform/URLLoading.h"
#include "platform/UserDefaults.h"
#include "scripts/sample/SampleClasses.h"

#ifndef KX_APP_BUNDLE_DIR
#define KX_APP_BUNDLE_DIR "app"
#endif

namespace sample {

namespace {

// A reply slower than this counts as lost: the clock moves on and the SDK's own time-out
// handles it.
constexpr double kNetworkWaitSeconds = 15;
// What the log keeps for expect-log; the oldest lines go first.
constexpr std::size_t kKeptLines = 50000;

std::string valueOf(const std::vector<std::string>& args, std::size_t& i) {
    if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value (see --help)");
    return args[++i];
}

// A base address as the SDK joins paths to it: scheme and host, no trailing slash.
std::string checkedServer(std::string url) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        throw std::invalid_argument("--server needs an http:// or https:// address, not '" + url + "'");
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The host as the loader reaches it: after any user information, without brackets or port.
std::string hostOf(const std::string& url) {
    auto parsed = platform::URL::URLWithString(url);
    return parsed ? parsed->host() : std::string();
}

platform::Rect absoluteFrame(const platform::ViewPtr& view) {
    platform::Rect r = view->frame();
    for (auto up = view->superview(); up; up = up->superview()) {
        r.x += up->frame().x;
        r.y += up->frame().y;
    }
    return r;
}

// The frontmost visible, enabled button of the topmost screen under the point.
platform::ButtonPtr buttonAt(platform::Point point) {
    auto buttons = platform::Application::shared().visibleButtons();
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it)
        if ((*it)->isEnabled() && absoluteFrame(*it).contains(point)) return *it;
    return nullptr;
}

std::shared_ptr<engine::EngineView> engineView() {
    auto root = std::dynamic_pointer_cast<engine::EngineViewController>(UnityGetRootViewController());
    return root ? root->engineView() : nullptr;
}

} // namespace

std::string usage() {
    return R"(Usage: kxsample [options]

Runs the sample game on the simulated phone: the logo screen, then the menu.

Options:
  --headless        no window, even with a display (also without a display)
  --script FILE     headless: run the commands of FILE, one a line (see below)
  --sandbox DIR     the application's files (default: $XDG_DATA_HOME/kxsample/<bundle id>/)
  --server URL      the platform server's base address (every service mode)
  --push FILE       launch from a push notification with the JSON payload of FILE;
                    in the window, P hands the same payload over again
  --help            this text

Window keys:
  B  background / foreground      R  rotate (portrait, landscape left, upside down, landscape right)
  F  lay flat (face up)           P  push the --push payload (else app/Push/web.json)
  O  open the URL on the clipboard, as if another app opened it
  S  save a screenshot (its path is printed)          Esc or closing the window  quit

Script commands:
  tap "TITLE"        a visible button of the topmost screen by title (else the first whose
                     title begins with it), else a menu button by caption
  tap X Y            a tap at a point of the 640 x 1136 screen
  wait SECONDS       let time pass (virtual: no wall time, but replies in flight are awaited)
  push FILE          a push notification with the JSON payload of FILE
  openurl URL        another application opens URL
  background | foreground
  rotate N           device orientation 1 portrait, 2 upside down, 3/4 landscape, 5/6 flat
  screenshot FILE    the screen as PNG (a relative FILE is taken from the current folder)
  expect-log TEXT    the SDK log or the engine's debug log holds TEXT
  expect-alert TEXT  a shown alert's title or message holds TEXT
  expect-screen NAME the engine's scene, or the topmost screen (storyboard identifier or class)
  quit
  # comment
A relative push FILE is taken from the script's folder.
)";
}

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") o.help = true;
        else if (a == "--headless") o.headless = true;
        else if (a == "--script") o.script = valueOf(args, i);
        else if (a == "--sandbox") o.sandbox = valueOf(args, i);
        else if (a == "--server") o.server = checkedServer(valueOf(args, i));
        else if (a == "--push") o.push = valueOf(args, i);
        else throw std::invalid_argument("unknown option '" + a + "' (see --help)");
    }
    if (o.script) o.headless = true;
    return o;
}

nlohmann::json readPayloadFile(const std::filesystem::path& path) {
    auto text = platform::readFileContents(path);
    if (!text) throw std::runtime_error("cannot read " + path.string());
    auto payload = nlohmann::json::parse(*text, nullptr, false);
    if (!payload.is_object()) throw std::runtime_error(path.string() + " does not hold a JSON object");
    return payload;
}

SampleApp::SampleApp(const Options& options) : options_(options) {
    platform::RunLoop::main().setVirtualTime(options_.headless);
    platform::Screen::mainScreen().setBounds({0, 0, kScreenWidth, kScreenHeight});
    platform::Bundle::setMainBundlePath(KX_APP_BUNDLE_DIR);
    if (options_.sandbox) {
        std::filesystem::create_directories(*options_.sandbox);
        platform::Sandbox::setHomeDirectory(std::filesystem::absolute(*options_.sandbox));
    }
    if (options_.server) {
        // Through the settings' environment override, so every service mode reaches it.
        const std::string& s = *options_.server;
        setenv("KXDevServerBaseURL", s.c_str(), 1);
        setenv("KXServiceServerBaseURL", s.c_str(), 1);
        setenv("KXExternalIPService", (s + "/ip").c_str(), 1);
        setenv("KXReachabilityHost", hostOf(s).c_str(), 1);
    }
    platform::Console::setSink([this](std::string_view line) {
        if (lines_.size() >= kKeptLines) lines_.erase(lines_.begin(), lines_.begin() + kKeptLines / 10);
        lines_.emplace_back(line);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    });
    if (!options_.headless) platform::Application::shared().setURLOpener(&platform::Application::openWithDesktop);
    RegisterSampleClasses();
}

SampleApp::~SampleApp() { platform::Console::setSink({}); }

void SampleApp::launch() {
    auto& app = platform::Application::shared();
    app.setDelegate(std::make_shared<UnityAppController>());
    nlohmann::json launchOptions = nlohmann::json::object();
    if (options_.push) launchOptions[platform::UIApplicationLaunchOptionsRemoteNotificationKey] = readPayloadFile(*options_.push);
    app.launch(launchOptions);
    settle();
}

void SampleApp::terminate() {
    auto& app = platform::Application::shared();
    if (!app.isRunning()) return;
    app.terminate();
    settle();
    platform::UserDefaults::standardUserDefaults().synchronize();
}

bool SampleApp::isRunning() const { return platform::Application::shared().isRunning(); }

void SampleApp::waitForNetwork() {
    auto& session = platform::URLSession::shared();
    if (session.requestsInFlight() == 0) return;
    platform::RunLoop::main().runUntil([&] { return session.requestsInFlight() == 0; }, kNetworkWaitSeconds);
    settle();
}

void SampleApp::settle() {
    waitForNetwork();
    platform::RunLoop::main().runUntilIdle();
}

void SampleApp::advance(double seconds) {
    auto& loop = platform::RunLoop::main();
    if (!loop.virtualTime()) {
        loop.runFor(seconds);
        return;
    }
    double left = seconds;
    while (left > 1e-9) {
        settle();
        double step = left < engine::Player::kFrameInterval ? left : engine::Player::kFrameInterval;
        loop.advance(step);
        left -= step;
    }
    settle();
}

bool SampleApp::engineOnTop() const {
    auto top = platform::Application::shared().topmostViewController();
    return top && top == UnityGetRootViewController();
}

bool SampleApp::tapTitle(const std::string& title) {
    auto& app = platform::Application::shared();
    bool tapped = app.tapButtonWithTitle(title);
    // Titles that carry server values (a user key) are found by their beginning.
    if (!tapped && !title.empty())
        for (const auto& b : app.visibleButtons())
            if (b->isEnabled() && b->title().rfind(title, 0) == 0) {
                tapped = b->sendActions();
                break;
            }
    if (tapped) {
        settle();
        return true;
    }
    if (!engineOnTop()) return false;
    auto rect = engine::Player::shared().buttonRect(title);
    if (!rect) return false;
    engine::Player::shared().mouseDown(rect->x + rect->width / 2, rect->y + rect->height / 2);
    engine::Player::shared().mouseUp(rect->x + rect->width / 2, rect->y + rect->height / 2);
    // The GUI takes the click in the next frame.
    advance(2 * engine::Player::kFrameInterval);
    return true;
}

void SampleApp::pressAt(platform::Point point) {
    pressed_ = point;
    pressedEngine_ = engineOnTop();
    if (pressedEngine_)
        if (auto view = engineView()) view->mouseDown(point);
}

void SampleApp::releaseAt(platform::Point point) {
    if (!pressed_) return;
    auto down = *pressed_;
    pressed_.reset();
    if (pressedEngine_) {
        if (auto view = engineView()) view->mouseUp(point);
        return;
    }
    // A button takes the tap when the press began and ended on it.
    auto button = buttonAt(point);
    if (button && button == buttonAt(down)) button->sendActions();
    settle();
}

void SampleApp::tapAt(platform::Point point) {
    pressAt(point);
    releaseAt(point);
    if (pressedEngine_) advance(2 * engine::Player::kFrameInterval);
}

void SampleApp::push(const nlohmann::json& payload) {
    platform::Application::shared().receiveRemoteNotification(payload);
    settle();
}

void SampleApp::openURL(const std::string& text) {
    auto url = platform::URL::URLWithString(text);
    if (!url) throw std::runtime_error("not a URL: " + text);
    platform::Application::shared().openURLFromApplication(*url);
    settle();
}

void SampleApp::background() {
    platform::Application::shared().sendToBackground();
    settle();
}

void SampleApp::foreground() {
    platform::Application::shared().bringToForeground();
    settle();
}

void SampleApp::rotate(int orientation) {
    if (orientation < platform::DeviceOrientation::Portrait || orientation > platform::DeviceOrientation::FaceDown)
        throw std::runtime_error("orientation " + std::to_string(orientation) + " is not one of 1 to 6");
    platform::DeviceOrientation::current().setPhysicalOrientation(orientation);
    settle();
}

void SampleApp::screenshot(const std::filesystem::path& path) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    platform::Error error;
    auto& renderer = platform::Renderer::shared();
    renderer.drawScreen();
    if (!renderer.saveScreenshot(path, &error))
        throw std::runtime_error("cannot save the screenshot " + path.string() + ": " + error.description());
}

bool SampleApp::logHolds(const std::string& text) const {
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

bool SampleApp::alertHolds(const std::string& text, std::vector<std::string>* shown) const {
    bool found = false;
    auto note = [&](const std::string& title, const std::string& message) {
        if (title.find(text) != std::string::npos || message.find(text) != std::string::npos) found = true;
        if (shown) shown->push_back(title.empty() ? message : title + " / " + message);
    };
    for (const auto& alert : platform::AlertView::visibleAlertViews()) note(alert->title(), alert->message());
    for (const auto& window : platform::Application::shared().windows())
        for (const auto& controller : window->viewControllerStack())
            if (auto alert = std::dynamic_pointer_cast<platform::AlertController>(controller))
                note(alert->title(), alert->message());
    return found;
}

bool SampleApp::screenIs(const std::string& name, std::string* current) const {
    std::string scene = engine::Player::shared().loadedSceneName();
    auto top = platform::Application::shared().topmostViewController();
    bool covered = top && !engineOnTop();
    if (current)
        *current = "scene " + scene +
                   (covered ? ", under " + top->className() +
                                  (top->storyboardIdentifier().empty() ? "" : " (" + top->storyboardIdentifier() + ")")
                            : "");
    if (name == scene) return true;
    return covered && (name == top->storyboardIdentifier() || name == top->className());
}

std::vector<std::string> SampleApp::visibleTitles() const {
    std::vector<std::string> titles = platform::Application::shared().visibleButtonTitles();
    if (engineOnTop())
        for (const auto& b : engine::Player::shared().lastButtons())
            if (!b.caption.empty()) titles.push_back(b.caption);
    return titles;
}

} // namespace sample
