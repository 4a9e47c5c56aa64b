// Every flow of the sample end to end: kxsample headless as its own process, scripted, against
// its own devserver.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "tests/app/SampleRun.h"

using namespace sampletest;

namespace {

struct Png {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    struct Px {
        int r, g, b;
    };
    Px at(int x, int y) const {
        const auto* p = &rgba[(std::size_t(y) * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

Png loadPng(const std::filesystem::path& path) {
    Png png;
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (!loaded) return png;
    SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (!s) return png;
    png.width = s->w;
    png.height = s->h;
    png.rgba.resize(std::size_t(s->w) * s->h * 4);
    for (int y = 0; y < s->h; ++y)
        std::memcpy(&png.rgba[std::size_t(y) * s->w * 4], static_cast<std::uint8_t*>(s->pixels) + y * s->pitch, s->w * 4);
    SDL_FreeSurface(s);
    return png;
}

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
    double cx() const { return (x0 + x1) / 2.0; }
    double cy() const { return (y0 + y1) / 2.0; }
};

// The bounding box of the pixels of a region that pass the test.
Box pixelsWhere(const Png& png, int x, int y, int w, int h, const std::function<bool(Png::Px)>& test) {
    Box b;
    for (int yy = std::max(0, y); yy < std::min(png.height, y + h); ++yy)
        for (int xx = std::max(0, x); xx < std::min(png.width, x + w); ++xx)
            if (test(png.at(xx, yy))) {
                b.x0 = std::min(b.x0, xx), b.y0 = std::min(b.y0, yy);
                b.x1 = std::max(b.x1, xx), b.y1 = std::max(b.y1, yy);
            }
    return b;
}

bool isRed(Png::Px p) { return p.r > 180 && p.g < 90 && p.b < 90; }
bool isDark(Png::Px p) { return p.r < 90 && p.g < 90 && p.b < 90; }
// Anything but the menu's background colour (237, 237, 230).
bool isDrawn(Png::Px p) { return std::abs(p.r - 237) > 12 || std::abs(p.g - 237) > 12 || std::abs(p.b - 230) > 12; }

// Variables for spawned processes; a variable without a value is unset.
using EnvVars = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Sets the variables while it lives; the test's own are put back after.
class ChildEnvironment {
public:
    explicit ChildEnvironment(const EnvVars& vars) {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            set(name, value);
        }
    }
    ~ChildEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set(it->first, it->second);
    }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

private:
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    EnvVars saved_;
};

// A display that no X server serves. In sanitizer builds the display stack SDL loads for its try
// (D-Bus) keeps allocations that are none of ours, as in the window test.
EnvVars staleDisplay() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"DISPLAY", ":987"},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"SDL_VIDEODRIVER", std::nullopt},
            {"ASAN_OPTIONS", (asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0"}};
}

class SampleFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // The store and the server check receipts with the same key.
        setenv("KXStoreKey", "kxsample-test-store-key", 1);
        // A Korean phone: the SDK's own texts (and the flows' taps on them) are Korean.
        setenv("LANG", "ko_KR.UTF-8", 1);
        setenv("LANGUAGE", "ko", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        server_ = std::make_unique<DevServer>(dir_.path());
        ASSERT_FALSE(server_->url().empty()) << readText(dir_.path() / "devserver.log");
    }

    RunResult run(const std::string& flow, const std::string& sandbox = "sandbox") {
        return runSample(dir_.path(), server_->url(), flowPath(flow), sandbox);
    }
    void expectFlow(const std::string& flow, const std::string& sandbox = "sandbox") {
        auto r = run(flow, sandbox);
        EXPECT_EQ(r.status, 0) << flow << ":\n" << r.output;
    }
    const std::filesystem::path& dir() const { return dir_.path(); }

    testsupport::TempDir dir_;
    std::unique_ptr<DevServer> server_;
};

} // namespace

