#pragma once
// What the system's own screens share (the mail composer, the store's payment sheet, the sign-in
// clients' screens): the language they speak and the navigation bar along their top.
#include <string>

#include "platform/View.h"

namespace platform {

// The system's screens carry English and Korean texts. They follow the user's first language,
// the one the application's string tables are chosen by: Korean for Korean, else English.
bool systemSpeaksKorean();
std::string systemText(const std::string& english, const std::string& korean);

// Sizes on the 640 x 1136 screen (two pixels a point).
inline constexpr double kTouchSize = 88;  // the smallest target a finger hits well
inline constexpr double kStatusBarHeight = 40;
inline constexpr double kNavigationBarHeight = kStatusBarHeight + kTouchSize;
inline constexpr double kSystemMargin = 32;
inline constexpr double kSystemFontSize = 30;
inline constexpr double kSystemTitleFontSize = 34;
inline constexpr Color kSystemSeparatorColor{0.78, 0.78, 0.8, 1};
inline constexpr Color kSystemSecondaryTextColor{0.43, 0.43, 0.45, 1};

// A button of the bar, titled in the tint colour; navigationBar gives it its place.
ButtonPtr barButton(const std::string& title, const std::string& identifier);

// The bar across the top of a screen `width` wide: the title (a label "title") centred on the
// screen, `left` and `right` (either may be null) of a finger's size at its ends, and a hairline
// at its foot. It is kNavigationBarHeight high.
ViewPtr navigationBar(double width, const std::string& title, const ButtonPtr& left, const ButtonPtr& right);

// A hairline across `width` at `y`.
ViewPtr separatorLine(double x, double y, double width);

} // namespace platform
