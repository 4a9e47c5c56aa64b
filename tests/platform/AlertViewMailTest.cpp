#include <filesystem>
#include <optional>
#include <utility>

#include "platform/AlertView.h"
#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/MailComposer.h"
#include "platform/Sandbox.h"
#include "platform/SystemScreens.h"
#include "platform/Window.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/support/AppSandbox.h"
#include "tests/support/MailReader.h"
#include "tests/support/SystemLanguage.h"
#include "tests/support/ViewTree.h"

using namespace platform;

namespace {

struct RecordingAlertDelegate : AlertViewDelegate {
    std::vector<std::pair<std::int32_t, std::int64_t>> presses;  // tag, index
    void alertViewClickedButtonAtIndex(AlertView& alert, std::int64_t index) override {
        EXPECT_FALSE(alert.isVisible());  // closed before the delegate hears of it
        presses.emplace_back(alert.tag(), index);
    }
};

// The results seen in these tests are 0 for a cancelled mail, 2 for a sent one and 3 for a failed
// one. lastError is overwritten on each call, so it belongs to the latest result.
struct RecordingMailDelegate : MailComposeDelegate {
    std::vector<std::int64_t> results;
    std::optional<Error> lastError;
    void mailComposeController(const ViewControllerPtr&, std::int64_t result, const std::optional<Error>& error) override {
        results.push_back(result);
        lastError = error;
    }
};

class AlertViewTest : public platformtest::AppFixture {
protected:
    void TearDown() override {
        // The list of visible alerts is shared by the whole program, so one left open would still
        // be counted in the next test. It has to go before the base fixture takes down the rest.
        AlertView::dismissAll();
        AppFixture::TearDown();
    }
    // The application's own screen under any alert.
    WindowPtr appWindow() {
        auto w = std::make_shared<Window>();
        w->setRootViewController(std::make_shared<ViewController>());
        // Made key so that a test can see the key window move to the alert and come back.
        w->makeKeyAndVisible();
        return w;
    }
};

TEST_F(AlertViewTest, ShowsOverTheApplicationAndTellsThePressedIndexAfterClosing) {
    auto app = appWindow();
    auto delegate = std::make_shared<RecordingAlertDelegate>();
    // The cancel title takes index 0 and the further titles follow in order, which makes "Later" 1
    // and "Never" 2.
    auto alert = AlertView::alertViewWithTitle("T", "M", delegate, "OK", {"Later", "Never"});
    alert->setTag(7);
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"OK", "Later", "Never"}));
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    alert->show();
    alert->show();  // once only
    // One window is the application's and one the alert's; a second show() that took effect would
    // add a third.
    ASSERT_EQ(Application::shared().windows().size(), 2u);
    EXPECT_NE(Application::shared().keyWindow(), app);
    EXPECT_EQ(AlertView::visibleAlertViews().size(), 1u);
    // The application's button search sees the alert's buttons.
    EXPECT_EQ(Application::shared().visibleButtonTitles(), (std::vector<std::string>{"OK", "Later", "Never"}));

    EXPECT_TRUE(Application::shared().tapButtonWithTitle("Never"));
    // Tag 7 and index 2: the press found by its title reaches the delegate as the button's index.
    EXPECT_EQ(delegate->presses, (std::vector<std::pair<std::int32_t, std::int64_t>>{{7, 2}}));
    EXPECT_TRUE(AlertView::visibleAlertViews().empty());
    EXPECT_EQ(Application::shared().keyWindow(), app);
    EXPECT_FALSE(alert->pressButtonAtIndex(0));  // closed: nothing more
    EXPECT_EQ(delegate->presses.size(), 1u);
}