TEST_F(SampleFlow, GuestSignInShowsProviderAndUserKey) { expectFlow("guest.txt"); }
TEST_F(SampleFlow, FacebookSignInThroughTheClientsLogInScreen) { expectFlow("facebook.txt"); }
TEST_F(SampleFlow, GoogleSignInThroughTheClientsChooser) { expectFlow("google.txt"); }
TEST_F(SampleFlow, SignOutAfterSignIn) { expectFlow("logout.txt"); }
TEST_F(SampleFlow, LocalNotificationFiresFiveSecondsLater) { expectFlow("local_push.txt"); }
TEST_F(SampleFlow, PurchaseBoughtThenCancelled) { expectFlow("purchase.txt"); }
TEST_F(SampleFlow, WebAndAppPushesWhileInTheBackground) { expectFlow("push.txt"); }
TEST_F(SampleFlow, AccountScreenAndTheThreeLinkDialogs) { expectFlow("account_link.txt"); }
TEST_F(SampleFlow, ADeclinedLinkWhoseSignInIsCancelledKeepsThePreviousAccount) { expectFlow("account_link_cancel.txt"); }

// A user key from the server is shown in the sign-in alert, and logged: with a line feed and an
// escape sequence in it, it still cannot start a line of the console or of Player.log.
TEST_F(SampleFlow, AUserKeyFromTheServerCannotStartALogLine) {
    expectFlow("guest.txt");
    const std::string forged = "k\n[devserver] forged line\x1b[2J";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir() / "devserver.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    const std::string sql = "PRAGMA foreign_keys = ON; INSERT INTO accounts(user_key, created_ms) VALUES('" + forged +
                            "', 0); UPDATE identities SET user_key = '" + forged + "';";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);

    std::filesystem::remove(dir() / "sandbox" / "Library" / "Logs" / "Player.log");
    auto r = run("guest.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string playerLog = readText(dir() / "sandbox" / "Library" / "Logs" / "Player.log");
    EXPECT_NE(playerLog.find("user key : k\\n[devserver] forged line\\x1b[2J"), std::string::npos) << playerLog;
    for (const std::string* text : {&playerLog, static_cast<const std::string*>(&r.output)}) {
        EXPECT_EQ(text->find('\x1b'), std::string::npos);
        EXPECT_EQ(text->find("\n[devserver] forged line"), std::string::npos);
    }
}

TEST_F(SampleFlow, LogViewerMailsTheLogIntoTheOutbox) {
    expectFlow("log_viewer.txt");
    auto outbox = dir() / "sandbox" / "Library" / "Outbox";
    std::vector<std::filesystem::path> mails;
    if (std::filesystem::is_directory(outbox))
        for (const auto& e : std::filesystem::directory_iterator(outbox)) mails.push_back(e.path());
    ASSERT_EQ(mails.size(), 1u);
    std::string mail = readText(mails.front());
    EXPECT_NE(mail.find("[KXSDK] Log file"), std::string::npos);
    EXPECT_NE(mail.find("log.txt"), std::string::npos);
}

// The selected mode's button is the box: on the menu's light background the box's translucent
// black shows grey, the button's opaque black shows black.
TEST_F(SampleFlow, ServiceModeChosenKeptAcrossARestartAndDrawnAsTheBox) {
    expectFlow("service_mode_first.txt");
    expectFlow("service_mode_restart.txt");
    auto first = loadPng(dir() / "first-run.png"), restart = loadPng(dir() / "restart.png");
    ASSERT_EQ(first.width, 640);
    ASSERT_EQ(restart.width, 640);
    // Below the captions, where each button shows only its own background.
    auto shade = [](const Png& png, int x) { return png.at(x, 125).r; };
    auto boxLike = [](int v) { return v > 30 && v < 120; };
    EXPECT_TRUE(boxLike(shade(first, 40)));
    EXPECT_LT(shade(first, 240), 20);
    EXPECT_LT(shade(first, 420), 20);
    EXPECT_LT(shade(restart, 40), 20);
    EXPECT_TRUE(boxLike(shade(restart, 240)));
    EXPECT_LT(shade(restart, 420), 20);
}

TEST_F(SampleFlow, MenuFiguresHoldOnTheDrawnScreen) {
    expectFlow("layout.txt");
    auto png = loadPng(dir() / "menu.png");
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 1136);

    // The notice line: red, centred, at the top of (0, 352.16, 640, 81).
    Box notice = pixelsWhere(png, 0, 300, 640, 200, isRed);
    ASSERT_FALSE(notice.empty());
    EXPECT_GE(notice.y0, 352);
    EXPECT_LE(notice.y0, 352 + 16);
    EXPECT_LT(notice.y1, 352 + 81);
    EXPECT_NEAR(notice.cx(), 320, 12);

    // The four rows: black captions centred in (0, f x 1136, 640, 87).
    for (double top : {397.6, 477.12, 556.64, 636.16}) {
        Box text = pixelsWhere(png, 0, int(top), 640, 87, isDark);
        ASSERT_FALSE(text.empty()) << top;
        EXPECT_NEAR(text.cy(), top + 43.5, 10) << top;
        EXPECT_NEAR(text.cx(), 320, 12) << top;
        EXPECT_GT(text.y0, int(top)) << top;
        EXPECT_LT(text.y1, int(top + 87)) << top;
    }
    // Nothing drawn between the notice and the first row's caption, nor below the last row.
    EXPECT_TRUE(pixelsWhere(png, 0, 720, 640, 280, isDark).empty());

    // The log-viewer button (20, 1056, 300, 70): its caption from the left, centred in height.
    Box log = pixelsWhere(png, 0, 1040, 480, 96, isDark);
    ASSERT_FALSE(log.empty());
    EXPECT_GE(log.x0, 20);
    EXPECT_LE(log.x0, 20 + 12);
    EXPECT_LT(log.x1, 320);
    EXPECT_NEAR(log.cy(), 1091, 10);

    // The account button (502, 998, 128, 128): the picture inside it.
    Box picture = pixelsWhere(png, 400, 900, 240, 236, isDrawn);
    ASSERT_FALSE(picture.empty());
    EXPECT_GE(picture.x0, 502);
    EXPECT_GE(picture.y0, 998);
    EXPECT_LE(picture.x1, 630);
    EXPECT_LE(picture.y1, 1126);
    EXPECT_NEAR(picture.cx(), 566, 4);
    EXPECT_NEAR(picture.cy(), 1062, 4);
}

