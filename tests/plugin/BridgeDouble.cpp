/*
 * Implements the C bridge functions so that each call is noted in a shared list instead of
 * reaching a device. The functions pass their name and arguments to record, which builds one text
 * entry and appends it to calls(). The two text getters also return a copy of a string that a test
 * sets beforehand. The list and both strings last for the whole process, so reset has to run
 * between tests that must not see each other's state.
 */
#include "tests/plugin/BridgeDouble.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace bridge_double {
namespace {
std::string serviceMode = "alpha";
std::string userText;

// The caller owns the block and releases it with free. The extra byte holds the terminating zero,
// so "alpha" takes six bytes and an empty text still gives a valid one-byte block.
char* duplicate(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

std::string text(const char* value) { return value; }
std::string text(std::int32_t value) { return std::to_string(value); }

template <class... Args>
void record(const char* name, const Args&... args) {
    std::string call = name;
    // Without arguments the entry is the bare name, "iosLogout" and not "iosLogout()".
    if constexpr (sizeof...(Args) > 0) {
        std::string list;
        // n is 0 only at the first argument, so each later one gets a comma before it:
        // iosLoginForLink(1, 0) becomes "iosLoginForLink(1,0)".
        int n = 0;
        ((list += (n++ ? "," : "") + text(args)), ...);
        call += "(" + list + ")";
    }
    calls().push_back(call);
}
} // namespace

std::vector<std::string>& calls() {
    static std::vector<std::string> list;
    return list;
}
void setServiceMode(std::string text) { serviceMode = std::move(text); }
void setUserText(std::string text) { userText = std::move(text); }
void reset() {
    calls().clear();
    serviceMode = "alpha";
    userText.clear();
}

} // namespace bridge_double

using bridge_double::record;

extern "C" {
void iosSetGameRootViewController() { record("iosSetGameRootViewController"); }
void iosInitSDK(const char* gameKey, std::int32_t mode) { record("iosInitSDK", gameKey, mode); }
char* iosGetServiceMode() {
    record("iosGetServiceMode");
    return bridge_double::duplicate(bridge_double::serviceMode);
}
void iosSetServiceMode(std::int32_t mode) { record("iosSetServiceMode", mode); }
std::int32_t iosLogin(std::int32_t platformType) {
    record("iosLogin", platformType);
    return 1;
}
std::int32_t iosLoginForLink(std::int32_t platformType, std::int32_t checkLinked) {
    record("iosLoginForLink", platformType, checkLinked);
    return 1;
}
void iosShowLoginPopup() { record("iosShowLoginPopup"); }
std::int32_t iosLogout() {
    record("iosLogout");
    return 1;
}
void iosClearAllCacheData() { record("iosClearAllCacheData"); }
void iosShowAlert(const char* message) { record("iosShowAlert", message); }
void iosSetScreenOrientation(std::int32_t orientation) { record("iosSetScreenOrientation", orientation); }
char* iosGetUser() {
    record("iosGetUser");
    return bridge_double::duplicate(bridge_double::userText);
}
void iosShowLogoPopup(std::int32_t fixedRotation) { record("iosShowLogoPopup", fixedRotation); }
void iosShowLogViewer() { record("iosShowLogViewer"); }
void iosShowAccountInfo() { record("iosShowAccountInfo"); }
void iosSendLocalPushNotification(std::int32_t seconds, const char* message) {
    record("iosSendLocalPushNotification", seconds, message);
}
void iosPurchaseItem(const char* productID) { record("iosPurchaseItem", productID); }
void iosProcessLoginForLink() { record("iosProcessLoginForLink"); }
void iosGetAccountLinkStatus() { record("iosGetAccountLinkStatus"); }
}
