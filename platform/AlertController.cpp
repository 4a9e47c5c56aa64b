/*
 * Keeps an alert's texts and actions as plain data until loadView builds the views, then keeps the
 * live panel in step with them. Before that, the setters and addAction only store; afterwards they
 * also update the label or add a button and run layoutPanel. That method recomputes the whole
 * panel from the stored texts and the button count, so it can be repeated after any change.
 * separators_ and buttons_ run in parallel: index i in both belongs to the same row.
 */
#include "platform/AlertController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/Renderer.h"

namespace platform {

namespace {

// The panel leaves a margin to the screen's edges; its texts are wide enough for a user key
// (32 hexadecimal digits) on a line of its own.
constexpr double kMaxPanelWidth = 584, kScreenMargin = 28, kSidePadding = 18, kPadding = 28, kGap = 12, kRowHeight = 88;
constexpr double kTitleFontSize = 30, kMessageFontSize = 26, kButtonFontSize = 30;
constexpr Color kSeparator{0.87, 0.89, 0.9, 1};

// Whole lines of a text, at most `room` high (one line at least when there is text).
double wholeLines(const Renderer::TextBlock& block, double room) {
    // An empty text takes no height. The return also keeps the clamp below valid, as its upper
    // bound must not fall under 1.
    if (block.lines == 0) return 0;
    double lines = std::clamp(std::floor(room / block.lineHeight), 1.0, static_cast<double>(block.lines));
    return lines * block.lineHeight;
}

} // namespace

AlertActionPtr AlertAction::actionWithTitle(std::string title, Style style, Handler handler) {
    auto a = std::make_shared<AlertAction>();
    a->title_ = std::move(title);
    a->style_ = style;
    a->handler_ = std::move(handler);
    return a;
}

AlertControllerPtr AlertController::alertControllerWithTitle(std::string title, std::string message, Style style) {
    auto a = std::make_shared<AlertController>();
    a->title_ = std::move(title);
    a->message_ = std::move(message);
    a->style_ = style;
    return a;
}

void AlertController::setTitle(std::string title) {
    title_ = std::move(title);
    if (titleLabel_) titleLabel_->setText(title_);
    if (panel_) layoutPanel();
}

void AlertController::setMessage(std::string message) {
    message_ = std::move(message);
    if (messageLabel_) messageLabel_->setText(message_);
    if (panel_) layoutPanel();
}

void AlertController::addAction(const AlertActionPtr& action) {
    if (!action) return;
    actions_.push_back(action);
    // Without a panel the action just waits in actions_, and loadView makes its button.
    if (panel_) addButton(action);
}

void AlertController::loadView() {
    Rect screen = Screen::mainScreen().bounds();
    auto root = std::make_shared<View>(screen);
    root->setBackgroundColor({0, 0, 0, 0.4});
    panel_ = std::make_shared<View>();
    panel_->setBackgroundColor({1, 1, 1, 1});
    root->addSubview(panel_);

    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setIdentifier("title");
    titleLabel_->setText(title_);
    titleLabel_->setNumberOfLines(0);
    titleLabel_->setFontSize(kTitleFontSize);
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setLineBreakMode(LineBreakMode::TruncateTail);
    panel_->addSubview(titleLabel_);
    messageLabel_ = std::make_shared<Label>();
    messageLabel_->setIdentifier("message");
    messageLabel_->setText(message_);
    messageLabel_->setNumberOfLines(0);
    messageLabel_->setFontSize(kMessageFontSize);
    messageLabel_->setTextColor({0.29, 0.31, 0.34, 1});
    messageLabel_->setTextAlignment(TextAlignment::Center);
    messageLabel_->setLineBreakMode(LineBreakMode::TruncateTail);
    panel_->addSubview(messageLabel_);

    // The root must be installed before any button is added: addButton runs layoutPanel, which
    // reads the screen size from view().
    setView(root);
    for (const auto& a : actions_) addButton(a);
    // addButton has laid the panel out after each button, but an alert without actions gets its
    // frames only from this call.
    layoutPanel();
}

void AlertController::layoutPanel() {
    Rect screen = view()->bounds();
    // A screen 640 wide gives 640 - 56 = 584, the full panel; one 320 wide gives 264, which leaves
    // 228 for the texts.
    double width = std::max(0.0, std::min(kMaxPanelWidth, screen.width - 2 * kScreenMargin));
    double textWidth = std::max(1.0, width - 2 * kSidePadding);
    auto& renderer = Renderer::shared();
    auto title = renderer.measureText(title_, kTitleFontSize, textWidth);
    auto message = renderer.measureText(message_, kMessageFontSize, textWidth);
    // The buttons stay on screen: the texts get what room is left, whole lines, the message's
    // last line shown ending in an ellipsis when lines are left out.
    double buttons = static_cast<double>(buttons_.size()) * kRowHeight;
    // The gap separates two texts, so it goes away when either is empty.
    double gap = title.lines && message.lines ? kGap : 0;
    // On a screen 960 high with two buttons and both texts, 960 - 56 - 56 - 12 - 176 leaves 660
    // for the texts.
    double room = std::max(0.0, screen.height - 2 * kScreenMargin - 2 * kPadding - gap - buttons);
    double titleHeight = title.height, messageHeight = message.height;
    // When both texts exceed half the room they share it equally; otherwise the shorter keeps its
    // height and the longer gets the rest. In a room of 600, a title of 550 beside a message of
    // 100 is cut to 500 before rounding to lines.
    if (titleHeight + messageHeight > room) {
        if (titleHeight > room / 2 && messageHeight > room / 2) titleHeight = room / 2;
        else if (titleHeight > room / 2) titleHeight = room - messageHeight;
        titleHeight = wholeLines(title, titleHeight);
        // The title is rounded first, so the part of a line it gives up goes to the message.
        messageHeight = wholeLines(message, room - titleHeight);
    }
    double y = kPadding;
    titleLabel_->setFrame({kSidePadding, y, textWidth, titleHeight});
    y += titleHeight + gap;
    messageLabel_->setFrame({kSidePadding, y, textWidth, messageHeight});
    y += messageHeight + kPadding;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        // The separator takes the first unit of the row's 88 and the button the other 87, so rows
        // meet without overlap.
        separators_[i]->setFrame({0, y, width, 1});
        buttons_[i]->setFrame({0, y + 1, width, kRowHeight - 1});
        y += kRowHeight;
    }
    // By now y has passed the last row and the panel's bottom padding, so it is the panel's
    // height. A panel taller than the screen starts at 0, keeping its top visible.
    panel_->setFrame({(screen.width - width) / 2, std::max(0.0, (screen.height - y) / 2), width, y});
}

