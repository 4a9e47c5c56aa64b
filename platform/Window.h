#pragma once
// A window with its root view controller. The root's view fills the window; controllers
// presented from the root are drawn above it in presentation order (viewControllerStack).
#include <memory>
#include <vector>

#include "platform/View.h"
#include "platform/ViewController.h"

namespace platform {

class Window;
using WindowPtr = std::shared_ptr<Window>;

class Window : public View {
public:
    Window() : View(Screen::mainScreen().bounds()) {}
    explicit Window(Rect frame) : View(frame) {}

    ViewControllerPtr rootViewController() const { return root_; }
    // The old root disappears and the new one appears when the window is visible.
    void setRootViewController(const ViewControllerPtr& controller);

    // Shows the window; the application makes it its key window.
    void makeKeyAndVisible();
    bool isVisible() const { return visible_; }

    // The root, then each controller it presents, up the chain; empty without a root.
    std::vector<ViewControllerPtr> viewControllerStack() const;
    ViewControllerPtr topmostViewController() const;

    const char* className() const override { return "Window"; }

private:
    ViewControllerPtr root_;
    bool visible_ = false;
};

} // namespace platform
