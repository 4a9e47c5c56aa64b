#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "platform/AlertController.h"
#include "platform/AlertView.h"
#include "platform/Application.h"
#include "platform/AtomicFile.h"
#include "platform/Console.h"
#include "platform/MailComposer.h"
#include "platform/RunLoop.h"
#include "platform/Sandbox.h"
#include "platform/Window.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"
#include "tests/sdk/SdkFixture.h"
#include "tests/support/MailReader.h"
#include "tests/support/SystemLanguage.h"

using platform::AlertControllerPtr;
using platform::AlertView;
using platform::RunLoop;

namespace {

// Keeps the button indices in order and the tag of the latest alert. The tag starts at -1, so a
// delegate that was never called can be told from one called for tag 42.
struct Presses : platform::AlertViewDelegate {
    std::vector<std::int64_t> indices;
    std::int32_t tag = -1;
    void alertViewClickedButtonAtIndex(AlertView& alert, std::int64_t index) override {
        tag = alert.tag();
        indices.push_back(index);
    }
};

class AlertsTest : public SdkTest {
protected:
    AlertsTest() {
        // Switched on before anything is shown, so timers started by a test follow advance().
        RunLoop::main().setVirtualTime(true);
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // Runs the work that showing the window may have queued, so a test starts from an idle
        // loop and can count pending work from 0.
        RunLoop::main().runUntilIdle();
    }
    ~AlertsTest() override {
        // Alerts, run loop and application are shared by the whole process; an alert left open
        // would be counted by the next test.
        AlertView::dismissAll();
        RunLoop::main().reset();
        RunLoop::main().setVirtualTime(false);
        platform::Application::shared().reset();
        // setenv lasts for the whole process, so both settings are removed for the tests that
        // follow.
        unsetenv(platform::kCanSendMailSettingKey);
        unsetenv(kKXLogMailRecipientKey);
    }
    // Null both when nothing is presented and when the presented controller is of another kind,
    // such as the mail composer.
    AlertControllerPtr dialog() const { return std::dynamic_pointer_cast<platform::AlertController>(root->presentedViewController()); }
    std::vector<std::string> dialogTitles() const {
        std::vector<std::string> titles;
        // Needs a dialog on screen, as the pointer is not checked; assert dialog() first.
        for (const auto& a : dialog()->actions()) titles.push_back(a->title());
        return titles;
    }

    std::shared_ptr<platform::Window> window = std::make_shared<platform::Window>();
    platform::ViewControllerPtr root = std::make_shared<platform::ViewController>();
};

TEST_F(AlertsTest, SimpleAlertsStandAloneWithTheirButtons) {
    // The button of a simple alert takes its title from the system language, so the language is
    // fixed before the title is compared.
    setenv("LANG", "ko_KR.UTF-8", 1);
    KXUtil::showAlert(std::string("message"));
    auto shown = AlertView::visibleAlertViews();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title(), "");
    EXPECT_EQ(shown[0]->message(), "message");
    EXPECT_EQ(shown[0]->buttonTitles(), std::vector<std::string>{"확인"});
    EXPECT_FALSE(root->presentedViewController());  // tied to no controller
    EXPECT_TRUE(platform::Application::shared().tapButtonWithTitle("확인"));
    EXPECT_TRUE(AlertView::visibleAlertViews().empty());

    KXUtil::showAlert(std::string("Title"), std::string("text"));
    EXPECT_EQ(AlertView::visibleAlertViews().at(0)->title(), "Title");

