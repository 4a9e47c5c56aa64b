// The sample's command line, its script language and the taps a script makes, in process.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/SampleApp.h"
#include "app/ScriptRunner.h"
#include "platform/AlertView.h"
#include "platform/Application.h"
#include "platform/RunLoop.h"
#include "platform/Window.h"
#include "tests/support/AppSandbox.h"

using sample::ScriptCommand;
using Kind = ScriptCommand::Kind;

namespace {

// The error a line gives, or "" when it reads.
std::string errorOf(const std::string& line, ScriptCommand* read = nullptr) {
    // Only a ScriptError becomes text; another exception escapes and fails the test. A line that
    // does not parse leaves *read as it was.
    try {
        auto c = sample::parseScriptLine(line);
        if (read) *read = c;
        return "";
    } catch (const sample::ScriptError& e) {
        return e.what();
    }
}

// The parsed options are dropped, as only the error text matters here. The parser reports a bad
// command line as std::invalid_argument, not as ScriptError.
std::string optionsError(const std::vector<std::string>& args) {
    try {
        sample::parseOptions(args);
        return "";
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

// Gives each test a headless setup with a sandbox home of its own. The alerts, the application and
// the main run loop are shared by the whole process, so they are cleared after each test;
// otherwise an alert shown by one test could still be found by the next.
class SampleInProcess : public ::testing::Test {
protected:
    SampleInProcess() {
        options.headless = true;
        options.sandbox = sandbox.home();
    }
    // The destructor body runs before the members are destroyed, so the shared state is reset
    // while the sandbox object still exists.
    ~SampleInProcess() override {
        platform::AlertView::dismissAll();
        platform::Application::shared().reset();
        platform::RunLoop::main().reset();
    }
    testsupport::AppSandbox sandbox;
    sample::Options options;
};

} // namespace

// Feeds single lines to the parser without an app, so a refusal here cannot depend on what is on
// the screen.
TEST(ScriptLine, ArgumentsAreCheckedBeforeAnythingRuns) {
    struct Case {
        const char* line;
        const char* error;  // "" when the line reads
    };
    // Many rows sit on either side of a limit: x may be 639.5 but not 640, y 1135.5 but not 1136,
    // and rotate takes 6 but neither 0 nor 7. Number formats matter as well: nan is no number, inf
    // and 1e400 are out of range, and 0x10 is refused, not read as 16.
    const Case cases[] = {
        {"tap \"Sign in\"", ""},
        {"tap 0 0", ""},
        {"tap 639.5 1135.5", ""},
        {"wait 0", ""},
        {"wait 86400", ""},
        {"rotate 6", ""},
        {"  # a comment", ""},
        // A finger taps a title or a point of the screen, nothing else.
        {"tap \"\"", "tap needs a title between the quotes"},
        {"tap \"", "tap needs a title between the quotes"},
        {"tap 1e9 -1e9", "lies off the 640 x 1136 screen"},
        {"tap -1 10", "lies off the 640 x 1136 screen"},
        {"tap 640 10", "lies off the 640 x 1136 screen"},
        {"tap 10 1136", "lies off the 640 x 1136 screen"},
        {"tap 1e400 1", "X is out of range"},
        {"tap 10 nan", "Y is not a number"},
        {"tap 10 inf", "Y is out of range"},
        {"tap 10", "tap needs \"TITLE\" or X Y"},
        // Numbers are checked against their range before they are converted.
        {"rotate 1e300", "N is out of range"},
        {"rotate -1e300", "N is out of range"},
        {"rotate 0", "N is out of range"},
        {"rotate 7", "N is out of range"},
        {"rotate 2.5", "rotate takes a whole number"},
        {"rotate nan", "N is not a number"},
        {"wait -1", "SECONDS is out of range"},
        {"wait 1e300", "SECONDS is out of range"},
        {"wait 0x10", "SECONDS is not a number"},
        {"wait", "wait needs an argument"},
        {"background now", "unknown command 'background now'"},
    };
    for (const auto& c : cases) {
        std::string error = errorOf(c.line);
        // An empty expectation demands no error at all. Any other needs only to occur somewhere in
        // the message, so the text around it may change.
        if (*c.error == 0)
            EXPECT_EQ(error, "") << c.line;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    }
    ScriptCommand read;
    // ASSERT stops the test here on a parse error, since read would not have been filled and the
    // checks below would look at old values.
    ASSERT_EQ(errorOf("rotate 3", &read), "");
    EXPECT_EQ(read.kind, Kind::Rotate);
    EXPECT_EQ(read.orientation, 3);
    ASSERT_EQ(errorOf("tap 12.5 30", &read), "");
    EXPECT_EQ(read.kind, Kind::TapPoint);
    // 12.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(read.x, 12.5);
    EXPECT_EQ(read.y, 30);
}

TEST(ScriptLine, AnErrorQuotesAShortAndHarmlessPartOfTheLine) {
    // The line starts with 26 bytes that include terminal control sequences, followed by 1,048,576
    // letters. It is 1,048,602 bytes long, far more than a message may repeat.
    std::string huge = "frobnicate \x1b[2J\x1b]0;owned\x07 " + std::string(1 << 20, 'x');
    std::string error = errorOf(huge);
    EXPECT_LT(error.size(), 400u);
    EXPECT_EQ(error.find('\x1b'), std::string::npos);
    EXPECT_EQ(error.find('\x07'), std::string::npos);
    // The doubled backslashes stand for single ones in the message: the escape byte must appear as
    // the four visible characters \x1b.
    EXPECT_NE(error.find("unknown command 'frobnicate \\x1b[2J\\x1b]0;owned\\x07 xxx"), std::string::npos) << error;
    // The number given is the length of the raw line, not of the shortened quote.
    EXPECT_NE(error.find("... (" + std::to_string(huge.size()) + " bytes)"), std::string::npos) << error;
    // Korean stays readable; C1 controls and bytes that are not UTF-8 are escaped.
    EXPECT_EQ(sample::printable("확인\xc2\x9b" "1m\xff\xe2\x82"), "확인\\xc2\\x9b1m\\xff\\xe2\\x82");
}

TEST(SampleOptions, EveryOptionWithAValueNeedsOneAndTheServerAUsableHost) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--script", "flow.txt", "--server", "http://127.0.0.1:9"}, ""},
        {{"--server", "http://user:pw@127.0.0.1:9/"}, ""},
        {{"--server", "https://[::1]:8080"}, ""},
        {{"--server", "http://localhost"}, ""},
        {{"--script", "--server", "http://127.0.0.1:9"}, "--script needs a value"},
        {{"--script"}, "--script needs a value"},
        {{"--sandbox", "--headless"}, "--sandbox needs a value"},
        {{"--push", ""}, "--push needs a value"},
        {{"--server", "--help"}, "--server needs a value"},
        {{"--server", "http://"}, "names no host"},
        {{"--server", "http:///v1"}, "names no host"},
        {{"--server", "http://user@:80"}, "names no host"},
        {{"--server", "http://[::1"}, "has no ']'"},
        {{"--server", "http://[::g]:80"}, "no valid IPv6 address"},
        {{"--server", "http://[::1]x"}, "other than a port"},
        {{"--server", "http://host:0"}, "no port from 1 to 65535"},
        {{"--server", "http://host:65536"}, "no port from 1 to 65535"},
        {{"--server", "http://host:"}, "no port from 1 to 65535"},
        {{"--server", "http://ho st:80"}, "names no valid host"},
        {{"--server", "ftp://host"}, "needs an http:// or https:// address"},
    };
    for (const auto& c : cases) {
        std::string error = optionsError(c.args);
        std::string args;
        for (const auto& a : c.args) args += a + " ";
        if (*c.error == 0)
            EXPECT_EQ(error, "") << args;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << args << ": " << error;
    }
    // Both trailing slashes are dropped, so the stored address ends with the port.
    EXPECT_EQ(sample::parseOptions({"--server", "http://127.0.0.1:9//"}).server, "http://127.0.0.1:9");
}

