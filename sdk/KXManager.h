#pragma once
// The sign-in manager. Every sign-in that reaches a sign-in client or the platform server ends
// in excuteLoginEvent, which sends the host exactly one of didFinishedLogin,
// didFinishedLoginForLink and didFailedLogin.
//
// Main thread only.
#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

class KXManager {
public:
    // Holds nothing; nothing needs the instance.
    static std::shared_ptr<KXManager> sharedManager();

    // Starts the sign-in of a platform type: guest, Google or Facebook; any other type starts
    // nothing. Answers YES in every case.
    static bool login(std::int32_t platformType);
    // Clears the user, provider "1", then the server sign-in; the platform type becomes 1000
    // only on the server's YES, a refusal clears the user.
    static void loginGuest();
    // Signs out for the cached platform type: at the server, then (after its YES) at the social
    // provider; without a signed-in type didFailedLogout. Answers YES in every case.
    static bool logout();

    // The outcome of a sign-in, from the server's decoded reply or none:
    // none: didFailedLogin(-1002), also in check-link mode;
    // a link check: the user's isLinked from its key, then didFinishedLoginForLink, whatever the code;
    // code 200: the user's key and provider are kept as the previous account, then didFinishedLogin;
    // any other code: didFailedLogin(-2).
    // Each outcome also tells KXSDK::signInEnded whether the sign-in completed.
    static void excuteLoginEvent(const std::optional<nlohmann::json>& reply);

private:
    KXManager() = default;
};
