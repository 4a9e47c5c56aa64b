#include "scripts/plugin/KXEventListener.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "engine/Application.h"
#include "scripts/plugin/LogoSceneLoader.h"

namespace {
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
void logLine(const char* method, const std::string& value = "", bool withValue = false) {
    engine::Debug::Log(std::string("[KXEventListener] ") + method + (withValue ? " : " + engine::Debug::Escaped(value) : ""));
}
} // namespace

int parseEventCode(const std::string& text) {
    // i and n close in on the text from both ends, so white space is skipped without copying and
    // the error messages can still quote the whole text.
    std::size_t i = 0, n = text.size();
    while (i < n && isSpace(text[i])) ++i;
    while (n > i && isSpace(text[n - 1])) --n;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Reached for an empty or blank text and for a lone sign. White space between sign and digits,
    // as in "- 5", fails in the loop below instead.
    if (i == n) throw std::invalid_argument("not a decimal number: \"" + text + "\"");
    long long value = 0;
    for (; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') throw std::invalid_argument("not a decimal number: \"" + text + "\"");
        value = value * 10 + (text[i] - '0');
        // Checking after every digit keeps the 64-bit value far from overflow, however long the
        // text. One more than INT_MAX is let through because it is the magnitude of INT_MIN: the
        // sign is applied only after the loop.
        if (value > static_cast<long long>(INT_MAX) + 1) throw std::out_of_range("beyond 32 bits: \"" + text + "\"");
    }
    if (negative) value = -value;
    // Settles the one value the loop left open: "-2147483648" becomes INT_MIN and passes, while
    // "2147483648" is thrown out here.
    if (value > INT_MAX || value < INT_MIN) throw std::out_of_range("beyond 32 bits: \"" + text + "\"");
    return static_cast<int>(value);
}

// Each string has to match the message name exactly; renaming a method must leave its string
// alone.
KXEventListener::KXEventListener() {
    addReceiver("didFinishedShowLogo", &KXEventListener::didFinishedShowLogo);
    addReceiver("didFinishedLogin", &KXEventListener::didFinishedLogin);
    addReceiver("didFinishedLoginForLink", &KXEventListener::didFinishedLoginForLink);
    addReceiver("didFailedLogin", &KXEventListener::didFailedLogin);
    addReceiver("didFinishedLogout", &KXEventListener::didFinishedLogout);
    addReceiver("didFailedLogout", &KXEventListener::didFailedLogout);
    addReceiver("didNotConnectedNetwork", &KXEventListener::didNotConnectedNetwork);
    addReceiver("didAgreedTerms", &KXEventListener::didAgreedTerms);
    addReceiver("didReceiveCode", &KXEventListener::didReceiveCode);
    addReceiver("didCustomEvent", &KXEventListener::didCustomEvent);
    addReceiver("didReceivePushUrl", &KXEventListener::didReceivePushUrl);
    addReceiver("didFinishedBilling", &KXEventListener::didFinishedBilling);
    addReceiver("didFinishedGetAccountLinkStatus", &KXEventListener::didFinishedGetAccountLinkStatus);
}

void KXEventListener::didFinishedShowLogo(const std::string&) {
    logLine("didFinishedShowLogo");
    auto object = engine::GameObject::Find(LogoSceneLoader::kClassName);
    if (!engine::exists(object)) {
        engine::Debug::LogWarning("[KXEventListener] didFinishedShowLogo: no LogoSceneLoader object in this scene");
        return;
    }
    // The cast gives null when the component found is of another type; the method then ends
    // without loading a scene or raising the event.
    auto loader = std::dynamic_pointer_cast<LogoSceneLoader>(object->GetComponent(LogoSceneLoader::kClassName));
    if (!engine::exists(loader)) return;
    // Requested before the event because a handler's error leaves raise: the scene change is then
    // already under way.
    loader->LoadNextScene();
    // The new scene replaces this one only at the next frame: the handlers run in the logo scene.
    OnFinishedShowLogo.raise();
}

// The messages without a value: a line, then the event.
#define KX_PLAIN_MESSAGE(method, event)                                                                      \
    void KXEventListener::method(const std::string&) {                                                        \
        logLine(#method);                                                                                    \
        event.raise();                                                                                       \
    }
// The text that comes with these messages is ignored. The line is logged first, so it is there
// even when a handler throws.
KX_PLAIN_MESSAGE(didFinishedLogin, OnFinishedLogin)
KX_PLAIN_MESSAGE(didFinishedLoginForLink, OnFinishedLoginForLink)
KX_PLAIN_MESSAGE(didFinishedLogout, OnFinishedLogout)
KX_PLAIN_MESSAGE(didFailedLogout, OnFailedLogout)
KX_PLAIN_MESSAGE(didNotConnectedNetwork, OnNotConnectedNetwork)
KX_PLAIN_MESSAGE(didAgreedTerms, OnAgreedTerms)
KX_PLAIN_MESSAGE(didCustomEvent, OnCustomEvent)
KX_PLAIN_MESSAGE(didFinishedGetAccountLinkStatus, OnFinishedGetAccountLinkStatus)
#undef KX_PLAIN_MESSAGE

// Code messages log the parsed number (a text that does not parse ends the method here) and
// pass the text on as it came.
#define KX_CODE_MESSAGE(method, event)                                                                       \
    void KXEventListener::method(const std::string& text) {                                                  \
        logLine(#method, std::to_string(parseEventCode(text)), true);                                        \
        event.raise(text);                                                                                   \
    }
KX_CODE_MESSAGE(didFailedLogin, OnFailedLogin)
KX_CODE_MESSAGE(didReceiveCode, OnReceiveCode)
#undef KX_CODE_MESSAGE

// Text messages pass their text on unparsed.
#define KX_TEXT_MESSAGE(method, event)                                                                       \
    void KXEventListener::method(const std::string& text) {                                                  \
        logLine(#method, text, true);                                                                        \
        event.raise(text);                                                                                   \
    }
KX_TEXT_MESSAGE(didReceivePushUrl, OnReceivePushUrl)
KX_TEXT_MESSAGE(didFinishedBilling, OnFinishedBilling)
#undef KX_TEXT_MESSAGE

void KXEventListener::Update() {
    if (!deviceTokenTaken_) (void)engine::NotificationServices::deviceToken();
}
