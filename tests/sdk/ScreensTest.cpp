// The SDK's own screens, built from the bundle's storyboard, in virtual time.
#include "platform/AlertController.h"
#include "platform/Application.h"
#include "platform/MailComposer.h"
#include "platform/Orientation.h"
#include "platform/Storyboard.h"
#include "platform/Sandbox.h"
#include "platform/AtomicFile.h"
#include "platform/Renderer.h"
#include "platform/Window.h"
#include "sdk/screens/AccountInfoViewController.h"
#include "sdk/screens/AccountLinkViewController.h"
#include "sdk/screens/KXScreens.h"
#include "sdk/screens/LogViewController.h"
#include "sdk/screens/LoginViewController.h"
#include "sdk/screens/LogoViewController.h"
#include "tests/sdk/ScreenFixture.h"

using platform::DeviceOrientation;
using platform::RunLoop;

namespace {

// Lets the logo test compare a delegate that takes the closing message with a plain
// JournalDelegate, which is not sent it because respondsTo answers no.
struct LogoDelegate : JournalDelegate {
    // Answers didFinishedShowLogo on top of what the journal delegate answers.
    explicit LogoDelegate(Journal& j) : JournalDelegate(j), journal(j) {}
    bool respondsTo(Message m) const override { return m == Message::didFinishedShowLogo || JournalDelegate::respondsTo(m); }
    void didFinishedShowLogo() override { journal.push_back("didFinishedShowLogo"); }
    // Refers to the fixture's journal and doesn't own it, so the journal must outlive this
    // delegate.
    Journal& journal;
};

class ScreensTest : public ScreenTest {
protected:
    // Answers null both when nothing is presented and when the presented screen has another class,
    // so one ASSERT_TRUE covers both.
    template <class T>
    std::shared_ptr<T> presented(const platform::ViewControllerPtr& from) const {
        return std::dynamic_pointer_cast<T>(from->presentedViewController());
    }
    // Counts by substring, so the count for type 1 also takes in lines of type 1000. Callers clear
    // the console before a choice, which keeps rounds apart.
    std::size_t loginLines(int type) const {
        std::string line = "[login] type : " + std::to_string(type);
        return std::count_if(console.begin(), console.end(), [&](const std::string& l) { return l.find(line) != std::string::npos; });
    }
    bool tap(const platform::ViewControllerPtr& screen, const std::string& title) {
        return platform::tapButtonWithTitle(screen, title);
    }
};

TEST_F(ScreensTest, LaunchRegistersEveryScreenAndTheStoryboardFileBuildsThem) {
    struct Expected {
        const char* scene;
        const char* className;
    };
    for (auto e : {Expected{"LoginView", "LoginViewController"}, Expected{"LogoView", "LogoViewController"},
                   Expected{"AccountLink", "AccountLinkViewController"}, Expected{"LogViewer", "LogViewController"},
                   Expected{"AccountInfo", "AccountInfoViewController"}}) {
        // Registration is a result of didFinishLaunching, which the fixture's constructor has
        // already called.
        EXPECT_TRUE(platform::Storyboard::isClassRegistered(e.className)) << e.className;
        auto vc = scene<platform::ViewController>(e.scene);
        ASSERT_TRUE(vc) << e.scene;
        EXPECT_EQ(vc->className(), e.className);
        // Every view lies inside the portrait screen.
        for (const auto& v : vc->view()->allSubviews()) {
            // A frame is in its parent's coordinates, so it is compared with the bounds of the
            // direct parent. Checking every level this way keeps nested views within the screen
            // too.
            auto f = v->frame();
            auto parent = v->superview()->bounds();
            EXPECT_TRUE(f.x >= 0 && f.y >= 0 && f.x + f.width <= parent.width && f.y + f.height <= parent.height)
                << e.scene << " " << v->description();
        }
    }
    EXPECT_EQ(platform::Screen::mainScreen().bounds(), (platform::Rect{0, 0, 640, 1136}));
    EXPECT_TRUE(platform::Storyboard::scenesFromFile(testsupport::AppSandbox::appBundlePath() / "Views.json"));
}

TEST_F(ScreensTest, SignInChoicesCloseTheScreenThenSignIn) {
    struct Case {
        const char* button;
        int type;
        double delay;
    };
    // The Google choice alone waits half a second between closing the screen and signing in; the
    // other two sign in at once.
    for (auto c : {Case{"Facebook으로 로그인", 0, 0}, Case{"게스트로 시작하기", 1000, 0}, Case{"Google로 로그인", 1, 0.5}}) {
        KXSDK::ShowLoginPopup();
        auto login = presented<LoginViewController>(root);
        ASSERT_TRUE(login);
        EXPECT_TRUE(login->lastTransitionAnimated());
        EXPECT_TRUE(login->prefersStatusBarHidden());
        EXPECT_TRUE(login->buttonWait()->isHidden());
        EXPECT_TRUE(login->indicatorWait()->isHidden());
        console.clear();
        EXPECT_TRUE(platform::Application::shared().tapButtonWithTitle(c.button));
        EXPECT_FALSE(root->presentedViewController()) << c.button;  // closed at once
        EXPECT_TRUE(login->lastTransitionAnimated());
        if (c.delay > 0) {
            EXPECT_EQ(loginLines(c.type), 0u);
            // The two steps bracket the deadline: nothing at 0.49 s, exactly one sign-in at 0.50
            // s. Virtual time makes this exact without real waiting.
            RunLoop::main().advance(0.49);
            EXPECT_EQ(loginLines(c.type), 0u);
            RunLoop::main().advance(0.01);
        }
        EXPECT_EQ(loginLines(c.type), 1u) << c.button;
        // Tells a plain sign-in from a link, which uses the same login line but sets this flag.
        EXPECT_FALSE(KXSDK::sharedManager()->isLoginLink());
        RunLoop::main().runUntilIdle();
        if (root->presentedViewController()) root->dismissViewControllerAnimated(false);  // a client's own screen
        RunLoop::main().runUntilIdle();
    }

    // Closing without a choice starts nothing; without a root nothing is shown.
    KXSDK::ShowLoginPopup();
    console.clear();
    EXPECT_TRUE(tap(root->presentedViewController(), "닫기"));
    EXPECT_FALSE(root->presentedViewController());
    // One second is well past the 0.5 s delay, so a sign-in started late would be counted as well.
    RunLoop::main().advance(1);
    EXPECT_EQ(loginLines(0) + loginLines(1) + loginLines(1000), 0u);
    // Without a root there is nothing to present on, and the call must simply do nothing.
    KXSDK::setGameRootViewController(nullptr);
    KXSDK::ShowLoginPopup();
    EXPECT_FALSE(root->presentedViewController());
}

TEST_F(ScreensTest, TheLogoCloses3Point5SecondsAfterLoadWithOrWithoutADelegate) {
    KXSDK::setDelgate(std::make_shared<LogoDelegate>(journal));
    KXSDK::ShowLogoPopup(false);
    auto logo = presented<LogoViewController>(root);
    ASSERT_TRUE(logo);
    EXPECT_FALSE(logo->lastTransitionAnimated());
    EXPECT_FALSE(logo->prefersStatusBarHidden());
    // The clock stops just short of 3.5 s, where the screen must still be up and no message sent;
    // the next 0.01 s brings both.
    RunLoop::main().advance(3.49);
    EXPECT_TRUE(root->presentedViewController());
    EXPECT_TRUE(journal.empty());
    RunLoop::main().advance(0.01);
    EXPECT_EQ(journal, Journal{"didFinishedShowLogo"});
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(logo->lastTransitionAnimated());

    // The journal delegate does not answer it: nothing is sent, the screen closes all the same.
    journal.clear();
    KXSDK::setDelgate(std::make_shared<JournalDelegate>(journal));
    KXSDK::ShowLogoPopup(false);
    RunLoop::main().advance(3.5);
    EXPECT_FALSE(root->presentedViewController());
    // With no delegate at all the timer must still close the screen.
    KXSDK::setDelgate(nullptr);
    KXSDK::ShowLogoPopup(true);
    RunLoop::main().advance(3.5);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_TRUE(journal.empty());
}

TEST_F(ScreensTest, LogoPicturesFollowTheOrientation) {
    enum Pair { Portrait, Landscape };
    auto shown = [](const std::shared_ptr<LogoViewController>& logo) {
        bool v = !logo->imageLogoV()->isHidden() && !logo->imageCopyRightV()->isHidden();
        bool h = !logo->imageLogoH()->isHidden() && !logo->imageCopyRightH()->isHidden();
        EXPECT_NE(v, h);  // exactly one pair
        return h ? Landscape : Portrait;
    };
    auto& device = DeviceOrientation::current();
    // The wish and the held orientation are set before view() loads the screen, because loading
    // picks the first pair. Setting them afterwards would test a turn and not the load.
    auto show = [&](bool fixed, std::int32_t wish, std::int64_t held) {
        KXSDK::sharedManager()->setScreenOrientation(wish);
        device.setPhysicalOrientation(held);
        auto logo = scene<LogoViewController>("LogoView");
        logo->setFixedRotation(fixed);
        logo->view();
        return logo;
    };
    // What the device's turns show, by fixed flag and wished orientation.
    struct Case {
        // When set, the pair chosen at load stays whatever the device does later.
        bool fixed;
        // Zero means no wish, so the device decides. In the cases below 3 forces landscape, and 1
        // and 5 force portrait, against the held orientation.
        std::int32_t wish;
        std::int64_t heldAtLoad;
        Pair atLoad;
        // Turns are applied in order to one screen, so each expectation depends on the turns
        // before it.
        std::vector<std::pair<std::int64_t, Pair>> turns;
    };
    // Orientations 5 and 6 don't choose a pair but keep the last one. In the first case they
    // follow 3 and stay landscape; in the second, 5 is landscape after loading at 3 but portrait
    // once the device has been at 1. The fixed cases keep their load choice: held at 4 and then
    // turned to 1, the screen stays landscape.
    std::vector<Case> cases{
        {false, 0, 1, Portrait, {{3, Landscape}, {5, Landscape}, {6, Landscape}, {2, Portrait}, {4, Landscape}, {1, Portrait}}},
        {false, 0, 3, Landscape, {{5, Landscape}, {1, Portrait}, {5, Portrait}}},
        {false, 0, 0, Portrait, {}},
        {true, 0, 1, Portrait, {{3, Portrait}, {4, Portrait}}},
        {true, 0, 4, Landscape, {{1, Landscape}}},
        {false, 3, 1, Landscape, {{1, Landscape}, {2, Landscape}}},
        {false, 1, 3, Portrait, {{4, Portrait}, {3, Portrait}}},
        {false, 5, 3, Portrait, {{4, Portrait}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        auto logo = show(c.fixed, c.wish, c.heldAtLoad);
        EXPECT_EQ(shown(logo), c.atLoad) << "case " << i;
        for (auto [turn, expected] : c.turns) {
            device.setPhysicalOrientation(turn);
            EXPECT_EQ(shown(logo), expected) << "case " << i << " turned to " << turn;
        }
    }
    // An unknown orientation with no wish: portrait.
    auto logo = show(false, 0, 3);
    // The screen was loaded at 3 and shows landscape, so portrait here can only come from this
    // call.
    logo->setLogoImageFromOrientation(0);
    EXPECT_EQ(shown(logo), Portrait);
}

TEST_F(ScreensTest, AccountScreenRefreshesUntilClosed) {
    auto info = scene<AccountInfoViewController>("AccountInfo");
    root->presentViewController(info, true);
    // The account screen becomes the game's root while it is open; closing it must put the former
    // root back, as checked at the end.
    KXSDK::replacGameRootViewController(info);
    // Registers the screen as the one that updateAccountInfoViewController refreshes.
    KXSDK::setAccountInfoViewController(info);
    EXPECT_TRUE(info->prefersStatusBarHidden());
    EXPECT_EQ(info->labelStatus()->text(), "인증 상태 : Not yet logined.");
    EXPECT_EQ(info->labelUID()->text(), "User Key : ");
    EXPECT_EQ(info->labelPlatformUID()->text(), "");
    EXPECT_FALSE(info->buttonLink()->isHidden());
    EXPECT_TRUE(info->buttonLogout()->isHidden());
    EXPECT_FALSE(info->oldViewController());
    RunLoop::main().runUntilIdle();

    answerLogin(200, "UK-GUEST");
    KXSDK::Login(EPlatformTypeGuest);
    waitForJournal(1);
    KXSDK::updateAccountInfoViewController();  // as the host does after a sign-in
    EXPECT_EQ(info->labelStatus()->text(), "인증 상태 : Guest");
    EXPECT_EQ(info->labelUID()->text(), "User Key : UK-GUEST");
    EXPECT_TRUE(info->buttonLogout()->isHidden());
    EXPECT_FALSE(info->buttonLink()->isHidden());

    // The link-status query and sign-out reach the facade.
    server.setReply("/data/auth/authState.aspx?", testsupport::ScriptedReply::json({{"code", 200}}));
    EXPECT_TRUE(tap(info, "연동 상태 확인"));
    // The wait counts all journal entries so far, the sign-in included, so each step raises the
    // number by one.
    waitForJournal(2);
    EXPECT_EQ(journal.back(), "didFinishedGetAccountLinkStatus");
    // A guest has no visible sign-out button, so it is uncovered by hand to reach its action.
    info->buttonLogout()->setHidden(false);
    answerLogout(200);
    EXPECT_TRUE(tap(info, "로그아웃"));
    waitForJournal(3);
    EXPECT_EQ(journal.back(), "didFinishedLogout");
    EXPECT_EQ(info->labelStatus()->text(), "인증 상태 : Not yet logined.");  // refreshed by the sign-out
    EXPECT_TRUE(info->buttonLogout()->isHidden());

    EXPECT_TRUE(tap(info, "닫기"));
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_TRUE(info->lastTransitionAnimated());
    EXPECT_EQ(KXSDK::getGameRootViewController(), root);
    EXPECT_FALSE(KXSDK::sharedManager()->accountInfoViewController());
    // A marker text: if closing had left the screen registered, the refresh would overwrite it.
    info->labelStatus()->setText("stale");
    KXSDK::updateAccountInfoViewController();
    EXPECT_EQ(info->labelStatus()->text(), "stale");
}

TEST_F(ScreensTest, LinkScreenRefusesTheSameProviderAndLinksAnother) {
    auto info = scene<AccountInfoViewController>("AccountInfo");
    root->presentViewController(info, true);
    RunLoop::main().runUntilIdle();
    struct Case {
        std::int32_t signedIn;
        const char* button;
        // True when the button's provider is the one already signed in.
        bool refused;
        int type;
        double delay;
    };
    const char* fb = "Facebook 계정 연동";
    const char* google = "Google 계정 연동";
    // Only linking a provider to itself is refused. Guest and no sign-in at all may link either
    // one, and Google keeps its half-second delay here too.
    std::vector<Case> cases{
        {EPlatformTypeGuest, fb, false, 0, 0},      {EPlatformTypeGuest, google, false, 1, 0.5},
        {EPlatformTypeFacebook, fb, true, 0, 0},    {EPlatformTypeFacebook, google, false, 1, 0.5},
        {EPlatformTypeGooglePlus, google, true, 1, 0}, {EPlatformTypeNone, fb, false, 0, 0},
        {EPlatformTypeNone, google, false, 1, 0.5},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // The type is set directly, without a sign-in, since the refusal depends on it alone.
        KXSDK::sharedManager()->setPlatformType(c.signedIn);
        EXPECT_TRUE(tap(info, "계정 연동"));
        auto link = presented<AccountLinkViewController>(info);
        ASSERT_TRUE(link) << i;
        RunLoop::main().runUntilIdle();
        console.clear();
        EXPECT_TRUE(tap(link, c.button)) << i;
        if (c.refused) {
            auto dialog = presented<platform::AlertController>(link);
            ASSERT_TRUE(dialog) << i;
            EXPECT_EQ(dialog->title(), "동일한 소셜 서비스간 연동은 불가합니다 다른 소셜 서비스를 선택해 주세요");
            EXPECT_EQ(dialog->message(), "");
            ASSERT_EQ(dialog->actions().size(), 1u);
            EXPECT_EQ(dialog->actions()[0]->title(), "예");
            EXPECT_TRUE(tap(dialog, "예"));
            // Goes past the 0.5 s Google delay, so that a refused link which had still scheduled a
            // sign-in would show up in the count below.
            RunLoop::main().advance(1);
            EXPECT_EQ(info->presentedViewController(), link) << i;  // the link screen stays
            EXPECT_EQ(loginLines(c.type), 0u);
            EXPECT_TRUE(tap(link, "닫기"));
        } else {
            // The link screen is gone before the sign-in starts, even when that is delayed.
            EXPECT_FALSE(info->presentedViewController()) << i;
            if (c.delay > 0) {
                EXPECT_EQ(loginLines(c.type), 0u) << i;
                RunLoop::main().advance(0.49);
                EXPECT_EQ(loginLines(c.type), 0u) << i;
                RunLoop::main().advance(0.01);
            }
            EXPECT_EQ(loginLines(c.type), 1u) << i;
            // These flags mark the sign-in as a link and are what sets it apart from one made on
            // the login screen.
            EXPECT_TRUE(KXSDK::sharedManager()->isLoginLink());
            EXPECT_TRUE(KXSDK::sharedManager()->isCheckLinked());
        }
        RunLoop::main().runUntilIdle();
        while (root->presentedViewController() && root->presentedViewController() != info) root->dismissViewControllerAnimated(false);
        // Leaves the account screen as the only one above the root, whatever a sign-in client
        // opened, so the next case can tap its link button again.
        if (info->presentedViewController()) info->dismissViewControllerAnimated(false);
        RunLoop::main().runUntilIdle();
    }
}

TEST_F(ScreensTest, LogViewerShowsReloadsClearsAndMails) {
    KXLog::pushLog("first line");
    auto viewer = scene<LogViewController>("LogViewer");
    root->presentViewController(viewer, true);
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(viewer->prefersStatusBarHidden());
    auto text = viewer->textviewLog();
    std::string snapshot = KXLog::sharedManager()->logText();
    EXPECT_EQ(text->text(), "\n" + snapshot + "\n");
    // An empty range at the end of the text means that the view has scrolled to the newest line.
    EXPECT_EQ(text->visibleRange(), (platform::Range{text->text().size(), 0}));

    KXLog::pushLog("second line");
    EXPECT_EQ(text->text(), "\n" + snapshot + "\n");  // a snapshot until reloaded
    EXPECT_TRUE(tap(viewer, "새로고침"));
    EXPECT_TRUE(tap(viewer, "새로고침"));
    EXPECT_EQ(text->text(), "\n" + KXLog::sharedManager()->logText() + "\n");  // once, not twice

    EXPECT_TRUE(tap(viewer, "지우기"));
    // Clearing leaves the view truly empty, while reloading an empty log gives the two line breaks
    // that frame it, "\n\n".
    EXPECT_EQ(text->text(), "");
    EXPECT_TRUE(tap(viewer, "새로고침"));
    EXPECT_EQ(text->text(), "\n\n");  // nothing logged since the clear
    KXLog::pushLog("after clear");
    EXPECT_TRUE(tap(viewer, "새로고침"));
    EXPECT_EQ(text->text(), "\n" + KXLog::sharedManager()->logText() + "\n");
    EXPECT_NE(text->text().find("after clear"), std::string::npos);
    EXPECT_EQ(text->text().find("second line"), std::string::npos);

    // The real mode keeps the log: the view empties, a reload brings the lines back.
    KXSDK::setServiceMode(EServiceModeReal);
    // Taken after the mode is set, so the reloads and the mail below are compared with exactly
    // what the log holds from then on.
    std::string kept = KXLog::sharedManager()->logText();
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(tap(viewer, "지우기"));
    EXPECT_EQ(text->text(), "");
    EXPECT_TRUE(tap(viewer, "새로고침"));
    EXPECT_EQ(text->text(), "\n" + kept + "\n");

    // Mail: the viewer goes, the composer comes from the root with the log attached.
    EXPECT_TRUE(tap(viewer, "메일 전송"));
    // The composer is looked for on the root and not on the viewer, because the viewer must have
    // been dismissed first.
    auto composer = presented<platform::MailComposeViewController>(root);
    ASSERT_TRUE(composer);
    ASSERT_EQ(composer->attachments().size(), 1u);
    // The attachment is the bare log, without the line breaks that the text view adds around it.
    EXPECT_EQ(composer->attachments()[0].data, kept);
    EXPECT_EQ(composer->attachments()[0].fileName, "log.txt");
    // The same text is also written to a file in the documents directory.
    EXPECT_EQ(platform::readFileContents(platform::Sandbox::documentsDirectory() / "log.txt"), kept);
    EXPECT_TRUE(tap(composer, "Cancel"));  // the SDK dismisses it
    EXPECT_FALSE(root->presentedViewController());

    auto again = scene<LogViewController>("LogViewer");
    root->presentViewController(again, true);
    EXPECT_TRUE(tap(again, "닫기"));
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_TRUE(again->lastTransitionAnimated());
}

TEST_F(ScreensTest, LogViewerWithAFullLogShowsItsNewestLinesAndScrollsBackToItsOldest) {
    for (int k = 1; k <= 10001; ++k) KXLog::pushLog("line %d", k);  // line 1 drops at the cap
    console.clear();
    auto viewer = scene<LogViewController>("LogViewer");
    root->presentViewController(viewer, false);
    RunLoop::main().runUntilIdle();
    platform::Renderer renderer;
    // Draws the screen anew on each call and answers the log view's visible text runs from top to
    // bottom, each cut after its first "] " so that only the pushed message is left.
    auto shownLines = [&] {
        renderer.drawScreen();
        std::vector<std::string> lines;
        for (const auto& t : renderer.drawnTexts())
            if (t.viewIdentifier == "textviewLog") lines.push_back(t.text.substr(t.text.find("] ") + 2));
        return lines;
    };
    auto lines = shownLines();
    ASSERT_GT(lines.size(), 20u);
    EXPECT_EQ(lines.back(), "line 10001");
    EXPECT_EQ(lines[lines.size() - 2], "line 10000");
    // The visible lines must be consecutive up to the end: with 30 on screen the first is 10002 -
    // 30 = 9972, and 9972 to 10001 are 30 lines.
    EXPECT_EQ(lines.front(), "line " + std::to_string(10002 - lines.size()));

    auto text = viewer->textviewLog();
    text->scrollRangeToVisible({0, 0});
    lines = shownLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "line 2");
    EXPECT_EQ(lines.back(), "line " + std::to_string(1 + lines.size()));

    KXLog::pushLog("line 10002");
    EXPECT_TRUE(tap(viewer, "새로고침"));  // back at the end, with the new line
    lines = shownLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "line 10002");
    EXPECT_TRUE(tap(viewer, "지우기"));
    EXPECT_TRUE(shownLines().empty());
}

} // namespace
