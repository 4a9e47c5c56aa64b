/*
 * Immediate-mode drawing and button clicks around one shared state: begin opens a pass, the GUI
 * calls run against it, end closes it. Input passes only test buttons, while a repaint pass
 * appends records to the caller's two lists. A button is known only by its turn in the pass, so a
 * click needs the same button calls in the same order at mouse down and mouse up. The skin, the
 * tints and the held button outlast a pass.
 */
#include "engine/GUI.h"

#include "engine/GUIPass.h"

namespace engine {

namespace {

// The lists belong to the caller of begin and are set only during a repaint pass. The held button
// is kept by number, with 0 for none, which is why numbering starts at 1.
struct State {
    GUISkinPtr skin;
    Color background = Color::white();
    Color content = Color::white();
    bool inPass = false;
    guipass::EventType type = guipass::EventType::Repaint;
    bool used = false;
    float x = 0, y = 0;
    int nextControl = 1;
    int hotControl = 0;
    std::vector<GUIDrawRecord>* draw = nullptr;
    std::vector<GUIButtonRecord>* buttons = nullptr;
};

State& state() {
    static State s;
    return s;
}

// Each call makes new style objects, so changes to an earlier default skin do not carry over.
GUISkinPtr defaultSkin() {
    auto skin = std::make_shared<GUISkin>();
    skin->button = std::make_shared<GUIStyle>();
    skin->button->alignment = TextAnchor::MiddleCenter;
    skin->button->normal.textColor = {0.9f, 0.9f, 0.9f, 1};
    skin->button->normal.background = {0.4f, 0.4f, 0.4f, 1};
    skin->button->padding = 6;
    skin->box = std::make_shared<GUIStyle>();
    skin->box->alignment = TextAnchor::UpperCenter;
    skin->box->normal.textColor = {0.8f, 0.8f, 0.8f, 1};
    skin->box->normal.background = {0.2f, 0.2f, 0.2f, 0.75f};
    skin->box->padding = 4;
    skin->label = std::make_shared<GUIStyle>();
    skin->label->alignment = TextAnchor::UpperLeft;
    skin->label->normal.textColor = {0.9f, 0.9f, 0.9f, 1};
    skin->label->padding = 2;
    skin->label->wordWrap = true;
    return skin;
}

// The draw helpers below use the draw list unchecked, so callers ask this first. A repaint pass
// also needs a button list, which Button fills without a test.
bool repainting() {
    const State& s = state();
    return s.inPass && s.type == guipass::EventType::Repaint && s.draw;
}

// A rectangle smaller than its padding ends at zero size, never negative: width 10 with padding 6
// gives 10 - 12 = -2, so 0.
Rect inset(const Rect& r, float by) {
    float w = r.width - 2 * by, h = r.height - 2 * by;
    return {r.x + by, r.y + by, w > 0 ? w : 0, h > 0 ? h : 0};
}

void drawBackground(const Rect& position, const GUIStyle& style) {
    Color fill = style.normal.background * state().background;
    if (fill.a > 0) state().draw->push_back({GUIDrawRecord::Kind::Fill, position, fill, {}, 0, TextAnchor::UpperLeft});
}

void drawText(const Rect& position, const std::string& text, const GUIStyle& style) {
    Color color = style.normal.textColor * state().content;
    if (text.empty() || color.a <= 0) return;
    GUIDrawRecord record{GUIDrawRecord::Kind::Text, inset(position, style.padding), color, text,
                         style.fontSize > 0 ? style.fontSize : GUI::kDefaultFontSize, style.alignment};
    record.wordWrap = style.wordWrap;
    state().draw->push_back(std::move(record));
}

void drawStyled(const Rect& position, const std::string& text, const GUIStyle& style) {
    drawBackground(position, style);
    drawText(position, text, style);
}

// The click logic every button shares: the mouse down over it takes the button, and the
// mouse up answers the click when it comes up over the same button.
bool handleButton(const Rect& position) {
    State& s = state();
    if (!s.inPass) return false;
    // Taken in repaint passes too and before the test of used, so the number depends only on how
    // many buttons came before.
    int id = s.nextControl++;
    if (s.used) return false;
    switch (s.type) {
    case guipass::EventType::MouseDown:
        if (position.Contains(s.x, s.y)) {
            s.hotControl = id;
            s.used = true;
        }
        return false;
    case guipass::EventType::MouseUp:
        // With button 2 held, button 1 passes the event on; button 2 lets go and uses it up, and
        // answers true only if the pointer is still inside.
        if (s.hotControl != id) return false;
        s.hotControl = 0;
        s.used = true;
        return position.Contains(s.x, s.y);
    case guipass::EventType::Repaint:
        return false;
    }
    return false;
}

// The fallback is dereferenced untested, so a skin given to setSkin needs its three styles.
GUIStyle& orDefault(const GUIStylePtr& style, const GUIStylePtr& fallback) {
    return style ? *style : *fallback;
}

} // namespace

GUISkinPtr GUI::skin() {
    State& s = state();
    if (!s.skin) s.skin = defaultSkin();
    return s.skin;
}

void GUI::setSkin(GUISkinPtr skin) { state().skin = skin ? std::move(skin) : defaultSkin(); }
Color GUI::backgroundColor() { return state().background; }
void GUI::setBackgroundColor(Color color) { state().background = color; }
Color GUI::contentColor() { return state().content; }
void GUI::setContentColor(Color color) { state().content = color; }

void GUI::Label(const Rect& position, const std::string& text) { Label(position, text, skin()->label); }

void GUI::Label(const Rect& position, const std::string& text, const GUIStylePtr& style) {
    if (repainting()) drawStyled(position, text, orDefault(style, skin()->label));
}

void GUI::Box(const Rect& position, const std::string& text) {
    if (repainting()) drawStyled(position, text, *skin()->box);
}

bool GUI::Button(const Rect& position, const std::string& text) { return Button(position, text, skin()->button); }

bool GUI::Button(const Rect& position, const std::string& text, const GUIStylePtr& style) {
    bool clicked = handleButton(position);
    if (repainting()) {
        drawStyled(position, text, orDefault(style, skin()->button));
        state().buttons->push_back({text, {}, position});
    }
    return clicked;
}

bool GUI::Button(const Rect& position, const TexturePtr& image) {
    bool clicked = handleButton(position);
    if (repainting()) {
        const GUIStyle& style = *skin()->button;
        drawBackground(position, style);
        // A missing or destroyed picture leaves an empty path: the button still draws its
        // background, is recorded and takes clicks.
        std::string path = exists(image) ? image->path().string() : std::string();
        Color tint = state().content;
        if (!path.empty() && tint.a > 0)
            state().draw->push_back(
                {GUIDrawRecord::Kind::Image, inset(position, style.padding), tint, path, 0, TextAnchor::MiddleCenter});
        state().buttons->push_back({{}, path, position});
    }
    return clicked;
}

namespace guipass {

// hotControl is left as it was, so the mouse up pass can find the button that the mouse down pass
// took.
void begin(EventType type, float x, float y, std::vector<GUIDrawRecord>* draw, std::vector<GUIButtonRecord>* buttons) {
    State& s = state();
    s.inPass = true;
    s.type = type;
    s.used = false;
    s.x = x;
    s.y = y;
    s.nextControl = 1;
    s.draw = type == EventType::Repaint ? draw : nullptr;
    s.buttons = type == EventType::Repaint ? buttons : nullptr;
}

void end() {
    State& s = state();
    // A mouse up that no button took still lets go of the held one.
    if (s.type == EventType::MouseUp) s.hotControl = 0;
    s.inPass = false;
    s.draw = nullptr;
    s.buttons = nullptr;
}

// Numbers start over with each pass, so a button held across a scene change could pass its click
// to whichever new button has the same number.
void releaseHotControl() { state().hotControl = 0; }

void reset() { state() = State{}; }

} // namespace guipass

} // namespace engine
