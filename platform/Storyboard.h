#pragma once
// Storyboards: named sets of scenes. A scene names a registered view-controller class and
// describes the views of its controller's view; instantiating a scene makes a new
// controller whose view is built from the description on first access, with the
// controller's outlets connected and the buttons' actions sent to the controller
// (held weakly, as a target is). Classes are registered in code before a scene of them is
// instantiated; scenes come from the main bundle's file <name>.json, read at the first
// storyboardWithName(name), or are registered in code.
//
// The file: {"scenes": [{"identifier", "class", "views": [element...]}]}; an element has
// "kind" (view, label, button, image, text, indicator), "frame" [x, y, width, height] and,
// as it applies, "outlet", "identifier", "text" (a label's or text view's text, a button's
// title), "image", "hidden", "action", "fontSize", "textColor", "backgroundColor" (colours
// "#RRGGBB" or "#RRGGBBAA"), "alignment" (left, center, right), "lines", "subviews".
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"

#include "platform/ViewController.h"

namespace platform {

struct ViewElement {
    enum class Kind { View, Label, Button, ImageView, TextView, ActivityIndicator };
    Kind kind = Kind::View;
    std::string outlet;  // the controller's outlet to connect, or empty
    Rect frame;
    std::string text;    // a label's or text view's text, a button's title, an image view's image name
    bool hidden = false;
    std::string action;  // a button's action on the controller, or empty
    std::string identifier;
    std::vector<ViewElement> subviews;
    std::string image{};               // a button's or image view's picture (name or path)
    std::optional<double> fontSize{};
    std::optional<Color> textColor{};  // a label's, text view's or button title's colour
    std::optional<Color> backgroundColor{};
    std::optional<TextAlignment> alignment{};
    std::optional<int> numberOfLines{};
};

struct Scene {
    std::string identifier;
    std::string className;           // a class registered with Storyboard::registerClass
    std::vector<ViewElement> views;  // under the controller's view, which fills the screen
};

class Storyboard;
using StoryboardPtr = std::shared_ptr<Storyboard>;

class Storyboard {
public:
    using Factory = std::function<ViewControllerPtr()>;

    static void registerClass(const std::string& className, Factory factory);
    template <class T>
    static void registerClass(const std::string& className) {
        registerClass(className, [] { return std::make_shared<T>(); });
    }
    static bool isClassRegistered(const std::string& className);
    // A scene with the identifier of a registered one replaces it.
    static void registerScene(const std::string& storyboardName, Scene scene);
    // The scenes of a storyboard file; nullopt with the reason for a file that cannot be read
    // or does not have the form above.
    static std::optional<std::vector<Scene>> scenesFromFile(const std::filesystem::path& path, Error* error = nullptr);
    // The same for a file's bytes; the file's name begins the reason.
    static std::optional<std::vector<Scene>> scenesFromData(const std::string& bytes, const std::string& fileName,
                                                            Error* error = nullptr);

    // None when no scene of that name is registered.
    static StoryboardPtr storyboardWithName(const std::string& name);

    // A new controller; none (with a console warning) for an unknown scene or class.
    ViewControllerPtr instantiateViewControllerWithIdentifier(const std::string& identifier) const;

    const std::string& name() const { return name_; }

    // Drops every class and scene (tests).
    static void resetRegistry();

private:
    std::string name_;
};

} // namespace platform
