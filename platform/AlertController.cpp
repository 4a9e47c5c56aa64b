#include "platform/AlertController.h"

#include <algorithm>
#include <string_view>

namespace platform {

namespace {

// Sizes on the platform's 320-point grid, drawn at the screen's scale (2 on a 640-pixel screen).
constexpr double kGridWidth = 320, kPanelWidth = 270, kRowHeight = 44, kMargin = 12, kTitleSize = 17, kMessageSize = 15;
constexpr double kLineSpacing = 1.3;

double scale() {
    double s = Screen::mainScreen().bounds().width / kGridWidth;
    return s > 1 ? s : 1;
}

// A generous width of one line of text: a wide (CJK) character counts one em, any other
// character six tenths of one.
double estimatedWidth(std::string_view text, double fontSize) {
    double width = 0;
    for (unsigned char c : text) {
        if (c < 0x80) width += 0.6 * fontSize;
        else if (c >= 0xE0) width += 1.0 * fontSize;  // lead byte of a three- or four-byte character
        else if (c >= 0xC0) width += 0.6 * fontSize;
    }
    return width;
}

// Lines the text takes when wrapped at the width; a wrapped paragraph gets a line of slack for
// the word breaks.
int estimatedLines(const std::string& text, double fontSize, double width) {
    if (text.empty()) return 0;
    int lines = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        double run = estimatedWidth(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start), fontSize);
        lines += run <= width ? 1 : static_cast<int>(run / width) + 2;
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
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
    const double k = scale(), width = kPanelWidth * k, margin = kMargin * k, textWidth = width - 2 * margin;
    auto root = std::make_shared<View>(screen);
    root->setBackgroundColor({0, 0, 0, 0.4});

    // Each label as tall as its wrapped text, so that long titles (the Korean dialogs) show whole.
    auto label = [&](const std::string& text, double size, const char* identifier, double y) {
        auto l = std::make_shared<Label>(Rect{margin, y, textWidth, estimatedLines(text, size * k, textWidth) * size * k * kLineSpacing});
        l->setIdentifier(identifier);
        l->setText(text);
        l->setNumberOfLines(0);
        l->setFontSize(size * k);
        l->setTextAlignment(TextAlignment::Center);
        return l;
    };
    titleLabel_ = label(title_, kTitleSize, "title", margin);
    messageLabel_ = label(message_, kMessageSize, "message", margin + titleLabel_->frame().height);
    double height = messageLabel_->frame().y + messageLabel_->frame().height + margin;
    panel_ = std::make_shared<View>(Rect{(screen.width - width) / 2, screen.height / 4, width, height});
    panel_->setBackgroundColor({1, 1, 1, 1});
    root->addSubview(panel_);
    panel_->addSubview(titleLabel_);
    panel_->addSubview(messageLabel_);

    setView(root);
    for (const auto& a : actions_) addButton(a);
}

void AlertController::addButton(const AlertActionPtr& action) {
    Rect f = panel_->frame();
    const double k = scale();
    auto button = std::make_shared<Button>(Rect{0, f.height, f.width, kRowHeight * k});
    // A button has one line: a long title (one that carries a user key) is set smaller to fit.
    double size = kTitleSize * k, room = f.width - 2 * kMargin * k / 2;
    if (double w = estimatedWidth(action->title(), size); w > room) size = std::max(size * room / w, 9.0 * k);
    button->setFontSize(size);
    f.height += kRowHeight * k;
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
