#pragma once
// The script component on the scene object "KXListener": each SDK event message that reaches it
// writes a line to the engine log and raises one of thirteen static events.
//
// An event's subscribers form an immutable chain; add and remove publish a whole new chain with
// a compare-and-exchange and retry when another thread changed it in between, so they need no
// lock and a raising sees either the old chain or the new one.
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/Component.h"

// A handler: a function, or a member function together with the object it runs on. Two handlers
// are equal when they are the same function on the same object. The handler keeps its object
// alive while it is held.
template <class... Args>
class KXEventHandler {
public:
    explicit KXEventHandler(void (*function)(Args...)) : invoke_(&callFunction) {
        std::memcpy(code_.data(), &function, sizeof function);
    }
    template <class T, class U>
        requires std::is_base_of_v<U, T>
    KXEventHandler(std::shared_ptr<T> object, void (U::*method)(Args...))
        : object_(object), target_(static_cast<U*>(object.get())), invoke_(&callMethod<U>) {
        static_assert(sizeof method <= sizeof(Code));
        std::memcpy(code_.data(), &method, sizeof method);
    }

    void operator()(Args... args) const { invoke_(*this, args...); }

    bool operator==(const KXEventHandler& other) const {
        return invoke_ == other.invoke_ && target_ == other.target_ && code_ == other.code_;
    }

private:
    struct AnyClass {};
    using Code = std::array<unsigned char, sizeof(void (AnyClass::*)())>;
    using Invoke = void (*)(const KXEventHandler&, Args...);

    static void callFunction(const KXEventHandler& h, Args... args) {
        void (*function)(Args...);
        std::memcpy(&function, h.code_.data(), sizeof function);
        function(args...);
    }
    template <class T>
    static void callMethod(const KXEventHandler& h, Args... args) {
        void (T::*method)(Args...);
        std::memcpy(&method, h.code_.data(), sizeof method);
        (static_cast<T*>(const_cast<void*>(h.target_))->*method)(args...);
    }

    std::shared_ptr<void> object_;
    const void* target_ = nullptr;
    Invoke invoke_;
    Code code_{};
};

template <class... Args>
class KXEvent {
public:
    using Handler = KXEventHandler<Args...>;
    using Chain = std::vector<Handler>;

    // Appends the handler to the end of the chain.
    void add(const Handler& handler) {
        change([&](const Chain* c) {
            auto next = std::make_shared<Chain>(c ? *c : Chain{});
            next->push_back(handler);
            return std::shared_ptr<const Chain>(std::move(next));
        });
    }
    // Removes the most recently added equal handler; none there leaves the chain as it is.
    void remove(const Handler& handler) {
        change([&](const Chain* c) -> std::shared_ptr<const Chain> {
            if (!c) return nullptr;
            for (auto it = c->rbegin(); it != c->rend(); ++it) {
                if (!(*it == handler)) continue;
                if (c->size() == 1) return nullptr;
                auto next = std::make_shared<Chain>(*c);
                next->erase(next->begin() + (c->rend() - it - 1));
                return next;
            }
            return kUnchanged();
        });
    }
    // Calls every handler of the chain as it stands now, oldest first. A handler's error ends
    // the raising and leaves it.
    void raise(Args... args) const {
        auto chain = chain_.load(std::memory_order_acquire);
        if (!chain) return;
        for (const auto& handler : *chain) handler(args...);
    }
    std::size_t count() const {
        auto chain = chain_.load(std::memory_order_acquire);
        return chain ? chain->size() : 0;
    }
    void clear() { chain_.store(nullptr, std::memory_order_release); }

private:
    // The marker of a remove that finds nothing to remove.
    static const std::shared_ptr<const Chain>& kUnchanged() {
        static const auto marker = std::make_shared<const Chain>();
        return marker;
    }

    template <class Build>
    void change(Build build) {
        auto current = chain_.load(std::memory_order_acquire);
        for (;;) {
            std::shared_ptr<const Chain> next = build(current.get());
            if (next == kUnchanged()) return;
            if (chain_.compare_exchange_weak(current, std::move(next), std::memory_order_acq_rel,
                                             std::memory_order_acquire))
                return;
        }
    }