TEST_F(AlertViewTest, PressingByIndexOrTitleAndWithoutADelegate) {
    auto delegate = std::make_shared<RecordingAlertDelegate>();
    auto a = AlertView::alertViewWithTitle("", "m", delegate, "OK", {"Cancel"});
    EXPECT_FALSE(a->pressButtonAtIndex(0));  // not shown yet
    a->show();
    // With two buttons the last index is 1. A refused press, by index or by title, leaves the
    // alert open, so the valid press further down still works.
    EXPECT_FALSE(a->pressButtonAtIndex(2));
    EXPECT_FALSE(a->pressButtonWithTitle("Nope"));
    EXPECT_TRUE(a->pressButtonAtIndex(1));
    auto b = AlertView::alertViewWithTitle("", "m", delegate, "OK", {"Cancel"});
    b->show();
    EXPECT_TRUE(b->pressButtonWithTitle("OK"));
    // The refused presses left no entry, and the tag is 0 where nobody set one.
    EXPECT_EQ(delegate->presses, (std::vector<std::pair<std::int32_t, std::int64_t>>{{0, 1}, {0, 0}}));

    // No cancel button: the further titles start at 0. A released delegate hears nothing.
    auto gone = std::make_shared<RecordingAlertDelegate>();
    auto c = AlertView::alertViewWithTitle("", "m", gone, std::nullopt, {"Only"});
    EXPECT_EQ(c->cancelButtonIndex(), -1);
    c->show();
    gone.reset();
    EXPECT_TRUE(c->pressButtonWithTitle("Only"));
    // This test opened no window of its own, so closing the last alert leaves none at all.
    EXPECT_TRUE(Application::shared().windows().empty());
}

class MailComposerTest : public AlertViewTest {
protected:
    MailComposerTest() {
        Sandbox::setHomeDirectory(home.path());
        Bundle::setMainBundlePath(home.path());
        // The environment outranks the Info.plist, so a value inherited from the shell would
        // decide the tests.
        unsetenv(kCanSendMailSettingKey);
    }
    // The body runs before the members are destroyed, so the paths are reset while the temporary
    // folder still exists.
    ~MailComposerTest() override {
        unsetenv(kCanSendMailSettingKey);
        Sandbox::setHomeDirectory({});
        Bundle::setMainBundlePath({});
    }
    // The sample mail for the layout and language tests. It has no delegate; a test that wants the
    // result sets one.
    std::shared_ptr<MailComposeViewController> logMail() {
        auto c = std::make_shared<MailComposeViewController>();
        c->setSubject("[KXSDK] Log file");
        c->setToRecipients({"logs@example.org"});
        c->addAttachmentData("x", "text/plain", "log.txt");
        c->setMessageBody("Log file is attached.", false);
        return c;
    }
    testsupport::TempDir home;
    testsupport::SystemLanguage language{"en_US.UTF-8"};  // the buttons' English titles
};

TEST_F(MailComposerTest, CanSendMailFollowsTheInfoPlistAndTheEnvironment) {
    EXPECT_TRUE(MailComposeViewController::canSendMail());  // no setting
    testsupport::writeFile(home.path() / "Info.plist",
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>KXCanSendMail</key><false/></dict></plist>");
    // The answer was true a moment ago, so the Info.plist is read anew on each call and not
    // remembered.
    EXPECT_FALSE(MailComposeViewController::canSendMail());
    // The Info.plist still says false here, so the rows expecting true show that the environment
    // wins. Letter case does not matter for the words tried.
    for (auto [value, expected] : std::vector<std::pair<const char*, bool>>{{"YES", true}, {"no", false}, {"0", false}, {"1", true}}) {
        setenv(kCanSendMailSettingKey, value, 1);
        EXPECT_EQ(MailComposeViewController::canSendMail(), expected) << value;
    }
}

TEST_F(MailComposerTest, SendWritesOneParsableMessagePerMailAndCancelWritesNothing) {
    auto delegate = std::make_shared<RecordingMailDelegate>();
    // The three escaped bytes are one Hangul syllable in UTF-8. The attachment has to come back
    // byte for byte, its lone \n and its \r\n still told apart.
    std::string bytes = "line one\r\nzwei \xED\x95\x9C\n\n";  // mixed line ends and Hangul
    // A composer reports only once, so each press needs a new one.
    auto mail = [&] {
        auto c = std::make_shared<MailComposeViewController>();
        c->setMailComposeDelegate(delegate);
        c->setSubject("Hello 한국");
        c->setToRecipients({"a@example.com"});
        c->addAttachmentData(bytes, "text/plain", "log.txt");
        c->setMessageBody("Body", false);
        return c;
    };
    auto cancelled = mail();
    EXPECT_TRUE(tapButtonWithTitle(cancelled, "Cancel"));
    EXPECT_TRUE(testsupport::outboxMails().empty());

    auto sent = mail();
    EXPECT_TRUE(tapButtonWithTitle(sent, "Send"));
    sent->send();  // a second press tells nobody
    mail()->send();
    // 0 is the cancelled mail and each 2 a sent one; the repeated send() added neither a result
    // nor, as the count below shows, a file.
    EXPECT_EQ(delegate->results, (std::vector<std::int64_t>{0, 2, 2}));
    auto mails = testsupport::outboxMails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_NE(mails[0].find("\r\n"), std::string::npos);
    auto parsed = testsupport::parseMail(mails[0]);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->subject, "Hello 한국");
    EXPECT_EQ(parsed->to, "a@example.com");
    // The body is part 0 and attachments follow it, so log.txt is part 1.
    ASSERT_EQ(parsed->parts.size(), 2u);
    EXPECT_EQ(parsed->parts[0].content, "Body");
    EXPECT_EQ(parsed->parts[1].fileName, "log.txt");
    EXPECT_EQ(parsed->parts[1].content, bytes);
}