TEST_F(SampleFlow, ScriptErrorsNameTheFileAndLine) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"wait 0.1\nfrobnicate\n", ":2: unknown command 'frobnicate'"},
        {"# menu\nwait 4\nexpect-alert \"nothing like this\"\n", ":3: no shown alert holds"},
        {"expect-log \"never logged\"\n", ":1: no log line holds"},
        {"tap \"No such button\"\n", ":1: nothing visible to tap"},
        {"wait soon\n", ":1: SECONDS is not a number"},
        {"push missing.json\n", ":1: cannot read"},
        {"push /dev/zero\n", ":1: cannot read /dev/zero: not a regular file"},
        // Only what a finger could reach; numbers checked before they are converted.
        {"wait 4\ntap \"\"\n", ":2: tap needs a title"},
        {"wait 4\ntap 1e9 -1e9\n", ":2: the point '1e9 -1e9' lies off the 640 x 1136 screen"},
        {"rotate 1e300\n", ":1: N is out of range"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto script = dir() / ("bad-" + std::to_string(++n) + ".txt");
        std::ofstream(script) << c.text;
        auto r = runSample(dir(), server_->url(), script);
        EXPECT_EQ(r.status, 1) << c.text << r.output;
        EXPECT_NE(r.output.find(script.string() + c.expected), std::string::npos) << c.text << r.output;
    }
    auto r = runSample(dir(), server_->url(), dir() / "no-such-script.txt");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("no script file"), std::string::npos) << r.output;
}

