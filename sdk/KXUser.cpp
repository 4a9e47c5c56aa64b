/*
 * Keeps the player's profile and tokens, fills part of it from a provider's JSON and writes it out
 * as JSON. Both log lines of a profile update go through KXLog's masking, because the record
 * carries tokens.
 */
#include "sdk/KXUser.h"

#include "sdk/KXDefines.h"
#include "sdk/KXLog.h"

KXUser::KXUser() { clearUserProfile(); }

void KXUser::clearUserProfile() {
    uid_ = "";
    platformUID_ = "";
    // The reset provider is the guest code, not an empty text.
    provider_ = EIdpGuest;
    email_ = "";
    name_ = "";
    pictureURL_ = "";
    gender_ = "";
    market_ = "apple";
    accessToken_ = "";
    refreshToken_ = "";
    locale_ = "";
    gameToken_ = "";
    isLinked_ = false;
    facebookID_ = "";
    googlePlusID_ = "";
}

void KXUser::updateToken(const Text& token) { accessToken_ = token; }

void KXUser::updateMyProfile(const nlohmann::json& profile) {
    if (!profile.is_object()) return;
    KXLog::pushLog("[updateMyProfile] profile : %@", KXLog::maskSecrets(profile));
    // Reads one member as text: the number 12345 becomes "12345", while null, a boolean or a
    // nested value counts as missing.
    auto member = [&](const char* key) -> Text {
        auto it = profile.find(key);
        if (it == profile.end()) return std::nullopt;
        if (it->is_string()) return it->get<std::string>();
        if (it->is_number()) return it->dump();  // some providers send numeric identifiers
        return std::nullopt;
    };
    uid_ = member("id");
    email_ = member("email");
    name_ = member("name");
    gender_ = member("gender");
    KXLog::pushLog("[updateMyProfile] user : %@", KXLog::maskSecretsInJSON(toJSONString()));
}

std::string KXUser::toJSONString() const {
    nlohmann::json out = nlohmann::json::object();
    // The id is written even when empty and left out only when unset; the texts below are left out
    // in both cases.
    if (uid_) out["id"] = *uid_;
    auto put = [&](const char* key, const Text& v) {
        if (v && !v->empty()) out[key] = *v;
    };
    put("platformUID", platformUID_);
    put("provider", provider_);
    put("gameID", gameID_);
    put("email", email_);
    put("name", name_);
    put("pictureURL", pictureURL_);
    put("gender", gender_);
    put("market", market_);
    put("accessToken", accessToken_);
    put("refreshToken", refreshToken_);
    put("locale", locale_);
    put("pushToken", pushToken_);
    put("gameToken", gameToken_);
    // Written as the text "1" or not at all, so a reader tests for the key's presence.
    if (isLinked_) out["isLinked"] = "1";
    put("facebookID", facebookID_);
    put("googlePlusID", googlePlusID_);
    try {
        return out.dump(2);
    } catch (const nlohmann::json::exception&) {
        return "";
    }
}