// What goes into the message's header lines: a value that would end a line, or that is not an
// address list or a type, fails the mail; nothing of the value is dropped unseen.
TEST_F(MailComposerTest, RecipientsNamesAndTypesThatWouldBreakTheHeaderFailTheMail) {
    struct Case {
        std::string recipient, fileName, mimeType;
    };
    // Each row spoils just one of the three values, so the failure can be put down to it. The row
    // with the zero byte gives its length, 13 + 1 + 13 = 27, because the text would otherwise end
    // at the zero. The single bytes \xe4 and \xff are no valid UTF-8 where they stand.
    const Case refused[] = {
        {"a@example.com\r\nBcc: evil@example.com", "log.txt", "text/plain"},
        {"a@example.com\n", "log.txt", "text/plain"},
        {std::string("a@example.com\0b@example.com", 27), "log.txt", "text/plain"},
        {"a@example.com\x1b[2J", "log.txt", "text/plain"},
        {"a@example.com; b@example.com", "log.txt", "text/plain"},
        {"a@example.com b@example.com", "log.txt", "text/plain"},
        {"Kim <a@example.com> junk", "log.txt", "text/plain"},
        {"\"unclosed <a@example.com>", "log.txt", "text/plain"},
        {"no address", "log.txt", "text/plain"},
        {"", "log.txt", "text/plain"},
        {"a@example.com", "log\r\nX-Injected: 1.txt", "text/plain"},
        {"a@example.com", "log\n.txt", "text/plain"},
        {"a@example.com", "log\t.txt", "text/plain"},
        {"a@example.com", "log\xe4.txt", "text/plain"},
        {"Kim \xff <a@example.com>", "log.txt", "text/plain"},
        {"a@example.com", "log.txt", "text/plain\r\nX-Injected: 1"},
        {"a@example.com", "log.txt", "text/plain; name=\"x\""},
        {"a@example.com", "log.txt", "text/"},
        {"a@example.com", "log.txt", "text plain"},
    };
    for (const auto& c : refused) {
        // PrintToString writes control characters as escapes, so a failing row stays readable in
        // the test output.
        SCOPED_TRACE(testing::PrintToString(c.recipient + " | " + c.fileName + " | " + c.mimeType));
        auto delegate = std::make_shared<RecordingMailDelegate>();
        auto composer = std::make_shared<MailComposeViewController>();
        composer->setMailComposeDelegate(delegate);
        // A good recipient stands first: one bad entry must fail the whole mail and not merely be
        // left out.
        composer->setToRecipients({"first@example.com", c.recipient});
        composer->addAttachmentData("bytes", c.mimeType, c.fileName);
        // An empty text is the sign that no message could be built; send() then reports the
        // failure.
        EXPECT_EQ(composer->messageText(), "");
        composer->send();
        EXPECT_EQ(delegate->results, std::vector<std::int64_t>{3});
        ASSERT_TRUE(delegate->lastError);
        EXPECT_FALSE(delegate->lastError->localizedDescription().empty());
    }
    // Looked at after all the rows, so not one of the refused mails left a file behind.
    EXPECT_TRUE(testsupport::outboxMails().empty());
}

