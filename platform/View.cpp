/*
 * Maintains the view tree and runs button actions. addSubview() and removeFromSuperview() change
 * both sides of a link together: the parent's owning list and the child's weak pointer. The hidden
 * and ancestry tests climb those weak pointers, while allSubviews() descends the lists. TextView
 * keeps its visible range inside the text.
 */
#include "platform/View.h"

#include <algorithm>

namespace platform {

Screen& Screen::mainScreen() {
    static Screen screen;
    return screen;
}

bool View::isHiddenInTree() const {
    if (hidden_) return true;
    for (auto up = superview(); up; up = up->superview())
        if (up->isHidden()) return true;
    return false;
}

bool View::isDescendantOfView(const View* view) const {
    if (!view) return false;
    if (view == this) return true;
    for (auto up = superview(); up; up = up->superview())
        if (up.get() == view) return true;
    return false;
}

void View::addSubview(const ViewPtr& view) {
    // Adding this view or one of its ancestors would make the owning pointers form a cycle.
    if (!view || isDescendantOfView(view.get())) return;
    view->removeFromSuperview();
    view->superview_ = weak_from_this();
    subviews_.push_back(view);
}

void View::removeFromSuperview() {
    auto parent = superview_.lock();
    superview_.reset();
    if (!parent) return;
    // Erasing may release the last owner and destroy this view, so nothing follows it.
    std::erase_if(parent->subviews_, [this](const ViewPtr& v) { return v.get() == this; });
}

std::vector<ViewPtr> View::allSubviews() const {
    std::vector<ViewPtr> out;
    for (const auto& v : subviews_) {
        out.push_back(v);
        auto below = v->allSubviews();
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

std::string View::description() const {
    return stringWithFormat("<%s: %#lx; frame = (%g %g; %g %g)%s>", className(), objectAddress(this), frame_.x, frame_.y,
                            frame_.width, frame_.height, hidden_ ? "; hidden = YES" : "");
}

void Button::addAction(Action action) {
    if (action) actions_.push_back(std::move(action));
}

bool Button::sendActions() {
    if (!enabled_) return false;
    // Needs a button held by a shared_ptr, or it throws; self keeps the button alive until the
    // loop ends.
    auto self = std::static_pointer_cast<Button>(shared_from_this());
    // A copy: an action may add actions or drop the button.
    auto actions = actions_;
    for (const auto& a : actions) a(self);
    return true;
}

std::string Button::description() const {
    return stringWithFormat("<Button: %#lx; title = '%@'%s>", objectAddress(this), title_,
                            isHidden() ? "; hidden = YES" : "");
}

void TextView::setText(std::string text) {
    text_ = std::move(text);
    scrollRangeToVisible(visibleRange_);
}

void TextView::scrollRangeToVisible(Range range) {
    std::size_t loc = std::min(range.location, text_.size());
    // For a 10-byte text, {8, 5} becomes {8, 2} and {20, 3} becomes {10, 0}; the subtraction
    // cannot wrap because loc is at most the size.
    visibleRange_ = {loc, std::min(range.length, text_.size() - loc)};
}

} // namespace platform
