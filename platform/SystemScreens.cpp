/*
 * Builds the navigation bar of the system screens from plain views and picks between English and
 * Korean text. A screen makes its buttons with barButton and passes them to navigationBar, which
 * sets their frames and adds them beside the title.
 */
#include "platform/SystemScreens.h"

#include "platform/Locale.h"

namespace platform {

namespace {

constexpr double kBarButtonWidth = 150, kBarEdge = 8, kHairline = 1;
constexpr Color kBarColor{0.97, 0.97, 0.97, 1};

} // namespace

// Relies on preferredLanguages() holding at least one entry, as front() requires.
bool systemSpeaksKorean() {
    return Locale::componentsFromIdentifier(Locale::preferredLanguages().front()).language == "ko";
}

std::string systemText(const std::string& english, const std::string& korean) {
    return systemSpeaksKorean() ? korean : english;
}

ButtonPtr barButton(const std::string& title, const std::string& identifier) {
    auto button = std::make_shared<Button>(Rect{0, 0, kBarButtonWidth, kTouchSize});
    button->setTitle(title);
    button->setIdentifier(identifier);
    button->setFontSize(kSystemFontSize);
    return button;
}

ViewPtr separatorLine(double x, double y, double width) {
    auto line = std::make_shared<View>(Rect{x, y, width, kHairline});
    line->setBackgroundColor(kSystemSeparatorColor);
    return line;
}

ViewPtr navigationBar(double width, const std::string& title, const ButtonPtr& left, const ButtonPtr& right) {
    auto bar = std::make_shared<View>(Rect{0, 0, width, kNavigationBarHeight});
    bar->setIdentifier("navigationBar");
    bar->setBackgroundColor(kBarColor);
    // The title keeps clear of both ends alike, so that it stays centred on the screen.
    double side = kBarEdge + kBarButtonWidth + kBarEdge;
    // On a width of 640 each side takes 8 + 150 + 8 = 166, which leaves the title 308, from 166 to
    // 474. The space is kept even when a button is null.
    auto label = std::make_shared<Label>(Rect{side, kStatusBarHeight, width - 2 * side, kTouchSize});
    label->setIdentifier("title");
    label->setText(title);
    label->setFontSize(kSystemTitleFontSize);
    label->setTextAlignment(TextAlignment::Center);
    bar->addSubview(label);
    if (left) {
        left->setFrame({kBarEdge, kStatusBarHeight, kBarButtonWidth, kTouchSize});
        bar->addSubview(left);
    }
    if (right) {
        // At width 640 this puts the right button at 482, ending 8 short of the edge.
        right->setFrame({width - kBarEdge - kBarButtonWidth, kStatusBarHeight, kBarButtonWidth, kTouchSize});
        bar->addSubview(right);
    }
    bar->addSubview(separatorLine(0, kNavigationBarHeight - kHairline, width));
    return bar;
}

} // namespace platform
