/*
 * Keeps a root controller's view in the window and drives its appearance. While the window is
 * hidden, setting a root only installs its view; makeKeyAndVisible() then begins the transition.
 * The end is posted to the main run loop, so viewDidAppear() comes after the current turn.
 */
#include "platform/Window.h"

#include "platform/Application.h"
#include "platform/RunLoop.h"

namespace platform {

void Window::setRootViewController(const ViewControllerPtr& controller) {
    if (controller == root_) return;
    auto old = root_;
    root_ = controller;
    if (old) {
        if (visible_) {
            // The old root gets both hooks within this call, before its view leaves the window.
            old->beginAppearanceTransition(false, false);
            old->endAppearanceTransition();
        }
        if (old->isViewLoaded()) old->view()->removeFromSuperview();
    }
    if (!controller) return;
    auto v = controller->view();
    v->setFrame(bounds());
    addSubview(v);
    if (visible_) {
        controller->beginAppearanceTransition(true, false);
        RunLoop::main().post([controller] { controller->endAppearanceTransition(); });
    }
}

void Window::makeKeyAndVisible() {
    Application::shared().setKeyWindow(std::static_pointer_cast<Window>(shared_from_this()));
    if (visible_) return;
    visible_ = true;
    setHidden(false);
    // The local copy, captured below, keeps this root alive until the posted step even if it is
    // replaced.
    if (auto root = root_) {
        root->beginAppearanceTransition(true, false);
        RunLoop::main().post([root] { root->endAppearanceTransition(); });
    }
}

std::vector<ViewControllerPtr> Window::viewControllerStack() const {
    std::vector<ViewControllerPtr> stack;
    for (auto vc = root_; vc; vc = vc->presentedViewController()) stack.push_back(vc);
    return stack;
}

ViewControllerPtr Window::topmostViewController() const {
    auto stack = viewControllerStack();
    return stack.empty() ? nullptr : stack.back();
}

} // namespace platform