    auto presses = std::make_shared<Presses>();
    for (std::int64_t index : {0, 1}) {
        // Clears the alert left by the step before, in the first round the one titled "Title", so
        // that at(0) is the new one.
        AlertView::dismissAll();
        KXUtil::showAlert(std::string("m"), std::string("Yes"), std::string("No"), 42, presses);
        auto alert = AlertView::visibleAlertViews().at(0);
        EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Yes", "No"}));
        // The index follows the order of the titles: "Yes" is 0 and "No" is 1.
        EXPECT_TRUE(alert->pressButtonAtIndex(index));
    }
    EXPECT_EQ(presses->indices, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(presses->tag, 42);
}

TEST_F(AlertsTest, TheNoticeGoesAwayAfterThreeSecondsAndNeedsAController) {
    KXUtil::showAlertController(std::string("알림"), nullptr);
    EXPECT_FALSE(root->presentedViewController());
    // No timer is left behind either, which a check of the screen alone would miss.
    EXPECT_EQ(RunLoop::main().pendingCount(), 0u);

    KXUtil::showAlertController(std::string("알림"), root);
    ASSERT_TRUE(dialog());
    EXPECT_EQ(dialog()->title(), "알림");
    EXPECT_EQ(dialog()->message(), "");
    // There is no button to press, so only the timer can close the notice.
    EXPECT_TRUE(dialog()->actions().empty());
    // 2.9 and 0.1 add up to the three seconds: the notice is still up just before the limit and
    // gone when it is reached.
    RunLoop::main().advance(2.9);
    EXPECT_TRUE(dialog());
    RunLoop::main().advance(0.1);
    EXPECT_FALSE(root->presentedViewController());
}

TEST_F(AlertsTest, DialogButtonsAndTheirHandler) {
    std::vector<std::string> heard;
    bool dismissedFirst = false;
    auto handler = [&](const std::string& title) {
        // Read at the moment of the call: root no longer presents anything once the dismissal has
        // been asked for, so a handler may present something new.
        dismissedFirst = !root->presentedViewController();
        heard.push_back(title);
    };
    // Wrapping the call in a function lets overloads with different arguments go through the same
    // checks.
    struct Case {
        std::function<void()> show;
        std::vector<std::string> buttons;
    };
    // An empty or absent second title adds no button. Equal titles still make two buttons, so a
    // handler that hears only "Same" cannot tell which one was pressed.
    std::vector<Case> cases{
        {[&] { KXUtil::showAlertController(std::string("t"), std::string("OK"), root, handler); }, {"OK"}},
        {[&] { KXUtil::showAlertController(std::string("t"), std::string("OK"), std::string(""), root, handler); }, {"OK"}},
        {[&] { KXUtil::showAlertController(std::string("t"), std::string("OK"), std::nullopt, root, handler); }, {"OK"}},
        {[&] { KXUtil::showAlertController(std::string("t"), std::string("OK"), std::string("Cancel"), root, handler); },
         {"OK", "Cancel"}},
        {[&] { KXUtil::showAlertController(std::string("t"), std::string("A"), std::string("B"), std::string("C"), root, handler); },
         {"A", "B", "C"}},
        {[&] { KXUtil::showAlertController(std::string("t"), std::string("Same"), std::string("Same"), root, handler); },
         {"Same", "Same"}},
    };
    for (const auto& c : cases) {
        heard.clear();
        c.show();
        ASSERT_TRUE(dialog());
        EXPECT_EQ(dialogTitles(), c.buttons);
        EXPECT_EQ(dialog()->preferredStyle(), platform::AlertController::Style::Alert);
        // The last button: the handler hears its title, after the dismissal was asked for.
        auto buttons = platform::visibleButtonsOf(dialog());
        ASSERT_EQ(buttons.size(), c.buttons.size());
        // The control is pressed directly, since a search by title could not tell the two "Same"
        // buttons apart.
        buttons.back()->sendActions();
        EXPECT_EQ(heard, std::vector<std::string>{c.buttons.back()});
        EXPECT_TRUE(dismissedFirst);
        // Lets the dismissal finish before the next case presents on the same root.
        RunLoop::main().runUntilIdle();
    }

    // The extra argument 0 between the titles and the controller makes this an action sheet; the
    // calls without it give an alert.
    KXUtil::showAlertController(std::string("t"), std::string("OK"), std::string("Cancel"), 0, root, handler);
    EXPECT_EQ(dialog()->preferredStyle(), platform::AlertController::Style::ActionSheet);
    // No button was pressed, so the sheet is dismissed by hand to free root for the next dialog.
    root->dismissViewControllerAnimated(false);
    RunLoop::main().runUntilIdle();

    // No handler: any button closes it and nothing is called.
    KXUtil::showAlertController(std::string("t"), std::string("OK"), root, nullptr);
    EXPECT_TRUE(platform::tapButtonWithTitle(dialog(), "OK"));
    EXPECT_FALSE(root->presentedViewController());
    RunLoop::main().runUntilIdle();

    // No controller: nothing shown, the handler never called.
    heard.clear();
    KXUtil::showAlertController(std::string("t"), std::string("OK"), nullptr, handler);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_TRUE(heard.empty());

    // Every title empty: it cannot be pressed away, so it goes by itself.
    KXUtil::showAlertController(std::string("t"), std::string(""), std::string(""), root, handler);
    ASSERT_TRUE(dialog());
    RunLoop::main().advance(3.0);
    EXPECT_FALSE(root->presentedViewController());
    // Closing by the timer is not a choice, so the handler is not called. Callers cannot count on
    // it to learn that the dialog is gone.
    EXPECT_TRUE(heard.empty());
}

TEST_F(AlertsTest, FilesInTheDocumentsDirectory) {
    auto docs = platform::Sandbox::documentsDirectory();
    EXPECT_TRUE(KXUtil::saveStreamToFile(std::string("log.txt"), std::string("한글 log\n")));
    EXPECT_EQ(platform::readFileContents(docs / "log.txt"), "한글 log\n");
    // Empty text is valid content: it replaces the earlier text and leaves a file of no length.
    EXPECT_TRUE(KXUtil::saveStreamToFile(std::string("log.txt"), std::string("")));
    EXPECT_EQ(platform::readFileContents(docs / "log.txt"), "");
    EXPECT_FALSE(KXUtil::saveStreamToFile(std::string(""), std::string("x")));
    testsupport::writeFile(docs / "dir" / "keep", "");
    EXPECT_FALSE(KXUtil::saveStreamToFile(std::string("dir"), std::string("x")));  // a folder is in the way

    // Without a source the result is an empty text and no image file is created.
    EXPECT_EQ(KXUtil::saveScreenshot(nullptr), "");
    EXPECT_FALSE(std::filesystem::exists(docs / "GLAttachImage.png"));
}

TEST_F(AlertsTest, FileNamesThatLeaveTheDocumentsDirectoryAreRefused) {
    const auto docs = platform::Sandbox::documentsDirectory();
    std::vector<std::string> console;
    platform::Console::setSink([&](std::string_view line) { console.emplace_back(line); });
    // Separators, the two dot names and an embedded zero byte are refused. The last row needs the
    // explicit length 3, because a plain literal would end at "x".
    for (const std::string& name : std::vector<std::string>{"../x", "../../x", "a/b", "/tmp/x", "..", ".", std::string("x\0y", 3)}) {
        console.clear();
        EXPECT_FALSE(KXUtil::saveStreamToFile(name, std::string("x"))) << name;
        // Each refusal writes exactly one console line, so a false result can be explained from
        // the log.
        EXPECT_EQ(console.size(), 1u) << name;
    }
    // These are the places where the refused names would have landed: "../x" beside the folder,
    // "a/b" in a new folder, and the name with the zero byte as plain "x" if it were cut short.
    EXPECT_FALSE(std::filesystem::exists(docs.parent_path() / "x"));
    EXPECT_FALSE(std::filesystem::exists(docs / "a"));
    EXPECT_FALSE(std::filesystem::exists(docs / "x"));
    // Two dots inside a name are no step upwards, so looking for ".." anywhere in the text would
    // refuse too much.
    EXPECT_TRUE(KXUtil::saveStreamToFile(std::string("log..txt"), std::string("x")));

    // A failed write says which file and why on the console, also for root.
    std::filesystem::remove_all(docs);
    // Nobody can create a path below a plain file, whereas missing write permission would not stop
    // root.
    testsupport::writeFile(docs, "not a folder");
    console.clear();
    EXPECT_FALSE(KXUtil::saveStreamToFile(std::string("log.txt"), std::string("x")));
    // Removed before the ASSERT below, which may leave the test early while the sink refers to a
    // local vector.
    platform::Console::setSink({});
    ASSERT_EQ(console.size(), 1u);
    EXPECT_NE(console[0].find((docs / "log.txt").string()), std::string::npos) << console[0];
}

// Records the result and does not dismiss the composer, so a test that uses it has to do that
// itself.
struct MailResults : platform::MailComposeDelegate {
    std::vector<std::int64_t> results;
    void mailComposeController(const platform::ViewControllerPtr&, std::int64_t result,
                               const std::optional<platform::Error>&) override {
        results.push_back(result);
    }
};

TEST_F(AlertsTest, TheLogMailCarriesTheLogAsItsAttachment) {
    setenv(kKXLogMailRecipientKey, "logs@example.org", 1);
    // The composer is presented on the game root, which showing the window in the fixture does not
    // register.
    KXSDK::setGameRootViewController(root);
    auto viewer = std::make_shared<platform::ViewController>();
    // Occupies root, so the mail call has to dismiss this controller before the composer can be
    // presented.
    root->presentViewController(viewer, true);
    RunLoop::main().runUntilIdle();

    auto results = std::make_shared<MailResults>();
    KXUtil::sendLogFileToEmail(std::string("log.txt"), std::string(""), results);
    auto composer = std::dynamic_pointer_cast<platform::MailComposeViewController>(root->presentedViewController());
    ASSERT_TRUE(composer);  // the viewer went, the composer came
    EXPECT_FALSE(viewer->presentingViewController());
    EXPECT_EQ(composer->subject(), "[KXSDK] Log file");
    EXPECT_EQ(composer->toRecipients(), std::vector<std::string>{"logs@example.org"});
    ASSERT_EQ(composer->attachments().size(), 1u);
    EXPECT_EQ(composer->attachments()[0].data, "");  // an empty log still makes an empty attachment
    EXPECT_EQ(composer->attachments()[0].fileName, "log.txt");
    EXPECT_EQ(composer->attachments()[0].mimeType, "text/plain");
    EXPECT_EQ(composer->messageBody(), "Log file is attached.");
    EXPECT_FALSE(composer->isBodyHTML());
    EXPECT_TRUE(platform::tapButtonWithTitle(composer, "Cancel"));
    // Cancel is reported to the delegate as result 0.
    EXPECT_EQ(results->results, std::vector<std::int64_t>{0});
    // MailResults left the composer up, so it is taken down here and the second mail starts from a
    // free root.
    root->dismissViewControllerAnimated(false);
    RunLoop::main().runUntilIdle();

    // Sent through the SDK, which dismisses the composer; the outbox holds the message.
    std::string log = "2026-01-01 00:00:00.000 [login] type : 1000\n한글\n";
    KXUtil::sendLogFileToEmail(std::string("log.txt"), log, KXSDK::sharedManager());
    composer = std::dynamic_pointer_cast<platform::MailComposeViewController>(root->presentedViewController());
    ASSERT_TRUE(composer);
    EXPECT_TRUE(platform::tapButtonWithTitle(composer, "Send"));
    EXPECT_FALSE(root->presentedViewController());

    auto mails = testsupport::outboxMails();
    // One message and not two: the cancelled composer sent nothing.
    ASSERT_EQ(mails.size(), 1u);
    auto parsed = testsupport::parseMail(mails[0]);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->subject, "[KXSDK] Log file");
    EXPECT_EQ(parsed->to, "logs@example.org");
    // The body comes first and has no file name; the attachment follows under the name of the log.
    ASSERT_EQ(parsed->parts.size(), 2u);
    EXPECT_EQ(parsed->parts[0].contentType, "text/plain");
    EXPECT_EQ(parsed->parts[0].fileName, "");
    EXPECT_EQ(parsed->parts[0].content, "Log file is attached.");
    EXPECT_EQ(parsed->parts[1].contentType, "text/plain");
    EXPECT_EQ(parsed->parts[1].fileName, "log.txt");
    EXPECT_EQ(parsed->parts[1].content, log);  // exactly the log's bytes
}