TEST_F(MailComposerTest, EveryAddressOfARecipientListIsTakenAndOddNamesAreEncoded) {
    auto delegate = std::make_shared<RecordingMailDelegate>();
    auto composer = std::make_shared<MailComposeViewController>();
    composer->setMailComposeDelegate(delegate);
    // Three forms in one list: two addresses in one string, a quoted name with a comma inside and
    // a stray comma at the end, and a Korean name without quotes. Only commas outside quotes may
    // separate addresses.
    composer->setToRecipients({"a@b.c, d@e.f", "\"Kim, Lee\" <kim@example.com>,", "한국 <han@example.com>"});
    // The quotes, the semicolon and "x=" would read as header syntax if the name were written as
    // it stands, so it has to be encoded and come back unchanged.
    const std::string name = "로그 \"1\"; x=y.txt";
    composer->addAttachmentData("one", "text/plain", name);
    composer->addAttachmentData("two", "", "raw.bin");
    composer->send();
    EXPECT_EQ(delegate->results, std::vector<std::int64_t>{2});
    auto mails = testsupport::outboxMails();
    ASSERT_EQ(mails.size(), 1u);
    auto parsed = testsupport::parseMail(mails[0]);
    ASSERT_TRUE(parsed);
    // The addresses are joined by a comma and a space, and the stray comma at the end of the
    // second string is gone.
    EXPECT_EQ(parsed->to, "a@b.c, d@e.f, \"Kim, Lee\" <kim@example.com>, 한국 <han@example.com>");
    // The body keeps part 0 although none was set, so the two attachments are parts 1 and 2.
    ASSERT_EQ(parsed->parts.size(), 3u);
    EXPECT_EQ(parsed->parts[1].fileName, name);
    EXPECT_EQ(parsed->parts[1].content, "one");
    // The second attachment was given an empty type. That is no error, unlike a malformed one, and
    // becomes the type for plain bytes.
    EXPECT_EQ(parsed->parts[2].contentType, "application/octet-stream");
    // Every header line of the message is one of the composer's own.
    for (const char* injected : {"\r\nBcc:", "\r\nX-", "\r\nx="}) EXPECT_EQ(mails[0].find(injected), std::string::npos);
}

// A recipient goes out as it was given or not at all: GMime reads an "xn--" label as the name
// it encodes and writes that name in its own form, so only canonical labels may pass.
TEST_F(MailComposerTest, RecipientAddressesAreWrittenExactlyAsGivenOrRefused) {
    auto toHeader = [](const std::string& message) -> std::optional<std::string> {
        auto start = message.find("\r\nTo: ");
        if (start == std::string::npos) return std::nullopt;
        start += 6;
        return message.substr(start, message.find("\r\n", start) - start);
    };
    const std::pair<std::string, std::string> kept[] = {
        {"a@xn--bcher-kva.example", "a@xn--bcher-kva.example"},
        {"kim@xn--3e0b707e", "kim@xn--3e0b707e"},
        {"a@xn--bcher-kva.xn--3e0b707e", "a@xn--bcher-kva.xn--3e0b707e"},
        {"a@XN--BCHER-KVA.example", "a@XN--BCHER-KVA.example"},
        {"Kim <a@xn--bcher-kva.example>", "Kim <a@xn--bcher-kva.example>"},
        {"a@b.c, d@xn--bcher-kva.example", "a@b.c, d@xn--bcher-kva.example"},
        {"a.b+c@example.com", "a.b+c@example.com"},
        {"a@[127.0.0.1]", "a@[127.0.0.1]"},
        {"kxsdk-log@kxsample.example", "kxsdk-log@kxsample.example"},
    };
    for (const auto& [recipient, written] : kept) {
        auto composer = std::make_shared<MailComposeViewController>();
        composer->setToRecipients({recipient});
        EXPECT_EQ(toHeader(composer->messageText()), written) << recipient;
    }
    const std::string refused[] = {
        "kxsdk@xn--examtex",        // read as another name, written "xn--kxands1e"
        "a@xn--a.example",          // read as nothing, written "a@.example"
        "a@xn--Bcher-kva.example",  // written in small letters
        "a@xn--ls8h.la",            // no IDNA name: written as raw UTF-8
        "Kim <kxsdk@xn--examtex>",
        "a@b.c, a@xn--a.example",
    };
    for (const auto& recipient : refused) {
        auto delegate = std::make_shared<RecordingMailDelegate>();
        auto composer = std::make_shared<MailComposeViewController>();
        composer->setMailComposeDelegate(delegate);
        composer->setToRecipients({recipient});
        EXPECT_EQ(composer->messageText(), "") << recipient;
        composer->send();
        EXPECT_EQ(delegate->results, std::vector<std::int64_t>{3}) << recipient;
    }
    EXPECT_TRUE(testsupport::outboxMails().empty());
}

