#include "sdk/KXPlatformAPI.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/JSON.h"
#include "sdk/KXBilling.h"
#include "sdk/KXDefines.h"
#include "sdk/KXLog.h"
#include "sdk/KXManager.h"
#include "sdk/KXNetwork.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"

using json = nlohmann::json;
using Message = KXSDKDelegate::Message;
using Text = KXPlatformAPI::Text;

namespace {

// A request body: every member is a text.
class Members {
public:
    // Left out only when unset.
    Members& set(const char* key, const Text& value) {
        // An empty text is still written, as "". setIfAny would drop it, so choosing between the
        // two decides whether the server sees the member at all.
        if (value) object_[key] = *value;
        return *this;
    }
    // Left out when unset or empty.
    Members& setIfAny(const char* key, const Text& value) {
        if (value && !value->empty()) object_[key] = *value;
        return *this;
    }
    const json& object() const { return object_; }

private:
    // Starts as an object because a default json is null: a body without members is then {} and
    // not null.
    json object_ = json::object();
};

Members commonMembers() {
    Members m;
    m.set("pGameIdx", KXSDK::sharedManager()->gameKey());
    return m;
}

void complete(const KXPlatformAPI::Completion& completion, bool success) {
    // An empty std::function throws when called, so the steps go through here instead of calling
    // the completion directly.
    if (completion) completion(success);
}

// For the log: the reply with its secrets masked, a long one cut; "(null)" when there is none.
std::optional<std::string> loggable(const std::optional<json>& reply) {
    if (!reply) return std::nullopt;
    return KXNetwork::replyForLog(*reply);
}

using ReplyStep = std::function<void(std::optional<json> reply)>;

// Writes the operation's request line and posts the body; the step gets the decoded reply.
void post(const char* tag, const char* path, const Members& members, ReplyStep step) {
    const std::string url = KXSDK::getPlatformBaseUrl() + path;
    const std::string body = platform::JSONSerialization::dataWithJSONObject(members.object(), platform::JSONWritingOptions::PrettyPrinted);
    // Only the log gets masked copies; the request below carries the body as built.
    KXLog::pushLog("%@ url : %@ body : %@", tag, KXLog::maskSecretsInURL(url), KXNetwork::maskedBodyForLog(body));
    // The step sees nothing but the reply. The response and the error are dropped here, so a step
    // can tell a failure only by a missing reply or by its contents.
    KXNetwork::sendAsyncRequest(url, "POST", KXNetwork::HeaderValues{}, KXUtil::toDataFromString(body),
                                [step = std::move(step)](std::optional<platform::URLResponse>, std::optional<std::string>,
                                                         std::optional<json> reply, std::optional<platform::URLError>) {
                                    step(std::move(reply));
                                });
}

// A member as a text: a text as it is, a number (with a fraction too) as its decimal text;
// anything else is none.
std::string memberText(const json& object, const char* key) {
    // Identity numbers may come unquoted: 123 gives "123" and "123" stays "123", while true, null
    // or a nested object gives "", which the caller skips as missing.
    auto it = object.find(key);
    if (it == object.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return "";
}

// A text member; a member of another kind counts as missing.
Text textMember(const json& reply, const char* key) {
    if (!reply.is_object()) return std::nullopt;
    // Stricter than memberText: a "userkey" of 7 without quotes is unset here, not "7".
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The leading decimal digits of a text, after white space; 0 when there are none (a sign
// counts as none: "+200" is no success).
std::int64_t leadingInteger(const std::string& text) {
    // " 200 OK" gives 200, "200.5" gives 200 and "-200" gives 0. The casts to unsigned char are
    // needed because isspace and isdigit are undefined for negative char values.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        int digit = text[i] - '0';
        // Tests before multiplying, since signed overflow is undefined. With 922337203685477580
        // read so far, a 7 still fits and gives exactly kMax; for an 8 the limit drops to
        // 922337203685477579, so kMax is returned.
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::shared_ptr<KXPlatformAPI> KXPlatformAPI::sharedManager() {
    // The pointer is never deleted, so the instance outlives the destructors of other statics at
    // exit. make_shared could not reach the private constructor.
    static auto* shared = new std::shared_ptr<KXPlatformAPI>(new KXPlatformAPI);
    return *shared;
}

std::int64_t KXPlatformAPI::replyCode(const std::optional<json>& reply) {
    if (!reply || !reply->is_object()) return 0;
    auto it = reply->find("code");
    if (it == reply->end()) return 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Must come before the is_number_integer test, which is true for unsigned numbers as well; a
    // value above kMax would turn negative there instead of stopping at kMax.
    if (it->is_number_unsigned()) return std::min<std::uint64_t>(it->get<std::uint64_t>(), kMax);
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        double d = it->get<double>();
        if (!std::isfinite(d)) return 0;
        // Casting a double outside the 64-bit range is undefined. 9.2e18 lies just under the true
        // limit of about 9.223e18, so whatever passes both tests can be cast; 200.9 becomes 200
        // and counts as success.
        if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (it->is_string()) return leadingInteger(it->get<std::string>());
    return 0;
}

void KXPlatformAPI::login(Completion completion) {
    if (KXUtil::checkNetworkStatus() == 0) {
        KXLog::pushLog("[login] Network is not connected.");
        KXSDK::sendToDelegate(Message::didFailedLogin, ELoginErrorNotConnected);
        complete(completion, false);
        KXSDK::signInEnded(false);
        return;
    }
    auto user = KXSDK::getUser();
    auto device = KXSDK::getDevice();
    if (!user || !device) return;
    auto sdk = KXSDK::sharedManager();

    Members m = commonMembers();
    m.set("pOS", "1").set("pMarket", "1").set("pKX_Ver", sdk->sdkVersion());
    m.setIfAny("pUserId", user->uid())
        .setIfAny("pDeviceId", device->mobileID())
        .setIfAny("pIDP", user->provider())
        .setIfAny("pOS_Ver", device->osVersion())
        .setIfAny("pLanguage", device->locale())
        .setIfAny("pCountry", device->country())
        .setIfAny("pCarrier", device->carrierName())
        .setIfAny("pPushKey", user->pushToken())
        .setIfAny("pDeviceType", device->mobileModel());
    if (sdk->isCheckLinked()) {
        m.set("pCheckAcc", "1");
    } else if (sdk->isLoginLink()) {
        m.set("pIsLink", "1").setIfAny("pCurrUserKey", user->cachedPlatformUID());
    }

    post("[login]", kLoginPath, m, [user, completion = std::move(completion)](std::optional<json> reply) {
        if (!reply) {
            KXManager::excuteLoginEvent(std::nullopt);
            complete(completion, false);
            return;
        }
        KXLog::pushLog("[login] response : %@", loggable(reply));
        const bool success = replyCode(reply) == kCodeSuccess;
        if (success) {
            user->setPlatformUID(textMember(*reply, "userkey"));
            user->setGameToken(textMember(*reply, "linktoken"));
            user->setIsLinked(user->platformUID() && !user->platformUID()->empty());
            KXLog::pushLog("[login] successed - platformUID : %@, gameToken : %@, isLinked : %d", user->platformUID(),
                           KXLog::maskSecret(user->gameToken()), user->isLinked() ? 1 : 0);
        }
        complete(completion, success);
        KXManager::excuteLoginEvent(std::move(reply));
    });
}

void KXPlatformAPI::logout(Completion completion) {
    auto user = KXSDK::getUser();
    if (!user) return;
    Members m = commonMembers();
    m.setIfAny("pUserKey", user->platformUID()).setIfAny("pLinkToken", user->gameToken());

    post("[logout]", kLogoutPath, m, [user, completion = std::move(completion)](std::optional<json> reply) {
        KXLog::pushLog("[logout] response : %@", loggable(reply));
        // A missing reply has code 0 and so fails here too, just like a refusal.
        if (replyCode(reply) != kCodeSuccess) {
            KXSDK::sendToDelegate(Message::didFailedLogout);
            complete(completion, false);
            return;
        }
        // The records are cleared before the delegate and the completion are told, so a host that
        // reads the user in its handler finds it signed out. The platform type lives in the
        // manager and in the cache; both must change together.
        user->updateToken("");
        user->clearUserProfile();
        KXSDK::sharedManager()->setPlatformType(EPlatformTypeNone);
        KXUtil::setCacheData("platformtype", std::to_string(EPlatformTypeNone));
        KXLog::pushLog("[logout] successed");
        KXSDK::sendToDelegate(Message::didFinishedLogout);
        KXSDK::updateAccountInfoViewController();
        complete(completion, true);
    });
}

namespace {

// Who is signed in and the purchase's product, as the receipt check and the report send them.
Members purchaseMembers(const KXUser& user, const KXBilling& billing, bool withReceipt) {
    Members m = commonMembers();
    m.setIfAny("pUserKey", user.platformUID()).setIfAny("pLinkToken", user.gameToken()).set("pMarket", "1");
    // Only verifyItem sends the receipt; logIAP reports a purchase without one. The billing record
    // is read when the request is built, so later changes to it do not reach a request already
    // posted.
    if (withReceipt) m.setIfAny("pReceipt", billing.purchaseReceipt());
    m.setIfAny("pProductId", billing.productID())
        .setIfAny("pAmount", billing.productPrice())
        .setIfAny("pCurrency", billing.productCurrency());
    return m;
}

// The receipt check and the report only tell whether the server answered 200.
ReplyStep answerCode(const char* tag, KXPlatformAPI::Completion completion) {
    // Keeps the tag as a bare pointer until the reply arrives, so callers must pass a string
    // literal or something that lives as long.
    return [tag, completion = std::move(completion)](std::optional<json> reply) {
        KXLog::pushLog("%@ response : %@", tag, loggable(reply));
        complete(completion, KXPlatformAPI::replyCode(reply) == KXPlatformAPI::kCodeSuccess);
    };
}

} // namespace

void KXPlatformAPI::verifyItem(Completion completion) {
    auto user = KXSDK::getUser();
    auto billing = KXBilling::sharedInstance();
    if (!user || !billing) return;
    post("[verifyItem]", kVerifyItemPath, purchaseMembers(*user, *billing, true), answerCode("[verifyItem]", std::move(completion)));
}

void KXPlatformAPI::logIAP(const Text& code, const Text& message, Completion handler) {
    auto user = KXSDK::getUser();
    auto billing = KXBilling::sharedInstance();
    if (!user || !billing) return;
    Members m = purchaseMembers(*user, *billing, false);
    // The completion's success means that the server accepted the report; it says nothing about
    // the purchase.
    m.setIfAny("pResponse", code).setIfAny("pReason", message);
    post("[logIAP]", kLogIAPPath, m, answerCode("[logIAP]", std::move(handler)));
}

void KXPlatformAPI::getAccountLinkStatus(Completion completion) {
    auto user = KXSDK::getUser();
    if (!user) return;
    Members m = commonMembers();
    m.setIfAny("pUserKey", user->platformUID());

    post("[getAccountStatus]", kAccountLinkStatusPath, m, [user, completion = std::move(completion)](std::optional<json> reply) {
        KXLog::pushLog("[getAccountStatus] response : %@", loggable(reply));
        if (!reply) {
            complete(completion, false);
            return;
        }
        // Only an array lists identities; any other reply changes nothing.
        if (reply->is_array()) {
            // Elements are applied in order, so the last of two entries for the same provider
            // wins. A provider that is not listed keeps the id it already had.
            for (const json& element : *reply) {
                if (!element.is_object()) continue;
                const std::string idp = memberText(element, "cIdp");
                const std::string userId = memberText(element, "cUserId");
                if (idp.empty() || userId.empty()) continue;
                if (idp == EIdpFacebook)
                    user->setFacebookID(userId);
                else if (idp == EIdpGooglePlus)
                    user->setGooglePlusID(userId);
            }
        }
        // Reached with any decoded reply, even one that is no array: success here means that the
        // server answered, not that identities were found.
        KXSDK::sendToDelegate(Message::didFinishedGetAccountLinkStatus);
        complete(completion, true);
    });
}
