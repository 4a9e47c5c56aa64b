/*
 * Checks how views nest and hide, in which order view controllers get their appearance steps, how
 * buttons are found by title, and how an alert is laid out. Recorder controllers append each step
 * to one shared list, and tests compare the whole list, so order and missing steps count as much
 * as presence. Presenting and dismissing change the links between controllers at once, while the
 * "did" steps and completions wait for runLoop(). That is why many tests check once before running
 * the loop and again after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/AlertController.h"
#include "platform/Application.h"
#include "platform/View.h"
#include "platform/ViewController.h"
#include "platform/Window.h"
#include "tests/platform/PlatformFixture.h"

using namespace platform;

namespace {

// Shared by all recorders and alive across tests, so the fixture empties it before each one.
std::vector<std::string> events;

// Writes each life-cycle step as "<name>.<step>[(animated)]".
class Recorder : public ViewController {
public:
    explicit Recorder(std::string name) : name_(std::move(name)) {}
    void viewDidLoad() override { events.push_back(name_ + ".viewDidLoad"); }
    // std::to_string turns the bool into 1 or 0, so "(1)" in the expected lists means animated and
    // "(0)" not animated.
    void viewWillAppear(bool a) override { events.push_back(name_ + ".viewWillAppear(" + std::to_string(a) + ")"); }
    void viewDidAppear(bool a) override { events.push_back(name_ + ".viewDidAppear(" + std::to_string(a) + ")"); }
    void viewWillDisappear(bool a) override { events.push_back(name_ + ".viewWillDisappear(" + std::to_string(a) + ")"); }
    void viewDidDisappear(bool a) override { events.push_back(name_ + ".viewDidDisappear(" + std::to_string(a) + ")"); }

private:
    std::string name_;
};

std::shared_ptr<Recorder> make(const std::string& name) { return std::make_shared<Recorder>(name); }

class ViewControllerTest : public platformtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        events.clear();
    }
    // A visible key window with `root`, its appearance already settled.
    void showInWindow(const ViewControllerPtr& root) {
        window = std::make_shared<Window>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // Lets the root's viewDidAppear arrive now. The list is then cleared, so a test sees only
        // the steps it causes itself.
        runLoop();
        events.clear();
    }
    // Keeps the window alive for the length of the test. It stays null in tests that do not call
    // showInWindow.
    WindowPtr window;
};

} // namespace

TEST(ViewTree, AddingMovesAViewAndRefusesCyclesAndHiddenAncestorsHideTheTree) {
    auto a = std::make_shared<View>(), b = std::make_shared<View>();
    auto c = std::make_shared<Button>();
    a->addSubview(c);
    // A view has one parent at most, so adding c to b also takes it out of a.
    b->addSubview(c);
    EXPECT_TRUE(a->subviews().empty());
    ASSERT_EQ(b->subviews().size(), 1u);
    EXPECT_EQ(c->superview(), b);

    c->addSubview(b);  // b is c's ancestor
    EXPECT_TRUE(c->subviews().empty());
    // A view may not contain itself either. The call is ignored and b keeps its one child.
    b->addSubview(b);
    EXPECT_EQ(b->subviews().size(), 1u);

    // The chain is now a, b, c. allSubviews lists b before its child c and leaves out a itself.
    a->addSubview(b);
    EXPECT_EQ(a->allSubviews(), (std::vector<ViewPtr>{b, c}));
    // Hiding does not alter the descendants' own flags: c->isHidden() stays false, and only the
    // question about the tree takes the ancestors into account. Once c is detached, the hidden a
    // no longer matters to it.
    a->setHidden(true);
    EXPECT_TRUE(c->isHiddenInTree());
    EXPECT_FALSE(c->isHidden());
    c->removeFromSuperview();
    EXPECT_FALSE(c->isHiddenInTree());
    EXPECT_EQ(c->superview(), nullptr);
}

TEST(ViewTree, TextViewScrollRangeIsClampedToTheText) {
    TextView t;
    t.setText("0123456789");
    // The text has 10 characters. A range of 5 from 8 would end at 13, so it is cut to {8, 2}; a
    // start of 20 moves to the end and leaves {10, 0}.
    t.scrollRangeToVisible({8, 5});
    EXPECT_EQ(t.visibleRange(), (Range{8, 2}));
    t.scrollRangeToVisible({20, 1});
    EXPECT_EQ(t.visibleRange(), (Range{10, 0}));
    // Shorter text clamps the range already stored as well: {10, 0} becomes {3, 0}, without
    // another scroll call.
    t.setText("abc");
    EXPECT_EQ(t.visibleRange(), (Range{3, 0}));
}

TEST_F(ViewControllerTest, ViewIsMadeOnFirstAccessOnly) {
    auto vc = make("A");
    EXPECT_FALSE(vc->isViewLoaded());
    EXPECT_TRUE(events.empty());
    // The first call makes the view and triggers viewDidLoad. The second returns the same object
    // and adds no step.
    auto v = vc->view();
    EXPECT_EQ(vc->view(), v);
    EXPECT_EQ(v->frame(), Screen::mainScreen().bounds());
    EXPECT_EQ(events, (std::vector<std::string>{"A.viewDidLoad"}));
}

TEST_F(ViewControllerTest, PresentLinksAtOnceAndRunsDidStepsAndCompletionOnTheRunLoop) {
    auto a = make("A"), b = make("B");
    showInWindow(a);
    bool done = false;
    a->presentViewController(b, true, [&] {
        events.push_back("completion");
        done = true;
    });
    EXPECT_EQ(a->presentedViewController(), b);
    EXPECT_EQ(b->presentingViewController(), a);
    EXPECT_TRUE(b->isBeingPresented());
    EXPECT_TRUE(b->lastTransitionAnimated());
    // State before the loop runs: the presenter is told first, and only then is B's view loaded
    // and announced.
    EXPECT_EQ(events, (std::vector<std::string>{"A.viewWillDisappear(1)", "B.viewDidLoad", "B.viewWillAppear(1)"}));
    EXPECT_FALSE(done);

    runLoop();
    EXPECT_TRUE(done);
    // The flag lasts until the transition has settled, so it was still set before the loop ran.
    EXPECT_FALSE(b->isBeingPresented());
    EXPECT_EQ(window->topmostViewController(), b);
    // B has appeared before A is told that it has disappeared, and the completion comes after
    // both.
    EXPECT_EQ(events, (std::vector<std::string>{"A.viewWillDisappear(1)", "B.viewDidLoad", "B.viewWillAppear(1)",
                                                "B.viewDidAppear(1)", "A.viewDidDisappear(1)", "completion"}));
}

TEST_F(ViewControllerTest, DismissFromThePresentedAsksItsPresenterAndUncoversIt) {
    auto a = make("A"), b = make("B");
    showInWindow(a);
    a->presentViewController(b, false);
    runLoop();
    events.clear();

    int completions = 0;
    // b presents nothing, so the call is passed on to its presenter. Presenting was not animated
    // but dismissing is, so the "(1)" in the steps below comes from this call.
    b->dismissViewControllerAnimated(true, [&] { ++completions; });
    // The links go at once: the presenter can present again in the same turn.
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(b->presentingViewController(), nullptr);
    EXPECT_TRUE(b->isBeingDismissed());
    EXPECT_EQ(completions, 0);
    runLoop();
    EXPECT_EQ(completions, 1);
    // In each phase the controller that leaves is told before the one that is uncovered.
    EXPECT_EQ(events, (std::vector<std::string>{"B.viewWillDisappear(1)", "A.viewWillAppear(1)", "B.viewDidDisappear(1)",
                                                "A.viewDidAppear(1)"}));
    EXPECT_EQ(window->topmostViewController(), a);
}

TEST_F(ViewControllerTest, DismissingAPresenterRemovesTheWholeChainAboveIt) {
    auto a = make("A"), b = make("B"), c = make("C");
    // No window is shown here, so a gets no appearance steps of its own, while the presented
    // controllers still get theirs.
    a->presentViewController(b, false);
    b->presentViewController(c, false);
    runLoop();
    events.clear();

    a->dismissViewControllerAnimated(false);
    EXPECT_EQ(a->presentedViewController(), nullptr);
    // The whole chain is unlinked, not just its first link. Otherwise b would bring c back when it
    // is presented again.
    EXPECT_EQ(b->presentedViewController(), nullptr);
    EXPECT_EQ(c->presentingViewController(), nullptr);
    runLoop();
    // b was covered by c: only c disappears.
    EXPECT_EQ(events, (std::vector<std::string>{"C.viewWillDisappear(0)", "C.viewDidDisappear(0)"}));
    // b can be presented again, and presents nothing from before.
    a->presentViewController(b, true);
    EXPECT_EQ(a->presentedViewController(), b);
    EXPECT_EQ(b->presentedViewController(), nullptr);
}

TEST_F(ViewControllerTest, RefusedPresentationsChangeNothingAndRunNoCompletion) {
    auto a = make("A"), b = make("B"), c = make("C");
    a->presentViewController(b, false);
    runLoop();
    int completions = 0;
    // All refused calls share this counter, so a single completion run by any of them shows up.
    auto count = [&] { ++completions; };

    a->presentViewController(c, false, count);  // a already presents b
    c->presentViewController(b, false, count);  // b is presented by a
    b->presentViewController(a, false, count);  // a is b's presenter
    b->presentViewController(b, false, count);  // itself
    // A null controller is refused in the same silent way as the wrong ones above.
    b->presentViewController(nullptr, false, count);
    runLoop();
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(a->presentedViewController(), b);
    EXPECT_EQ(b->presentingViewController(), a);
    EXPECT_EQ(b->presentedViewController(), nullptr);
    EXPECT_EQ(c->presentingViewController(), nullptr);
}

TEST_F(ViewControllerTest, DismissWithNothingPresentedStillRunsTheCompletion) {
    auto a = make("A");
    bool done = false;
    // Unlike a refused presentation, a dismissal with nothing to do still reports completion, so
    // code that continues from there is not left waiting.
    a->dismissViewControllerAnimated(true, [&] { done = true; });
    runLoop();
    EXPECT_TRUE(done);
    EXPECT_TRUE(events.empty());
}

TEST_F(ViewControllerTest, DismissInTheSameTurnAsPresentSkipsDidAppear) {
    auto a = make("A"), b = make("B");
    int completions = 0;
    a->presentViewController(b, true, [&] { ++completions; });
    b->dismissViewControllerAnimated(true, [&] { ++completions; });
    runLoop();
    EXPECT_EQ(completions, 2);
    // B never settled on screen, so viewDidAppear is left out, but viewDidDisappear still closes
    // the sequence. Both completions run, the one for the cut-short presentation included.
    EXPECT_EQ(events, (std::vector<std::string>{"B.viewDidLoad", "B.viewWillAppear(1)", "B.viewWillDisappear(1)",
                                                "B.viewDidDisappear(1)"}));
}

TEST_F(ViewControllerTest, ReplacingTheRootOfAVisibleWindowSwapsAppearance) {
    auto a = make("A"), b = make("B");
    showInWindow(a);
    window->setRootViewController(b);
    runLoop();
    // The old root has left completely before the new one even loads its view. A presentation
    // differs: there the new controller appears before the old one has disappeared.
    EXPECT_EQ(events, (std::vector<std::string>{"A.viewWillDisappear(0)", "A.viewDidDisappear(0)", "B.viewDidLoad",
                                                "B.viewWillAppear(0)", "B.viewDidAppear(0)"}));
    EXPECT_EQ(window->subviews(), (std::vector<ViewPtr>{b->view()}));
    EXPECT_EQ(Application::shared().keyWindow(), window);
}

TEST_F(ViewControllerTest, TapByTitleFindsOnlyVisibleEnabledButtonsOfTheTopmostScreen) {
    auto root = make("root"), top = make("top");
    showInWindow(root);
    int rootTaps = 0, shownTaps = 0, disabledTaps = 0;
    // Without a parent the button goes into the controller's own view, which this loads if needed.
    // Each counter is captured by reference, so it has to outlive the taps.
    auto add = [](const ViewControllerPtr& vc, const std::string& title, int& taps, const ViewPtr& parent = nullptr) {
        auto b = std::make_shared<Button>();
        b->setTitle(title);
        b->addAction([&taps](const ButtonPtr&) { ++taps; });
        (parent ? parent : vc->view())->addSubview(b);
        return b;
    };
    add(root, "Root", rootTaps);
    add(top, "Shown", shownTaps);
    add(top, "Off", disabledTaps)->setEnabled(false);
    // Only the box is hidden, not the button inside it, so finding "Hidden" untappable requires a
    // look at the ancestors.
    auto hiddenBox = std::make_shared<View>();
    hiddenBox->setHidden(true);
    top->view()->addSubview(hiddenBox);
    int hiddenTaps = 0;
    add(top, "Hidden", hiddenTaps, hiddenBox);

    auto& app = Application::shared();
    EXPECT_TRUE(app.tapButtonWithTitle("Root"));
    root->presentViewController(top, true);
    // Holds without running the loop, because the topmost controller changes as soon as it is
    // presented. "Off" is listed since a disabled button is still visible, but tapping it fails
    // below.
    EXPECT_EQ(app.visibleButtonTitles(), (std::vector<std::string>{"Shown", "Off"}));
    EXPECT_FALSE(app.tapButtonWithTitle("Root"));
    EXPECT_FALSE(app.tapButtonWithTitle("Off"));
    EXPECT_FALSE(app.tapButtonWithTitle("Hidden"));
    // Titles are compared with regard to case.
    EXPECT_FALSE(app.tapButtonWithTitle("shown"));
    EXPECT_TRUE(app.tapButtonWithTitle("Shown"));
    EXPECT_EQ(rootTaps, 1);
    EXPECT_EQ(shownTaps, 1);
    EXPECT_EQ(disabledTaps + hiddenTaps, 0);
}

// A missing window or root is an ordinary state: the lookup returns null and tapping returns
// false.
TEST_F(ViewControllerTest, TapByTitleWithoutAKeyWindowTapsNothing) {
    EXPECT_EQ(Application::shared().topmostViewController(), nullptr);
    EXPECT_FALSE(Application::shared().tapButtonWithTitle("OK"));
    EXPECT_FALSE(tapButtonWithTitle(nullptr, "OK"));
}

TEST_F(ViewControllerTest, AlertActionDismissesThenRunsItsHandlerWhichMayPresentAgain) {
    auto root = make("root");
    showInWindow(root);
    // Made before the alert because the action's handler presents it through a captured reference.
    auto second = AlertController::alertControllerWithTitle("Second", "");
    std::vector<std::string> handled;
    auto alert = AlertController::alertControllerWithTitle("Title", "Message");
    alert->addAction(AlertAction::actionWithTitle("Cancel", AlertAction::Style::Cancel,
                                                  [&](const AlertActionPtr& a) { handled.push_back(a->title()); }));
    alert->addAction(AlertAction::actionWithTitle("예", AlertAction::Style::Default, [&](const AlertActionPtr& a) {
        handled.push_back(a->title());
        // The first alert is already gone: presenting from the same presenter works.
        root->presentViewController(second, true);
    }));
    root->presentViewController(alert, true);
    runLoop();

    auto& app = Application::shared();
    EXPECT_EQ(app.visibleButtonTitles(), (std::vector<std::string>{"Cancel", "예"}));
    // The tap alone dismisses the alert and runs the handler, in that order. The opposite order
    // would have the handler present while root still presents the alert, and that is refused.
    EXPECT_TRUE(app.tapButtonWithTitle("예"));
    EXPECT_EQ(handled, (std::vector<std::string>{"예"}));
    EXPECT_EQ(app.topmostViewController(), second);
    EXPECT_TRUE(alert->lastTransitionAnimated());
    EXPECT_EQ(alert->presentingViewController(), nullptr);

    // An action added after the alert is shown gets its button too.
    second->addAction(AlertAction::actionWithTitle("Late", AlertAction::Style::Default));
    // This action has no handler, and tapping its button still closes the alert, which leaves root
    // on top.
    EXPECT_TRUE(app.tapButtonWithTitle("Late"));
    EXPECT_EQ(app.topmostViewController(), root);
}

// Alerts on the screen's scale: a long title gets the lines it needs, inside the panel, and a
// button title too long for one line keeps the size of the others (the drawing cuts it).
TEST(AlertControllerLayout, LongTitlesWrapWholeAndLongButtonTitlesKeepTheirSize) {
    // Set before alert->view() is called, because a view takes its size from the screen when it is
    // first made.
    Screen::mainScreen().setBounds({0, 0, 640, 1136});
    auto alert = AlertController::alertControllerWithTitle(
        "기존 연동 이력이 있는 계정입니다. 아래에서 로그인을 하시고자 하는 계정을 선택하십시요.", "");
    alert->addAction(AlertAction::actionWithTitle("예", AlertAction::Style::Default));
    alert->addAction(AlertAction::actionWithTitle("Guest(0123456789abcdef0123456789abcdef)", AlertAction::Style::Cancel));
    auto root = alert->view();
    std::shared_ptr<Label> title;
    std::vector<ButtonPtr> buttons;
    for (const auto& v : root->allSubviews()) {
        // The title label is found by its identifier and the buttons by their type, so the test
        // does not depend on how deeply they are nested.
        if (v->identifier() == "title") title = std::dynamic_pointer_cast<Label>(v);
        if (auto b = std::dynamic_pointer_cast<Button>(v)) buttons.push_back(b);
    }
    ASSERT_TRUE(title);
    ASSERT_EQ(buttons.size(), 2u);
    auto panel = title->superview();
    // Three times the font size is the least height that can hold three lines, so this fails if
    // the title is kept to one or two.
    EXPECT_GE(title->frame().height, 3 * title->fontSize());
    EXPECT_LE(title->frame().y + title->frame().height, buttons[0]->frame().y);
    EXPECT_LE(panel->frame().x + panel->frame().width, 640);
    EXPECT_GE(panel->frame().x, 0);
    for (const auto& b : buttons) {
        // The buttons must look alike whatever their titles. Shrinking the font to fit the long
        // one would break this.
        EXPECT_EQ(b->fontSize(), buttons[0]->fontSize());
        EXPECT_EQ(b->frame().height, buttons[0]->frame().height);
        EXPECT_EQ(b->titleInset(), buttons[0]->titleInset());
        EXPECT_GT(b->titleInset(), 0);
        // Cutting in the middle keeps both ends of the long title readable, here "Guest(" and the
        // last characters of the identifier.
        EXPECT_EQ(b->lineBreakMode(), LineBreakMode::TruncateMiddle);
    }
}
