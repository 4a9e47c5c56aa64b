#pragma once
// Looking into a screen's view tree in tests: a view by its identifier, and where it lies.
#include <memory>
#include <string>

#include "platform/View.h"

namespace testsupport {

// The first view under `root` (depth first) with `identifier`, as T; null when there is none
// or it is of another kind.
template <class T = platform::View>
std::shared_ptr<T> viewWithIdentifier(const platform::ViewPtr& root, const std::string& identifier) {
    for (const auto& v : root->allSubviews())
        if (v->identifier() == identifier) return std::dynamic_pointer_cast<T>(v);
    return nullptr;
}

// The view's frame in the coordinates of the top of its tree (the screen, for a root view).
inline platform::Rect frameOnScreen(const platform::ViewPtr& view) {
    platform::Rect r = view->frame();
    for (auto up = view->superview(); up && up->superview(); up = up->superview()) {
        r.x += up->frame().x;
        r.y += up->frame().y;
    }
    return r;
}

} // namespace testsupport
