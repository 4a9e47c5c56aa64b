/*
 * Runs a controller's lazily made view, its outlets and actions looked up by name, and its
 * appearance and presentation state. begin- and endAppearanceTransition() move appearance_ through
 * its four states and call the will- and did- hooks; presenting and dismissing set the links
 * first, call begin at once and post the matching end to the main run loop. As links can change
 * before a posted step runs, the steps test them again and end only a transition that still
 * belongs to them.
 */
#include "platform/ViewController.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>
#include <vector>

#include "platform/Console.h"
#include "platform/RunLoop.h"

namespace platform {

namespace {

void warn(const std::string& text) { Console::write(text); }

} // namespace

ViewPtr ViewController::view() {
    // view_ is set before viewDidLoad() runs, so a call to view() from that hook returns the same
    // view instead of loading a second one. An override of loadView() must not call view() before
    // it has set the view, or the two would recurse.
    if (!view_) {
        loadView();
        // Covers a scene loader that returns null and an override of loadView() that installs
        // nothing, so viewDidLoad() can count on a view.
        if (!view_) view_ = std::make_shared<View>(Screen::mainScreen().bounds());
        viewDidLoad();
    }
    return view_;
}

void ViewController::loadView() {
    if (sceneLoader_)
        view_ = sceneLoader_(*this);
    else
        view_ = std::make_shared<View>(Screen::mainScreen().bounds());
}

bool ViewController::setOutlet(const std::string& name, const ViewPtr& view) {
    auto it = outlets_.find(name);
    // The setter runs only for a known name. A null view is accepted and clears the slot, as
    // assignOutlet() refuses only a non-null view of another type.
    if (it == outlets_.end() || !it->second(view)) {
        warn(stringWithFormat("%@: no outlet '%@' for %@", className(), name, view ? view->description() : "(null)"));
        return false;
    }
    return true;
}

bool ViewController::performAction(const std::string& selector, const ViewPtr& sender) {
    auto it = actions_.find(selector);
    if (it == actions_.end()) {
        warn(stringWithFormat("%@: unrecognized action '%@'", className(), selector));
        return false;
    }
    // A copy: the action may rebind or release the controller's last owner.
    auto keep = shared_from_this();
    auto step = it->second;
    step(sender);
    return true;
}

std::string ViewController::className() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    // __cxa_demangle allocates the text with malloc, hence the free() below; on failure it is
    // null, which free() ignores, and the mangled name is used.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    std::free(demangled);
    // For "platform::LoginViewController" the last "::" is at 8, so the name starts at 10.
    if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

std::string ViewController::description() const {
    return stringWithFormat("<%@: %#lx>", className(), objectAddress(this));
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing) {
        if (appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared) return;
        // The state changes before the hook, so isAppearing() is already true inside
        // viewWillAppear() and a repeated request returns above. A reversal midway is allowed:
        // Appearing may go straight to Disappearing, and viewDidAppear() is then skipped.
        appearance_ = Appearance::Appearing;
        transitionAnimated_ = animated;
        view();
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::Disappearing || appearance_ == Appearance::Disappeared) return;
        appearance_ = Appearance::Disappearing;
        transitionAnimated_ = animated;
        viewWillDisappear(animated);
    }
}

void ViewController::endAppearanceTransition() {
    // The current state alone decides which hook runs. A second call finds a settled state and
    // does nothing.
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        viewDidAppear(transitionAnimated_);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(transitionAnimated_);
    }
}

bool ViewController::inChainOf(const ViewController* other) const {
    // Is `other` this controller or one of its presenters?
    for (auto vc = shared_from_this(); vc; vc = vc->presenting_.lock())
        if (vc.get() == other) return true;
    return false;
}

void ViewController::presentViewController(const ViewControllerPtr& controller, bool animated,
                                           std::function<void()> completion) {
    if (!controller) return;
    // inChainOf() starts at this controller, so presenting itself is refused too; a cycle of
    // presented_ links would make the walks up the chain endless.
    if (presented_ || controller->presenting_.lock() || inChainOf(controller.get()) || controller->presented_) {
        warn(stringWithFormat("Attempt to present %@ on %@ which is already presenting %@", controller, shared_from_this(),
                              presented_ ? presented_ : controller->presented_));
        return;
    }
    auto self = shared_from_this();
    presented_ = controller;
    controller->presenting_ = self;
    controller->beingPresented_ = true;
    controller->beingDismissed_ = false;
    controller->lastAnimated_ = animated;

    // Remembers whether this presenter was visible, so that dismissal brings back only one that
    // was really covered.
    coveredByPresentation_ = isAppearing();
    if (coveredByPresentation_) beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);

    RunLoop::main().post([self, controller, completion = std::move(completion)] {
        controller->beingPresented_ = false;
        // A dismissal in the same turn has cut this link and begun a disappearance; the
        // dismissal's own step ends that one.
        if (controller->presenting_.lock() == self) controller->endAppearanceTransition();
        if (self->presented_ == controller && self->coveredByPresentation_) self->endAppearanceTransition();
        if (completion) completion();
    });
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    if (presented_) {
        dismissPresented(animated, std::move(completion));
    } else if (auto presenter = presenting_.lock()) {
        presenter->dismissPresented(animated, std::move(completion));
    } else if (completion) {
        RunLoop::main().post(std::move(completion));
    }
}

void ViewController::dismissPresented(bool animated, std::function<void()> completion) {
    auto self = shared_from_this();
    // Everything above this controller goes, the topmost first.
    std::vector<ViewControllerPtr> chain;
    // If A presents B and B presents C, the chain is C, B. It holds them strongly, since resetting
    // presented_ below may drop their last other owner.
    for (auto vc = presented_; vc; vc = vc->presented_) chain.insert(chain.begin(), vc);
    for (const auto& vc : chain) {
        vc->presenting_.reset();
        vc->presented_.reset();
        vc->coveredByPresentation_ = false;
        vc->beingPresented_ = false;
        vc->beingDismissed_ = true;
        vc->lastAnimated_ = animated;
        vc->beginAppearanceTransition(false, animated);
    }
    presented_.reset();
    bool uncover = coveredByPresentation_;
    coveredByPresentation_ = false;
    if (uncover) beginAppearanceTransition(true, animated);

    RunLoop::main().post([self, chain, uncover, completion = std::move(completion)] {
        for (const auto& vc : chain) {
            vc->beingDismissed_ = false;
            // A controller presented again in the meantime has a presenter, and its newer
            // presentation step ends its transition.
            if (!vc->presenting_.lock()) vc->endAppearanceTransition();
        }
        if (uncover && !self->presented_) self->endAppearanceTransition();
        if (completion) completion();
    });
}

} // namespace platform
