#pragma once
// The signed-in player's profile and tokens: one record for the run, in memory only. Its
// JSON text (toJSONString) is what the game's scripts read.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class KXUser {
public:
    using Text = std::optional<std::string>;

    // Every field as after clearUserProfile; gameID, pushToken, cachedProvider and
    // cachedPlatformUID unset.
    KXUser();

    // Resets the profile for a new sign-in; gameID, pushToken, cachedProvider and
    // cachedPlatformUID stay.
    void clearUserProfile();
    // Stores the access token as given (unset included); logs nothing.
    void updateToken(const Text& token);
    // Takes "id", "email", "name" and "gender" of a provider's profile (an object); a missing
    // member unsets its field. Anything but an object is no profile and changes nothing.
    void updateMyProfile(const nlohmann::json& profile);
    // A pretty-printed JSON object of the fields (never cachedProvider or cachedPlatformUID);
    // "" when it cannot be written (a text that is not UTF-8).
    std::string toJSONString() const;

    const Text& uid() const { return uid_; }
    void setUid(Text v) { uid_ = std::move(v); }
    const Text& platformUID() const { return platformUID_; }
    void setPlatformUID(Text v) { platformUID_ = std::move(v); }
    const Text& provider() const { return provider_; }
    void setProvider(Text v) { provider_ = std::move(v); }
    const Text& gameID() const { return gameID_; }
    void setGameID(Text v) { gameID_ = std::move(v); }
    const Text& email() const { return email_; }
    void setEmail(Text v) { email_ = std::move(v); }
    const Text& name() const { return name_; }
    void setName(Text v) { name_ = std::move(v); }
    const Text& pictureURL() const { return pictureURL_; }
    void setPictureURL(Text v) { pictureURL_ = std::move(v); }
    const Text& gender() const { return gender_; }
    void setGender(Text v) { gender_ = std::move(v); }
    const Text& market() const { return market_; }
    void setMarket(Text v) { market_ = std::move(v); }
    const Text& accessToken() const { return accessToken_; }
    void setAccessToken(Text v) { accessToken_ = std::move(v); }
    const Text& refreshToken() const { return refreshToken_; }
    void setRefreshToken(Text v) { refreshToken_ = std::move(v); }
    const Text& locale() const { return locale_; }
    void setLocale(Text v) { locale_ = std::move(v); }
    const Text& pushToken() const { return pushToken_; }
    void setPushToken(Text v) { pushToken_ = std::move(v); }
    const Text& gameToken() const { return gameToken_; }
    void setGameToken(Text v) { gameToken_ = std::move(v); }
    bool isLinked() const { return isLinked_; }
    void setIsLinked(bool v) { isLinked_ = v; }
    const Text& cachedProvider() const { return cachedProvider_; }
    void setCachedProvider(Text v) { cachedProvider_ = std::move(v); }
    const Text& cachedPlatformUID() const { return cachedPlatformUID_; }
    void setCachedPlatformUID(Text v) { cachedPlatformUID_ = std::move(v); }
    const Text& facebookID() const { return facebookID_; }
    void setFacebookID(Text v) { facebookID_ = std::move(v); }
    const Text& googlePlusID() const { return googlePlusID_; }
    void setGooglePlusID(Text v) { googlePlusID_ = std::move(v); }

private:
    Text uid_;
    Text platformUID_;
    Text provider_;
    Text gameID_;
    Text email_;
    Text name_;
    Text pictureURL_;
    Text gender_;
    Text market_;
    Text accessToken_;
    Text refreshToken_;
    Text locale_;
    Text pushToken_;
    Text gameToken_;
    bool isLinked_ = false;
    Text cachedProvider_;
    Text cachedPlatformUID_;
    Text facebookID_;
    Text googlePlusID_;
};
