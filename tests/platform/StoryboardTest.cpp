#include <gtest/gtest.h>

#include "platform/Storyboard.h"
#include "tests/platform/PlatformFixture.h"

using namespace platform;

namespace {

class SignInScreen : public ViewController {
public:
    SignInScreen() {
        bindOutlet("buttonWait", buttonWait);
        bindOutlet("labelStatus", labelStatus);
        bindAction("pushClose:", [this](const ViewPtr& sender) {
            closedBy = sender;
            ++closes;
        });
    }
    void viewDidLoad() override { outletsAtLoad = buttonWait != nullptr && labelStatus.lock() != nullptr; }

    ButtonPtr buttonWait;            // held strongly
    std::weak_ptr<Label> labelStatus;  // held by the view tree
    bool outletsAtLoad = false;
    int closes = 0;
    ViewPtr closedBy;
};

class StoryboardTest : public platformtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        Storyboard::registerClass<SignInScreen>("SignInScreen");
        using K = ViewElement::Kind;
        ViewElement panel{K::View, "", {10, 10, 300, 200}, "", false, "", "panel", {}};
        panel.subviews.push_back({K::Label, "labelStatus", {0, 0, 300, 20}, "status", false, "", "", {}});
        panel.subviews.push_back({K::Button, "", {0, 40, 100, 40}, "Close", false, "pushClose:", "", {}});
        Storyboard::registerScene("Views", {"SignIn", "SignInScreen", {panel, {K::Button, "buttonWait", {}, "", true, "", "", {}}}});
    }
};

} // namespace

TEST_F(StoryboardTest, SceneMakesANewControllerWithOutletsConnectedBeforeViewDidLoad) {
    auto board = Storyboard::storyboardWithName("Views");
    ASSERT_TRUE(board);
    auto first = std::dynamic_pointer_cast<SignInScreen>(board->instantiateViewControllerWithIdentifier("SignIn"));
    auto second = board->instantiateViewControllerWithIdentifier("SignIn");
    ASSERT_TRUE(first);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->storyboardIdentifier(), "SignIn");
    EXPECT_FALSE(first->isViewLoaded());

    first->view();
    EXPECT_TRUE(first->outletsAtLoad);
    EXPECT_TRUE(first->buttonWait->isHidden());
    EXPECT_EQ(first->labelStatus.lock()->text(), "status");
    EXPECT_EQ(first->view()->subviews().size(), 2u);
}

TEST_F(StoryboardTest, ButtonActionsReachTheControllerWhichTheyDoNotKeepAlive) {
    auto vc = std::dynamic_pointer_cast<SignInScreen>(
        Storyboard::storyboardWithName("Views")->instantiateViewControllerWithIdentifier("SignIn"));
    EXPECT_TRUE(tapButtonWithTitle(vc, "Close"));
    EXPECT_EQ(vc->closes, 1);
    ASSERT_TRUE(vc->closedBy);
    auto button = std::dynamic_pointer_cast<Button>(vc->closedBy);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->title(), "Close");

    std::weak_ptr<ViewController> gone = vc;
    vc->closedBy.reset();
    vc.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(button->sendActions());  // the target is gone: nothing happens
}

TEST_F(StoryboardTest, UnknownNamesMakeNothing) {
    EXPECT_EQ(Storyboard::storyboardWithName("Other"), nullptr);
    auto board = Storyboard::storyboardWithName("Views");
    EXPECT_EQ(board->instantiateViewControllerWithIdentifier("LoginView"), nullptr);
    Storyboard::registerScene("Views", {"Ghost", "NoSuchClass", {}});
    EXPECT_EQ(board->instantiateViewControllerWithIdentifier("Ghost"), nullptr);
    EXPECT_TRUE(Storyboard::isClassRegistered("SignInScreen"));
    EXPECT_FALSE(Storyboard::isClassRegistered("NoSuchClass"));
}

TEST_F(StoryboardTest, AnOutletOfTheWrongKindStaysUnconnected) {
    using K = ViewElement::Kind;
    Storyboard::registerScene("Views", {"Mixed", "SignInScreen",
                                        {{K::Label, "buttonWait", {}, "not a button", false, "", "", {}},
                                         {K::Button, "noSuchOutlet", {}, "Free", false, "noSuchAction:", "", {}}}});
    auto vc = std::dynamic_pointer_cast<SignInScreen>(
        Storyboard::storyboardWithName("Views")->instantiateViewControllerWithIdentifier("Mixed"));
    vc->view();
    EXPECT_EQ(vc->buttonWait, nullptr);
    EXPECT_TRUE(tapButtonWithTitle(vc, "Free"));  // an unknown action only warns
    EXPECT_EQ(vc->closes, 0);
}
