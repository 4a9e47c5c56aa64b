#include "scripts/plugin/KXEventListener.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "engine/Application.h"
#include "scripts/plugin/LogoSceneLoader.h"

namespace {
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
} // namespace

int parseEventCode(const std::string& text) {
    std::size_t i = 0, n = text.size();
    while (i < n && isSpace(text[i])) ++i;
    while (n > i && isSpace(text[n - 1])) --n;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == n) throw std::invalid_argument("not a decimal number: \"" + text + "\"");
    long long value = 0;
    for (; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') throw std::invalid_argument("not a decimal number: \"" + text + "\"");
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) throw std::out_of_range("beyond 32 bits: \"" + text + "\"");
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) throw std::out_of_range("beyond 32 bits: \"" + text + "\"");
    return static_cast<int>(value);
}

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
    engine::Debug::Log("[KXEventListener] didFinishedShowLogo");
    auto object = engine::GameObject::Find(LogoSceneLoader::kClassName);
    if (!engine::exists(object)) {
        engine::Debug::LogWarning("[KXEventListener] didFinishedShowLogo: no LogoSceneLoader object in this scene");
        return;
    }
    auto loader = std::dynamic_pointer_cast<LogoSceneLoader>(object->GetComponent(LogoSceneLoader::kClassName));
    if (!engine::exists(loader)) return;
    loader->LoadNextScene();
    // The new scene replaces this one only at the next frame: the handlers run in the logo scene.
    OnFinishedShowLogo.raise();
}

void KXEventListener::didFinishedLogin(const std::string&) {
    engine::Debug::Log("[KXEventListener] didFinishedLogin");
    OnFinishedLogin.raise();
}

void KXEventListener::didFinishedLoginForLink(const std::string&) {
    engine::Debug::Log("[KXEventListener] didFinishedLoginForLink");
    OnFinishedLoginForLink.raise();
}

void KXEventListener::didFailedLogin(const std::string& text) {
    int code = parseEventCode(text);
    engine::Debug::Log("[KXEventListener] didFailedLogin : " + std::to_string(code));
    OnFailedLogin.raise(text);
}

void KXEventListener::didFinishedLogout(const std::string&) {
    engine::Debug::Log("[KXEventListener] didFinishedLogout");
    OnFinishedLogout.raise();
}

void KXEventListener::didFailedLogout(const std::string&) {
    engine::Debug::Log("[KXEventListener] didFailedLogout");
    OnFailedLogout.raise();
}

void KXEventListener::didNotConnectedNetwork(const std::string&) {
    engine::Debug::Log("[KXEventListener] didNotConnectedNetwork");
    OnNotConnectedNetwork.raise();
}

void KXEventListener::didAgreedTerms(const std::string&) {
    engine::Debug::Log("[KXEventListener] didAgreedTerms");
    OnAgreedTerms.raise();
}

void KXEventListener::didReceiveCode(const std::string& text) {
    int code = parseEventCode(text);
    engine::Debug::Log("[KXEventListener] didReceiveCode : " + std::to_string(code));
    OnReceiveCode.raise(text);
}

void KXEventListener::didCustomEvent(const std::string&) {
    engine::Debug::Log("[KXEventListener] didCustomEvent");
    OnCustomEvent.raise();
}

void KXEventListener::didReceivePushUrl(const std::string& text) {
    engine::Debug::Log("[KXEventListener] didReceivePushUrl : " + text);
    OnReceivePushUrl.raise(text);
}

void KXEventListener::didFinishedBilling(const std::string& text) {
    engine::Debug::Log("[KXEventListener] didFinishedBilling : " + text);
    OnFinishedBilling.raise(text);
}

void KXEventListener::didFinishedGetAccountLinkStatus(const std::string&) {
    engine::Debug::Log("[KXEventListener] didFinishedGetAccountLinkStatus");
    OnFinishedGetAccountLinkStatus.raise();
}

void KXEventListener::Update() {
    if (!deviceTokenTaken_) (void)engine::NotificationServices::deviceToken();
}
