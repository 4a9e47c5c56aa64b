/*
 * Checks the static interface of KXSDK without calling initSDK: starting values, base address,
 * platform names, the presenting controller, the account screen and the messages to the delegate.
 * State is set through the setters and read back through the manager, which is one shared object.
 * RecordingDelegate keeps the messages as texts in order of arrival, and Screen counts refreshes.
 * A message arrives only if a delegate is registered, its respondsTo accepts the message and the
 * argument has the right kind.
 */
#include <vector>

#include "sdk/KXSDK.h"
#include "tests/sdk/SdkFixture.h"

using Message = KXSDKDelegate::Message;

namespace {

// Records what it receives; implements the optional messages it is given.
class RecordingDelegate : public KXSDKDelegate {
public:
    // The list declares which optional messages this delegate answers. Overriding a method is not
    // enough, so without a list the optional ones do not arrive.
    explicit RecordingDelegate(std::initializer_list<Message> optional = {}) : KXSDKDelegate(optional) {}
    void didFinishedLogin() override { seen.push_back("didFinishedLogin"); }
    void didFailedLogin(std::int32_t code) override { seen.push_back("didFailedLogin " + std::to_string(code)); }
    void didFinishedLogout() override { seen.push_back("didFinishedLogout"); }
    void didReceivePushUrl(const std::optional<std::string>& url) override {
        // An unset address is recorded as "(none)", which keeps it apart from an empty one.
        seen.push_back("didReceivePushUrl " + url.value_or("(none)"));
    }
    void didFinishedBilling(std::int32_t r) override { seen.push_back("didFinishedBilling " + std::to_string(r)); }
    std::vector<std::string> seen;
};

// The second base is what the account refresh relies on; a plain ViewController is passed over.
class Screen : public platform::ViewController, public KXUpdatesControls {
public:
    void updateControls() override { ++updates; }
    int updates = 0;
};

} // namespace

TEST_F(SdkTest, BeforeInitialisationEverythingIsZeroButTheRecordsExist) {
    auto sdk = KXSDK::sharedManager();
    EXPECT_EQ(sdk, KXSDK::sharedManager());
    EXPECT_EQ(KXSDK::getServiceMode(), EServiceModeBeta);
    EXPECT_EQ(sdk->platformType(), 0);
    EXPECT_FALSE(sdk->gameKey());
    EXPECT_FALSE(sdk->delegate());
    EXPECT_FALSE(KXSDK::getGameRootViewController());
    EXPECT_FALSE(sdk->isLoginLink() || sdk->isCheckLinked());
    // ASSERT ends the test here on a null pointer, because the lines below dereference both.
    ASSERT_TRUE(KXSDK::getUser());
    ASSERT_TRUE(KXSDK::getDevice());
    EXPECT_EQ(KXSDK::getUser()->provider(), "1");
    EXPECT_EQ(KXSDK::getDevice()->mobileID()->size(), 36u);
}

TEST_F(SdkTest, BaseAddressFollowsTheServiceModeAndTheSettings) {
    struct Case {
        std::int32_t mode;
        const char* url;
    };
    setenv("KXDevServerBaseURL", "http://127.0.0.1:18080", 1);
    // Mode -1 takes the development setting made above. Modes 0 and 1 share one address, and the
    // values on either side of the range, 2 and -2, have none.
    for (Case c : {Case{-1, "http://127.0.0.1:18080"}, Case{0, "http://127.0.0.1:10021"}, Case{1, "http://127.0.0.1:10021"},
                   Case{2, ""}, Case{-2, ""}}) {
        KXSDK::setServiceMode(c.mode);
        EXPECT_EQ(KXSDK::getPlatformBaseUrl(), c.url) << c.mode;
    }
    // Read anew on every call.
    setenv("KXServiceServerBaseURL", "http://127.0.0.1:18081", 1);
    // The mode is still -2 from the last row, so the new setting does not show until a known mode
    // is chosen.
    EXPECT_EQ(KXSDK::getPlatformBaseUrl(), "");
    KXSDK::setServiceMode(EServiceModeReal);
    EXPECT_EQ(KXSDK::getPlatformBaseUrl(), "http://127.0.0.1:18081");
}

TEST_F(SdkTest, PlatformNamesAndTypes) {
    struct Name {
        std::optional<std::string> text;
        // Names must match exactly: "google plus" and "Google Plus " with a trailing blank both
        // give -1, the same as empty or absent text.
        std::int32_t type;
    } names[] = {{"Guest", 1000},   {"Facebook", 0},       {"Google Plus", 1},  {"Game Center", 1002},
                 {"google plus", -1}, {"Google Plus ", -1}, {"", -1},           {std::nullopt, -1}};
    for (const auto& n : names) EXPECT_EQ(KXSDK::getPlatformType(n.text), n.type) << n.text.value_or("(null)");

    struct Provider {
        std::optional<std::string> code;
        // Provider codes are texts with a numbering of their own: Facebook is "3" here but 0 as a
        // platform type, so the two must not be mixed.
        const char* name;
    } providers[] = {{"1", "Guest"}, {"3", "Facebook"}, {"5", "Google Plus"}, {"2", "Not yet logined."},
                     {"", "Not yet logined."}, {std::nullopt, "Not yet logined."}};
    for (const auto& p : providers) EXPECT_EQ(KXSDK::getPlatformName(p.code), p.name);

    auto sdk = KXSDK::sharedManager();
    for (auto [type, name] : std::vector<std::pair<int, const char*>>{
             {1000, "Guest"}, {0, "Facebook"}, {1, "Google Plus"}, {1002, "Game Center"}, {-1, "Not yet logined."}, {7, "Not yet logined."}}) {
        // Without an argument getPlatformName reads the current type, so it has to be set first.
        // An unknown type such as 7 reads the same as -1.
        sdk->setPlatformType(type);
        EXPECT_EQ(KXSDK::getPlatformName(), name);
    }
}

