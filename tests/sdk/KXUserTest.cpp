/*
 * Checks how KXUser keeps its fields and writes them as JSON text. Most tests set fields, call
 * toJSONString and compare the parsed result, so spacing and member order do not matter. The
 * fields fall into groups: some return to a default when cleared, some survive clearing, and the
 * cached ones live in the object but do not reach the text. The profile test also captures the
 * console, because updateMyProfile logs the user with the token masked.
 */
#include "platform/Console.h"
#include "sdk/KXLog.h"
#include "sdk/KXUser.h"
#include "tests/sdk/SdkFixture.h"

using nlohmann::json;

namespace {
// json::parse throws on text that is no JSON, so a failed write, which gives "", surfaces as an
// exception and not as an empty object.
json userJSON(const KXUser& u) { return json::parse(u.toJSONString()); }
} // namespace

TEST_F(SdkTest, AFreshOrClearedUserHasExactlyIdProviderAndMarket) {
    KXUser u;
    const json expected = {{"id", ""}, {"provider", "1"}, {"market", "apple"}};
    EXPECT_EQ(userJSON(u), expected);
    EXPECT_NE(u.toJSONString().find('\n'), std::string::npos);  // pretty-printed

    u.setUid("9");
    u.setEmail("a@b.c");
    u.setAccessToken("tok");
    u.setIsLinked(true);
    u.setFacebookID("fb");
    // Clearing puts defaults back where there are some: the id becomes "", the provider "1" and
    // the market "apple". The other fields set above vanish from the text.
    u.clearUserProfile();
    EXPECT_EQ(userJSON(u), expected);

    u.setUid(std::nullopt);  // only an unset id leaves the member out
    EXPECT_EQ(userJSON(u), (json{{"provider", "1"}, {"market", "apple"}}));
}

TEST_F(SdkTest, LinkedIsTheTextOneOrAbsent) {
    KXUser u;
    EXPECT_FALSE(userJSON(u).contains("isLinked"));
    u.setIsLinked(true);
    // The value is the text "1", not a number or a boolean. False has no value of its own, so
    // readers must test for the member.
    EXPECT_EQ(userJSON(u)["isLinked"], "1");
}

TEST_F(SdkTest, FourFieldsSurviveClearingAndTheCachedOnesAreNeverWritten) {
    KXUser u;
    u.setGameID("game");
    u.setPushToken("push");
    u.setCachedProvider("3");
    u.setCachedPlatformUID("key-1");
    // Set for contrast: platformUID and gameToken do not survive the clearing below, while the
    // four fields before them do.
    u.setPlatformUID("key-2");
    u.setGameToken("link");
    u.clearUserProfile();
    EXPECT_EQ(u.gameID(), "game");
    EXPECT_EQ(u.cachedProvider(), "3");
    EXPECT_EQ(u.cachedPlatformUID(), "key-1");
    auto j = userJSON(u);
    EXPECT_EQ(j["pushToken"], "push");
    EXPECT_EQ(j["gameID"], "game");
    EXPECT_FALSE(j.contains("cachedProvider") || j.contains("cachedPlatformUID") || j.contains("platformUID") ||
                 j.contains("gameToken"));
    // The defaults id, provider and market plus the survivors pushToken and gameID make five.
    EXPECT_EQ(j.size(), 5u);
}

TEST_F(SdkTest, AProfileSetsItsFourMembersAndUnsetsTheMissingOnes) {
    std::vector<std::string> console;
    // The lambda refers to a local vector, so the sink has to be replaced before the test returns.
    platform::Console::setSink([&](std::string_view m) { console.emplace_back(m); });
    KXUser u;
    u.setEmail("old@b.c");
    u.setGender("f");
    u.setAccessToken("EAAB1234567890abcdef");
    // Email and gender are missing from this profile, so their old values are unset and not kept.
    // The token is no part of a profile and stays.
    u.updateMyProfile({{"id", "77"}, {"name", "Kim"}});
    EXPECT_EQ(u.uid(), "77");
    EXPECT_EQ(u.name(), "Kim");
    EXPECT_FALSE(u.email());
    EXPECT_FALSE(u.gender());
    auto j = userJSON(u);
    EXPECT_FALSE(j.contains("email") || j.contains("gender"));
    EXPECT_EQ(j["accessToken"], "EAAB1234567890abcdef");  // the JSON text itself is not masked

    ASSERT_EQ(console.size(), 2u);
    EXPECT_EQ(console[0].rfind("[updateMyProfile] profile : ", 0), 0u);
    EXPECT_EQ(console[1].rfind("[updateMyProfile] user : ", 0), 0u);
    // In the log only the first four characters of the token remain, followed by asterisks.
    // Masking belongs to logging, so toJSONString must not be written to a log directly.
    EXPECT_EQ(console[1].find("EAAB1234567890abcdef"), std::string::npos);
    EXPECT_NE(console[1].find("EAAB********"), std::string::npos);

    u.updateMyProfile(nullptr);  // no profile: nothing changes, nothing is logged
    u.updateMyProfile(json::array());
    EXPECT_EQ(u.uid(), "77");
    EXPECT_EQ(console.size(), 2u);
    platform::Console::setSink({});
}

TEST_F(SdkTest, TokensAndUnwritableTexts) {
    KXUser u;
    u.updateToken("abc");
    EXPECT_EQ(u.accessToken(), "abc");
    u.updateToken(std::nullopt);
    EXPECT_FALSE(u.accessToken());
    // The bytes FF and FE cannot occur in UTF-8, so the name cannot be written as JSON. The caller
    // gets "" and no exception.
    u.setName(std::string("\xFF\xFE bad"));
    EXPECT_EQ(u.toJSONString(), "");
}

// The scripts read these member names: all seventeen, each holding its own field.
TEST_F(SdkTest, EveryFieldIsWrittenUnderTheMemberNameTheScriptsRead) {
    KXUser u;
    // Each value is built from its own member name, so swapped fields show up: "v-email" under
    // "name" would fail the comparison.
    const std::pair<const char*, void (KXUser::*)(KXUser::Text)> fields[] = {
        {"id", &KXUser::setUid},
        {"platformUID", &KXUser::setPlatformUID},
        {"provider", &KXUser::setProvider},
        {"gameID", &KXUser::setGameID},
        {"email", &KXUser::setEmail},
        {"name", &KXUser::setName},
        {"pictureURL", &KXUser::setPictureURL},
        {"gender", &KXUser::setGender},
        {"market", &KXUser::setMarket},
        {"accessToken", &KXUser::setAccessToken},
        {"refreshToken", &KXUser::setRefreshToken},
        {"locale", &KXUser::setLocale},
        {"pushToken", &KXUser::setPushToken},
        {"gameToken", &KXUser::setGameToken},
        {"facebookID", &KXUser::setFacebookID},
        {"googlePlusID", &KXUser::setGooglePlusID},
    };
    // Listed apart from the table because its setter takes a bool and not a text.
    json expected = {{"isLinked", "1"}};
    for (const auto& [member, setter] : fields) {
        (u.*setter)(std::string("v-") + member);
        expected[member] = std::string("v-") + member;
    }
    u.setIsLinked(true);
    // The cached fields are filled so that the comparison of whole objects fails if either of them
    // is written.
    u.setCachedProvider("cached");
    u.setCachedPlatformUID("cached");
    // Sixteen texts and isLinked; a duplicate name in the table would lower the count.
    ASSERT_EQ(expected.size(), 17u);
    EXPECT_EQ(userJSON(u), expected);
}
