#pragma once
// The immediate-mode GUI: scripts call GUI::Label and GUI::Button in OnGUI, once per GUI
// pass. The engine runs one pass per input event and then a repaint pass, which records
// what is drawn. Coordinates are screen pixels from the top-left corner.
//
// Styles are shared objects, as scripts hold and swap them: GUI::skin()->button is the
// skin's own style; std::make_shared<GUIStyle>(*other) is a copy.
#include <memory>
#include <string>

#include "engine/Object.h"

namespace engine {

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    Rect() = default;
    Rect(float x_, float y_, float width_, float height_) : x(x_), y(y_), width(width_), height(height_) {}
    bool Contains(float px, float py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    bool operator==(const Rect&) const = default;
};

struct Color {
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color&) const = default;
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color red() { return {1, 0, 0, 1}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    static constexpr Color white() { return {1, 1, 1, 1}; }
    // Component-wise product: how tints apply.
    Color operator*(const Color& o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
};

enum class TextAnchor : int {
    UpperLeft = 0, UpperCenter = 1, UpperRight = 2,
    MiddleLeft = 3, MiddleCenter = 4, MiddleRight = 5,
    LowerLeft = 6, LowerCenter = 7, LowerRight = 8,
};

struct GUIStyleState {
    Color textColor = Color::white();
    // The fill behind the content; clear for none.
    Color background = Color::clear();
};

class GUIStyle {
public:
    GUIStyle() = default;
    GUIStyle(const GUIStyle&) = default;
    GUIStyle& operator=(const GUIStyle&) = default;

    // 0: the engine's default size.
    int fontSize = 0;
    TextAnchor alignment = TextAnchor::UpperLeft;
    GUIStyleState normal;
    // Space between the edge and the content, in pixels.
    float padding = 0;
    // Wrap the text at word boundaries within the rectangle; else one line, cut at the edge.
    bool wordWrap = false;
};
using GUIStylePtr = std::shared_ptr<GUIStyle>;

struct GUISkin {
    GUIStylePtr button;
    GUIStylePtr box;
    GUIStylePtr label;
};
using GUISkinPtr = std::shared_ptr<GUISkin>;

class GUI {
public:
    static GUISkinPtr skin();
    static void setSkin(GUISkinPtr skin);

    // Tints for what is drawn afterwards: backgrounds, and texts and pictures. They last
    // until set again, across passes.
    static Color backgroundColor();
    static void setBackgroundColor(Color color);
    static Color contentColor();
    static void setContentColor(Color color);

    static void Label(const Rect& position, const std::string& text);
    static void Label(const Rect& position, const std::string& text, const GUIStylePtr& style);
    static void Box(const Rect& position, const std::string& text);
    // True only in the pass that handles a click: the mouse went down over this button and
    // came up over it.
    static bool Button(const Rect& position, const std::string& text);
    static bool Button(const Rect& position, const std::string& text, const GUIStylePtr& style);
    static bool Button(const Rect& position, const TexturePtr& image);

    // The engine's default font size, in pixels.
    static constexpr int kDefaultFontSize = 14;
};

} // namespace engine