TEST_F(MailComposerTest, AFailedWriteIsHeardAsFailedWithAnError) {
    // A file where the outbox folder should be.
    testsupport::writeFile(MailComposeViewController::outboxDirectory(), "not a folder");
    auto delegate = std::make_shared<RecordingMailDelegate>();
    auto c = std::make_shared<MailComposeViewController>();
    c->setMailComposeDelegate(delegate);
    c->send();
    // A failed write gives the same result as a refused header, so only the error tells the
    // delegate more.
    EXPECT_EQ(delegate->results, std::vector<std::int64_t>{3});
    ASSERT_TRUE(delegate->lastError);
    EXPECT_FALSE(delegate->lastError->localizedDescription().empty());
}

TEST_F(MailComposerTest, LaidOutAsThePhonesOwnComposer) {
    auto c = logMail();
    auto root = c->view();
    double screenWidth = Screen::mainScreen().bounds().width;
    auto bar = testsupport::viewWithIdentifier(root, "navigationBar");
    ASSERT_TRUE(bar);
    EXPECT_EQ(testsupport::frameOnScreen(bar).y, 0);
    auto title = testsupport::viewWithIdentifier<Label>(root, "title");
    ASSERT_TRUE(title);
    Rect t = testsupport::frameOnScreen(title);
    EXPECT_EQ(title->textAlignment(), TextAlignment::Center);
    // The middle of the title's frame must be the middle of the screen, not of the room left
    // between the two buttons.
    EXPECT_DOUBLE_EQ(t.x + t.width / 2, screenWidth / 2);
    for (const char* id : {"Cancel", "Send"}) {
        auto button = testsupport::viewWithIdentifier<Button>(root, id);
        ASSERT_TRUE(button) << id;
        Rect b = testsupport::frameOnScreen(button);
        EXPECT_GE(b.width, kTouchSize) << id;  // a finger's size
        EXPECT_GE(b.height, kTouchSize) << id;
        EXPECT_LE(b.y + b.height, kNavigationBarHeight) << id;  // in the bar
        EXPECT_GE(button->fontSize(), 28) << id;
    }
    // The header rows follow the bar, each under the last; the body starts right under them
    // and draws from its top (a text view, not a label centred in the rest of the screen).
    double bottom = kNavigationBarHeight;
    // bottom moves down with each row: if the bar ended at 88 and the first row were 60 high, the
    // second would have to start at exactly 148. A gap or an overlap fails.
    for (const char* id : {"to", "subject", "attachments"}) {
        auto row = testsupport::viewWithIdentifier<Label>(root, id);
        ASSERT_TRUE(row) << id;
        Rect r = testsupport::frameOnScreen(row);
        EXPECT_EQ(r.y, bottom) << id;
        EXPECT_GE(row->fontSize(), 28) << id;
        bottom = r.y + r.height;
    }
    auto body = testsupport::viewWithIdentifier<TextView>(root, "body");
    ASSERT_TRUE(body);
    Rect b = testsupport::frameOnScreen(body);
    EXPECT_GE(b.y, bottom);
    // Some space above the body is allowed, but at most 24.
    EXPECT_LE(b.y, bottom + 24);
    EXPECT_EQ(body->text(), "Log file is attached.");
    EXPECT_GE(body->fontSize(), 28);
}

