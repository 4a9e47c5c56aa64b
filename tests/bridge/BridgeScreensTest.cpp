// What the bridge shows: notices, and the SDK's screens from the right presenter.
#include <string>

#include "bridge/Bridge.h"
#include "platform/AlertView.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"
#include "tests/bridge/BridgeFixture.h"

namespace {

// The one notice on screen, or none.
platform::AlertViewPtr shownNotice() {
    auto shown = platform::AlertView::visibleAlertViews();
    return shown.size() == 1 ? shown[0] : nullptr;
}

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