TEST_F(SdkTest, ReplacingThePresentingControllerAndRestoringIt) {
    auto root = std::make_shared<platform::ViewController>();
    auto first = std::make_shared<platform::ViewController>();
    auto second = std::make_shared<platform::ViewController>();
    KXSDK::setGameRootViewController(root);
    KXSDK::replacGameRootViewController(first);
    EXPECT_EQ(KXSDK::getGameRootViewController(), first);
    // The replacement saves the controller it displaces, which is the one the restore puts back.
    EXPECT_EQ(KXSDK::sharedManager()->gameRootViewControllerOriginal(), root);
    KXSDK::restoreGameRootViewController();
    EXPECT_EQ(KXSDK::getGameRootViewController(), root);

    // Two replacements without a restore: the restore returns to the first replacement.
    KXSDK::replacGameRootViewController(first);
    // Only one original is remembered, and this call overwrites root with first. A caller that
    // wants root back has to restore before replacing again.
    KXSDK::replacGameRootViewController(second);
    KXSDK::restoreGameRootViewController();
    EXPECT_EQ(KXSDK::getGameRootViewController(), first);
}

TEST_F(SdkTest, UpdatingTheAccountScreenOnlyWhenOneIsShown) {
    KXSDK::updateAccountInfoViewController();  // none shown: nothing happens
    KXSDK::setAccountInfoViewController(std::make_shared<platform::ViewController>());
    KXSDK::updateAccountInfoViewController();  // a screen that cannot refresh: nothing happens
    auto screen = std::make_shared<Screen>();
    KXSDK::setAccountInfoViewController(screen);
    KXSDK::updateAccountInfoViewController();
    EXPECT_EQ(screen->updates, 1);
    // The test still holds screen, so it is the cleared registration and not the end of the object
    // that stops the refresh.
    KXSDK::setAccountInfoViewController(nullptr);
    KXSDK::updateAccountInfoViewController();
    EXPECT_EQ(screen->updates, 1);
}

TEST_F(SdkTest, DelegateReceivesOnlyWhatItImplements) {
    // Only the push message is declared; the two login messages arrive without a declaration.
    auto d = std::make_shared<RecordingDelegate>(std::initializer_list<Message>{Message::didReceivePushUrl});
    KXSDK::sendToDelegate(Message::didFinishedLogin);  // no delegate yet: goes nowhere, not queued
    KXSDK::setDelgate(d);
    KXSDK::sendToDelegate(Message::didFinishedLogin);
    KXSDK::sendToDelegate(Message::didFailedLogin, ELoginErrorNotConnected);
    KXSDK::sendToDelegate(Message::didFinishedLogout);  // overridden but not declared
    KXSDK::sendToDelegate(Message::didFinishedBilling, EBILLING_CANCELED);
    KXSDK::sendToDelegate(Message::didFinishedShowLogo);
    KXSDK::sendToDelegate(Message::didReceivePushUrl, std::string("kxsample://item/1"));
    KXSDK::sendToDelegate(Message::didFailedLogin);  // wrong argument kind: not sent
    // Eight messages were sent and three arrive, in the order of sending. The -1000 is the value
    // of ELoginErrorNotConnected.
    EXPECT_EQ(d->seen, (std::vector<std::string>{"didFinishedLogin", "didFailedLogin -1000", "didReceivePushUrl kxsample://item/1"}));

    KXSDK::setDelgate(nullptr);
    KXSDK::sendToDelegate(Message::didFinishedLogin);
    EXPECT_EQ(d->seen.size(), 3u);
}

// Kept outside the object, because the destructor writes it and the test reads it once the object
// is gone.
bool gDestroyed = false;
// A copy of gDestroyed taken inside the handler; true would mean the delegate was freed while its
// own method was running.
bool gDestroyedDuringMessage = false;

TEST_F(SdkTest, ADelegateMayDecideAtRunTimeAndOutlivesAMessageThatReplacesIt) {
    class Refusing : public RecordingDelegate {
    public:
        ~Refusing() override { gDestroyed = true; }
        // Overriding respondsTo replaces the declared list: this delegate accepts everything but
        // didFinishedLogin, so even a message that needs no declaration can be refused.
        bool respondsTo(Message m) const override { return m != Message::didFinishedLogin; }
        void didFailedLogin(std::int32_t) override {
            KXSDK::setDelgate(nullptr);  // drops the SDK's reference during the message
            gDestroyedDuringMessage = gDestroyed;
        }
    };
    // The weak pointer watches the delegate without owning it. Once the block below ends, the SDK
    // holds the only reference.
    std::weak_ptr<Refusing> weak;
    {
        auto d = std::make_shared<Refusing>();
        weak = d;
        KXSDK::setDelgate(d);
    }
    KXSDK::sendToDelegate(Message::didFinishedLogin);  // refused at run time
    ASSERT_FALSE(weak.expired());                      // the SDK owns its delegate
    EXPECT_TRUE(weak.lock()->seen.empty());
    // The handler clears the registration, so sendToDelegate has to keep a reference of its own
    // until the call returns. The object is destroyed only after that, as the next two checks
    // show.
    KXSDK::sendToDelegate(Message::didFailedLogin, ELoginErrorServer);
    EXPECT_FALSE(gDestroyedDuringMessage);
    EXPECT_TRUE(gDestroyed);
    EXPECT_FALSE(KXSDK::sharedManager()->delegate());
}
