/*
 * Drives the application's life cycle, its stack of windows and the simulated taps. launched_ and
 * terminated_ decide whether the transitions run at all, while state_ changes between the
 * callbacks so that each sees a definite state. windows_ is ordered back to front, and the button
 * searches start from the key window's topmost controller.
 */
#include "platform/Application.h"

#include "platform/Console.h"
#include "platform/JSON.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

namespace platform {

namespace {

// The launch options as the system hands them over: without a remote notification's payload
// that the push service refuses, and without any other member nested too deep to pass on.
nlohmann::json admittedLaunchOptions(const nlohmann::json& options) {
    // Options that are no object have no members to filter, so they pass whole or are replaced by
    // an empty object.
    if (!options.is_object()) {
        if (!JSONSerialization::nestsDeeperThan(options, JSONSerialization::kMaxDepth)) return options;
        Console::write("Launch options left out: they nest too deep.");
        return nlohmann::json::object();
    }
    nlohmann::json admitted = nlohmann::json::object();
    for (const auto& [key, value] : options.items()) {
        std::optional<std::string> refusal;
        // The payload is judged as a document of its own, against the full depth. Other members
        // get one level less, because the options object around them already uses one.
        if (key == UIApplicationLaunchOptionsRemoteNotificationKey)
            refusal = Application::remoteNotificationRefusal(value);
        else if (JSONSerialization::nestsDeeperThan(value, JSONSerialization::kMaxDepth - 1))
            refusal = "it nests too deep";
        if (refusal) {
            Console::write("Launch option " + key + " left out: " + *refusal + ".");
            continue;
        }
        admitted[key] = value;
    }
    return admitted;
}

} // namespace

Application& Application::shared() {
    static Application app;
    return app;
}

bool Application::launch(const nlohmann::json& launchOptions) {
    if (launched_) return false;
    // Set before any callback, so a launch() made from within one returns false and isRunning()
    // already answers true.
    launched_ = true;
    state_ = ApplicationState::Inactive;
    const auto options = admittedLaunchOptions(launchOptions);
    bool answer = true;
    // The local copy keeps the delegate alive through the call even if it replaces itself with
    // setDelegate.
    if (auto d = delegate_) answer = d->didFinishLaunchingWithOptions(*this, options);
    NotificationCenter::defaultCenter().post(UIApplicationDidFinishLaunchingNotification, options);
    becomeActive();
    return answer;
}

void Application::becomeActive() {
    state_ = ApplicationState::Active;
    if (auto d = delegate_) d->applicationDidBecomeActive(*this);
    NotificationCenter::defaultCenter().post(UIApplicationDidBecomeActiveNotification);
}

void Application::sendToBackground() {
    if (!isRunning() || state_ == ApplicationState::Background) return;
    state_ = ApplicationState::Inactive;
    if (auto d = delegate_) d->applicationWillResignActive(*this);
    NotificationCenter::defaultCenter().post(UIApplicationWillResignActiveNotification);
    // Moves only after the resign callbacks, which therefore still see Inactive; those that follow
    // see Background.
    state_ = ApplicationState::Background;
    if (auto d = delegate_) d->applicationDidEnterBackground(*this);
    NotificationCenter::defaultCenter().post(UIApplicationDidEnterBackgroundNotification);
}

void Application::bringToForeground() {
    if (!isRunning() || state_ != ApplicationState::Background) return;
    // The state is still Background during these callbacks and passes through Inactive before
    // becoming Active.
    if (auto d = delegate_) d->applicationWillEnterForeground(*this);
    NotificationCenter::defaultCenter().post(UIApplicationWillEnterForegroundNotification);
    state_ = ApplicationState::Inactive;
    becomeActive();
}

void Application::terminate() {
    if (!isRunning()) return;
    if (auto d = delegate_) d->applicationWillTerminate(*this);
    NotificationCenter::defaultCenter().post(UIApplicationWillTerminateNotification);
    // Set last, so the application still counts as running while the callbacks do their final
    // work. launched_ stays true, so only reset() makes another launch possible.
    terminated_ = true;
}

bool Application::openURLFromApplication(const URL& url, const std::optional<std::string>& sourceApplication,
                                         const nlohmann::json& annotation) {
    if (!isRunning()) return false;
    auto d = delegate_;
    return d && d->openURL(*this, url, sourceApplication, annotation);
}

void Application::setKeyWindow(WindowPtr window) {
    if (window) {
        // Erasing first moves a known window to the front instead of listing it twice. A null
        // window clears the key window and leaves the visible ones alone.
        std::erase(windows_, window);
        windows_.push_back(window);
    }
    keyWindow_ = std::move(window);
}

void Application::removeWindow(const WindowPtr& window) {
    if (!window) return;
    std::erase(windows_, window);
    if (keyWindow_ == window) keyWindow_ = windows_.empty() ? nullptr : windows_.back();
}

ViewControllerPtr Application::topmostViewController() const {
    return keyWindow_ ? keyWindow_->topmostViewController() : nullptr;
}

std::vector<ButtonPtr> Application::visibleButtons() const { return visibleButtonsOf(topmostViewController()); }

std::vector<std::string> Application::visibleButtonTitles() const {
    std::vector<std::string> titles;
    for (const auto& b : visibleButtons()) titles.push_back(b->title());
    return titles;
}

bool Application::tapButtonWithTitle(const std::string& title) {
    return platform::tapButtonWithTitle(topmostViewController(), title);
}

void Application::reset() {
    // The timers must be cancelled before the list is lost. Ids start again at 1 after the
    // assignment, so a leftover timer for id 1 would fire the next notification scheduled, at the
    // wrong time.
    for (const auto& s : scheduled_) RunLoop::main().cancel(s.timer);
    *this = Application();
}

std::vector<ButtonPtr> visibleButtonsOf(const ViewControllerPtr& controller) {
    std::vector<ButtonPtr> out;
    if (!controller) return out;
    auto root = controller->view();
    if (root->isHidden()) return out;
    for (const auto& v : root->allSubviews()) {
        auto b = std::dynamic_pointer_cast<Button>(v);
        if (b && !b->isHiddenInTree()) out.push_back(b);
    }
    return out;
}

bool tapButtonWithTitle(const ViewControllerPtr& controller, const std::string& title) {
    for (const auto& b : visibleButtonsOf(controller))
        if (b->title() == title && b->isEnabled()) return b->sendActions();
    return false;
}

} // namespace platform
