// The menu script over the recording bridge: its start, its handlers' alerts, the notice, the
// first GUI pass's service mode and the rectangles of a 640 x 1136 screen.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/Player.h"
#include "scripts/sample/SampleClasses.h"
#include "scripts/sample/SampleMenu.h"
#include "tests/plugin/PluginFixture.h"

namespace {

// Adds the sample's classes and a fixed screen size to the plug-in fixture. The rectangles and
// click positions in the tests follow from these 640 x 1136 bounds.
class SampleMenuTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        RegisterSampleClasses();
        platform::Screen::mainScreen().setBounds({0, 0, 640, 1136});
    }

    // A menu object in the loaded scene, started by one frame.
    std::shared_ptr<SampleMenu> startMenu() {
        auto object = std::make_shared<engine::GameObject>("Menu");
        auto menu = std::dynamic_pointer_cast<SampleMenu>(object->AddComponent(SampleMenu::kClassName));
        engine::Player::shared().addObject(object);
        engine::Player::shared().runFrame();
        // Drops what the first frame sent to the bridge, so a test sees only the calls it causes
        // itself. A test about that first frame has to build the menu on its own.
        calls().clear();
        return menu;
    }
    bool called(const std::string& call) const {
        return std::find(bridge_double::calls().begin(), bridge_double::calls().end(), call) !=
               bridge_double::calls().end();
    }
};

// Doubled braces are read in pairs, so "{{{" is one good pair followed by a stray brace and fails.
// "{0}" fails because there is no argument to put in.
TEST(FormatWithNoArguments, DoubledBracesBecomeOneAndAnyOtherBraceFails) {
    EXPECT_EQ(formatWithNoArguments("a{{b}}c"), "a{b}c");
    EXPECT_EQ(formatWithNoArguments(""), "");
    for (const char* bad : {"{0}", "x{y", "}", "{{{", "a}b"}) EXPECT_THROW(formatWithNoArguments(bad), std::invalid_argument) << bad;
}

// The events are static, so these counts hold only because the fixture clears the events before
// each test.
TEST_F(SampleMenuTest, StartInitialisesTheSdkAndSubscribesEightHandlers) {
    startMenu();
    EXPECT_EQ(KXEventListener::OnFinishedLogin.count(), 1u);
    EXPECT_EQ(KXEventListener::OnFinishedGetAccountLinkStatus.count(), 1u);
    EXPECT_EQ(KXEventListener::OnFinishedShowLogo.count(), 0u);
    EXPECT_EQ(KXEventListener::OnNotConnectedNetwork.count(), 0u);
}

// A handler first puts the value into its text and then formats the whole, so a brace inside a
// received URL makes the format throw before any alert is shown. The failure code is read as a
// number, which is why "+7" is shown as 7 and words throw.
TEST_F(SampleMenuTest, HandlersShowTheirResultsAndComposedTextsWithABraceShowNothing) {
    auto menu = startMenu();
    menu->HandleFinishedBilling("-2");
    EXPECT_TRUE(called("iosShowAlert(Purchase result : -2)"));
    menu->HandleReceivePushUrl("kxsample://reward");
    EXPECT_TRUE(called("iosShowAlert(Push URL : kxsample://reward)"));
    // The two alerts already shown would otherwise fail the check that no call starts with
    // iosShowAlert.
    calls().clear();
    EXPECT_THROW(menu->HandleReceivePushUrl("kxsample://x{y"), std::invalid_argument);
    EXPECT_THROW(menu->HandleFailedLogin("not a number"), std::invalid_argument);
    EXPECT_TRUE(calls().empty() || std::none_of(calls().begin(), calls().end(), [](const std::string& c) {
                    return c.rfind("iosShowAlert", 0) == 0;
                }));
    menu->HandleFailedLogin("+7");
    EXPECT_TRUE(called("iosShowAlert(Sign-in failed : 7)"));
}

// With no user to show, both handlers return quietly instead of throwing. Once there is a user,
// the alert shows the provider as its raw text "1" and leaves the id's place blank.
TEST_F(SampleMenuTest, WithoutAUserTheUserHandlersShowNoAlert) {
    auto menu = startMenu();
    bridge_double::setUserText("");
    menu->HandleFinishedLogin();
    menu->HandleFinishedGetAccountLinkStatus();
    EXPECT_FALSE(std::any_of(calls().begin(), calls().end(), [](const std::string& c) { return c.rfind("iosShowAlert", 0) == 0; }));
    bridge_double::setUserText(R"({"id":"","provider":"1","platformUID":"u-1","market":"apple"})");
    menu->HandleFinishedLogin();
    EXPECT_TRUE(called("iosShowAlert(Signed in\nprovider : 1\nid : \nuser key : u-1)"));
}

