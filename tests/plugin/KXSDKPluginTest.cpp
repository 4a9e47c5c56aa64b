#include "scripts/plugin/KXSDKPlugin.h"
#include "tests/plugin/PluginFixture.h"
#include "tests/support/LogValues.h"

using KXSDKPluginTest = PluginTest;
using Calls = std::vector<std::string>;

// The mode name is compared as it stands, with no case folding and no trimming: "real" gives 1,
// "beta" gives 0, and near misses such as "REAL" or "real " fall to -1 like an unknown name.
TEST_F(KXSDKPluginTest, InitMapsTheModeNameExactlyAndEndsWithOrientationZero) {
    const std::pair<const char*, int> cases[] = {
        {"real", 1}, {"beta", 0}, {"REAL", -1}, {"Real", -1}, {"Beta", -1}, {"alpha", -1}, {"", -1}, {"real ", -1},
    };
    for (const auto& [name, mode] : cases) {
        SCOPED_TRACE(name);
        writeSettings({{"gameKey", "key-1"}, {"serviceModeName", name}});
        // Recorded calls pile up over the cases; without this the second case would compare its
        // two expected calls with four.
        calls().clear();
        KXSDKPlugin::Init();
        EXPECT_EQ(calls(), (Calls{"iosInitSDK(key-1," + std::to_string(mode) + ")", "iosSetScreenOrientation(0)"}));
    }
}

TEST_F(KXSDKPluginTest, InitWithoutSettingsGivesAnEmptyKeyAndTheAlphaMode) {
    KXSDKPlugin::Init();
    EXPECT_EQ(calls(), (Calls{"iosInitSDK(,-1)", "iosSetScreenOrientation(0)"}));
    EXPECT_TRUE(KXSDKPlugin::pluginFlag());
}

// A property whose key is missing from the text reads as nullopt, not as an empty string, so
// callers can tell the two apart.
TEST_F(KXSDKPluginTest, GetUserOfAFreshUser) {
    bridge_double::setUserText("{\n  \"id\" : \"\",\n  \"market\" : \"apple\",\n  \"provider\" : \"1\"\n}");
    auto user = KXSDKPlugin::GetUser();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->provider(), "1");
    EXPECT_EQ(user->market(), "apple");
    EXPECT_EQ(user->id(), std::nullopt);
    // Taking these addresses compiles only because the getters return references into the record,
    // so the pointers hold as long as user does.
    for (const auto* unset : {&user->platformUID(), &user->gameID(), &user->email(), &user->name(), &user->pictureURL(),
                              &user->gender(), &user->accessToken(), &user->refreshToken(), &user->locale(),
                              &user->pushToken(), &user->facebookID(), &user->googlePlusID(), &user->gameToken()})
        EXPECT_EQ(*unset, std::nullopt);
    EXPECT_FALSE(user->isLinked());
    EXPECT_EQ(calls(), (Calls{"iosGetUser"}));
}

// The flag is judged by whether there is text, not by what it says: "0" counts as linked, while a
// missing key, null or empty text does not.
TEST_F(KXSDKPluginTest, IsLinkedIsTrueForAnyNonEmptyText) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"id":"u","isLinked":"1"})", true},
        {R"({"id":"u"})", false},
        {R"({"id":"u","isLinked":"0"})", true},
        {R"({"id":"u","isLinked":""})", false},
        {R"({"id":"u","isLinked":null})", false},
    };
    for (const auto& [text, linked] : cases) {
        SCOPED_TRACE(text);
        bridge_double::setUserText(text);
        auto user = KXSDKPlugin::GetUser();
        ASSERT_TRUE(user);
        EXPECT_EQ(user->isLinked(), linked);
    }
}

TEST_F(KXSDKPluginTest, GetUserFillsEveryPropertyAndMakesANewRecordEachTime) {
    bridge_double::setUserText(R"({"id":"fb-1","platformUID":"PK","provider":"3","gameID":"g","email":"e@x",
        "name":"N","pictureURL":"http://p","gender":"f","market":"apple","accessToken":"AT","refreshToken":"RT",
        "locale":"ko","pushToken":"PT","isLinked":"1","facebookID":"F","googlePlusID":"G","gameToken":"GT",
        "cachedPlatformUID":"ignored"})");
    auto a = KXSDKPlugin::GetUser();
    auto b = KXSDKPlugin::GetUser();
    ASSERT_TRUE(a && b);
    // Each call parses the bridge's text into a record of its own, so the setName on one below
    // must leave the other's "N" alone.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->id(), "fb-1");
    EXPECT_EQ(a->platformUID(), "PK");
    EXPECT_EQ(a->gameToken(), "GT");
    EXPECT_EQ(a->googlePlusID(), "G");
    EXPECT_EQ(a->locale(), "ko");
    a->setName("changed");
    EXPECT_EQ(b->name(), "N");
}

// Being valid JSON is not enough: an array gives no user, and neither does the last text, an
// object whose number is written with an exponent.
TEST_F(KXSDKPluginTest, GetUserAnswersNoneForTheEmptyTextOrOneThatIsNoObject) {
    for (const char* text : {"", "[1,2]", "garbage", "{\"a\":1e5}"}) {
        SCOPED_TRACE(text);
        bridge_double::setUserText(text);
        EXPECT_EQ(KXSDKPlugin::GetUser(), nullptr);
    }
}

