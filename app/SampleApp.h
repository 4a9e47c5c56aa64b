#pragma once
// The sample application as the phone runs it: the command line, the device and its sandbox,
// the launch through the engine's application delegate, and what a person (or a script) does
// to it: taps, waits, pushes, opened URLs, background and foreground, rotation, screenshots.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/View.h"

namespace sample {

struct Options {
    bool help = false;
    bool headless = false;
    bool checkDisplay = false;  // only answer whether a window can be opened
    std::optional<std::filesystem::path> script;
    std::optional<std::filesystem::path> sandbox;
    std::optional<std::string> server;
    std::optional<std::filesystem::path> push;
};

// Throws std::invalid_argument with a message for the person at the terminal.
Options parseOptions(const std::vector<std::string>& args);
std::string usage();

// The phone's screen, in points (portrait).
inline constexpr double kScreenWidth = 640, kScreenHeight = 1136;

// A text from a script or the command line as an error line quotes it: control bytes and bytes
// that are not UTF-8 escaped as \xNN, cut after a few hundred bytes.
std::string printable(std::string_view text);

// A JSON object from a file; throws std::runtime_error naming the file.
nlohmann::json readPayloadFile(const std::filesystem::path& path);

class SampleApp {
public:
    explicit SampleApp(const Options& options);
    ~SampleApp();

    // Launches the application (delegate, first activation, engine, logo scene) and runs what
    // falls due at once.
    void launch();
    // Ends the application: terminate notification, defaults written.
    void terminate();
    bool isRunning() const;

    // Virtual time (headless): moves the clock on frame by frame; a network request in flight
    // is first waited for in wall time (bounded), so its reply arrives when a phone would see it.
    void advance(double seconds);
    // Runs what is ready now, without moving the clock.
    void settle();

    // Taps: a visible, enabled platform button of the topmost screen that lies at least partly
    // on the screen, by title (else the first whose title begins with the text), else, when the
    // engine's view is on top, an engine GUI button by caption, also on the screen. An empty
    // title taps nothing. Answers whether something was tapped.
    bool tapTitle(const std::string& title);
    // A tap at a point of the screen.
    void tapAt(platform::Point point);
    // The halves of a tap, as a mouse gives them.
    void pressAt(platform::Point point);
    void releaseAt(platform::Point point);

    void push(const nlohmann::json& payload);
    void openURL(const std::string& url);
    void background();
    void foreground();
    void rotate(int orientation);
    // Writes the drawn screen as PNG; throws std::runtime_error on failure.
    void screenshot(const std::filesystem::path& path);

    // Whether the SDK log or the engine's debug log holds the text.
    bool logHolds(const std::string& text) const;
    // Whether a shown alert's title or message holds the text; lists the shown alerts' texts.
    bool alertHolds(const std::string& text, std::vector<std::string>* shown = nullptr) const;
    // The engine's loaded scene, or the topmost screen's storyboard identifier or class name.
    bool screenIs(const std::string& name, std::string* current = nullptr) const;
    std::vector<std::string> visibleTitles() const;

    const Options& options() const { return options_; }

private:
    bool engineOnTop() const;
    void waitForNetwork();

    Options options_;
    std::vector<std::string> lines_;
    std::optional<platform::Point> pressed_;
    bool pressedEngine_ = false;
};

} // namespace sample