// A DISPLAY left over from a closed session: SDL would start on a driver that shows nothing and
// the sample would run unseen until killed. It says so in one line and runs headless instead.
TEST_F(SampleFlow, AStaleDisplayIsNamedAndTheSampleRunsHeadless) {
    auto log = dir() / "stale-display.log";
    pid_t pid = -1;
    {
        ChildEnvironment env(staleDisplay());
        pid = spawn({KX_KXSAMPLE_PATH, "--sandbox", (dir() / "sandbox").string(), "--server", server_->url()}, dir(), log);
    }
    EXPECT_EQ(waitFor(pid, 60), 0);
    std::string output = readText(log);
    EXPECT_NE(output.find("[kxsample] no window can be opened on DISPLAY ':987' ("), std::string::npos) << output;
    EXPECT_NE(output.find("): running headless\n[kxsample] headless;"), std::string::npos) << output;
}

// Checked before the launch: a payload that the platform would refuse anyway is never read whole.
TEST_F(SampleFlow, APushPayloadThatIsNoSmallFileIsRefusedAtTheStart) {
    { std::ofstream(dir() / "huge.json") << "{"; }
    std::filesystem::resize_file(dir() / "huge.json", 64 << 20);
    const std::pair<std::string, std::string> cases[] = {
        {(dir() / "huge.json").string(), "kxsample: --push: cannot read " + (dir() / "huge.json").string() +
                                             ": larger than 16384 bytes\n"},
        {"/dev/zero", "kxsample: no push payload file /dev/zero\n"},
        {"/no/such\x1b[2J.json", "kxsample: no push payload file /no/such\\x1b[2J.json\n"},
    };
    for (const auto& [file, expected] : cases) {
        auto log = dir() / "push.log";
        pid_t pid = spawn({KX_KXSAMPLE_PATH, "--headless", "--sandbox", (dir() / "sandbox").string(), "--push", file},
                          dir(), log);
        EXPECT_EQ(waitFor(pid, 60), 2) << file;
        EXPECT_EQ(readText(log), expected);
    }
}

// ./run shows its demonstration wherever no window can be opened, a stale display too. Its copy
// here builds nothing (the suite's build is the one it runs) and keeps its files in the test's folder.
TEST_F(SampleFlow, RunShowsItsDemonstrationWhenTheDisplayCannotBeReached) {
    const std::filesystem::path source(KX_SOURCE_DIR), top = dir() / "top", data = dir() / "data";
    std::filesystem::create_directories(top / "tools");
    std::filesystem::copy_file(source / "run", top / "run");
    std::filesystem::create_directory_symlink(source / "app", top / "app");
    std::ofstream(top / "tools" / "setup.sh") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(top / "tools" / "setup.sh", std::filesystem::perms::owner_all);
    auto log = dir() / "run.log";
    pid_t pid = -1;
    {
        EnvVars vars = staleDisplay();
        vars.insert(vars.end(), {{"KX_BUILD_DIR", std::filesystem::path(KX_KXSAMPLE_PATH).parent_path().string()},
                                 {"XDG_DATA_HOME", data.string()},
                                 {"KXStoreKey", std::nullopt}});
        ChildEnvironment env(vars);
        pid = spawn({"/bin/bash", (top / "run").string()}, dir(), log);
    }
    EXPECT_EQ(waitFor(pid, 240), 0);
    std::string output = readText(log);
    // Said once, by the check, and not again by the demonstration's run.
    const std::string why = "[kxsample] no window can be opened on DISPLAY ':987' (";
    auto named = output.find(why);
    EXPECT_NE(named, std::string::npos) << output;
    EXPECT_EQ(output.find("no window can be opened", named + why.size()), std::string::npos) << output;
    EXPECT_NE(output.find("no display: a headless demonstration"), std::string::npos) << output;
    for (const char* shot : {"1-menu.png", "3-signed-in.png", "5-bought.png"})
        EXPECT_GT(loadPng(data / "kxsample" / "screenshots" / shot).width, 0) << shot << "\n" << output;
}
