// The account-link dialogs shown after a link check, and the sign-in that each button starts.
#include <optional>
#include <string>
#include <vector>

#include "bridge/Bridge.h"
#include "platform/AlertController.h"
#include "platform/Application.h"
#include "platform/ConnectivityProbe.h"
#include "sdk/KXSDK.h"
#include "tests/bridge/BridgeFixture.h"

using platform::AlertController;

namespace {

constexpr char kDialogA[] = "기존 연동 이력이 있는 계정입니다. 아래에서 로그인을 하시고자 하는 계정을 선택하십시요.";
constexpr char kDialogB[] = "기존 연동 이력이 있는 계정입니다. 계속 연동을 진행하시겠습니까?";
constexpr char kDialogC[] = "기존 연동 이력이 없습니다. 계속 연동을 진행하시겠습니까?";

using Text = std::optional<std::string>;

// What a sign-in started by a button looked like.
struct SignIn {
    std::optional<int> type;  // the type logged by the sign-in, none when nothing started
    bool link = false;
    bool check = false;
    bool operator==(const SignIn&) const = default;
};
std::ostream& operator<<(std::ostream& os, const SignIn& s) {
    return os << (s.type ? std::to_string(*s.type) : "none") << " link " << s.link << " check " << s.check;
}

class AccountLinkTest : public BridgeTest {
protected:
    AccountLinkTest() {
        // A guest sign-in then ends at the reachability check, before any request.
        platform::ConnectivityProbe::setStatusSource([](const std::string&) { return platform::NotReachable; });
        KXSDK::setGameRootViewController(root);
        sdk->setPlatformType(EPlatformTypeGooglePlus);  // the running link attempt
        sdk->setIsLoginLink(true);
        sdk->setIsCheckLinked(true);
    }
    ~AccountLinkTest() override { platform::ConnectivityProbe::setStatusSource({}); }

    // The outcome of the link check, as the sign-in manager leaves it.
    void checked(bool linked, Text provider, Text platformUID, Text cachedPlatformUID, Text oldName) {
        auto user = KXSDK::getUser();
        user->setIsLinked(linked);
        user->setProvider(std::move(provider));
        user->setPlatformUID(std::move(platformUID));
        user->setCachedPlatformUID(std::move(cachedPlatformUID));
        sdk->setOldPlatformName(std::move(oldName));
    }

    std::shared_ptr<AlertController> dialog() const {
        return std::dynamic_pointer_cast<AlertController>(root->presentedViewController());
    }
    std::vector<std::string> buttons() const {
        std::vector<std::string> titles;
        if (auto d = dialog())
            for (const auto& a : d->actions()) titles.push_back(a->title());
        return titles;
    }

    // Presses the dialog's button at `index` and reports the sign-in it started.
    SignIn press(std::size_t index) {
        auto d = dialog();
        if (!d) ADD_FAILURE() << "no dialog";
        if (!d) return {};
        auto shown = platform::visibleButtonsOf(d);
        if (index >= shown.size()) ADD_FAILURE() << "no button " << index;
        if (index >= shown.size()) return {};
        lines.clear();
        shown[index]->sendActions();
        EXPECT_FALSE(dialog()) << "the dialog closes on a press";
        SignIn s{std::nullopt, sdk->isLoginLink(), sdk->isCheckLinked()};
        for (const auto& l : lines)
            if (l.starts_with("[login] type : ")) s.type = std::stoi(l.substr(15));
        if (!s.type) s = {};
        // A provider's sign-in may have put its own screen over the presenter.
        if (root->presentedViewController()) root->dismissViewControllerAnimated(false);
        platform::RunLoop::main().runUntilIdle();
        return s;
    }

    std::shared_ptr<KXSDK> sdk = KXSDK::sharedManager();
    platform::ViewControllerPtr root = std::make_shared<platform::ViewController>();
};

SignIn login(int type) { return {type, false, false}; }

// The previous account's name, and what "아니오" then starts.
struct Case {
    Text old;
    SignIn no;
};
SignIn link(int type) { return {type, true, false}; }

} // namespace

