// What the bridge shows: notices, and the SDK's screens from the right presenter.
#include <string>

#include "bridge/Bridge.h"
#include "engine/Player.h"
#include "platform/AlertView.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"
#include "sdk/screens/AccountInfoViewController.h"
#include "sdk/screens/KXScreens.h"
#include "sdk/screens/LogViewController.h"
#include "sdk/screens/LoginViewController.h"
#include "sdk/screens/LogoViewController.h"
#include "tests/bridge/BridgeFixture.h"

using platform::ViewController;
using platform::ViewControllerPtr;

namespace {

// The one notice on screen, or none.
platform::AlertViewPtr shownNotice() {
    auto shown = platform::AlertView::visibleAlertViews();
    return shown.size() == 1 ? shown[0] : nullptr;
}

template <class T>
std::shared_ptr<T> presentedBy(const ViewControllerPtr& from) {
    return std::dynamic_pointer_cast<T>(from->presentedViewController());
}

// The SDK's screens registered, the engine's root and the SDK's presenter apart.
class BridgeScreensTest : public BridgeTest {
protected:
    BridgeScreensTest() { registerSDKScreens(); }

    ViewControllerPtr engineRoot = std::make_shared<ViewController>();
    ViewControllerPtr sdkRoot = std::make_shared<ViewController>();
};

} // namespace

TEST_F(BridgeTest, ANoticeShowsTheMessageByItself) {
    iosShowAlert("구매 완료");
    auto notice = shownNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title(), "");
    EXPECT_EQ(notice->message(), "구매 완료");
    EXPECT_EQ(notice->numberOfButtons(), 1);
}

TEST_F(BridgeTest, ClearingTheCacheReturnsToAlphaAndSaysSo) {
    iosSetServiceMode(EServiceModeReal);
    KXUtil::setCacheData("platformtype", "1000");

    iosClearAllCacheData();
    EXPECT_EQ(KXSDK::getServiceMode(), EServiceModeAlpha);
    EXPECT_FALSE(KXUtil::getCacheData("servicemode"));
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "-1");
    EXPECT_STREQ(take(iosGetServiceMode()).get(), "alpha");
    auto notice = shownNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->message(), "모든 케시 데이터 삭제 완료");
}

TEST_F(BridgeScreensTest, TheLogViewerOpensOverTheEnginesRootOnly) {
    KXSDK::setGameRootViewController(sdkRoot);
    iosShowLogViewer();  // no engine root yet: nothing is shown
    EXPECT_FALSE(sdkRoot->presentedViewController());

    engine::Player::shared().setRootViewController(engineRoot);
    iosShowLogViewer();
    auto viewer = presentedBy<LogViewController>(engineRoot);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->storyboardIdentifier(), "LogViewer");
    EXPECT_TRUE(viewer->lastTransitionAnimated());
    EXPECT_FALSE(sdkRoot->presentedViewController());
    EXPECT_EQ(KXSDK::getGameRootViewController(), sdkRoot);
}

TEST_F(BridgeScreensTest, TheAccountScreenBecomesThePresenterOfTheSDKsScreens) {
    engine::Player::shared().setRootViewController(engineRoot);
    KXSDK::setGameRootViewController(sdkRoot);
    iosShowAccountInfo();
    auto account = presentedBy<AccountInfoViewController>(sdkRoot);
    ASSERT_TRUE(account);
    EXPECT_TRUE(account->lastTransitionAnimated());
    EXPECT_FALSE(engineRoot->presentedViewController());
    EXPECT_EQ(KXSDK::getGameRootViewController(), account);
    EXPECT_EQ(KXSDK::sharedManager()->accountInfoViewController(), account);
    EXPECT_EQ(KXSDK::sharedManager()->gameRootViewControllerOriginal(), sdkRoot);

    iosShowLoginPopup();
    EXPECT_TRUE(presentedBy<LoginViewController>(account));
}

TEST_F(BridgeScreensTest, WithoutAPresenterTheAccountScreenIsStillTakenOn) {
    iosShowAccountInfo();
    auto account = std::dynamic_pointer_cast<AccountInfoViewController>(KXSDK::getGameRootViewController());
    ASSERT_TRUE(account);
    EXPECT_FALSE(account->presentingViewController());
    EXPECT_EQ(KXSDK::sharedManager()->accountInfoViewController(), account);
}

TEST_F(BridgeScreensTest, TheLogoScreenTakesTheRotationFlag) {
    KXSDK::setGameRootViewController(sdkRoot);
    iosShowLogoPopup(1);
    auto logo = presentedBy<LogoViewController>(sdkRoot);
    ASSERT_TRUE(logo);
    EXPECT_TRUE(logo->fixedRotation());
}
