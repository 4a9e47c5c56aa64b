#include <regex>

#include "platform/Console.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"
#include "tests/sdk/SdkFixture.h"
#include "tests/support/LogValues.h"

namespace {

class LogTest : public SdkTest {
protected:
    LogTest() {
        platform::Console::setSink([this](std::string_view m) { console.emplace_back(m); });
    }
    // The sink writes into this object's console list, so it is removed before the members go.
    ~LogTest() override { platform::Console::setSink({}); }

    std::shared_ptr<KXLog> log = KXLog::sharedManager();
    std::vector<std::string> console;
};

// The messages named in the base constructor are the ones the log will send. The count is taken
// inside the callback to show whether the line is already stored at that moment.
class Observer : public KXLogDelegate {
public:
    Observer() : KXLogDelegate({Message::didPushedLog, Message::didClearedLog}) {}
    void didPushedLog(const std::string& line) override {
        pushed.push_back(line);
        countWhenPushed = KXLog::sharedManager()->logs().size();
    }
    void didClearedLog() override { ++cleared; }
    std::vector<std::string> pushed;
    std::size_t countWhenPushed = 0;
    int cleared = 0;
};

// Builds the text that logText() must equal: the stored lines in order, each followed by a line
// feed.
std::string joined(const std::deque<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

} // namespace

TEST_F(LogTest, LinesAreStampedWhileTheConsoleGetsTheBareMessage) {
    EXPECT_EQ(log->logText(), "");
    EXPECT_TRUE(log->logs().empty());
    KXLog::pushLog("[login] type : %d, rate %@%%", 1000, "100");
    // A value is inserted as it is and never read as a format, so its own % signs survive.
    KXLog::pushLog("%@", "50% off %d");
    ASSERT_EQ(log->logs().size(), 2u);
    EXPECT_TRUE(std::regex_match(log->logs()[0], std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[login\] type : 1000, rate 100%)")))
        << log->logs()[0];
    EXPECT_EQ(console, (std::vector<std::string>{"[login] type : 1000, rate 100%", "50% off %d"}));
    EXPECT_EQ(log->logText(), joined(log->logs()));
}

// A line break inside a value is escaped, so the value cannot begin something that looks like a
// stamped line; breaks written in the format itself stay. Values that parse as JSON keep their
// layout breaks, but the last case only looks like an object and is escaped. U+009B is a control
// character and is escaped, while U+00A0 is the first code above that range and stays.
TEST_F(LogTest, ControlCharactersInValuesAreEscapedWhileTheFormatsLineBreaksStay) {
    struct Case {
        std::string value, logged;
    };
    const Case cases[] = {
        {"key\n[2026-01-01 00:00:00.000] forged", "key\\n[2026-01-01 00:00:00.000] forged"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"del\x7f c1\xc2\x9b[2J", "del\\x7f c1\\u009b[2J"},
        {"한국어 \xc2\xa0 ok", "한국어 \xc2\xa0 ok"},  // printable, not below U+00A0
        // A JSON text's line breaks only lay out its tokens.
        {"{\n  \"pGameIdx\": \"7\",\n  \"pUserKey\": \"a\\nb\"\n}", "{\n  \"pGameIdx\": \"7\",\n  \"pUserKey\": \"a\\nb\"\n}"},
        {"[\n  1\n]", "[\n  1\n]"},
        {"{\n[2026-01-01 00:00:00.000] forged\n}", "{\\n[2026-01-01 00:00:00.000] forged\\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        console.clear();
        KXLog::pushLog("[test] value : %@", c.value);
        ASSERT_EQ(console.size(), 1u);
        EXPECT_EQ(console[0], "[test] value : " + c.logged);
        // Cuts off the time stamp: the search finds the bracket that closes it, and 2 skips that
        // bracket and the space.
        EXPECT_EQ(log->logs().back().substr(log->logs().back().find("] [test]") + 2), "[test] value : " + c.logged);
    }
    console.clear();
    KXLog::pushLog("[sendAsyncRequest] request : %@\nbody : %@", std::optional<std::string>("x\ny"), "{}");
    EXPECT_EQ(console, std::vector<std::string>{"[sendAsyncRequest] request : x\\ny\nbody : {}"});
    EXPECT_EQ(log->logText(), joined(log->logs()));
}

// The same escaping as the engine log's, line and paragraph separators and bidirectional
// controls included: a value can neither break the line nor reorder it in a viewer.
TEST_F(LogTest, ValuesThatWouldBreakOrReorderALineAreEscaped) {
    for (const auto& c : testsupport::loggedValues()) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        console.clear();
        KXLog::pushLog("[test] a : %@, b : %@", c.value, std::optional<std::string>(c.value));
        EXPECT_EQ(console, std::vector<std::string>{"[test] a : " + c.logged + ", b : " + c.logged});
        EXPECT_TRUE(log->logs().back().ends_with("] [test] a : " + c.logged + ", b : " + c.logged));
        EXPECT_EQ(KXLog::escapeControls(c.value), c.logged);
    }
    // A JSON text keeps the line feeds that lay it out, not a separator inside a string.
    console.clear();
    KXLog::pushLog("%@", "{\n  \"name\": \"a\xe2\x80\xa8\xe2\x80\xae" "b\"\n}");
    EXPECT_EQ(console, std::vector<std::string>{"{\n  \"name\": \"a\\u2028\\u202eb\"\n}"});
}

TEST_F(LogTest, Line10001DropsLine1AndTheTextFollows) {
    for (int i = 1; i <= 10001; ++i) KXLog::pushLog("line %d", i);
    ASSERT_EQ(log->logs().size(), KXLog::kMaxLines);
    EXPECT_NE(log->logs().front().find("] line 2"), std::string::npos);
    EXPECT_NE(log->logs().back().find("] line 10001"), std::string::npos);
    EXPECT_EQ(log->logText().substr(0, log->logs().front().size() + 1), log->logs().front() + "\n");
    EXPECT_EQ(log->logText(), joined(log->logs()));
}

// The cap counts messages, not line feeds. After 1 + 9999 pushes the first message is still there,
// and one more push removes all three of its text lines together.
TEST_F(LogTest, AMessageWithLineFeedsIsOneLineAndLeavesWhole) {
    KXLog::pushLog("first\nsecond\nthird");
    for (int i = 0; i < 9999; ++i) KXLog::pushLog("x");
    EXPECT_EQ(log->logs().size(), 10000u);
    EXPECT_NE(log->logs().front().find("first\nsecond\nthird"), std::string::npos);
    KXLog::pushLog("last");
    EXPECT_EQ(log->logText().find("second"), std::string::npos);
    EXPECT_EQ(log->logText(), joined(log->logs()));
}

// In the real mode adding, clearing and popping all do nothing, so the line pushed before the
// switch is still there and the observer hears nothing more.
TEST_F(LogTest, TheRealModeWritesNothingAndKeepsEverything) {
    auto observer = std::make_shared<Observer>();
    log->setDelegate(observer);
    KXLog::pushLog("before");
    KXSDK::setServiceMode(EServiceModeReal);
    testing::internal::CaptureStderr();
    // With a sink in place the captured stderr would be empty in any case, so the check needs the
    // real console.
    platform::Console::setSink({});  // the real console
    KXLog::pushLog("secret %@", "x");
    log->addLogData("direct");
    KXLog::clearLogs();
    log->popLogData();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log->logs().size(), 1u);
    EXPECT_EQ(observer->pushed.size(), 1u);
    EXPECT_EQ(observer->cleared, 0);

    KXSDK::setServiceMode(EServiceModeAlpha);  // takes effect with the next call
    KXLog::clearLogs();
    EXPECT_TRUE(log->logs().empty());
    EXPECT_EQ(log->logText(), "");
    EXPECT_EQ(observer->cleared, 1);
}

// The callback runs before the line is stored, so the observer counts 0 lines at the first push.
// Clearing a log that is already empty sends no message.
TEST_F(LogTest, TheObserverSeesTheStampedLineBeforeItCountsAndNothingForAnEmptyClear) {
    auto observer = std::make_shared<Observer>();
    log->setDelegate(observer);
    KXLog::clearLogs();
    EXPECT_EQ(observer->cleared, 0);
    KXLog::pushLog("hello");
    ASSERT_EQ(observer->pushed.size(), 1u);
    EXPECT_EQ(observer->pushed[0], log->logs()[0]);
    EXPECT_EQ(observer->countWhenPushed, 0u);
    KXLog::clearLogs();
    EXPECT_EQ(observer->cleared, 1);

    // Not owned: an observer that goes away is forgotten.
    observer.reset();
    EXPECT_FALSE(log->delegate());
    // With the observer gone, a push still stores its line.
    KXLog::pushLog("after");
    EXPECT_EQ(log->logs().size(), 1u);
}

// The list given to the base constructor decides, not the overrides: didClearedLog is overridden
// here and must still not be called.
TEST_F(LogTest, AnObserverGetsOnlyTheMessagesItImplements) {
    class PushOnly : public KXLogDelegate {
    public:
        PushOnly() : KXLogDelegate({Message::didPushedLog}) {}
        void didPushedLog(const std::string&) override { ++pushed; }
        void didClearedLog() override { ++cleared; }
        int pushed = 0, cleared = 0;
    };
    auto o = std::make_shared<PushOnly>();
    log->setDelegate(o);
    KXLog::pushLog("a");
    KXLog::clearLogs();
    EXPECT_EQ(o->pushed, 1);
    EXPECT_EQ(o->cleared, 0);
}

// Popping takes the line's length off the end of the text, but the text has been replaced by
// "short", which is shorter than the line. The cut must stop at the start of the text, and the
// line leaves the list all the same.
TEST_F(LogTest, PoppingNeverCutsPastAnOutsideText) {
    KXLog::pushLog("a long line of text");
    log->setLogText("short");
    log->popLogData();
    EXPECT_EQ(log->logText(), "");
    EXPECT_TRUE(log->logs().empty());
}

// The number of stars is fixed, so the length of a secret does not show. Short secrets show
// nothing, longer ones at most four bytes: the Korean text takes three bytes per character, so a
// cut at four is moved back to three.
TEST(KXLogMask, SecretsShowAFewCharactersAtMost) {
    EXPECT_EQ(KXLog::maskSecret(std::nullopt), "(null)");
    EXPECT_EQ(KXLog::maskSecret(""), "");
    EXPECT_EQ(KXLog::maskSecret("short"), "********");
    EXPECT_EQ(KXLog::maskSecret("EAAB1234567890abcdef"), "EAAB********");
    EXPECT_EQ(KXLog::maskSecret("가나다라마바사"), "가********");  // never half a character

    std::string user = R"({"id":"42","accessToken":"EAAB1234567890abcdef","gameToken":"g","nested":{"pushToken":"p0123456789abcdef"}})";
    // Masking goes by key and reaches into nested objects, leaving the id readable. A text that is
    // not JSON is masked as if it were one secret.
    auto masked = nlohmann::json::parse(KXLog::maskSecretsInJSON(user));
    EXPECT_EQ(masked["id"], "42");
    EXPECT_EQ(masked["accessToken"], "EAAB********");
    EXPECT_EQ(masked["gameToken"], "********");
    EXPECT_EQ(masked["nested"]["pushToken"], "p012********");
    EXPECT_EQ(KXLog::maskSecretsInJSON(""), "");
    EXPECT_EQ(KXLog::maskSecretsInJSON("not json at all, a token"), "not ********");
}

// Wherever a secret's name=value pair stands in the query or the fragment.
TEST(KXLogMask, URLSecretsAreMaskedInEveryPairForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://x.example/cb#/route?access_token=EAABsecret0123456789&state=s",
         "https://x.example/cb#/route?access_token=EAAB********&state=s"},
        {"https://x.example/cb?x=1;access_token=EAABsecret0123456789", "https://x.example/cb?x=1;access_token=EAAB********"},
        {"https://x.example/cb?x=1;y=2&z=3;code=4/0AbCdEfGhIjKlMn#a=1;token=short",
         "https://x.example/cb?x=1;y=2&z=3;code=4/0A********#a=1;token=********"},
        {"https://x.example/cb#!/a/b?c=1?refresh_token=1//0gLongRefreshToken", "https://x.example/cb#!/a/b?c=1?refresh_token=1//0********"},
        {"https://x.example/cb?next=/done?id_token=eyJhbGciOiJSUzI1NiJ9", "https://x.example/cb?next=/done?id_token=eyJh********"},
        // A ';' or '?' inside a secret value hides none of it.
        {"https://x.example/cb?access_token=EAABsecret;0123456789?abc&x=1", "https://x.example/cb?access_token=EAAB********&x=1"},
        {"https://x.example/cb#access_token=;code=", "https://x.example/cb#access_token=********"},
        // Names that only hold a secret name stay.
        {"https://x.example/cb#/route?page=2;codec=h264&x_token=1", "https://x.example/cb#/route?page=2;codec=h264&x_token=1"},
    };
    for (const auto& [url, logged] : cases) EXPECT_EQ(KXLog::maskSecretsInURL(url), logged) << url;
}

