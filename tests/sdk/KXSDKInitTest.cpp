/*
 * Drives KXSDK::initSDK and clearPlatformInfo and checks what they leave in the shared KXSDK
 * manager, in the cached "platformtype" entry behind KXUtil and on the console. The tests run on
 * InitTest, which diverts console output into a vector, so that both the banner and silence can be
 * asserted. A test usually puts the manager into a state that differs from the starting one, calls
 * initSDK and then reads the state back, so the order of the calls matters. Two tests point the
 * main bundle at a temporary folder to control the version file and the property list.
 */
#include <filesystem>
#include <string>
#include <vector>

#include "clients/GoogleLoginClient.h"
#include "platform/Bundle.h"
#include "platform/Console.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"
#include "tests/sdk/SdkFixture.h"
#include "tests/support/TestSandbox.h"

namespace {

// Used where only the identity of the delegate counts: the tests compare pointers and never look
// at what it received.
class QuietDelegate : public KXSDKDelegate {
public:
    void didFinishedLogin() override {}
    void didFailedLogin(std::int32_t) override {}
};

// The version text is fixed at 0.8.4, so only the mode and the build vary: build 42 gives "SDK
// Version : 0.8.4(42)". A new version has to be entered here and in the sdkVersion check below.
std::vector<std::string> banner(const char* mode, int build) {
    return {"--------------------- KXSDK -----------------------", "SDK Version : 0.8.4(" + std::to_string(build) + ")",
            std::string("Service Mode : ") + mode, "---------------------------------------------------"};
}

} // namespace

class InitTest : public SdkTest {
protected:
    InitTest() {
        // The sink captures this, so it must not stay installed longer than the fixture lives.
        platform::Console::setSink([this](std::string_view m) { console.emplace_back(m); });
    }
    // The body runs before the members are destroyed, so nothing can write into console after it
    // is gone.
    ~InitTest() override { platform::Console::setSink({}); }

    // The first four lines written, or fewer.
    std::vector<std::string> firstLines(std::size_t n = 4) const {
        // std::min keeps the end iterator inside the vector: two lines and n = 4 give two
        // elements, and an empty console gives an empty result.
        return {console.begin(), console.begin() + std::min(n, console.size())};
    }

    std::vector<std::string> console;
    platform::ViewControllerPtr root = std::make_shared<platform::ViewController>();
};

// A refused call must leave no trace, so delegate, platform type and cache entry first get values
// that a completed initialisation would overwrite.
TEST_F(InitTest, WithoutKeyOrRootNothingChanges) {
    struct Case {
        const char* name;
        KXSDK::Text key;
        bool withRoot;
    };
    // Each row lacks exactly one requirement, and an empty key counts as none. The last row has a
    // usable key, so only the absent root can be the reason for the refusal.
    const Case cases[] = {{"no key", std::nullopt, true}, {"empty key", "", true}, {"no root", "7", false}};
    auto before = std::make_shared<QuietDelegate>();
    KXSDK::setDelgate(before);
    KXUtil::setCacheData("platformtype", "1000");
    auto sdk = KXSDK::sharedManager();
    sdk->setPlatformType(EPlatformTypeGuest);
    for (const auto& c : cases) {
        // The mode and the delegate differ from the current ones on purpose: storing either before
        // the key and root are checked would fail the expectations below.
        KXSDK::initSDK(c.key, EServiceModeAlpha, c.withRoot ? root : nullptr, std::make_shared<QuietDelegate>());
        EXPECT_TRUE(console.empty()) << c.name;
        EXPECT_EQ(sdk->delegate(), before) << c.name;
        EXPECT_EQ(sdk->platformType(), EPlatformTypeGuest) << c.name;
        EXPECT_EQ(KXUtil::getCacheData("platformtype"), "1000") << c.name;
        EXPECT_FALSE(sdk->gameKey()) << c.name;
        EXPECT_EQ(KXSDK::getServiceMode(), EServiceModeBeta) << c.name;
        EXPECT_FALSE(KXSDK::getGameRootViewController()) << c.name;
    }
}

