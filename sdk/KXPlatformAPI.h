#pragma once
// The platform server's HTTP API: sign-in, sign-out, receipt check, failed-purchase report and
// account-link status. Each operation posts one JSON object of texts to a path under the current
// base address, applies the reply to the SDK's records, sends its delegate messages and calls the
// completion (when given) with whether it succeeded. Replies of an unexpected shape take the
// failure path; nothing in a reply can stop the program.
//
// Main thread only; the outcome always arrives later on the main run loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class KXPlatformAPI {
public:
    using Text = std::optional<std::string>;
    using Completion = std::function<void(bool success)>;

    static constexpr const char* kLoginPath = "/v1/login.aspx?";
    static constexpr const char* kLogoutPath = "/v1/logout.aspx?";
    static constexpr const char* kVerifyItemPath = "/Pay/chkReceipt.aspx?";
    static constexpr const char* kLogIAPPath = "/Pay/logIAPCancel.aspx?";
    static constexpr const char* kAccountLinkStatusPath = "/data/auth/authState.aspx?";
    static constexpr std::int64_t kCodeSuccess = 200;

    // Holds nothing; nothing needs the instance.
    static std::shared_ptr<KXPlatformAPI> sharedManager();

    // Without a network: didFailedLogin(-1000) and NO, nothing sent. Otherwise the reply sets the
    // user's key, link token and isLinked on code 200, then the completion runs, then
    // KXManager::excuteLoginEvent reports (without a reply: the other way round).
    static void login(Completion completion);
    // On code 200 clears the user and the platform type, then didFinishedLogout, the account
    // screen's refresh and YES; otherwise didFailedLogout and NO, the user stays signed in.
    static void logout(Completion completion);
    // The receipt of KXBilling's record.
    static void verifyItem(Completion completion);
    static void logIAP(const Text& code, const Text& message, Completion handler);
    // Takes the linked identities into the user's facebookID and googlePlusID, then
    // didFinishedGetAccountLinkStatus and YES; NO without a reply.
    static void getAccountLinkStatus(Completion completion);

    // "code" of a reply as an integer: a number's integer part, a text's leading decimal digits
    // (after white space, no sign), 0 when missing, of another kind, or the reply is not an object.
    static std::int64_t replyCode(const std::optional<nlohmann::json>& reply);

private:
    KXPlatformAPI() = default;
};
