// The bridge functions' text contract, the cached service mode and the plain forwards.
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/Bridge.h"
#include "bridge/BridgeText.h"
#include "engine/Player.h"
#include "platform/Bundle.h"
#include "platform/Sandbox.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"
#include "tests/bridge/BridgeFixture.h"
#include "tests/support/ChildProcess.h"

namespace {

std::string serviceModeName() { return take(iosGetServiceMode()).get(); }

class NoDelegate : public KXSDKDelegate {
public:
    void didFinishedLogin() override {}
    void didFailedLogin(std::int32_t) override {}
};

} // namespace

TEST_F(BridgeTest, AFreshInstallationAnswersLowerCaseAlphaAndLogsNull) {
    EXPECT_EQ(serviceModeName(), "alpha");
    EXPECT_TRUE(logged("[iosGetServiceMode] serviceMode : (null)"));
    EXPECT_FALSE(KXUtil::getCacheData("servicemode"));  // answering stores nothing

    KXUtil::setCacheData("servicemode", "");
    EXPECT_EQ(serviceModeName(), "alpha");
}

TEST_F(BridgeTest, EachKnownModeIsCachedByNameAndAnUnknownOneOnlyReachesTheSDK) {
    struct Case {
        std::int32_t mode;
        const char* cached;
    };
    for (Case c : {Case{1, "REAL"}, Case{-1, "ALPHA"}, Case{0, "BETA"}, Case{2, "BETA"}, Case{-2, "BETA"}}) {
        iosSetServiceMode(c.mode);
        EXPECT_EQ(KXSDK::getServiceMode(), c.mode);
        EXPECT_EQ(serviceModeName(), c.cached) << c.mode;
    }
    EXPECT_TRUE(logged("[iosGetServiceMode] serviceMode : BETA"));
}

// Run by the next test in a process of its own, on that test's sandbox.
TEST(ServiceModeChild, PrintsTheCachedServiceMode) {
    const char* home = std::getenv("KX_CHILD_SANDBOX");
    if (!home) GTEST_SKIP() << "only run as a child process";
    platform::Bundle::setMainBundlePath(testsupport::AppSandbox::appBundlePath());
    platform::Sandbox::setHomeDirectory(home);
    std::printf("MODE=%s\n", take(iosGetServiceMode()).get());
}

TEST_F(BridgeTest, TheChosenModeSurvivesARestart) {
    iosSetServiceMode(EServiceModeBeta);
    setenv("KX_CHILD_SANDBOX", app.home().c_str(), 1);
    auto child = testsupport::runTestInChild("ServiceModeChild.PrintsTheCachedServiceMode");
    unsetenv("KX_CHILD_SANDBOX");
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_NE(child.output.find("MODE=BETA\n"), std::string::npos) << child.output;
}

TEST_F(BridgeTest, ReturnedTextsAreFreshHeapCopies) {
    // Under AddressSanitizer a free() of static or foreign memory fails the test.
    char* a = iosGetServiceMode();
    char* b = iosGetServiceMode();
    EXPECT_NE(a, b);
    std::free(a);
    std::free(b);

    EXPECT_EQ(DuplicateCString(nullptr), nullptr);
    const char source[] = "한글 text";
    auto copy = take(DuplicateCString(source));
    EXPECT_NE(copy.get(), source);
    EXPECT_EQ(std::memcmp(copy.get(), source, sizeof source), 0);
}

TEST_F(BridgeTest, TheUserComesAsItsUnmaskedJSONAndIsLoggedMasked) {
    auto user = KXSDK::getUser();
    user->setName("홍길동");
    user->setAccessToken("access-token-0123456789");
    user->setGameToken("game-token-0123456789");

    auto text = take(iosGetUser());
    EXPECT_EQ(text.get(), user->toJSONString());
    EXPECT_EQ(nlohmann::json::parse(text.get())["accessToken"], "access-token-0123456789");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[iosGetUser] iosGetUser");
    EXPECT_TRUE(lines[1].starts_with("[iosGetUser] User Profile : "));
    EXPECT_NE(lines[1].find("홍길동"), std::string::npos);
    EXPECT_EQ(lines[1].find("0123456789"), std::string::npos) << lines[1];
}

TEST_F(BridgeTest, NoUserOrAnUnwritableUserGivesAFreshEmptyTextAndOneLine) {
    KXSDK::getUser()->setName(std::string("\xff\xfe", 2));  // not UTF-8: no JSON text
    auto unwritable = take(iosGetUser());
    ASSERT_TRUE(unwritable);
    EXPECT_STREQ(unwritable.get(), "");

    KXSDK::sharedManager()->setUserInfo(nullptr);
    auto none = take(iosGetUser());
    ASSERT_TRUE(none);
    EXPECT_STREQ(none.get(), "");
    EXPECT_EQ(lines, (std::vector<std::string>{"[iosGetUser] iosGetUser", "[iosGetUser] iosGetUser"}));
}

