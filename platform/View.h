#pragma once
// The view tree of the phone-OS stand-in: frames, hidden flags, subviews and the few
// kinds of view the screens use. Views hold their subviews; a subview knows its
// superview weakly. Nothing here draws: a renderer walks the tree.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Format.h"

namespace platform {

// An object's address for descriptions ("<Kind: 0x...>").
inline std::uintptr_t objectAddress(const void* object) { return reinterpret_cast<std::uintptr_t>(object); }

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
};

// A text range in characters (bytes of the UTF-8 text).
struct Range {
    std::size_t location = 0, length = 0;
    bool operator==(const Range&) const = default;
};

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 0;  // alpha 0: clear
    bool operator==(const Color&) const = default;

    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color white() { return {1, 1, 1, 1}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    // The platform's tint of a text button.
    static constexpr Color tint() { return {0, 0.478, 1, 1}; }
};

enum class TextAlignment { Left, Center, Right };

// How a text that does not fit its frame ends: cut at the edge, or with an ellipsis at its end
// (also on the last line shown when lines are left out; labels' and buttons' own way) or in
// its middle.
enum class LineBreakMode { Clip, TruncateTail, TruncateMiddle };

class Canvas;

// The screen of the simulated device.
class Screen {
public:
    static Screen& mainScreen();
    Rect bounds() const { return bounds_; }
    void setBounds(Rect bounds) { bounds_ = bounds; }

private:
    Rect bounds_{0, 0, 640, 1136};
};

class View;
using ViewPtr = std::shared_ptr<View>;

class View : public std::enable_shared_from_this<View>, public Describable {
public:
    View() = default;
    explicit View(Rect frame) : frame_(frame) {}
    ~View() override = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Rect frame() const { return frame_; }
    void setFrame(Rect frame) { frame_ = frame; }
    Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    // Hidden itself or under a hidden superview.
    bool isHiddenInTree() const;

    Color backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(Color color) { backgroundColor_ = color; }

    // A name for finding the view in tests and for the renderer's debugging; not shown.
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

    // Adding a view that has a superview moves it; adding an ancestor or itself does nothing.
    void addSubview(const ViewPtr& view);
    void removeFromSuperview();
    const std::vector<ViewPtr>& subviews() const { return subviews_; }
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    bool isDescendantOfView(const View* view) const;

    // Every view of the tree below this one, depth first in subview order (this one excluded).
    std::vector<ViewPtr> allSubviews() const;

    virtual const char* className() const { return "View"; }
    std::string description() const override;

    // Content of a view kind of its own, drawn in the view's coordinates after its
    // background and before its subviews. The built-in kinds below are drawn by the
    // renderer itself.
    virtual void draw(Canvas& /*canvas*/) const {}

private:
    Rect frame_;
    bool hidden_ = false;
    Color backgroundColor_;
    std::string identifier_;
    std::vector<ViewPtr> subviews_;
    std::weak_ptr<View> superview_;
};

class Label : public View {
public:
    using View::View;
    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    // 0: as many lines as the frame holds, wrapped at word boundaries.
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines) { numberOfLines_ = lines; }
    double fontSize() const { return fontSize_; }
    void setFontSize(double size) { fontSize_ = size; }
    Color textColor() const { return textColor_; }
    void setTextColor(Color color) { textColor_ = color; }
    TextAlignment textAlignment() const { return textAlignment_; }
    void setTextAlignment(TextAlignment alignment) { textAlignment_ = alignment; }
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode) { lineBreakMode_ = mode; }
    const char* className() const override { return "Label"; }

private:
    std::string text_;
    int numberOfLines_ = 1;
    double fontSize_ = 17;
    Color textColor_ = Color::black();
    TextAlignment textAlignment_ = TextAlignment::Left;
    LineBreakMode lineBreakMode_ = LineBreakMode::TruncateTail;
};

class Button;
using ButtonPtr = std::shared_ptr<Button>;

class Button : public View {
public:
    using Action = std::function<void(const ButtonPtr& sender)>;
    using View::View;

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // A picture in place of the title (resource name or path); empty for none.
    const std::string& imageName() const { return imageName_; }
    void setImageName(std::string name) { imageName_ = std::move(name); }
    Color titleColor() const { return titleColor_; }
    void setTitleColor(Color color) { titleColor_ = color; }
    double fontSize() const { return fontSize_; }
    void setFontSize(double size) { fontSize_ = size; }
    // The title's one line, kept this far from the left and right edges.
    double titleInset() const { return titleInset_; }
    void setTitleInset(double inset) { titleInset_ = inset; }
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode) { lineBreakMode_ = mode; }

    // Actions run in the order added, on every tap.
    void addAction(Action action);
    std::size_t actionCount() const { return actions_.size(); }
    // A touch up inside: runs the actions when the button is enabled. Answers whether it was.
    bool sendActions();

    const char* className() const override { return "Button"; }
    std::string description() const override;

private:
    std::string title_;
    bool enabled_ = true;
    std::string imageName_;
    Color titleColor_ = Color::tint();
    double fontSize_ = 17;
    double titleInset_ = 0;
    LineBreakMode lineBreakMode_ = LineBreakMode::TruncateTail;
    std::vector<Action> actions_;
};

class ImageView : public View {
public:
    using View::View;
    // The image as a resource name or path; empty for none.
    const std::string& imageName() const { return imageName_; }
    void setImageName(std::string name) { imageName_ = std::move(name); }
    const char* className() const override { return "ImageView"; }

private:
    std::string imageName_;
};

// A multi-line, scrollable text.
class TextView : public View {
public:
    using View::View;
    const std::string& text() const { return text_; }
    void setText(std::string text);
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    double fontSize() const { return fontSize_; }
    void setFontSize(double size) { fontSize_ = size; }
    Color textColor() const { return textColor_; }
    void setTextColor(Color color) { textColor_ = color; }
    // Remembers the range to bring into view, clamped to the text; the renderer scrolls to it.
    void scrollRangeToVisible(Range range);
    Range visibleRange() const { return visibleRange_; }
    const char* className() const override { return "TextView"; }

private:
    std::string text_;
    bool editable_ = false;
    double fontSize_ = 14;
    Color textColor_ = Color::black();
    Range visibleRange_;
};

class ActivityIndicatorView : public View {
public:
    using View::View;
    void startAnimating() { animating_ = true; }
    void stopAnimating() { animating_ = false; }
    bool isAnimating() const { return animating_; }
    const char* className() const override { return "ActivityIndicatorView"; }

private:
    bool animating_ = false;
};

using LabelPtr = std::shared_ptr<Label>;
using ImageViewPtr = std::shared_ptr<ImageView>;
using TextViewPtr = std::shared_ptr<TextView>;
using ActivityIndicatorViewPtr = std::shared_ptr<ActivityIndicatorView>;

} // namespace platform