// Only the log is masked; the caller still gets the access token whole. The search is for the
// complete secret, so a log line may show the first few characters of one.
TEST_F(KXSDKPluginTest, GetUserNeverLogsATokenInFull) {
    const std::string secrets[] = {"EAAB-access-token-0123456789", "refresh-token-0123456789", "push-0123456789abcdef",
                                   "link-token-0123456789"};
    bridge_double::setUserText(R"({"id":"u1","accessToken":")" + secrets[0] + R"(","refreshToken":")" + secrets[1] +
                               R"(","pushToken":")" + secrets[2] + R"(","gameToken":")" + secrets[3] + R"("})");
    auto user = KXSDKPlugin::GetUser();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->accessToken(), secrets[0]);
    for (const auto& secret : secrets) EXPECT_FALSE(loggedSomething(secret)) << secret;
    // Finding the id proves that the user was logged at all; otherwise the checks above would also
    // pass on an empty log.
    EXPECT_TRUE(loggedSomething("u1"));
}

TEST_F(KXSDKPluginTest, ServiceModeTextPassesThrough) {
    EXPECT_EQ(KXSDKPlugin::GetServiceMode(), "alpha");
    bridge_double::setServiceMode("REAL");
    KXSDKPlugin::SetServiceMode(1);
    EXPECT_EQ(KXSDKPlugin::GetServiceMode(), "REAL");
    EXPECT_EQ(calls(), (Calls{"iosGetServiceMode", "iosSetServiceMode(1)", "iosGetServiceMode"}));
    EXPECT_TRUE(loggedSomething("REAL"));
}

// Flags are recorded as numbers, so true appears as 1 and false as 0. The push text is UTF-8
// beyond ASCII and must arrive byte for byte.
TEST_F(KXSDKPluginTest, EachOperationCallsItsBridgeFunction) {
    KXSDKPlugin::SetGameRootViewController();
    KXSDKPlugin::Login(1000);
    KXSDKPlugin::LoginForLink(0, true);
    KXSDKPlugin::ShowLoginPopup();
    KXSDKPlugin::ShowLogo(false);
    KXSDKPlugin::Logout();
    KXSDKPlugin::SendLocalPush(5, "\xEC\x95\x88\xEB\x85\x95");
    KXSDKPlugin::PurchaseItem("gem.100");
    KXSDKPlugin::ShowLogViewer();
    KXSDKPlugin::ShowAccountInfo();
    KXSDKPlugin::ClearAllCache();
    KXSDKPlugin::ProcessLoginForLink();
    KXSDKPlugin::GetAccountLinkStatus();
    EXPECT_EQ(calls(), (Calls{"iosSetGameRootViewController", "iosLogin(1000)", "iosLoginForLink(0,1)",
                              "iosShowLoginPopup", "iosShowLogoPopup(0)", "iosLogout",
                              "iosSendLocalPushNotification(5,\xEC\x95\x88\xEB\x85\x95)", "iosPurchaseItem(gem.100)",
                              "iosShowLogViewer", "iosShowAccountInfo", "iosClearAllCacheData",
                              "iosProcessLoginForLink", "iosGetAccountLinkStatus"}));
}

TEST_F(KXSDKPluginTest, ShowMessageIsShowAlertAndPushLogStaysInTheEngineLog) {
    KXSDKPlugin::ShowAlert("hello");
    // The first call's log lines are kept and the log emptied, so that the comparison proves both
    // functions log the same lines, with nothing to tell which one was called.
    auto alertLines = lines;
    lines.clear();
    KXSDKPlugin::ShowMessage("hello");
    EXPECT_EQ(lines, alertLines);
    EXPECT_EQ(calls(), (Calls{"iosShowAlert(hello)", "iosShowAlert(hello)"}));

    calls().clear();
    KXSDKPlugin::PushLog("note");
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(loggedSomething("note"));
}

// What the scripts hand over is a value to the engine log, escaped as the SDK log escapes it,
// while the bridge still gets the text as it is. An alert's own line breaks show as \n: the
// line stays one line, and a server's text inside it cannot start another.
TEST_F(KXSDKPluginTest, LoggedTextsCannotBreakOrReorderALine) {
    for (const auto& c : testsupport::loggedValues()) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        lines.clear();
        calls().clear();
        KXSDKPlugin::ShowAlert(c.value);
        KXSDKPlugin::PushLog(c.value);
        KXSDKPlugin::Log(c.value);
        KXSDKPlugin::PurchaseItem(c.value);
        EXPECT_EQ(lines, (Calls{"[KXSDKPlugin] ShowAlert : " + c.logged, "[KXSDKPlugin] PushLog : " + c.logged,
                                "[KXSDK] " + c.logged, "[KXSDKPlugin] PurchaseItem : " + c.logged}));
        EXPECT_EQ(calls(), (Calls{"iosShowAlert(" + c.value.substr(0, c.value.find('\0')) + ")",
                                  "iosPurchaseItem(" + c.value.substr(0, c.value.find('\0')) + ")"}));
    }
    lines.clear();
    KXSDKPlugin::ShowAlert("Signed in\nprovider : 1\nid : \nuser key : k\n[devserver] forged line\x1b[2J");
    EXPECT_EQ(lines, Calls{"[KXSDKPlugin] ShowAlert : Signed in\\nprovider : 1\\nid : \\nuser key : k\\n[devserver] forged "
                           "line\\x1b[2J"});
}

TEST_F(KXSDKPluginTest, TheUserTextAndIdAreLoggedEscaped) {
    bridge_double::setUserText("{\"id\":\"u\xe2\x80\xae" "1\",\"platformUID\":\"k\\n[devserver] forged\"}");
    auto user = KXSDKPlugin::GetUser();
    ASSERT_TRUE(user);
    EXPECT_TRUE(logged("[KXSDKPlugin] GetUser id : u\\u202e1")) << testing::PrintToString(lines);
    for (const auto& line : lines) EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << line;
}