TEST_F(AccountLinkTest, ALinkedAccountAfterAGuestOffersBothAccountsByNameAndKey) {
    checked(true, "3", "fb-key-2", "guest-key-1", "Guest");
    for (std::size_t button : {0u, 1u}) {
        lines.clear();
        iosProcessLoginForLink();
        EXPECT_EQ(lines, std::vector<std::string>{"didFinishedLoginForLink - user.isLinked : 1"});
        EXPECT_EQ(sdk->curPlatformName(), "Facebook");
        ASSERT_TRUE(dialog());
        EXPECT_EQ(dialog()->title(), kDialogA);
        EXPECT_EQ(dialog()->message(), "");
        EXPECT_EQ(buttons(), (std::vector<std::string>{"Guest(guest-key-1)", "Facebook(fb-key-2)"}));
        EXPECT_EQ(press(button), button == 0 ? login(EPlatformTypeGuest) : login(EPlatformTypeFacebook)) << button;
        // The guest sign-in emptied the profile; the next round needs the check's outcome again.
        checked(true, "3", "fb-key-2", "guest-key-1", "Guest");
    }
}

TEST_F(AccountLinkTest, TwoEqualTitlesBothSignInWithThePreviousAccount) {
    checked(true, "1", "same-key", "same-key", "Guest");
    iosProcessLoginForLink();
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Guest(same-key)", "Guest(same-key)"}));
    // Names are read at the press: only the title tells the buttons apart, so the second
    // button counts as the first and takes the previous account's name.
    sdk->setCurPlatformName("Facebook");
    EXPECT_EQ(press(1), login(EPlatformTypeGuest));
}

TEST_F(AccountLinkTest, AnAbsentKeyPrintsNull) {
    checked(true, "5", std::nullopt, std::nullopt, "Guest");
    iosProcessLoginForLink();
    EXPECT_EQ(buttons(), (std::vector<std::string>{"Guest((null))", "Google Plus((null))"}));
    EXPECT_EQ(press(1), login(EPlatformTypeGooglePlus));
}

TEST_F(AccountLinkTest, ALinkedAccountAfterAnotherProviderAsksToRelinkAndNoKeepsThePreviousAccount) {
    for (const Case& c : {Case{"Facebook", login(EPlatformTypeFacebook)}, Case{"Google Plus", login(EPlatformTypeGooglePlus)},
                          Case{std::nullopt, login(EPlatformTypeNone)}, Case{"guest", login(EPlatformTypeNone)}}) {
        for (std::size_t button : {0u, 1u}) {
            checked(true, "3", "fb-key", "old-key", c.old);
            sdk->setCurPlatformName(std::nullopt);
            iosProcessLoginForLink();
            EXPECT_EQ(sdk->curPlatformName(), "Facebook");
            ASSERT_TRUE(dialog());
            EXPECT_EQ(dialog()->title(), kDialogB);
            EXPECT_EQ(buttons(), (std::vector<std::string>{"예", "아니오"}));
            // Yes links the running attempt for real; no signs in again with the account kept,
            // whose key the check has replaced in the user record.
            EXPECT_EQ(press(button), button == 0 ? link(EPlatformTypeGooglePlus) : c.no) << c.old.value_or("none");
        }
    }
}

TEST_F(AccountLinkTest, AnUnlinkedAccountAsksToLinkAndNoSignsInWithThePreviousAccount) {
    for (const Case& c : {Case{"Facebook", login(EPlatformTypeFacebook)}, Case{"Guest", login(EPlatformTypeGuest)},
                          Case{std::nullopt, login(EPlatformTypeNone)}, Case{"Twitter", login(EPlatformTypeNone)}}) {
        for (std::size_t button : {0u, 1u}) {
            // Not linked: a guest before does not make it the choice of accounts.
            checked(false, "3", "fb-key", "old-key", c.old);
            sdk->setCurPlatformName("unchanged");
            lines.clear();
            iosProcessLoginForLink();
            EXPECT_EQ(lines, std::vector<std::string>{"didFinishedLoginForLink - user.isLinked : 0"});
            EXPECT_EQ(sdk->curPlatformName(), "unchanged");
            ASSERT_TRUE(dialog());
            EXPECT_EQ(dialog()->title(), kDialogC);
            EXPECT_EQ(buttons(), (std::vector<std::string>{"예", "아니오"}));
            EXPECT_EQ(press(button), button == 0 ? link(EPlatformTypeGooglePlus) : c.no) << c.old.value_or("none");
        }
    }
}

TEST_F(AccountLinkTest, WithoutAUserNothingHappens) {
    sdk->setUserInfo(nullptr);
    iosProcessLoginForLink();
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(root->presentedViewController());
}

TEST_F(AccountLinkTest, WithoutAPresenterNoDialogIsShownButTheNameIsSet) {
    KXSDK::setGameRootViewController(nullptr);
    checked(true, "5", "g-key", "guest-key", "Guest");
    iosProcessLoginForLink();
    EXPECT_EQ(sdk->curPlatformName(), "Google Plus");
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(platform::Application::shared().topmostViewController());
}
