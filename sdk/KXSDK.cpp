/*
 * Creates the one SDK object and runs the static operations that read and write its state. The
 * service mode selects the server address, and small tables translate between platform types,
 * provider codes and display names. Screens are presented from a current root controller, with one
 * more slot for the root to go back to. Reports to the host take a single path: each
 * sendToDelegate overload marks the kind of its argument, and deliver checks kind and delegate
 * before it makes the call.
 */
#include "sdk/KXSDK.h"

#include "platform/Console.h"
#include "platform/Settings.h"

using Message = KXSDKDelegate::Message;

namespace {

enum class ArgumentKind { None, Code, Text };

// Names the argument each message must carry. A new message with a code or a text needs a case
// here as well as in deliver; left to the default, it would be refused as a mismatch.
ArgumentKind argumentOf(Message m) {
    switch (m) {
    case Message::didFailedLogin:
    case Message::didFinishedBilling:
        return ArgumentKind::Code;
    case Message::didReceivePushUrl:
        return ArgumentKind::Text;
    default:
        return ArgumentKind::None;
    }
}

void deliver(Message m, ArgumentKind given, std::int32_t code, const std::optional<std::string>& text) {
    // Checked before the delegate is looked at, so a wrong call is written to the console even
    // with no host listening. Example: didFailedLogin sent without a code needs Code but is given
    // None, so message 1 is logged and dropped.
    if (argumentOf(m) != given) {
        platform::Console::write("[KXSDK] sendToDelegate: wrong argument for message " + std::to_string(unsigned(m)));
        return;
    }
    // A copy keeps the delegate alive even if the message replaces it.
    std::shared_ptr<KXSDKDelegate> d = KXSDK::sharedManager()->delegate();
    if (!d || !d->respondsTo(m)) return;
    // There is no default, so a compiler can warn when a new message has no call here.
    switch (m) {
    case Message::didFinishedLogin: d->didFinishedLogin(); break;
    case Message::didFailedLogin: d->didFailedLogin(code); break;
    case Message::didFinishedLoginForLink: d->didFinishedLoginForLink(); break;
    case Message::didFinishedShowLogo: d->didFinishedShowLogo(); break;
    case Message::didAgreedTerms: d->didAgreedTerms(); break;
    case Message::didFinishedLogout: d->didFinishedLogout(); break;
    case Message::didFailedLogout: d->didFailedLogout(); break;
    case Message::didNotConnectedNetwork: d->didNotConnectedNetwork(); break;
    case Message::didReceivePushUrl: d->didReceivePushUrl(text); break;
    case Message::didFinishedBilling: d->didFinishedBilling(code); break;
    case Message::didFinishedGetAccountLinkStatus: d->didFinishedGetAccountLinkStatus(); break;
    }
}

} // namespace

// Runs inside the static initialisation in sharedManager, so nothing made here may call
// sharedManager: entering it again on the same thread is undefined behaviour.
KXSDK::KXSDK() {
    // The device record first: it takes the device identifier from the keychain.
    deviceInfo_ = std::make_shared<KXDevice>();
    userInfo_ = std::make_shared<KXUser>();
}

std::shared_ptr<KXSDK> KXSDK::sharedManager() {
    // Made once, also when threads race; never destroyed.
    static auto* shared = new std::shared_ptr<KXSDK>(new KXSDK);
    // Callers get a copy of the pointer. The original on the heap keeps its own reference, so the
    // object still exists for code that runs while the program exits.
    return *shared;
}

void KXSDK::setServiceMode(std::int32_t mode) { sharedManager()->serviceMode_ = mode; }
std::int32_t KXSDK::getServiceMode() { return sharedManager()->serviceMode_; }

std::string KXSDK::getPlatformBaseUrl() {
    switch (getServiceMode()) {
    case EServiceModeAlpha:
        return platform::settingValue(kKXDevServerBaseURLKey, kKXDefaultBaseURL);
    case EServiceModeBeta:
    case EServiceModeReal:
        return platform::settingValue(kKXServiceServerBaseURLKey, kKXDefaultBaseURL);
    default:
        // An unknown mode gets an empty text, not the default address.
        return "";
    }
}

std::shared_ptr<KXUser> KXSDK::getUser() { return sharedManager()->userInfo_; }
std::shared_ptr<KXDevice> KXSDK::getDevice() { return sharedManager()->deviceInfo_; }

std::string KXSDK::platformDisplayName(std::int32_t type) {
    switch (type) {
    case EPlatformTypeGuest: return "Guest";
    case EPlatformTypeFacebook: return "Facebook";
    case EPlatformTypeGooglePlus: return "Google Plus";
    case EPlatformTypeGameCenter: return "Game Center";
    default: return "Not yet logined.";
    }
}

std::string KXSDK::getPlatformName() { return platformDisplayName(sharedManager()->platformType_); }

// An unset provider equals none of the codes and ends at the last line.
std::string KXSDK::getPlatformName(const Text& provider) {
    if (provider == EIdpGuest) return "Guest";
    if (provider == EIdpFacebook) return "Facebook";
    if (provider == EIdpGooglePlus) return "Google Plus";
    return "Not yet logined.";
}

// Reverses platformDisplayName, so the texts in both must change together. The fallback "Not yet
// logined." matches no name and gives the none type.
std::int32_t KXSDK::getPlatformType(const Text& name) {
    if (name == "Guest") return EPlatformTypeGuest;
    if (name == "Facebook") return EPlatformTypeFacebook;
    if (name == "Google Plus") return EPlatformTypeGooglePlus;
    if (name == "Game Center") return EPlatformTypeGameCenter;
    return EPlatformTypeNone;
}

void KXSDK::setDelgate(std::shared_ptr<KXSDKDelegate> delegate) { sharedManager()->delegate_ = std::move(delegate); }

KXSDK::ViewControllerPtr KXSDK::getGameRootViewController() { return sharedManager()->gameRootViewController_; }
void KXSDK::setGameRootViewController(ViewControllerPtr c) { sharedManager()->gameRootViewController_ = std::move(c); }

void KXSDK::replacGameRootViewController(ViewControllerPtr c) {
    auto sdk = sharedManager();
    // Saved before it is overwritten. The slot holds one controller: replacing A by B and then B
    // by C leaves B as the one to restore.
    sdk->gameRootViewControllerOriginal_ = sdk->gameRootViewController_;
    sdk->gameRootViewController_ = std::move(c);
}

void KXSDK::restoreGameRootViewController() {
    auto sdk = sharedManager();
    // The saved controller stays in its slot, so a second restore gives the same result.
    sdk->gameRootViewController_ = sdk->gameRootViewControllerOriginal_;
}

void KXSDK::setAccountInfoViewController(ViewControllerPtr c) { sharedManager()->accountInfoViewController_ = std::move(c); }

void KXSDK::updateAccountInfoViewController() {
    // Null both when no screen is set and when the screen does not implement KXUpdatesControls.
    auto screen = std::dynamic_pointer_cast<KXUpdatesControls>(sharedManager()->accountInfoViewController_);
    if (screen) screen->updateControls();
}

void KXSDK::sendToDelegate(Message m) { deliver(m, ArgumentKind::None, 0, {}); }
void KXSDK::sendToDelegate(Message m, std::int32_t code) { deliver(m, ArgumentKind::Code, code, {}); }
// An unset text still counts as a text, so a push without a link passes the kind check and reaches
// didReceivePushUrl.
void KXSDK::sendToDelegate(Message m, const std::optional<std::string>& text) { deliver(m, ArgumentKind::Text, 0, text); }