TEST_F(AlertsTest, NoMailWithoutAWrittenFileARootOrAMailAccount) {
    auto results = std::make_shared<MailResults>();
    // No root: nobody presents.
    KXUtil::sendLogFileToEmail(std::string("log.txt"), std::string("x"), results);
    EXPECT_FALSE(root->presentedViewController());

    KXSDK::setGameRootViewController(root);
    // The save fails (a folder in the way): nothing at all.
    testsupport::writeFile(platform::Sandbox::documentsDirectory() / "busy" / "f", "");
    // The root is set by now, so only the failed save can stop this call.
    KXUtil::sendLogFileToEmail(std::string("busy"), std::string("x"), results);
    // A missing file: no mail either.
    KXUtil::sendToEMailForLogFile(std::string("missing.txt"), results);
    EXPECT_FALSE(root->presentedViewController());
    // File problems stay silent towards the player; only the missing mail account below leads to a
    // notice.
    EXPECT_TRUE(AlertView::visibleAlertViews().empty());

    // The device cannot send mail: no composer, the player hears it in a notice.
    setenv(platform::kCanSendMailSettingKey, "NO", 1);
    // The name is usable and the root is set, which leaves the mail setting as the only obstacle.
    KXUtil::sendLogFileToEmail(std::string("log.txt"), std::string("x"), results);
    EXPECT_FALSE(root->presentedViewController());
    auto shown = AlertView::visibleAlertViews();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->message(), "This device cannot send mail. Please check its mail account settings.");
    // There was no composer and so no result; a caller must not wait for the delegate in this
    // case.
    EXPECT_TRUE(results->results.empty());
}