// Line ends are removed and not replaced by a space, so "test\r\nserver\n" becomes "testserver".
// The result then goes through the brace rules, which turn {{b}} into {b} and reject {0}.
TEST_F(SampleMenuTest, NoticeFromTheAssetWithoutLineEnds) {
    struct Case {
        const char* asset;  // nullptr: no asset
        std::optional<std::string> notice;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"test\r\nserver\n", "Notice (testserver)"},
        {"a {{b}}", "Notice (a {b})"},
        {"a {0}", std::nullopt},
    };
    for (const auto& c : cases) {
        // Loaded resources are dropped so that a case does not get the previous case's text.
        // Removing a file that is not there is no error, so the first case passes through as well.
        engine::Resources::UnloadAll();
        std::filesystem::remove(dataPath() / "Resources" / "Notice.txt");
        if (c.asset) writeData("Resources/Notice.txt", c.asset);
        SampleMenu menu;
        try {
            // The exception is swallowed because the test is about what remains: after a failed
            // format noticeText must still be unset, not half made.
            menu.LoadNotice();
        } catch (const std::invalid_argument&) {
        }
        EXPECT_EQ(menu.noticeText, c.notice) << (c.asset ? c.asset : "(none)");
    }
}

// Upper-case names are understood here, unlike in the plug-in's Init, where "REAL" maps to -1. A
// name that fits none, such as "Beta?", falls back to alpha and -1.
TEST_F(SampleMenuTest, FirstPassAppliesTheKeptModeAndDrawsItAsTheBox) {
    struct Case {
        const char* kept;
        const char* mode;
        int boxed;  // 0 alpha, 1 beta, 2 real
    };
    for (const Case& c : {Case{"alpha", "-1", 0}, Case{"BETA", "0", 1}, Case{"REAL", "1", 2}, Case{"Beta?", "-1", 0}}) {
        // Removes the previous case's menu, whose calls and buttons would mix with the new one's.
        engine::Player::shared().reset();
        bridge_double::setServiceMode(c.kept);
        calls().clear();
        auto object = std::make_shared<engine::GameObject>("Menu");
        auto menu = std::dynamic_pointer_cast<SampleMenu>(object->AddComponent(SampleMenu::kClassName));
        engine::Player::shared().addObject(object);
        engine::Player::shared().runFrame();
        EXPECT_TRUE(called(std::string("iosSetServiceMode(") + c.mode + ")")) << c.kept;
        const engine::GUIStylePtr styles[] = {menu->alphaStyle, menu->betaStyle, menu->realStyle};
        // UpperCenter marks the selected mode, and the comparison demands it of that one style and
        // forbids it for the other two.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(styles[i]->alignment == engine::TextAnchor::UpperCenter, i == c.boxed) << c.kept << i;
        EXPECT_FALSE(menu->firstRun);
    }
}

// The mode buttons are 160 wide but start 150 apart, so neighbours overlap by 10. The rows start
// at 35% of the height (0.35 x 1136 = 397.6) and follow every 7% (79.52); at a height of 87 they
// overlap as well.
TEST_F(SampleMenuTest, RectanglesOfA640By1136Screen) {
    startMenu();
    engine::Player::shared().runFrame();
    // A caption that was not drawn gives a default rectangle, so the test reports a mismatch
    // instead of ending with an exception.
    auto rect = [](const std::string& caption) { return engine::Player::shared().buttonRect(caption).value_or(engine::Rect{}); };
    EXPECT_EQ(rect(SampleMenu::kAlphaCaption), engine::Rect(10, 10, 160, 120));
    EXPECT_EQ(rect(SampleMenu::kBetaCaption), engine::Rect(160, 10, 160, 120));
    EXPECT_EQ(rect(SampleMenu::kRealCaption), engine::Rect(310, 10, 160, 120));
    const std::pair<const char*, float> rows[] = {{SampleMenu::kLoginCaption, 397.6f},
                                                  {SampleMenu::kLogoutCaption, 477.12f},
                                                  {SampleMenu::kLocalPushCaption, 556.64f},
                                                  {SampleMenu::kPurchaseCaption, 636.16f}};
    for (const auto& [caption, y] : rows) {
        EXPECT_FLOAT_EQ(rect(caption).y, y) << caption;
        EXPECT_EQ(rect(caption).height, 87) << caption;
        EXPECT_EQ(rect(caption).width, 640) << caption;
    }
    EXPECT_EQ(rect(SampleMenu::kLogViewerCaption), engine::Rect(20, 1056, 300, 70));
    const auto& buttons = engine::Player::shared().lastButtons();
    ASSERT_FALSE(buttons.empty());
    // The last button drawn keeps 10 from the right and bottom edges: 502 + 128 = 630 and 998 +
    // 128 = 1126.
    EXPECT_EQ(buttons.back().rect, engine::Rect(502, 998, 128, 128));
}

// Alpha covers x from 10 to 170 and beta from 160 to 320, so the click at 240 lies in beta alone.
// Press and release land on the same point, and the next frame's GUI pass acts on them.
TEST_F(SampleMenuTest, AModeClickSelectsItAndKeepsIt) {
    auto menu = startMenu();
    auto beta = engine::Player::shared().buttonRect(SampleMenu::kBetaCaption).value();
    // Beta only, right of where it overlaps alpha.
    engine::Player::shared().mouseDown(beta.x + 80, beta.y + 60);
    engine::Player::shared().mouseUp(beta.x + 80, beta.y + 60);
    engine::Player::shared().runFrame();
    EXPECT_TRUE(called("iosSetServiceMode(0)"));
    EXPECT_EQ(menu->betaStyle->alignment, engine::TextAnchor::UpperCenter);
    // Alpha was the selected mode at the start, so selecting beta must also take the mark away
    // from it.
    EXPECT_EQ(menu->alphaStyle->alignment, engine::TextAnchor::MiddleCenter);
}

} // namespace