TEST_F(BridgeTest, OrientationIsSetThenLogged) {
    iosSetScreenOrientation(3);
    EXPECT_EQ(KXSDK::sharedManager()->screenOrientation(), 3);
    EXPECT_EQ(lines, std::vector<std::string>{"[iosSetScreenOrientation] orientation : 3"});
}

TEST_F(BridgeTest, SignInFlagsComeBackAsOneAndTheCheckFlagIsPassedOn) {
    // A platform type that starts no sign-in keeps the test off the network.
    EXPECT_EQ(iosLoginForLink(EPlatformTypeNone, 1), 1);
    EXPECT_TRUE(KXSDK::sharedManager()->isLoginLink());
    EXPECT_TRUE(KXSDK::sharedManager()->isCheckLinked());
    EXPECT_EQ(iosLoginForLink(EPlatformTypeNone, 0), 1);
    EXPECT_FALSE(KXSDK::sharedManager()->isCheckLinked());
    EXPECT_EQ(iosLogin(EPlatformTypeNone), 1);
    EXPECT_FALSE(KXSDK::sharedManager()->isLoginLink());
    EXPECT_TRUE(logged("[login] type : -1"));
}

TEST_F(BridgeTest, NotificationsAndPurchasesGetTheirArgumentsAsTheSDKsOwn) {
    iosSendLocalPushNotification(5, "알림");
    iosSendLocalPushNotification(0, nullptr);
    iosSendLocalPushNotification(7, "\xc3");  // cut-off UTF-8 is no text
    EXPECT_EQ(lines, (std::vector<std::string>{"[sendNotification] interval : 5.000000, message : 알림",
                                               "[sendNotification] interval : 0.000000, message : (null)",
                                               "[sendNotification] interval : 7.000000, message : (null)"}));
    lines.clear();
    iosPurchaseItem("gem.100");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[KXBilling] purchaseItem : gem.100");
}

TEST(BridgeTextTest, OnlyWellFormedUTF8BecomesAText) {
    struct Case {
        const char* bytes;
        bool text;
    };
    for (Case c : {Case{"", true}, Case{"plain", true}, Case{"모든 케시", true}, Case{"\xf0\x9f\x98\x80", true},
                   Case{"\xf4\x8f\xbf\xbf", true}, Case{"\xc3", false}, Case{"\xe2\x82", false}, Case{"\x80", false},
                   Case{"\xc0\xaf", false}, Case{"\xe0\x80\xaf", false}, Case{"\xed\xa0\x80", false},
                   Case{"\xf4\x90\x80\x80", false}, Case{"\xf5\x80\x80\x80", false}, Case{"a\xffz", false}}) {
        auto s = bridge::platformString(c.bytes);
        EXPECT_EQ(s.has_value(), c.text) << testing::PrintToString(std::string(c.bytes));
        if (s) {
            EXPECT_EQ(*s, c.bytes);
        }
    }
    EXPECT_FALSE(bridge::platformString(nullptr));
}

TEST_F(BridgeTest, InitialisingLeavesTheCachedNameAndTheDelegateInPlace) {
    auto root = std::make_shared<platform::ViewController>();
    engine::Player::shared().setRootViewController(root);
    auto delegate = std::make_shared<NoDelegate>();
    KXSDK::setDelgate(delegate);
    iosSetServiceMode(EServiceModeReal);

    iosInitSDK("game-key", EServiceModeAlpha);
    EXPECT_EQ(KXSDK::sharedManager()->gameKey(), "game-key");
    EXPECT_EQ(KXSDK::getServiceMode(), EServiceModeAlpha);
    EXPECT_EQ(KXSDK::getGameRootViewController(), root);
    EXPECT_EQ(KXSDK::sharedManager()->delegate(), delegate);
    EXPECT_EQ(serviceModeName(), "REAL");
}

TEST_F(BridgeTest, BeforeTheEngineHasARootInitialisingAndTheRootAreIgnored) {
    auto mine = std::make_shared<platform::ViewController>();
    KXSDK::setGameRootViewController(mine);
    iosSetGameRootViewController();
    iosInitSDK("game-key", EServiceModeReal);
    EXPECT_EQ(KXSDK::getGameRootViewController(), mine);
    EXPECT_FALSE(KXSDK::sharedManager()->gameKey());
    EXPECT_EQ(KXSDK::getServiceMode(), EServiceModeBeta);

    auto root = std::make_shared<platform::ViewController>();
    engine::Player::shared().setRootViewController(root);
    iosSetGameRootViewController();
    EXPECT_EQ(KXSDK::getGameRootViewController(), root);
    // A key that is no text is no key.
    iosInitSDK(nullptr, EServiceModeReal);
    iosInitSDK("\xff", EServiceModeReal);
    EXPECT_FALSE(KXSDK::sharedManager()->gameKey());
}
