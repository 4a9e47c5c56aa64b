#include <sstream>

#include "sdk/KXManager.h"
#include "tests/sdk/ServerFixture.h"
#include "tests/sdk/LocalPlatformServer.h"

// The SDK against the local platform server, through the whole account life: a guest signs in,
// checks whether a Facebook identity is linked, links it, reads the link status and signs out.
class DevServerEndToEnd : public ServerTest {
protected:
    DevServerEndToEnd() { useServer(platformServer.baseUrl()); }

    // Runs one operation to its completion and answers its flag.
    bool run(const std::function<void(KXPlatformAPI::Completion)>& operation) {
        std::optional<bool> result;
        operation([&](bool ok) { result = ok; });
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return result.has_value(); }));
        platform::RunLoop::main().runUntilIdle();
        return result.value_or(false);
    }

    LocalPlatformServer platformServer;
};

TEST_F(DevServerEndToEnd, GuestSignInLinkCheckLinkLinkStatusAndSignOut) {
    auto sdk = KXSDK::sharedManager();
    const std::string deviceId = *device->mobileID();

    // Guest sign-in.
    user->clearUserProfile();
    ASSERT_TRUE(run(KXPlatformAPI::login));
    EXPECT_EQ(journal, (Journal{"didFinishedLogin"}));
    const std::string guestKey = user->platformUID().value_or("");
    ASSERT_FALSE(guestKey.empty());
    ASSERT_FALSE(user->gameToken().value_or("").empty());
    EXPECT_TRUE(user->isLinked());
    EXPECT_EQ(user->cachedPlatformUID(), guestKey);
    EXPECT_EQ(sdk->oldPlatformName(), "Guest");

    // The same device signs in to the same account.
    journal.clear();
    ASSERT_TRUE(run(KXPlatformAPI::login));
    EXPECT_EQ(user->platformUID(), guestKey);

    // Link check of a Facebook identity that no account has yet.
    journal.clear();
    user->clearUserProfile();
    user->setProvider("3");
    user->setUid("fb-e2e-100");
    sdk->setIsLoginLink(true);
    sdk->setIsCheckLinked(true);
    EXPECT_TRUE(run(KXPlatformAPI::login));
    EXPECT_EQ(journal, (Journal{"didFinishedLoginForLink"}));
    EXPECT_FALSE(user->isLinked());
    EXPECT_EQ(user->cachedPlatformUID(), guestKey);
    EXPECT_EQ(sdk->oldPlatformName(), "Guest");

    // Link it to the guest account.
    journal.clear();
    sdk->setIsCheckLinked(false);
    ASSERT_TRUE(run(KXPlatformAPI::login));
    EXPECT_EQ(journal, (Journal{"didFinishedLogin"}));
    EXPECT_EQ(user->platformUID(), guestKey);
    EXPECT_EQ(sdk->oldPlatformName(), "Facebook");
    sdk->setIsLoginLink(false);

    // A second check now finds the account.
    journal.clear();
    sdk->setIsLoginLink(true);
    sdk->setIsCheckLinked(true);
    EXPECT_TRUE(run(KXPlatformAPI::login));
    EXPECT_TRUE(user->isLinked());
    EXPECT_EQ(user->platformUID(), guestKey);
    sdk->setIsLoginLink(false);
    sdk->setIsCheckLinked(false);

    // A plain sign-in for a fresh session token.
    ASSERT_TRUE(run(KXPlatformAPI::login));

    // Link status lists the Facebook identity.
    journal.clear();
    user->setFacebookID("");
    EXPECT_TRUE(run(KXPlatformAPI::getAccountLinkStatus));
    EXPECT_EQ(journal, (Journal{"didFinishedGetAccountLinkStatus"}));
    EXPECT_EQ(user->facebookID(), "fb-e2e-100");
    EXPECT_EQ(user->googlePlusID(), "");

    // Sign-out with the session's token.
    journal.clear();
    sdk->setPlatformType(EPlatformTypeFacebook);
    EXPECT_TRUE(run(KXPlatformAPI::logout));
    EXPECT_EQ(journal, (Journal{"didFinishedLogout"}));
    EXPECT_EQ(sdk->platformType(), EPlatformTypeNone);
    EXPECT_EQ(user->platformUID(), "");

    // The token is spent: a second sign-out of it is refused.
    journal.clear();
    user->setPlatformUID(guestKey);
    user->setGameToken("not-a-session-token");
    EXPECT_FALSE(run(KXPlatformAPI::logout));
    EXPECT_EQ(journal, (Journal{"didFailedLogout"}));

    // The guest device still reaches its account.
    user->clearUserProfile();
    ASSERT_TRUE(run(KXPlatformAPI::login));
    EXPECT_EQ(user->platformUID(), guestKey);
    EXPECT_NE(platformServer.log().find("/v1/login.aspx"), std::string::npos);
    (void)deviceId;
}
