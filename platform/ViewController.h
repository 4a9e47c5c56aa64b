#pragma once
// A view controller of the phone-OS stand-in. Held by shared_ptr; compared by identity.
//
// The view is made on first access of view(): loadView() (the storyboard scene's views
// when the controller came from a storyboard, else a plain screen-sized view), then the
// outlets are connected, then viewDidLoad() runs.
//
// Presentation. presentViewController() links the two controllers at once and runs
// viewWillAppear: of the presented one (and viewWillDisappear: of a visible presenter,
// which it covers). viewDidAppear:, viewDidDisappear: and the completion run a moment
// later, as steps posted to the main run loop, as the platform runs them after its
// animation; tests run the loop (runUntilIdle) to see them. Dismissal mirrors it: the
// links go at once, so the presenter can present again in the same turn, and the did-
// steps and the completion follow on the run loop. A presenter presents one controller
// at a time; presenting while already presenting, presenting a controller that is
// presented elsewhere, or presenting a controller of one's own chain is refused with a
// console warning and runs no completion.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/Format.h"
#include "platform/View.h"

namespace platform {

class ViewController;
using ViewControllerPtr = std::shared_ptr<ViewController>;

class ViewController : public std::enable_shared_from_this<ViewController>, public Describable {
public:
    using ActionStep = std::function<void(const ViewPtr& sender)>;

    ViewController() = default;
    ~ViewController() override = default;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    ViewPtr view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // Installs a view without running viewDidLoad (as assigning the view property does).
    void setView(ViewPtr view) { view_ = std::move(view); }

    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void didReceiveMemoryWarning() {}
    virtual bool prefersStatusBarHidden() const { return false; }

    void presentViewController(const ViewControllerPtr& controller, bool animated, std::function<void()> completion = {});
    // Dismisses what this controller presents; when it presents nothing, asks its presenter
    // to dismiss it. With nothing to dismiss only the completion runs (on the run loop).
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});

    ViewControllerPtr presentedViewController() const { return presented_; }
    ViewControllerPtr presentingViewController() const { return presenting_.lock(); }
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    // The animated flag of the last presentation or dismissal of this controller.
    bool lastTransitionAnimated() const { return lastAnimated_; }
    // Between viewWillAppear: and viewWillDisappear:.
    bool isAppearing() const { return appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared; }

    // The scene identifier when the controller came from a storyboard.
    const std::string& storyboardIdentifier() const { return storyboardIdentifier_; }

    // Outlets and actions by name, as a storyboard connects them. setOutlet answers false
    // for an unknown outlet or a view of the wrong kind; performAction for an unknown action.
    bool setOutlet(const std::string& name, const ViewPtr& view);
    bool performAction(const std::string& selector, const ViewPtr& sender);
    bool respondsToAction(const std::string& selector) const { return actions_.count(selector) > 0; }

    // The dynamic class name without namespace ("LoginViewController").
    std::string className() const;
    std::string description() const override;

    // Appearance as the window and presentations drive it; public for Window.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

protected:
    // Subclasses declare their outlets and actions in their constructors.
    template <class V>
    void bindOutlet(const std::string& name, std::shared_ptr<V>& slot) {
        outlets_[name] = [&slot](const ViewPtr& v) { return assignOutlet(slot, v); };
    }
    template <class V>
    void bindOutlet(const std::string& name, std::weak_ptr<V>& slot) {
        outlets_[name] = [&slot](const ViewPtr& v) {
            std::shared_ptr<V> strong;
            if (!assignOutlet(strong, v)) return false;
            slot = strong;
            return true;
        };
    }
    void bindAction(const std::string& selector, ActionStep step) { actions_[selector] = std::move(step); }

private:
    friend class Storyboard;
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

    template <class V>
    static bool assignOutlet(std::shared_ptr<V>& slot, const ViewPtr& v) {
        auto typed = std::dynamic_pointer_cast<V>(v);
        if (v && !typed) return false;
        slot = std::move(typed);
        return true;
    }
    bool inChainOf(const ViewController* other) const;
    void dismissPresented(bool animated, std::function<void()> completion);

    ViewPtr view_;
    ViewControllerPtr presented_;
    std::weak_ptr<ViewController> presenting_;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    bool lastAnimated_ = false;
    bool coveredByPresentation_ = false;
    Appearance appearance_ = Appearance::Disappeared;
    bool transitionAnimated_ = false;
    std::string storyboardIdentifier_;
    std::function<ViewPtr(ViewController&)> sceneLoader_;
    std::map<std::string, std::function<bool(const ViewPtr&)>> outlets_;
    std::map<std::string, ActionStep> actions_;
};

} // namespace platform