TEST_F(MailComposerTest, SpeaksTheSystemsLanguageWithTheSameIdentifiers) {
    struct Case {
        const char* lang;
        std::vector<std::string> buttons;
        const char* title;
        const char* to;
        const char* subject;
        const char* attachments;
    };
    for (const Case& k : std::vector<Case>{
             {"ko_KR.UTF-8", {"취소", "보내기"}, "새로운 메시지", "받는 사람: logs@example.org", "제목: [KXSDK] Log file",
              "첨부 파일: log.txt"},
             {"C.UTF-8", {"Cancel", "Send"}, "New Message", "To: logs@example.org", "Subject: [KXSDK] Log file",
              "Attachments: log.txt"}}) {
        // Set before the composer is made, and put aside at the end of the round; until then it
        // stands over the fixture's English.
        testsupport::SystemLanguage lang(k.lang);
        auto delegate = std::make_shared<RecordingMailDelegate>();
        auto c = logMail();
        c->setMailComposeDelegate(delegate);
        auto root = c->view();
        std::vector<std::string> titles;
        // The order counts as well as the words: the cancel button comes first, then the send
        // button.
        for (const auto& b : visibleButtonsOf(c)) titles.push_back(b->title());
        EXPECT_EQ(titles, k.buttons) << k.lang;
        auto text = [&](const char* id) {
            auto label = testsupport::viewWithIdentifier<Label>(root, id);
            // A missing label gives a text that names it, so the comparison fails with a readable
            // message and no null pointer is used.
            return label ? label->text() : "(no label " + std::string(id) + ")";
        };
        EXPECT_EQ(text("title"), k.title) << k.lang;
        EXPECT_EQ(text("to"), k.to) << k.lang;
        EXPECT_EQ(text("subject"), k.subject) << k.lang;
        EXPECT_EQ(text("attachments"), k.attachments) << k.lang;
        // Whatever the language, the buttons keep their identifiers.
        auto cancel = testsupport::viewWithIdentifier<Button>(root, "Cancel");
        auto send = testsupport::viewWithIdentifier<Button>(root, "Send");
        ASSERT_TRUE(cancel && send) << k.lang;
        EXPECT_EQ(cancel->title(), k.buttons[0]) << k.lang;
        // Pressed through its identifier, the button must send the mail in both languages, since
        // its title cannot be relied on.
        EXPECT_TRUE(send->sendActions());
        EXPECT_EQ(delegate->results, std::vector<std::int64_t>{2}) << k.lang;
    }
}

TEST(SystemLanguage, KoreanWhereTheFirstLanguageIsKoreanElseEnglish) {
    struct Case {
        const char* lang;
        const char* language;  // LANGUAGE, the list that comes first; null for none
        bool korean;
    };
    // LANGUAGE comes before LANG, and only its first entry counts: "ko:en" gives Korean over an
    // English LANG, while "en_US:ko" gives English over a Korean one. "kor" begins with "ko" yet
    // is not taken for it, so comparing the first two letters would not be enough.
    for (const Case& k : std::vector<Case>{{"ko_KR.UTF-8", nullptr, true},
                                           {"ko", nullptr, true},
                                           {"C.UTF-8", nullptr, false},
                                           {"POSIX", nullptr, false},
                                           {"en_US.UTF-8", nullptr, false},
                                           {"fr_FR.UTF-8", nullptr, false},  // no texts of its own
                                           {"en_US.UTF-8", "ko:en", true},
                                           {"ko_KR.UTF-8", "en_US:ko", false},
                                           {"C.UTF-8", "kor", false}}) {  // not a code the tables use
        testsupport::SystemLanguage lang(k.lang);
        if (k.language) setenv("LANGUAGE", k.language, 1);
        // Streaming a null char pointer is undefined, so a row without LANGUAGE prints an empty
        // text.
        EXPECT_EQ(systemSpeaksKorean(), k.korean) << k.lang << " " << (k.language ? k.language : "");
        // systemText has to make the same choice as systemSpeaksKorean: the second text for
        // Korean, the first for everything else.
        EXPECT_EQ(systemText("Buy", "구입"), k.korean ? "구입" : "Buy");
    }
}

} // namespace