// Builds a window of buttons that differ in one respect each, then taps them by title and counts
// which actions ran.
TEST_F(SampleInProcess, OnlyAnEnabledButtonThatIsOnTheScreenTakesATap) {
    sample::SampleApp app(options);
    auto controller = std::make_shared<platform::ViewController>();
    std::map<std::string, int> taps;
    auto add = [&](const platform::ViewPtr& parent, const std::string& title, platform::Rect frame) {
        auto b = std::make_shared<platform::Button>(frame);
        b->setTitle(title);
        // taps is captured by reference to share one count; title is captured by value because the
        // parameter is gone once add returns, long before a tap.
        b->addAction([&taps, title](const platform::ButtonPtr&) { ++taps[title]; });
        parent->addSubview(b);
        return b;
    };
    add(controller->view(), "Below the screen", {20, 1200, 200, 80});
    // Spans x from -100 to 100, so its right half is on the screen and that is enough for a tap.
    add(controller->view(), "Half out", {-100, 500, 200, 80});
    add(controller->view(), "Greyed", {20, 100, 200, 80})->setEnabled(false);
    // On screen by its own frame, off it by its container's.
    auto container = std::make_shared<platform::View>(platform::Rect{0, 1100, 640, 400});
    controller->view()->addSubview(container);
    // Its own y of 100 looks visible, but the container starts at 1100, which puts the button at
    // 1200 on a screen 1136 high.
    add(container, "In a low container", {0, 100, 200, 80});
    // The unreachable twin is added first, so a search that gave up at the first matching title
    // would fail.
    add(controller->view(), "Twin", {20, 2000, 200, 80});
    add(controller->view(), "Twin", {20, 300, 200, 80});
    auto window = std::make_shared<platform::Window>();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();

    // "In a low" is part of a title whose button is out of reach, and the empty title would be
    // part of every title; neither may lead to a tap.
    for (const char* title : {"Below the screen", "Greyed", "In a low container", "In a low", ""})
        EXPECT_FALSE(app.tapTitle(title)) << title;
    EXPECT_TRUE(app.tapTitle("Half out"));
    EXPECT_TRUE(app.tapTitle("Twin"));
    EXPECT_TRUE(app.tapTitle("Half"));
    // Half out counts twice, once by its full title and once by "Half". Comparing the whole map
    // also proves that no refused button ran its action, since that would have added an entry.
    EXPECT_EQ(taps, (std::map<std::string, int>{{"Half out", 2}, {"Twin", 1}}));
}