TEST_F(InitTest, AnEmptyDelegateKeepsTheCurrentOne) {
    auto host = std::make_shared<QuietDelegate>();
    KXSDK::setDelgate(host);
    // Passing no delegate leaves host in place, unlike setDelgate(nullptr), which removes the
    // current one.
    KXSDK::initSDK("7", EServiceModeBeta, root, nullptr);
    EXPECT_EQ(KXSDK::sharedManager()->delegate(), host);
    auto other = std::make_shared<QuietDelegate>();
    KXSDK::initSDK("7", EServiceModeBeta, root, other);
    EXPECT_EQ(KXSDK::sharedManager()->delegate(), other);
}

TEST_F(InitTest, BannerNamesTheModeAndIsSilentInTheRealMode) {
    struct Case {
        std::int32_t mode;
        const char* modeText;  // none: no banner
    };
    // The value 7 has no name, so the banner prints "(null)" for it; the call is not refused.
    for (Case c : {Case{EServiceModeAlpha, "EServiceModeAlpha"}, Case{EServiceModeBeta, "EServiceModeBeta"},
                   Case{7, "(null)"}, Case{EServiceModeReal, nullptr}}) {
        // firstLines() reads from the start of the vector, so without this it would return the
        // banner of the previous mode.
        console.clear();
        KXSDK::initSDK("7", c.mode, root, nullptr);
        if (c.modeText)
            EXPECT_EQ(firstLines(), banner(c.modeText, 17)) << c.mode;
        else
            EXPECT_TRUE(console.empty()) << c.mode;
        // Checked for the real mode too: version and build are filled in even when no banner shows
        // them.
        EXPECT_EQ(KXSDK::sharedManager()->sdkVersion(), "0.8.4");
        EXPECT_EQ(KXSDK::sharedManager()->versionNumber(), 17);
    }
}

// Reading stops at the first character that is no digit, so "42 (nightly)" gives 42, and leading
// blanks are skipped, so "  9" gives 9. Text that starts with a word, an empty file and a missing
// file all give 0.
TEST_F(InitTest, BuildNumberIsTheVersionFilesLeadingNumber) {
    struct Case {
        std::optional<std::string> file;
        int build;
    };
    const Case cases[] = {{std::nullopt, 0}, {"42 (nightly)\n", 42}, {"  9", 9}, {"build 3", 0}, {"", 0}};
    for (const auto& c : cases) {
        testsupport::TempDir bundle;
        testsupport::writeFile(bundle.path() / "Info.plist", "<plist version=\"1.0\"><dict/></plist>");
        std::filesystem::create_directories(bundle.path() / "res.bundle");
        // With nullopt res.bundle exists but holds no version file, while the row "" writes an
        // empty one; these are two separate paths to build 0.
        if (c.file) testsupport::writeFile(bundle.path() / "res.bundle" / "version", *c.file);
        platform::Bundle::setMainBundlePath(bundle.path());
        console.clear();
        KXSDK::initSDK("7", EServiceModeBeta, root, nullptr);
        EXPECT_EQ(firstLines(), banner("EServiceModeBeta", c.build)) << c.file.value_or("(no file)");
        EXPECT_EQ(KXSDK::sharedManager()->versionNumber(), c.build);
    }
}

TEST_F(InitTest, InitialisationStoresTheStartingStateAndConfiguresGoogle) {
    auto sdk = KXSDK::sharedManager();
    // These values all differ from the starting ones, so the checks after initSDK prove a reset
    // and not just an untouched default.
    sdk->setIsLoginLink(true);
    sdk->setIsCheckLinked(true);
    sdk->setScreenOrientation(3);
    KXSDK::setAccountInfoViewController(std::make_shared<platform::ViewController>());
    KXSDK::initSDK("7", EServiceModeAlpha, root, nullptr);

    EXPECT_EQ(sdk->gameKey(), "7");
    EXPECT_EQ(KXSDK::getServiceMode(), EServiceModeAlpha);
    EXPECT_EQ(sdk->screenOrientation(), 0);
    EXPECT_EQ(KXSDK::getGameRootViewController(), root);
    // The original is set along with the current root, so a later restore leads back to this
    // controller.
    EXPECT_EQ(sdk->gameRootViewControllerOriginal(), root);
    EXPECT_FALSE(sdk->accountInfoViewController());
    EXPECT_FALSE(sdk->isLoginLink() || sdk->isCheckLinked());
    EXPECT_EQ(sdk->platformType(), EPlatformTypeNone);
    // The reset reaches the cache as well, where the type is kept as text.
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "-1");

    auto google = clients::GoogleLoginClient::sharedInstance();
    EXPECT_EQ(google->clientID(), "kxsample-dev.apps.googleusercontent.com");
    EXPECT_TRUE(google->shouldFetchBasicProfile());
}