// The log mail attaches one regular file of the documents directory, of a log's size at
// most; anything else makes no mail and says why, and nothing waits on a pipe or a device.
TEST_F(AlertsTest, TheLogMailAttachesOnlyARegularFileOfTheDocumentsDirectory) {
    const auto docs = platform::Sandbox::documentsDirectory();
    testsupport::writeFile(docs.parent_path() / "outside.txt", "secret");
    testsupport::writeFile(docs / "log.txt", "log line\n");
    ASSERT_EQ(::mkfifo((docs / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", docs / "zero");
    std::filesystem::create_symlink(docs / "log.txt", docs / "link.txt");
    for (auto [name, size] : {std::pair{"big.txt", KXUtil::kMaxLogMailBytes + 1}, {"full.txt", KXUtil::kMaxLogMailBytes}}) {
        testsupport::writeFile(docs / name, "");
        std::filesystem::resize_file(docs / name, size);
    }
    struct Case {
        std::string name;
        std::optional<std::size_t> attached;  // the attachment's size, or no mail
        std::string logged;                   // part of the one log line when there is no mail
    };
    const Case cases[] = {
        {"../outside.txt", std::nullopt, "not the name of one file"},
        {"../../outside.txt", std::nullopt, "not the name of one file"},
        {"..", std::nullopt, "not the name of one file"},
        {"/", std::nullopt, "not the name of one file"},
        {(docs.parent_path() / "outside.txt").string(), std::nullopt, "not the name of one file"},
        {"", std::nullopt, "not the name of one file"},
        {"fifo", std::nullopt, "not a regular file"},
        {"zero", std::nullopt, "not a regular file"},
        {"big.txt", std::nullopt, "larger than 16777216 bytes"},
        {"missing.txt", std::nullopt, "cannot read"},
        {"full.txt", KXUtil::kMaxLogMailBytes, ""},
        {"link.txt", 9, ""},
        {"log.txt", 9, ""},
    };
    KXSDK::setGameRootViewController(root);
    std::vector<std::string> console;
    platform::Console::setSink([&](std::string_view line) { console.emplace_back(line); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.clear();
        KXUtil::sendToEMailForLogFile(c.name, nullptr);
        auto composer = std::dynamic_pointer_cast<platform::MailComposeViewController>(root->presentedViewController());
        if (!c.attached) {
            EXPECT_FALSE(composer);
            ASSERT_EQ(console.size(), 1u);
            EXPECT_NE(console[0].find(c.logged), std::string::npos) << console[0];
            continue;
        }
        ASSERT_TRUE(composer);
        ASSERT_EQ(composer->attachments().size(), 1u);
        EXPECT_EQ(composer->attachments()[0].data.size(), *c.attached);
        EXPECT_EQ(composer->attachments()[0].fileName, c.name);
        root->dismissViewControllerAnimated(false);
        RunLoop::main().runUntilIdle();
    }
    platform::Console::setSink({});
    EXPECT_TRUE(AlertView::visibleAlertViews().empty());
}

// Message and button are looked up separately, so each language is checked for the pair: a Korean
// text above an "OK" button would fail.
TEST_F(AlertsTest, TheNoMailNoticeAndItsButtonSpeakOneLanguage) {
    struct Case {
        const char* lang;
        const char* message;
        const char* button;
    };
    setenv(platform::kCanSendMailSettingKey, "NO", 1);
    KXSDK::setGameRootViewController(root);
    for (const Case& k : std::vector<Case>{
             {"ko_KR.UTF-8", "이 기기에서는 메일을 보낼 수 없습니다. 메일 계정 설정을 확인해 주세요.", "확인"},
             {"C.UTF-8", "This device cannot send mail. Please check its mail account settings.", "OK"},
             // No string table for the language: the button's fallback and the notice's agree.
             {"fr_FR.UTF-8", "This device cannot send mail. Please check its mail account settings.", "OK"}}) {
        // Lives for one round, so each round has its own language in place before the notice is
        // built.
        testsupport::SystemLanguage lang(k.lang);
        // No save comes first and there is no delegate; the notice depends on neither.
        KXUtil::sendToEMailForLogFile(std::string("log.txt"), nullptr);
        auto shown = AlertView::visibleAlertViews();
        ASSERT_EQ(shown.size(), 1u) << k.lang;
        EXPECT_EQ(shown[0]->message(), k.message) << k.lang;
        EXPECT_EQ(shown[0]->buttonTitles(), std::vector<std::string>{k.button}) << k.lang;
        // The tap closes the notice, so the next language again finds exactly one alert on screen.
        EXPECT_TRUE(platform::Application::shared().tapButtonWithTitle(k.button)) << k.lang;
        EXPECT_FALSE(root->presentedViewController());
    }
}

} // namespace
