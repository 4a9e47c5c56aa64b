/*
 * Shows an alert by wrapping an AlertController in a window of its own. A non-null window_ is what
 * marks the alert as shown: show() sets it and close() clears it. Taps on the panel and simulated
 * presses both end in pressButtonAtIndex, which closes first and informs the delegate second.
 */
#include "platform/AlertView.h"

#include <algorithm>

#include "platform/AlertController.h"
#include "platform/Application.h"
#include "platform/Window.h"

namespace platform {

namespace {
// The system holds every shown alert until it closes.
std::vector<AlertViewPtr>& shownAlerts() {
    static std::vector<AlertViewPtr> alerts;
    return alerts;
}
} // namespace

AlertViewPtr AlertView::alertViewWithTitle(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles) {
    auto a = std::make_shared<AlertView>();
    a->title_ = std::move(title);
    a->message_ = std::move(message);
    a->delegate_ = std::move(delegate);
    // The flag, not the text, records the cancel button, so an empty cancel title still takes
    // index 0 and moves the others to 1 and up.
    if (cancelButtonTitle) {
        a->hasCancel_ = true;
        a->buttons_.push_back(std::move(*cancelButtonTitle));
    }
    for (auto& t : otherButtonTitles) a->buttons_.push_back(std::move(t));
    return a;
}

void AlertView::show() {
    if (window_) return;
    // The panel is the platform's alert layout; its buttons press this alert's buttons.
    panel_ = AlertController::alertControllerWithTitle(title_, message_, AlertController::Style::Alert);
    // This alert holds the panel, which holds these handlers; a strong capture would be a cycle.
    std::weak_ptr<AlertView> weakSelf = weak_from_this();
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        auto style = hasCancel_ && i == 0 ? AlertAction::Style::Cancel : AlertAction::Style::Default;
        panel_->addAction(AlertAction::actionWithTitle(buttons_[i], style, [weakSelf, i](const AlertActionPtr&) {
            if (auto self = weakSelf.lock()) self->pressButtonAtIndex(std::int64_t(i));
        }));
    }
    window_ = std::make_shared<Window>();
    window_->setRootViewController(panel_);
    window_->makeKeyAndVisible();
    shownAlerts().push_back(shared_from_this());
}

void AlertView::close() {
    if (!window_) return;
    // The list may hold the last reference, and erasing it would destroy this object while the
    // method still runs.
    auto keep = shared_from_this();
    Application::shared().removeWindow(window_);
    window_->setRootViewController(nullptr);
    window_.reset();
    panel_.reset();
    std::erase(shownAlerts(), keep);
}

bool AlertView::pressButtonAtIndex(std::int64_t index) {
    if (!window_ || index < 0 || index >= numberOfButtons()) return false;
    // close() drops the list's reference, yet the delegate is still handed *this afterwards. As
    // window_ is already null by then, the delegate may show the same alert again.
    auto keep = shared_from_this();
    close();
    if (auto d = delegate_.lock()) d->alertViewClickedButtonAtIndex(*this, index);
    return true;
}

bool AlertView::pressButtonWithTitle(const std::string& title) {
    auto it = std::find(buttons_.begin(), buttons_.end(), title);
    // With duplicate titles the first index wins.
    return it != buttons_.end() && pressButtonAtIndex(it - buttons_.begin());
}

std::vector<AlertViewPtr> AlertView::visibleAlertViews() { return shownAlerts(); }

void AlertView::dismissAll() {
    // Iterates over a copy, because each close() erases from the real list.
    auto alerts = shownAlerts();
    for (const auto& a : alerts) a->close();
}

} // namespace platform
