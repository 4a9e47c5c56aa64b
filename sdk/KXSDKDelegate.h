#pragma once
// The protocol through which the SDK reports to its host. Every message is sent only when a
// delegate is set and answers respondsTo() for it; KXSDK::sendToDelegate does that asking.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

class KXSDKDelegate {
public:
    enum class Message : unsigned {
        didFinishedLogin,
        didFailedLogin,
        didFinishedLoginForLink,
        didFinishedShowLogo,
        didAgreedTerms,
        didFinishedLogout,
        didFailedLogout,
        didNotConnectedNetwork,
        didReceivePushUrl,
        didFinishedBilling,
        didFinishedGetAccountLinkStatus,
    };

    virtual ~KXSDKDelegate() = default;

    // Required.
    virtual void didFinishedLogin() = 0;
    virtual void didFailedLogin(std::int32_t code) = 0;

    // Optional: a delegate implements one by overriding it and naming it to the constructor.
    virtual void didFinishedLoginForLink() {}
    virtual void didFinishedShowLogo() {}
    virtual void didAgreedTerms() {}
    virtual void didFinishedLogout() {}
    virtual void didFailedLogout() {}
    virtual void didNotConnectedNetwork() {}
    // No URL when the push carried no link.
    virtual void didReceivePushUrl(const std::optional<std::string>& url) { (void)url; }
    virtual void didFinishedBilling(std::int32_t result) { (void)result; }
    virtual void didFinishedGetAccountLinkStatus() {}

    // Whether the delegate implements the message: the required ones and the declared optional
    // ones. A delegate may override it to decide at run time.
    virtual bool respondsTo(Message message) const {
        return message == Message::didFinishedLogin || message == Message::didFailedLogin || (implemented_ & bit(message));
    }

protected:
    KXSDKDelegate() = default;
    KXSDKDelegate(std::initializer_list<Message> implemented) {
        for (Message m : implemented) implemented_ |= bit(m);
    }

private:
    static constexpr std::uint32_t bit(Message m) { return std::uint32_t(1) << static_cast<unsigned>(m); }
    std::uint32_t implemented_ = 0;
};