    std::atomic<std::shared_ptr<const Chain>> chain_;
};

using FinishedShowLogoHandler = KXEventHandler<>;
using FinishedLoginHandler = KXEventHandler<>;
using FinishedLoginForLinkHandler = KXEventHandler<>;
using FailedLoginHandler = KXEventHandler<const std::string&>;
using FinishedLogoutHandler = KXEventHandler<>;
using FailedLogoutHandler = KXEventHandler<>;
using NotConnectedNetworkHandler = KXEventHandler<>;
using AgreedTermsHandler = KXEventHandler<>;
using ReceiveCodeHandler = KXEventHandler<const std::string&>;
using CustomEventHandler = KXEventHandler<>;
using ReceivePushUrlHandler = KXEventHandler<const std::string&>;
using FinishedBillingHandler = KXEventHandler<const std::string&>;
using FinishedGetAccountLinkStatusHandler = KXEventHandler<>;

// The events with their accessors add_<event> and remove_<event>.
#define KX_LISTENER_EVENTS(X)                                                                                \
    X(OnFinishedShowLogo, FinishedShowLogoHandler)                                                           \
    X(OnFinishedLogin, FinishedLoginHandler)                                                                 \
    X(OnFinishedLoginForLink, FinishedLoginForLinkHandler)                                                   \
    X(OnFailedLogin, FailedLoginHandler)                                                                     \
    X(OnFinishedLogout, FinishedLogoutHandler)                                                               \
    X(OnFailedLogout, FailedLogoutHandler)                                                                   \
    X(OnNotConnectedNetwork, NotConnectedNetworkHandler)                                                     \
    X(OnAgreedTerms, AgreedTermsHandler)                                                                     \
    X(OnReceiveCode, ReceiveCodeHandler)                                                                     \
    X(OnCustomEvent, CustomEventHandler)                                                                     \
    X(OnReceivePushUrl, ReceivePushUrlHandler)                                                               \
    X(OnFinishedBilling, FinishedBillingHandler)                                                             \
    X(OnFinishedGetAccountLinkStatus, FinishedGetAccountLinkStatusHandler)

template <class Handler>
struct KXEventOf;
template <class... Args>
struct KXEventOf<KXEventHandler<Args...>> {
    using type = KXEvent<Args...>;
};

class KXEventListener : public engine::Component {
public:
    static constexpr const char* kClassName = "KXEventListener";

    KXEventListener();

#define KX_LISTENER_EVENT(event, Handler)                                                                    \
    static inline KXEventOf<Handler>::type event;                                                            \
    static void add_##event(const Handler& handler) { event.add(handler); }                                  \
    static void remove_##event(const Handler& handler) { event.remove(handler); }
    KX_LISTENER_EVENTS(KX_LISTENER_EVENT)
#undef KX_LISTENER_EVENT

    // The message methods, by the names the SDK event messages carry.
    void didFinishedShowLogo(const std::string& text);
    void didFinishedLogin(const std::string& text);
    void didFinishedLoginForLink(const std::string& text);
    void didFailedLogin(const std::string& text);
    void didFinishedLogout(const std::string& text);
    void didFailedLogout(const std::string& text);
    void didNotConnectedNetwork(const std::string& text);
    void didAgreedTerms(const std::string& text);
    void didReceiveCode(const std::string& text);
    void didCustomEvent(const std::string& text);
    void didReceivePushUrl(const std::string& text);
    void didFinishedBilling(const std::string& text);
    void didFinishedGetAccountLinkStatus(const std::string& text);

    // Reads the push device token while the flag is unset; nothing uses it yet.
    void Update() override;

private:
    bool deviceTokenTaken_ = false;
};

// The code text of an SDK event message as a 32-bit integer: white space around, an optional sign
// and decimal digits. Throws std::invalid_argument, or std::out_of_range beyond 32 bits.
int parseEventCode(const std::string& text);
