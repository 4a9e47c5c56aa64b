/*
 * Turns storyboard descriptions, read from JSON in the main bundle or registered in code, into
 * view controllers with their view trees. Data passes through two stages: JSON is first checked
 * and converted into plain Scene and ViewElement values, and views are built from these only when
 * a controller's scene loader runs. A process-wide registry, guarded by one mutex, holds the class
 * factories, the scenes by storyboard and identifier, and the names already looked up in the
 * bundle. A class must be registered before one of its scenes is instantiated, but not before the
 * scene itself is registered or read.
 */
#include "platform/Storyboard.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Console.h"
#include "platform/JSON.h"

namespace platform {

namespace {

// The mutex guards all three containers. Scenes are shared and const, so a controller can go on
// using one after its entry has been replaced or cleared here.
struct Registry {
    std::mutex mutex;
    std::map<std::string, Storyboard::Factory> classes;
    std::map<std::string, std::map<std::string, std::shared_ptr<const Scene>>> storyboards;
    std::set<std::string> filesRead;  // storyboard names whose bundle file was looked for
};

Registry& registry() {
    static Registry r;
    return r;
}

// Optional attributes are applied only when the element gives them, so otherwise the view class
// keeps its own defaults.
ViewPtr makeView(const ViewElement& e) {
    ViewPtr v;
    switch (e.kind) {
    case ViewElement::Kind::View:
        v = std::make_shared<View>(e.frame);
        break;
    case ViewElement::Kind::Label: {
        auto l = std::make_shared<Label>(e.frame);
        l->setText(e.text);
        if (e.fontSize) l->setFontSize(*e.fontSize);
        if (e.textColor) l->setTextColor(*e.textColor);
        if (e.alignment) l->setTextAlignment(*e.alignment);
        if (e.numberOfLines) l->setNumberOfLines(*e.numberOfLines);
        v = l;
        break;
    }
    case ViewElement::Kind::Button: {
        auto b = std::make_shared<Button>(e.frame);
        b->setTitle(e.text);
        b->setImageName(e.image);
        if (e.fontSize) b->setFontSize(*e.fontSize);
        if (e.textColor) b->setTitleColor(*e.textColor);
        v = b;
        break;
    }
    case ViewElement::Kind::ImageView: {
        auto i = std::make_shared<ImageView>(e.frame);
        // An image view may name its picture under either "image" or "text"; "image" wins when
        // both are given.
        i->setImageName(e.image.empty() ? e.text : e.image);
        v = i;
        break;
    }
    case ViewElement::Kind::TextView: {
        auto t = std::make_shared<TextView>(e.frame);
        t->setText(e.text);
        if (e.fontSize) t->setFontSize(*e.fontSize);
        if (e.textColor) t->setTextColor(*e.textColor);
        v = t;
        break;
    }
    case ViewElement::Kind::ActivityIndicator:
        v = std::make_shared<ActivityIndicatorView>(e.frame);
        break;
    }
    if (e.backgroundColor) v->setBackgroundColor(*e.backgroundColor);
    v->setHidden(e.hidden);
    // The outlet name stands in for a missing identifier, so a view with an outlet can still be
    // told apart by identifier.
    v->setIdentifier(e.identifier.empty() ? e.outlet : e.identifier);
    return v;
}

// Builds depth first: the view joins its parent before its own children are made, and its outlet
// is set last. When setOutlet runs, the view is therefore already in the owner's tree with its
// whole subtree below it.
void build(const ViewElement& e, const ViewPtr& parent, ViewController& owner) {
    auto v = makeView(e);
    parent->addSubview(v);
    if (!e.action.empty()) {
        // An action on anything but a button is ignored without a message.
        if (auto b = std::dynamic_pointer_cast<Button>(v)) {
            // Held weakly so that the button's action does not keep the controller alive; a tap
            // after the controller is gone does nothing. The controller must already be owned by a
            // shared_ptr here, or this pointer is empty and the action never fires.
            std::weak_ptr<ViewController> target = owner.weak_from_this();
            std::string selector = e.action;
            b->addAction([target, selector](const ButtonPtr& sender) {
                if (auto vc = target.lock()) vc->performAction(selector, sender);
            });
        }
    }
    for (const auto& sub : e.subviews) build(sub, v, owner);
    if (!e.outlet.empty()) owner.setOutlet(e.outlet, v);
}

// Reading a storyboard file. Each reader throws a FormatError naming what is wrong.
struct FormatError {
    std::string what;
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Channels come out in the range 0 to 1, with alpha 1 when only six digits are given. "#FF8000"
// gives 255/255 = 1, 128/255 = about 0.502, 0 and alpha 1. Anything that is not a string becomes
// empty text and fails the length check.
Color colorFrom(const nlohmann::json& j, const std::string& where) {
    std::string t = j.is_string() ? j.get<std::string>() : "";
    if ((t.size() != 7 && t.size() != 9) || t[0] != '#') throw FormatError{where + ": a colour is \"#RRGGBB\" or \"#RRGGBBAA\""};
    double parts[4] = {0, 0, 0, 1};
    // i steps over digit pairs behind the '#': a 7-character text is read at i = 0, 2 and 4, a
    // 9-character one also at 6, which overwrites the default alpha.
    for (std::size_t i = 0; i + 1 < t.size(); i += 2) {
        int hi = hexDigit(t[i + 1]), lo = hexDigit(t[i + 2]);
        if (hi < 0 || lo < 0) throw FormatError{where + ": bad colour " + t};
        parts[i / 2] = (hi * 16 + lo) / 255.0;
    }
    return {parts[0], parts[1], parts[2], parts[3]};
}

// A missing key and an empty text both give "", so callers cannot tell them apart; a value of
// another type, null included, throws.
std::string textFrom(const nlohmann::json& e, const char* key, const std::string& where) {
    auto it = e.find(key);
    if (it == e.end()) return "";
    if (!it->is_string()) throw FormatError{where + ": \"" + key + "\" is not a text"};
    return it->get<std::string>();
}

// Converts one view and, by recursion, its subviews. "where" grows by one index per level, so an
// error in the third subview of the first view of scene "main" is reported at "main/0/2". A fault
// at any depth throws and so rejects the whole file, not just that view.
ViewElement elementFrom(const nlohmann::json& e, const std::string& where) {
    static const std::map<std::string, ViewElement::Kind> kinds{
        {"view", ViewElement::Kind::View},       {"label", ViewElement::Kind::Label},
        {"button", ViewElement::Kind::Button},   {"image", ViewElement::Kind::ImageView},
        {"text", ViewElement::Kind::TextView},   {"indicator", ViewElement::Kind::ActivityIndicator}};
    static const std::map<std::string, TextAlignment> alignments{
        {"left", TextAlignment::Left}, {"center", TextAlignment::Center}, {"right", TextAlignment::Right}};
    if (!e.is_object()) throw FormatError{where + ": a view is an object"};
    ViewElement out;
    auto kind = kinds.find(textFrom(e, "kind", where));
    if (kind == kinds.end()) throw FormatError{where + ": unknown \"kind\""};
    out.kind = kind->second;
    auto frame = e.find("frame");
    if (frame == e.end() || !frame->is_array() || frame->size() != 4 ||
        !std::all_of(frame->begin(), frame->end(), [](const nlohmann::json& n) { return n.is_number(); }))
        throw FormatError{where + ": \"frame\" is [x, y, width, height]"};
    out.frame = {(*frame)[0].get<double>(), (*frame)[1].get<double>(), (*frame)[2].get<double>(), (*frame)[3].get<double>()};
    out.outlet = textFrom(e, "outlet", where);
    out.identifier = textFrom(e, "identifier", where);
    out.text = textFrom(e, "text", where);
    out.image = textFrom(e, "image", where);
    out.action = textFrom(e, "action", where);
    if (auto it = e.find("hidden"); it != e.end()) {
        if (!it->is_boolean()) throw FormatError{where + ": \"hidden\" is true or false"};
        out.hidden = it->get<bool>();
    }
    if (auto it = e.find("fontSize"); it != e.end()) {
        if (!it->is_number() || it->get<double>() <= 0) throw FormatError{where + ": \"fontSize\" is a positive number"};
        out.fontSize = it->get<double>();
    }
    // Zero is accepted. A number held as floating point is refused even when its value is whole.
    if (auto it = e.find("lines"); it != e.end()) {
        // Unsigned first: one beyond the signed range would read back negative.
        bool fits = it->is_number_unsigned() ? it->get<std::uint64_t>() <= std::uint64_t(INT32_MAX)
                                             : it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
                                                   it->get<std::int64_t>() <= INT32_MAX;
        if (!fits) throw FormatError{where + ": \"lines\" is a whole number"};
        out.numberOfLines = static_cast<int>(it->get<std::int64_t>());
    }
    if (auto it = e.find("textColor"); it != e.end()) out.textColor = colorFrom(*it, where);
    if (auto it = e.find("backgroundColor"); it != e.end()) out.backgroundColor = colorFrom(*it, where);
    if (auto it = e.find("alignment"); it != e.end()) {
        // A value that is not a string is looked up as "", which the table lacks, so it ends in
        // the same error as an unknown word.
        auto a = alignments.find(it->is_string() ? it->get<std::string>() : "");
        if (a == alignments.end()) throw FormatError{where + ": \"alignment\" is left, center or right"};
        out.alignment = a->second;
    }
    if (auto it = e.find("subviews"); it != e.end()) {
        if (!it->is_array()) throw FormatError{where + ": \"subviews\" is a list"};
        for (std::size_t i = 0; i < it->size(); ++i)
            out.subviews.push_back(elementFrom((*it)[i], where + "/" + std::to_string(i)));
    }
    return out;
}

// Looks for the bundle's file of a storyboard once; call with the registry locked.
void readStoryboardFile(Registry& r, const std::string& name) {
    // The name is marked before the file is looked for, so a missing or malformed file is not
    // tried again, and not reported again, until resetRegistry().
    if (!r.filesRead.insert(name).second) return;
    auto path = Bundle::mainBundle()->pathForResource(name, "json");
    if (!path) return;
    Error error;
    auto scenes = Storyboard::scenesFromFile(*path, &error);
    if (!scenes) {
        Console::write(stringWithFormat("Storyboard '%@' not loaded: %@", name, error.localizedDescription()));
        return;
    }
    // Creates the entry even when the file's scene list is empty, so such a storyboard still
    // counts as existing.
    auto& board = r.storyboards[name];
    for (auto& scene : *scenes) {
        // Copied out because the scene is moved from in the next statement. When a file repeats an
        // identifier, the first scene with it stays.
        auto id = scene.identifier;
        board.try_emplace(id, std::make_shared<const Scene>(std::move(scene)));  // scenes registered in code stay
    }
}

} // namespace

std::optional<std::vector<Scene>> Storyboard::scenesFromFile(const std::filesystem::path& path, Error* error) {
    auto bytes = readFileContents(path);
    if (!bytes) {
        if (error) *error = Error("StoryboardErrorDomain", 1, path.string() + ": cannot be read");
        return std::nullopt;
    }
    return scenesFromData(*bytes, path.string(), error);
}

// All or nothing: one faulty scene gives nullopt and none of the others. Takes no lock and leaves
// the registry alone, which lets readStoryboardFile() reach it while holding the mutex. "error"
// may be null.
std::optional<std::vector<Scene>> Storyboard::scenesFromData(const std::string& bytes, const std::string& fileName,
                                                             Error* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::vector<Scene>> {
        if (error) *error = Error("StoryboardErrorDomain", 1, fileName + ": " + why);
        return std::nullopt;
    };
    const std::string notAStoryboard = "not a JSON object with a \"scenes\" list: ";
    std::string fault;
    auto json = JSONSerialization::JSONObjectWithData(bytes, fault);
    if (!json) return fail(notAStoryboard + "the text " + fault);
    if (!json->is_object()) return fail(notAStoryboard + "its top level is a list");
    auto sceneList = json->find("scenes");
    if (sceneList == json->end()) return fail(notAStoryboard + "it has no \"scenes\" member");
    if (!sceneList->is_array())
        return fail(notAStoryboard + "its \"scenes\" is " + (sceneList->is_object() ? "an " : "a ") +
                    sceneList->type_name());
    std::vector<Scene> scenes;
    try {
        const auto& list = *sceneList;
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string where = "scene " + std::to_string(i);
            if (!list[i].is_object()) throw FormatError{where + ": a scene is an object"};
            Scene scene;
            scene.identifier = textFrom(list[i], "identifier", where);
            scene.className = textFrom(list[i], "class", where);
            if (scene.identifier.empty() || scene.className.empty())
                throw FormatError{where + ": \"identifier\" and \"class\" are needed"};
            where = scene.identifier;
            // "views" may be left out, giving a scene with an empty root view. From here on errors
            // name the scene by its identifier instead of its index.
            if (auto views = list[i].find("views"); views != list[i].end()) {
                if (!views->is_array()) throw FormatError{where + ": \"views\" is a list"};
                for (std::size_t v = 0; v < views->size(); ++v)
                    scene.views.push_back(elementFrom((*views)[v], where + "/" + std::to_string(v)));
            }
            scenes.push_back(std::move(scene));
        }
    } catch (const FormatError& e) {
        return fail(e.what);
    }
    return scenes;
}

// Registering a name again replaces its factory; controllers already made are unaffected.
void Storyboard::registerClass(const std::string& className, Factory factory) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes[className] = std::move(factory);
}