TEST_F(LogTest, LinesOfChangingLengthsStayWholeThroughManyRoundsAtTheCap) {
    // Long lines, then short ones, then long again: the stored text wraps around its buffer,
    // grows and shrinks, and every line still reads back as it was stored.
    auto message = [](int i) {
        // The length changes at 15000 and 30000, and i % 7 varies it from line to line, so that
        // old and new lines rarely have equal size.
        const std::size_t length = i < 15000 ? 200 : i < 30000 ? 3 : 500;
        return "line " + std::to_string(i) + " " + std::string(length + std::size_t(i % 7), char('a' + i % 26));
    };
    for (int i = 0; i < 40000; ++i) KXLog::pushMessage(message(i));
    const auto lines = log->logs();
    ASSERT_EQ(lines.size(), KXLog::kMaxLines);
    for (std::size_t k = 0; k < lines.size(); k += 997) {
        const std::string line = lines[k];
        // The last 10000 of 40000 messages remain, so index 0 holds message 30000. The step of 997
        // takes samples from the whole range.
        const std::string expected = message(int(40000 - KXLog::kMaxLines + k));
        // Guards the subtraction below, which would wrap around on a line shorter than expected.
        // Only the end is compared because the time stamp stands in front.
        ASSERT_GE(line.size(), expected.size());
        EXPECT_EQ(line.substr(line.size() - expected.size()), expected) << k;
    }
    EXPECT_EQ(log->logText(), joined(lines));
    KXLog::clearLogs();
    EXPECT_TRUE(log->logs().empty());
    EXPECT_EQ(log->logText(), "");
    KXLog::pushMessage("after");
    ASSERT_EQ(log->logs().size(), 1u);
    EXPECT_NE(log->logs().front().find("] after"), std::string::npos);
}
