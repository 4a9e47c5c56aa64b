#include "app/SampleApp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "Classes/UnityAppController.h"
#include "engine/Player.h"
#include "engine/Shell.h"
#include "platform/AlertController.h"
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
// The build can set the bundle folder; the fallback is relative, so it resolves against the
// current folder. SampleWindow.cpp repeats this default for its stock push payload, and the two
// have to agree.
#define KX_APP_BUNDLE_DIR "app"
#endif

namespace sample {

namespace {

// A reply slower than this counts as lost: the clock moves on and the SDK's own time-out
// handles it.
constexpr double kNetworkWaitSeconds = 15;
// What the log keeps for expect-log; the oldest lines go first.
constexpr std::size_t kKeptLines = 50000;

// What an error line quotes of a text from outside is cut after about this many bytes.
constexpr std::size_t kQuotedBytes = 200;

// The platform takes payloads of up to 4 KB as compact JSON; this leaves room for a file's
// indentation, and no huge file is read whole only to be refused.
constexpr std::size_t kPayloadFileBytes = 4 * platform::Application::kMaxRemoteNotificationBytes;

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when it is not one.
std::size_t utf8Length(std::string_view s) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = at(0);
    if (c < 0x80) return 1;
    // The lead byte gives the length: 0xE2 falls in 0xE0 to 0xEF, so 0xE2 0x82 0xAC is a candidate
    // of three bytes. Stray continuation bytes, 0xC0, 0xC1 and 0xF5 upwards match no range and
    // give 0. The caller must pass a non-empty view, as byte 0 is read without a check.
    std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((at(i) & 0xC0) != 0x80) return 0;
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if ((c == 0xE0 && at(1) < 0xA0) || (c == 0xED && at(1) > 0x9F) || (c == 0xF0 && at(1) < 0x90) ||
        (c == 0xF4 && at(1) > 0x8F))
        return 0;
    return n;
}

// An option's value: the next argument, unless there is none or it is the next option.
std::string valueOf(const std::vector<std::string>& args, std::size_t& i) {
    if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1][0] == '-')
        throw std::invalid_argument(args[i] + " needs a value (see --help)");
    // Moves the caller's index onto the value, so that the loop in parseOptions steps past it
    // instead of reading it as an option: from i = 0 at an option, args[1] is returned and i
    // becomes 1.
    return args[++i];
}

// The host and port of an http(s) address, after any user information.
struct Authority {
    std::string host;  // without the brackets of an IPv6 address
    std::string port;
};

// Throws std::invalid_argument when the address names no usable host.
Authority authorityOf(const std::string& url) {
    auto bad = [&](const std::string& why) {
        return std::invalid_argument("--server '" + printable(url) + "' " + why);
    };
    std::size_t start = url.find("://") + 3;
    std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
    // The last '@' ends the user information: u@host:8080 becomes host:8080, which then splits
    // into the host and the rest, :8080.
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    Authority a;
    std::string rest;
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) throw bad("has no ']' after its IPv6 address");
        a.host = authority.substr(1, close - 1);
        in6_addr v6{};
        if (inet_pton(AF_INET6, a.host.c_str(), &v6) != 1) throw bad("has no valid IPv6 address between '[' and ']'");
        rest = authority.substr(close + 1);
    } else {
        auto colon = authority.find(':');
        a.host = authority.substr(0, colon);
        rest = colon == std::string::npos ? "" : authority.substr(colon);
        if (a.host.empty()) throw bad("names no host");
        for (char ch : a.host)
            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '.' && ch != '_')
                throw bad("names no valid host");
    }
    if (!rest.empty()) {
        if (rest[0] != ':') throw bad("has something other than a port after its host");
        a.port = rest.substr(1);
        // At most five digits, so std::stoi cannot overflow: the largest text that reaches it is
        // 99999, which the range test then refuses.
        bool digits = !a.port.empty() && a.port.size() <= 5 &&
                      a.port.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoi(a.port) < 1 || std::stoi(a.port) > 65535) throw bad("has no port from 1 to 65535");
    }
    return a;
}

// A base address as the SDK joins paths to it: scheme and host, no trailing slash.
std::string checkedServer(std::string url) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        throw std::invalid_argument("--server needs an http:// or https:// address, not '" + printable(url) + "'");
    // Called for its exceptions; the parts are not needed here. It also guarantees a host before
    // the slashes are stripped, so the loop below stops at the host at the latest.
    authorityOf(url);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The host as the loader reaches it: after any user information, without brackets or port.
std::string hostOf(const std::string& url) {
    auto parsed = platform::URL::URLWithString(url);
    return parsed ? parsed->host() : std::string();
}

