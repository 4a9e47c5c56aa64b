#pragma once
// What a view draws on: the renderer hands one to View::draw in the view's own
// coordinates (origin at the view's top left, clipped to its bounds).
#include <string>
#include <string_view>

#include "platform/View.h"

namespace platform {

struct TextStyle {
    double fontSize = 17;
    Color color = Color::black();
    TextAlignment alignment = TextAlignment::Left;
    // Wrap at word boundaries within the rectangle's width; else one line.
    bool wrap = false;
    // Centre the text block vertically in the rectangle; else start at its top.
    bool centerVertically = true;
    // How a text that does not fit the rectangle in its lines ends.
    LineBreakMode lineBreakMode = LineBreakMode::TruncateTail;
};

class Canvas {
public:
    virtual ~Canvas() = default;
    virtual Size size() const = 0;
    virtual void fillRect(Rect rect, Color color) = 0;
    virtual void strokeRect(Rect rect, Color color, double lineWidth = 1) = 0;
    virtual void drawText(std::string_view utf8, Rect rect, const TextStyle& style) = 0;
    // The size of one unwrapped line of text.
    virtual Size measureText(std::string_view utf8, double fontSize) = 0;
    // A PNG by resource name or path, scaled into the rectangle; nothing when it cannot be read.
    virtual void drawImage(const std::string& image, Rect rect) = 0;
};

} // namespace platform
