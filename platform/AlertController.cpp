#include "platform/AlertController.h"

namespace platform {

namespace {
constexpr double kPanelWidth = 270, kRowHeight = 44, kLabelHeight = 22;
}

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
}

void AlertController::setMessage(std::string message) {
    message_ = std::move(message);
    if (messageLabel_) messageLabel_->setText(message_);
}

void AlertController::addAction(const AlertActionPtr& action) {
    if (!action) return;
    actions_.push_back(action);
    if (panel_) addButton(action);
}

void AlertController::loadView() {
    Rect screen = Screen::mainScreen().bounds();
    auto root = std::make_shared<View>(screen);
    root->setBackgroundColor({0, 0, 0, 0.4});
    panel_ = std::make_shared<View>(Rect{(screen.width - kPanelWidth) / 2, screen.height / 4, kPanelWidth, 2 * kLabelHeight + 16});
    panel_->setBackgroundColor({1, 1, 1, 1});
    root->addSubview(panel_);

    titleLabel_ = std::make_shared<Label>(Rect{8, 8, kPanelWidth - 16, kLabelHeight});
    titleLabel_->setIdentifier("title");
    titleLabel_->setText(title_);
    titleLabel_->setNumberOfLines(0);
    panel_->addSubview(titleLabel_);
    messageLabel_ = std::make_shared<Label>(Rect{8, 8 + kLabelHeight, kPanelWidth - 16, kLabelHeight});
    messageLabel_->setIdentifier("message");
    messageLabel_->setText(message_);
    messageLabel_->setNumberOfLines(0);
    panel_->addSubview(messageLabel_);

    setView(root);
    for (const auto& a : actions_) addButton(a);
}

void AlertController::addButton(const AlertActionPtr& action) {
    Rect f = panel_->frame();
    auto button = std::make_shared<Button>(Rect{0, f.height, kPanelWidth, kRowHeight});
    f.height += kRowHeight;
    panel_->setFrame(f);
    button->setTitle(action->title());
    button->setIdentifier(action->title());
    std::weak_ptr<AlertController> weakSelf = std::static_pointer_cast<AlertController>(shared_from_this());
    std::weak_ptr<AlertAction> weakAction = action;
    button->addAction([weakSelf, weakAction](const ButtonPtr&) {
        auto self = weakSelf.lock();
        auto a = weakAction.lock();
        if (!self || !a) return;
        self->dismissViewControllerAnimated(true);
        if (a->handler()) a->handler()(a);
    });
    panel_->addSubview(button);
}

} // namespace platform