// A frame is relative to its superview, so the origins of all ancestors are added: a button at
// (10, 20) in a panel at (100, 200) under a root at (0, 0) lies at (110, 220). The size is kept.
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
    // Walked from the back of the list, so of two overlapping buttons the later one wins. A
    // disabled button is passed over, and an enabled one behind it can take the point.
    auto buttons = platform::Application::shared().visibleButtons();
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it)
        if ((*it)->isEnabled() && absoluteFrame(*it).contains(point)) return *it;
    return nullptr;
}

// Only where a finger reaches: the middle of what the screen shows of the rectangle.
std::optional<platform::Point> onScreen(platform::Rect r) {
    platform::Rect screen = platform::Screen::mainScreen().bounds();
    double x0 = std::max(r.x, screen.x), y0 = std::max(r.y, screen.y);
    double x1 = std::min(r.x + r.width, screen.x + screen.width), y1 = std::min(r.y + r.height, screen.y + screen.height);
    if (!(x0 < x1 && y0 < y1)) return std::nullopt;
    return platform::Point{(x0 + x1) / 2, (y0 + y1) / 2};
}

std::shared_ptr<engine::EngineView> engineView() {
    auto root = std::dynamic_pointer_cast<engine::EngineViewController>(UnityGetRootViewController());
    return root ? root->engineView() : nullptr;
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    // The limit is tested on the output before each sequence, so an escape can push it slightly
    // past 200 bytes but is not cut in half. 500 plain letters give the first 200 followed by "...
    // (500 bytes)".
    while (i < text.size() && out.size() < kQuotedBytes) {
        std::size_t n = utf8Length(text.substr(i));
        auto byte = static_cast<unsigned char>(text[i]);
        // C1 controls (U+0080 to U+009F) act on terminals too.
        bool control = n == 1 ? byte < 0x20 || byte == 0x7F
                              : n == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        // A malformed byte is escaped alone and decoding resumes at the next one; a control
        // character is escaped with all its bytes, so 0xC2 0x85 prints as \xc2\x85.
        if (n == 0 || control) {
            for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
                char esc[5];
                std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(text[i + k]));
                out += esc;
            }
            i += n == 0 ? 1 : n;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    if (i < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

// A raw string, printed with its line breaks and columns as written. The options listed here have
// to follow parseOptions, and the window keys Window::key in SampleWindow.cpp.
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
  --check-display   only check whether a window can be opened: exit 0 if so, else say why
                    and exit 1
  --help            this text

Window keys:
  B  background / foreground      R  rotate (portrait, landscape left, upside down, landscape right)
  F  lay flat (face up)           P  push the --push payload (else app/Push/web.json)
  O  open the URL on the clipboard, as if another app opened it
  S  save a screenshot (its path is printed)          Esc or closing the window  quit

Script commands:
  tap "TITLE"        a visible button on the topmost screen by title (else the first whose
                     title begins with it), else a menu button by caption
  tap X Y            a tap at a point of the 640 x 1136 screen (0 <= X < 640, 0 <= Y < 1136)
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
        else if (a == "--check-display") o.checkDisplay = true;
        else if (a == "--script") o.script = valueOf(args, i);
        else if (a == "--sandbox") o.sandbox = valueOf(args, i);
        else if (a == "--server") o.server = checkedServer(valueOf(args, i));
        else if (a == "--push") o.push = valueOf(args, i);
        else throw std::invalid_argument("unknown option '" + printable(a) + "' (see --help)");
    }
    if (o.script) o.headless = true;
    return o;
}

nlohmann::json readPayloadFile(const std::filesystem::path& path) {
    std::string problem;
    auto text = platform::readRegularFile(path, kPayloadFileBytes, &problem);
    if (!text)
        throw std::runtime_error("cannot read " + printable(path.string()) + ": " +
                                 (problem.empty() ? "no such file" : problem));
    auto payload = nlohmann::json::parse(*text, nullptr, false);
    if (!payload.is_object()) throw std::runtime_error(printable(path.string()) + " does not hold a JSON object");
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
        // checkedServer stripped trailing slashes from the address, so the join gives exactly one.
        // The final 1 in these calls replaces a value already set in the environment.
        setenv("KXExternalIPService", (s + "/ip").c_str(), 1);
        setenv("KXReachabilityHost", hostOf(s).c_str(), 1);
    }
    platform::Console::setSink([this](std::string_view line) {
        // At 50000 lines the oldest 5000 go in one block. Erasing from the front of a vector
        // shifts all that remain, so this happens once in 5000 lines, not on each one.
        if (lines_.size() >= kKeptLines) lines_.erase(lines_.begin(), lines_.begin() + kKeptLines / 10);
        lines_.emplace_back(line);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    });
    if (!options_.headless) platform::Application::shared().setURLOpener(&platform::Application::openWithDesktop);
    RegisterSampleClasses();
}