TEST_F(SampleInProcess, AFailedAlertCheckListsEachShownAlertOnce) {
    sample::SampleApp app(options);
    platform::AlertView::alertViewWithTitle("Notice", "Purchase result : 0", {}, "OK", {})->show();
    std::vector<std::string> shown;
    EXPECT_FALSE(app.alertHolds("nothing like this", &shown));
    // Comparing the whole vector makes a repeated entry fail too. Title and message are joined by
    // " / ".
    EXPECT_EQ(shown, std::vector<std::string>{"Notice / Purchase result : 0"});
    // Part of the message is enough for a match, and the list of shown alerts may be left out.
    EXPECT_TRUE(app.alertHolds("result : 0"));
}

TEST_F(SampleInProcess, AScriptErrorNamesTheFileAndLineWithTheQuotedPartOnly) {
    sample::SampleApp app(options);
    auto script = sandbox.home() / "binary.txt";
    std::ofstream(script, std::ios::binary) << "# first\n\n\x1b[31m" << std::string(1 << 20, '\x01') << "\n";
    std::ostringstream out, err;
    EXPECT_EQ(sample::runScript(app, script, out, err), 1);
    std::string text = err.str();
    // rfind with position 0 can only match at the very start, so nothing may come before the file
    // name.
    EXPECT_EQ(text.rfind(script.string() + ":3: unknown command '\\x1b[31m\\x01", 0), 0u) << text.substr(0, 300);
    // The limit is added to the path's length because the sandbox path differs between machines.
    EXPECT_LT(text.size(), script.string().size() + 400);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x01'), std::string::npos);
}

