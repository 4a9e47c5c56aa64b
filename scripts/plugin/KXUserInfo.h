#pragma once
// The scripts' copy of the signed-in user, made from the user JSON text. A text property is unset
// or holds a non-empty text; the flag is false until set.
#include <memory>
#include <optional>
#include <string>

class JsonValue;

// Each text property with the member of the user JSON text that fills it (same name), in
// declaration order; isLinked, the flag, stands fourteenth between pushToken and facebookID.
#define KX_USERINFO_TEXT_PROPERTIES(X)                                                                       \
    X(id, Id)                                                                                                \
    X(platformUID, PlatformUID)                                                                              \
    X(provider, Provider)                                                                                    \
    X(gameID, GameID)                                                                                        \
    X(email, Email)                                                                                          \
    X(name, Name)                                                                                            \
    X(pictureURL, PictureURL)                                                                                \
    X(gender, Gender)                                                                                        \
    X(market, Market)                                                                                        \
    X(accessToken, AccessToken)                                                                              \
    X(refreshToken, RefreshToken)                                                                            \
    X(locale, Locale)                                                                                        \
    X(pushToken, PushToken)                                                                                  \
    X(facebookID, FacebookID)                                                                                \
    X(googlePlusID, GooglePlusID)                                                                            \
    X(gameToken, GameToken)

class KXUserInfo {
public:
    KXUserInfo() = default;

#define KX_USERINFO_ACCESSORS(name, Name)                                                                    \
    const std::optional<std::string>& name() const { return name##_; }                                       \
    void set##Name(std::optional<std::string> value) { name##_ = std::move(value); }
    KX_USERINFO_TEXT_PROPERTIES(KX_USERINFO_ACCESSORS)
#undef KX_USERINFO_ACCESSORS

    bool isLinked() const { return isLinked_; }
    void setIsLinked(bool value) { isLinked_ = value; }

private:
#define KX_USERINFO_FIELD(name, Name) std::optional<std::string> name##_;
    KX_USERINFO_TEXT_PROPERTIES(KX_USERINFO_FIELD)
#undef KX_USERINFO_FIELD
    bool isLinked_ = false;
};

// A new record filled from the table that the JSON reader made of the user JSON text: each text
// property from the member of its name when that member's text is not empty; the flag true when
// the member "isLinked" has a non-empty text, whatever it says. Other members are ignored.
std::shared_ptr<KXUserInfo> KXUserInfoFromTable(const JsonValue& table);