void AlertController::addButton(const AlertActionPtr& action) {
    auto separator = std::make_shared<View>();
    separator->setBackgroundColor(kSeparator);
    panel_->addSubview(separator);
    separators_.push_back(separator);
    auto button = std::make_shared<Button>();
    // One size for every button; a title too wide for its row keeps its start and end around
    // an ellipsis (a user key stays recognisable), inside the same margins as the texts.
    button->setFontSize(kButtonFontSize);
    button->setTitleInset(kSidePadding);
    button->setLineBreakMode(LineBreakMode::TruncateMiddle);
    button->setTitle(action->title());
    button->setIdentifier(action->title());
    // The controller owns the panel and so this button; a strong capture would close a cycle and
    // keep the alert alive for good. shared_from_this also requires that the controller is owned
    // by a shared_ptr, as the factory arranges.
    std::weak_ptr<AlertController> weakSelf = std::static_pointer_cast<AlertController>(shared_from_this());
    std::weak_ptr<AlertAction> weakAction = action;
    button->addAction([weakSelf, weakAction](const ButtonPtr&) {
        auto self = weakSelf.lock();
        auto a = weakAction.lock();
        if (!self || !a) return;
        self->dismissViewControllerAnimated(true);
        // The locked pointers keep the controller and the action alive through the handler, even
        // if dismissing dropped the other references. An action without a handler only dismisses.
        if (a->handler()) a->handler()(a);
    });
    panel_->addSubview(button);
    buttons_.push_back(button);
    if (titleLabel_) layoutPanel();
}

} // namespace platform