TEST_F(SampleInProcess, AFailedTapListsOnlyTheButtonsATapCouldReach) {
    sample::SampleApp app(options);
    auto controller = std::make_shared<platform::ViewController>();
    for (auto [title, frame] : {std::pair<const char*, platform::Rect>{"Off screen", {20, 1200, 200, 80}},
                                {"On screen", {20, 100, 200, 80}},
                                {"Twin", {20, 2000, 200, 80}},
                                {"Twin", {20, 300, 200, 80}}}) {
        auto b = std::make_shared<platform::Button>(frame);
        b->setTitle(title);
        controller->view()->addSubview(b);
    }
    auto greyed = std::make_shared<platform::Button>(platform::Rect{20, 500, 200, 80});
    greyed->setTitle("Greyed");
    greyed->setEnabled(false);
    controller->view()->addSubview(greyed);
    auto window = std::make_shared<platform::Window>();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();

    auto script = sandbox.home() / "tap.txt";
    std::ofstream(script) << "tap \"Off screen\"\n";
    std::ostringstream out, err;
    EXPECT_EQ(sample::runScript(app, script, out, err), 1);
    EXPECT_EQ(err.str(), script.string() + ":1: nothing visible to tap titled \"Off screen\" (visible: \"On screen\", \"Twin\")\n");
}

TEST_F(SampleInProcess, AScreenshotErrorQuotesAShortAndHarmlessPartOfThePath) {
    sample::SampleApp app(options);
    // A folder that cannot be made (its parent is a file), and a name too long for the system.
    std::ofstream(sandbox.home() / "file") << "x";
    const std::string cases[] = {
        (sandbox.home() / "file" / "shot\x1b]0;title\x07.png").string(),
        (sandbox.home() / std::string(10 << 20, 'a')).string() + "\x1b[2J.png",
    };
    for (const auto& path : cases) {
        auto script = sandbox.home() / "shot.txt";
        std::ofstream(script, std::ios::binary) << "screenshot " << path << "\n";
        std::ostringstream out, err;
        EXPECT_EQ(sample::runScript(app, script, out, err), 1);
        std::string text = err.str();
        EXPECT_EQ(text.rfind(script.string() + ":1: cannot save the screenshot " + sandbox.home().string(), 0), 0u)
            << text.substr(0, 300);
        EXPECT_LT(text.size(), 1000u) << text.substr(0, 300);
        EXPECT_EQ(text.find_first_of("\x1b\x07"), std::string::npos) << text.substr(0, 300);
    }
}

TEST(PayloadFile, OnlyASmallRegularFileIsReadAndTheRestIsRefusedWithItsReason) {
    testsupport::AppSandbox sandbox;
    auto dir = sandbox.home();
    std::ofstream(dir / "indented.json") << "{\n    \"kind\": \"web\",\n    \"text\": \"" << std::string(12000, 'x') << "\"\n}\n";
    // Sparse: no disk is spent on it, and nothing of it should be read.
    { std::ofstream(dir / "huge.json") << "{"; }
    std::filesystem::resize_file(dir / "huge.json", 64 << 20);
    ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    std::ofstream(dir / "array.json") << "[1]";

    EXPECT_EQ(sample::readPayloadFile(dir / "indented.json").at("kind"), "web");
    struct Case {
        std::filesystem::path path;
        std::string reason;
    };
    const Case cases[] = {
        {"/dev/zero", "not a regular file"},
        {dir / "fifo.json", "not a regular file"},
        {dir, "not a regular file"},
        {dir / "huge.json", "larger than 16384 bytes"},
        {dir / "missing.json", "no such file"},
        {dir / "array.json", "does not hold a JSON object"},
    };
    for (const auto& c : cases) {
        try {
            sample::readPayloadFile(c.path);
            ADD_FAILURE() << c.path << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.path << ": " << e.what();
        }
    }
}