bool Storyboard::isClassRegistered(const std::string& className) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.classes.count(className) > 0;
}

// Unlike a scene from a file, one registered here replaces any scene with the same identifier,
// whichever way that one came in.
void Storyboard::registerScene(const std::string& storyboardName, Scene scene) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // The right side of the assignment below is evaluated first and empties the scene, so the key
    // must be a separate copy.
    auto id = scene.identifier;
    r.storyboards[storyboardName][id] = std::make_shared<const Scene>(std::move(scene));
}

// Null when the name has neither a scene registered in code nor a readable bundle file. The result
// carries only the name; scenes are looked up at each instantiation, so ones registered later are
// found too.
StoryboardPtr Storyboard::storyboardWithName(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    readStoryboardFile(r, name);
    if (!r.storyboards.count(name)) return nullptr;
    auto s = std::make_shared<Storyboard>();
    s->name_ = name;
    return s;
}

ViewControllerPtr Storyboard::instantiateViewControllerWithIdentifier(const std::string& identifier) const {
    std::shared_ptr<const Scene> scene;
    Factory factory;
    {
        // The scene and factory are copied out under the lock and used after it is released. A
        // factory may itself call into Storyboard, which would lock this non-recursive mutex a
        // second time.
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto sb = r.storyboards.find(name_);
        if (sb != r.storyboards.end()) {
            auto it = sb->second.find(identifier);
            if (it != sb->second.end()) scene = it->second;
        }
        if (scene) {
            auto c = r.classes.find(scene->className);
            if (c != r.classes.end()) factory = c->second;
        }
    }
    if (!scene) {
        Console::write(stringWithFormat("Storyboard '%@' has no scene '%@'", name_, identifier));
        return nullptr;
    }
    // A factory that returns null is reported in the same way as a class that was never
    // registered.
    auto vc = factory ? factory() : nullptr;
    if (!vc) {
        Console::write(stringWithFormat("Unknown class '%@' in storyboard '%@'", scene->className, name_));
        return nullptr;
    }
    vc->storyboardIdentifier_ = identifier;
    // No view is made yet; the tree is built when the loader is called. It shares ownership of the
    // scene, so later registry changes do not reach this controller, and it receives the
    // controller as an argument because capturing vc would make the controller own itself.
    vc->sceneLoader_ = [scene](ViewController& owner) {
        auto root = std::make_shared<View>(Screen::mainScreen().bounds());
        // The root must be the controller's view before outlets see their views' tree.
        owner.setView(root);
        for (const auto& e : scene->views) build(e, root, owner);
        return root;
    };
    return vc;
}

// Forgetting the names read lets the next storyboardWithName() read the bundle file again.
// Storyboard objects made earlier keep their name but find no scenes until that happens or scenes
// are registered anew, and classes must be registered again in either case.
void Storyboard::resetRegistry() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes.clear();
    r.storyboards.clear();
    r.filesRead.clear();
}

} // namespace platform