// The sink holds this object's address; left in place, the next console line would write into a
// destroyed lines_.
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
    // Work that the termination makes ready runs before the defaults are written, so values it
    // stores are included.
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
    // settle and waitForNetwork call each other: a reply may start another request, and that one
    // is waited for too before control returns. With nothing in flight, waitForNetwork returns at
    // once.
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
    // Each pass first settles, so that work already due runs before the clock moves; 2.5 frames
    // pass as steps of 1, 1 and 0.5. The small bound stops on the rounding remainder of the
    // repeated subtraction. Zero or negative seconds only settle.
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
    if (title.empty()) return false;
    auto buttons = platform::Application::shared().visibleButtons();
    // Titles that carry server values (a user key) are found by their beginning.
    for (bool whole : {true, false})
        for (const auto& b : buttons)
            if (b->isEnabled() && (whole ? b->title() == title : b->title().starts_with(title)) &&
                onScreen(absoluteFrame(b))) {
                bool tapped = b->sendActions();
                settle();
                return tapped;
            }
    if (!engineOnTop()) return false;
    auto rect = engine::Player::shared().buttonRect(title);
    if (!rect) return false;
    auto point = onScreen({rect->x, rect->y, rect->width, rect->height});
    if (!point) return false;
    engine::Player::shared().mouseDown(point->x, point->y);
    engine::Player::shared().mouseUp(point->x, point->y);
    // The GUI takes the click in the next frame.
    advance(2 * engine::Player::kFrameInterval);
    return true;
}

void SampleApp::pressAt(platform::Point point) {
    pressed_ = point;
    // Decided at the press and kept for the release: the engine gets both halves even if another
    // screen appears in between.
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
    // Both points are looked up now, among the buttons visible at the release, rather than
    // remembering the button of the press.
    if (button && button == buttonAt(down)) button->sendActions();
    settle();
}

void SampleApp::tapAt(platform::Point point) {
    pressAt(point);
    releaseAt(point);
    // releaseAt clears pressed_ but leaves pressedEngine_, so it still tells where the tap went;
    // the platform path has settled by then.
    if (pressedEngine_) advance(2 * engine::Player::kFrameInterval);
}

void SampleApp::push(const nlohmann::json& payload) {
    platform::Application::shared().receiveRemoteNotification(payload);
    settle();
}

void SampleApp::openURL(const std::string& text) {
    auto url = platform::URL::URLWithString(text);
    if (!url) throw std::runtime_error("not a URL: " + printable(text));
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
    // Both the path and the reasons (which quote it) come from the script.
    auto failed = [&](const std::string& why) {
        return std::runtime_error("cannot save the screenshot " + printable(path.string()) + ": " + printable(why));
    };
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw failed(ec.message());
    platform::Error error;
    auto& renderer = platform::Renderer::shared();
    renderer.drawScreen();
    if (!renderer.saveScreenshot(path, &error)) throw failed(error.description());
}

bool SampleApp::logHolds(const std::string& text) const {
    // Searches line by line, so a text that spans two lines is not found, nor one whose line has
    // already been dropped from lines_.
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Goes on after a match, because shown has to list every alert; entries are appended to what the
// caller's list already holds. An empty text matches any alert.
bool SampleApp::alertHolds(const std::string& text, std::vector<std::string>* shown) const {
    bool found = false;
    auto note = [&](const std::string& title, const std::string& message) {
        if (title.find(text) != std::string::npos || message.find(text) != std::string::npos) found = true;
        if (shown) shown->push_back(title.empty() ? message : title + " / " + message);
    };
    // A shown alert view's panel is among the windows' controllers too.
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
    // The scene's name counts even when a platform screen covers the engine.
    if (name == scene) return true;
    return covered && (name == top->storyboardIdentifier() || name == top->className());
}

std::vector<std::string> SampleApp::visibleTitles() const {
    // What tapTitle could reach, and nothing it would pass over.
    std::vector<std::string> titles;
    for (const auto& b : platform::Application::shared().visibleButtons())
        if (b->isEnabled() && onScreen(absoluteFrame(b))) titles.push_back(b->title());
    if (engineOnTop())
        for (const auto& b : engine::Player::shared().lastButtons())
            if (!b.caption.empty() && onScreen({b.rect.x, b.rect.y, b.rect.width, b.rect.height}))
                titles.push_back(b.caption);
    return titles;
}

} // namespace sample
