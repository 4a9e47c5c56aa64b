#include "platform/AlertController.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

constexpr double kMaxPanelWidth = 560, kScreenMargin = 40, kPadding = 28, kRowHeight = 88;
constexpr double kTitleFontSize = 30, kMessageFontSize = 26, kButtonFontSize = 30;
constexpr Color kSeparator{0.87, 0.89, 0.9, 1};

// A character's bytes in UTF-8 and its width in font sizes: wide (CJK) characters are about
// one font size across, the others about half of it.
std::pair<std::size_t, double> character(unsigned char lead) {
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return {length, length >= 3 ? 1.0 : 0.55};
}

// The height a wrapped text needs, with a line in reserve for the word breaks.
double wrappedHeight(const std::string& text, double fontSize, double width) {
    if (text.empty()) return 0;
    double lineWidth = 0, lines = 1;
    for (std::size_t i = 0; i < text.size();) {
        auto [length, em] = character(static_cast<unsigned char>(text[i]));
        if (text[i] == '\n') {
            ++lines;
            lineWidth = 0;
        } else {
            lineWidth += em * fontSize;
            if (lineWidth > width) {
                ++lines;
                lineWidth = em * fontSize;
            }
        }
        i += length;
    }
    if (lines > 1) ++lines;
    return lines * fontSize * 1.4;
}

// A button's one line: a title too wide for it (one that carries a user key) is set smaller.
double buttonFontSize(const std::string& title, double width) {
    double line = 0;
    for (std::size_t i = 0; i < title.size();) {
        auto [length, em] = character(static_cast<unsigned char>(title[i]));
        line += em * kButtonFontSize;
        i += length;
    }
    return line <= width ? kButtonFontSize : std::max(kButtonFontSize * width / line, kButtonFontSize / 2);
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
    panel_->addSubview(titleLabel_);
    messageLabel_ = std::make_shared<Label>();
    messageLabel_->setIdentifier("message");
    messageLabel_->setText(message_);
    messageLabel_->setNumberOfLines(0);
    messageLabel_->setFontSize(kMessageFontSize);
    messageLabel_->setTextColor({0.29, 0.31, 0.34, 1});
    messageLabel_->setTextAlignment(TextAlignment::Center);
    panel_->addSubview(messageLabel_);

    setView(root);
    for (const auto& a : actions_) addButton(a);
    layoutPanel();
}

void AlertController::layoutPanel() {
    Rect screen = view()->bounds();
    double width = std::min(kMaxPanelWidth, screen.width - 2 * kScreenMargin);
    double textWidth = width - 2 * kPadding;
    double y = kPadding;
    double titleHeight = wrappedHeight(title_, kTitleFontSize, textWidth);
    titleLabel_->setFrame({kPadding, y, textWidth, titleHeight});
    y += titleHeight;
    double messageHeight = wrappedHeight(message_, kMessageFontSize, textWidth);
    if (messageHeight > 0 && titleHeight > 0) y += 12;
    messageLabel_->setFrame({kPadding, y, textWidth, messageHeight});
    y += messageHeight + kPadding;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        separators_[i]->setFrame({0, y, width, 1});
        buttons_[i]->setFrame({0, y + 1, width, kRowHeight - 1});
        buttons_[i]->setFontSize(buttonFontSize(buttons_[i]->title(), width - 2 * kPadding));
        y += kRowHeight;
    }
    panel_->setFrame({(screen.width - width) / 2, std::max(0.0, (screen.height - y) / 2), width, y});
}

void AlertController::addButton(const AlertActionPtr& action) {
    auto separator = std::make_shared<View>();
    separator->setBackgroundColor(kSeparator);
    panel_->addSubview(separator);
    separators_.push_back(separator);
    auto button = std::make_shared<Button>();
    button->setFontSize(kButtonFontSize);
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
    buttons_.push_back(button);
    if (titleLabel_) layoutPanel();
}

} // namespace platform