TEST_F(InitTest, WithoutAGoogleClientIdentifierGoogleGetsAnEmptyOne) {
    testsupport::TempDir bundle;
    // The property list is well formed but its dictionary is empty, so there is no identifier to
    // find; initialisation still goes through.
    testsupport::writeFile(bundle.path() / "Info.plist", "<plist version=\"1.0\"><dict/></plist>");
    platform::Bundle::setMainBundlePath(bundle.path());
    KXSDK::initSDK("7", EServiceModeBeta, root, nullptr);
    EXPECT_EQ(clients::GoogleLoginClient::sharedInstance()->clientID(), "");
}

TEST_F(InitTest, ASecondInitialisationResetsThePlatformTypeAndKeepsTheUser) {
    // Beta reads the service setting and Alpha the development one, so the two ports show which
    // mode is in force.
    setenv("KXDevServerBaseURL", "http://127.0.0.1:18080", 1);
    setenv("KXServiceServerBaseURL", "http://127.0.0.1:18081", 1);
    KXSDK::initSDK("7", EServiceModeBeta, root, nullptr);
    EXPECT_EQ(KXSDK::getPlatformBaseUrl(), "http://127.0.0.1:18081");
    auto user = KXSDK::getUser();
    user->setPlatformUID("UK-1");
    user->setAccessToken("TOKEN-0123456789");
    // Both the live type and its cached copy are changed after the first initialisation, so the
    // second one has something to reset.
    KXSDK::sharedManager()->setPlatformType(EPlatformTypeGuest);
    KXUtil::setCacheData("platformtype", "1000");

    auto otherRoot = std::make_shared<platform::ViewController>();
    KXSDK::initSDK("8", EServiceModeAlpha, otherRoot, nullptr);
    EXPECT_EQ(KXSDK::getPlatformBaseUrl(), "http://127.0.0.1:18080");
    EXPECT_EQ(KXSDK::sharedManager()->platformType(), EPlatformTypeNone);
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "-1");
    // This compares pointers: the user object itself is kept, not a copy, so references that
    // callers hold stay valid.
    EXPECT_EQ(KXSDK::getUser(), user);
    EXPECT_EQ(user->platformUID(), "UK-1");
    EXPECT_EQ(user->accessToken(), "TOKEN-0123456789");
    EXPECT_EQ(KXSDK::sharedManager()->gameKey(), "8");
    EXPECT_EQ(KXSDK::getGameRootViewController(), otherRoot);
}

TEST_F(InitTest, ClearPlatformInfoSignsTheUserOutLocally) {
    auto user = KXSDK::getUser();
    user->setPlatformUID("UK-1");
    user->setAccessToken("TOKEN-0123456789");
    user->setCachedPlatformUID("UK-1");
    KXSDK::sharedManager()->setPlatformType(EPlatformTypeFacebook);
    KXSDK::clearPlatformInfo();
    EXPECT_EQ(KXSDK::sharedManager()->platformType(), EPlatformTypeNone);
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "-1");
    // The fields are emptied, not unset: an unset optional would not compare equal to "".
    EXPECT_EQ(user->accessToken(), "");
    EXPECT_EQ(user->platformUID(), "");
    // The cached identifier survives the sign-out, although platformUID held the same text and is
    // emptied.
    EXPECT_EQ(user->cachedPlatformUID(), "UK-1");
    KXSDK::exitSDK();
}
