#include "engine/Player.h"

#include <exception>

#include "engine/Application.h"
#include "engine/GUIPass.h"
#include "engine/Internal.h"
#include "platform/AtomicFile.h"
#include "platform/Console.h"
#include "platform/Format.h"
#include "platform/JSON.h"

namespace engine {

namespace {

// Built at each call rather than kept, so it follows whatever Application::dataPath() gives at
// that moment.
std::filesystem::path scenesFolder() { return std::filesystem::path(Application::dataPath()) / "Scenes"; }

// Three or four components in 0...1; anything else is no colour.
std::optional<Color> colorFrom(const nlohmann::json& value) {
    // The size check keeps the index below inside the four floats; [1, 0, 0] fills three and keeps
    // the alpha of 1.
    if (!value.is_array() || value.size() < 3 || value.size() > 4) return std::nullopt;
    float c[4] = {0, 0, 0, 1};
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_number()) return std::nullopt;
        double v = value[i].get<double>();
        // Written as a negated range so that a NaN, for which both comparisons are false, is
        // refused too.
        if (!(v >= 0 && v <= 1)) return std::nullopt;
        c[i] = static_cast<float>(v);
    }
    return Color{c[0], c[1], c[2], c[3]};
}

// A data file's JSON object, or why there is none ("<path> cannot be read", "<path>: the text
// is not valid JSON (at byte 9)"...).
std::optional<nlohmann::json> readJSON(const std::filesystem::path& path, std::string& why) {
    auto text = platform::readFileContents(path);
    if (!text) {
        why = path.string() + " cannot be read";
        return std::nullopt;
    }
    std::string fault;
    auto json = platform::JSONSerialization::JSONObjectWithData(*text, fault);
    if (!json) {
        why = path.string() + ": the text " + fault;
        return std::nullopt;
    }
    // Callers look members up by key, so a value that is not an object goes no further.
    if (!json->is_object()) {
        why = path.string() + ": the top level is a list, not an object";
        return std::nullopt;
    }
    return json;
}

// The build's scene names; none, with why, when the build file cannot be used.
std::vector<std::string> buildScenes(std::string* why = nullptr) {
    std::vector<std::string> names;
    std::string fault;
    auto json = readJSON(scenesFolder() / "Build.json", fault);
    if (json) {
        auto list = json->find("scenes");
        if (list != json->end() && list->is_array()) {
            // Entries that are not texts are passed over without a reason in why.
            for (const auto& n : *list)
                if (n.is_string()) names.push_back(n.get<std::string>());
        } else {
            fault = (scenesFolder() / "Build.json").string() + " has no \"scenes\" list";
        }
    }
    // A proper list without any names leaves this text empty, which is why start() then falls back
    // to the file's path.
    if (why) *why = fault;
    return names;
}

// Gives the phrase with its article, to fit straight into "... is a number, not a text". The
// library's integer, unsigned and float kinds share one wording.
const char* kindName(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::string: return "a text";
    case nlohmann::json::value_t::boolean: return "a flag";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "a number";
    case nlohmann::json::value_t::array: return "a list";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::null: return "null";
    default: return "another kind of value";
    }
}

// Checks the members of a scene file's table: each one present has its kind, else the error
// names the member by its path ("objects[2].active is a text, not a flag").
class SceneChecker {
public:
    // The first fault found. Once it is set, member() finds nothing more and eachObject() stops,
    // so a later check cannot overwrite it.
    std::optional<std::string> fault;

    // The member if present and of the kind; none when absent; none with a fault when not.
    const nlohmann::json* member(const nlohmann::json& table, const char* key, const std::string& path,
                                 bool (nlohmann::json::*is)() const noexcept, const char* expected) {
        auto it = table.find(key);
        if (it == table.end() || fault) return nullptr;
        // An explicit null is a present member and fails here: "active": null is reported as
        // "null, not a flag".
        if (!((*it).*is)()) {
            fault = path + key + " is " + kindName(*it) + ", not " + expected;
            return nullptr;
        }
        // Points into the caller's JSON, so it is good only while that value lives unchanged.
        return &*it;
    }
    // Each entry of a list member that is an object, with its path.
    template <class Step>
    void eachObject(const nlohmann::json* list, const std::string& path, Step step) {
        if (!list) return;
        for (std::size_t i = 0; i < list->size() && !fault; ++i) {
            const auto& entry = (*list)[i];
            // The path grows by pieces: "objects" and index 2 give "objects[2]", the dot is added
            // for the step, and the key makes it "objects[2].active".
            std::string where = path + "[" + std::to_string(i) + "]";
            if (!entry.is_object())
                fault = where + " is " + kindName(entry) + ", not an object";
            else
                step(entry, where + ".");
        }
    }
};

// An absent member is no fault, since the loader has a fallback for it, such as an empty name.
// clearColor is left out on purpose of this check's result: a bad one costs a warning, not the
// scene.
std::optional<std::string> sceneFault(const nlohmann::json& scene) {
    using J = nlohmann::json;
    SceneChecker check;
    auto objects = check.member(scene, "objects", "", &J::is_array, "a list");
    check.eachObject(objects, "objects", [&](const J& object, const std::string& path) {
        check.member(object, "name", path, &J::is_string, "a text");
        check.member(object, "active", path, &J::is_boolean, "a flag");
        auto components = check.member(object, "components", path, &J::is_array, "a list");
        check.eachObject(components, path + "components", [&](const J& component, const std::string& where) {
            check.member(component, "class", where, &J::is_string, "a text");
            // A null counts as no fields; member() would report it as a wrong kind, so it is not
            // asked.
            if (auto fields = component.find("fields"); fields != component.end() && !fields->is_null())
                check.member(component, "fields", where, &J::is_object, "an object");
        });
    });
    return check.fault;
}

// Runs one script step; an error it throws goes to the engine log and the caller goes on.
template <class Step>
void guarded(Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        Debug::LogError("Script error: " + Debug::Escaped(e.what()));
    } catch (...) {
        Debug::LogError("Script error: an unknown exception");
    }
}

} // namespace

// A local static is made on the first call, and the language makes that first construction happen
// once even when threads race for it.
Player& Player::shared() {
    static Player player;
    return player;
}

void Player::initWithoutGraphics(const std::filesystem::path& appPath) {
    appPath_ = appPath;
    initialized_ = true;
}

void Player::start() {
    if (started_) return;
    started_ = true;
    std::string why;
    auto scenes = buildScenes(&why);
    if (scenes.empty())
        Debug::LogError("The build lists no scene (" + Debug::Escaped(why.empty() ? (scenesFolder() / "Build.json").string() : why) + ")");
    else
        loadSceneNow(scenes.front());
    firstFrameAt_ = platform::RunLoop::main().now() + kFrameInterval;
    scheduledFrames_ = 0;
    scheduleFrame();
}

// May be called from inside a frame: the timer is already forgotten then, and the cleared started_
// keeps the callback from arming another.
void Player::stop() {
    if (frameTimer_) platform::RunLoop::main().cancel(*frameTimer_);
    frameTimer_.reset();
    started_ = false;
}

// Posts one timer, due by frame number and not by when the last frame ran. After a start at 10 s,
// number 0 is due one interval later and number 59 at 11 s, less the hair; a frame running 5 ms
// late shifts none of them.
void Player::scheduleFrame() {
    auto& loop = platform::RunLoop::main();
    // A hair early, so that rounding never pushes a frame past the second it belongs to.
    double due = firstFrameAt_ + double(scheduledFrames_++) * kFrameInterval - 1e-9;
    double delay = due - loop.now();
    // A smaller delay is caught up: 10 ms late, the frame is posted with no wait and the next
    // keeps its slot. At 50 ms, more than the 16.7 ms interval, the count starts anew.
    if (delay < -kFrameInterval) {
        // Far behind (a stall in real time): go on from now rather than run a burst of frames.
        firstFrameAt_ = loop.now() + kFrameInterval;
        // The frame posted below is number 0 of the new count, so the next call must use number 1.
        scheduledFrames_ = 1;
        delay = kFrameInterval;
    }
    // The timer is forgotten before the frame runs. If the frame stops and starts the player
    // again, start() has already posted a timer, and the last test avoids a second chain of
    // frames.
    frameTimer_ = loop.postAfter(delay > 0 ? delay : 0, [this] {
        frameTimer_.reset();
        if (!started_) return;
        runFrame();
        if (started_ && !frameTimer_) scheduleFrame();
    });
}

// The order matters: starting before updating gives a new component its Start ahead of its first
// Update in the same frame, and the GUI comes last to show the updated state. Messages come
// earlier still, so one can reach a component before its Start.
void Player::runFrame() {
    ++frames_;
    if (pendingScene_) {
        // The request is cleared before loading, so one made during the load survives for the next
        // frame. Moving the text out would not by itself empty the optional.
        std::string name = std::move(*pendingScene_);
        pendingScene_.reset();
        loadSceneNow(name);
    }
    deliverMessages();
    startComponents();
    updateComponents();
    guiPasses();
}

bool Player::isSceneInBuild(const std::string& name) const {
    if (name.empty()) return false;
    // Build.json is read again at each call, so changes to it count at once, at the price of a
    // file read.
    for (const auto& n : buildScenes())
        if (n == name) {
            std::error_code ec;
            // With the error code, a file system failure answers false instead of throwing.
            return std::filesystem::is_regular_file(scenesFolder() / (name + ".json"), ec);
        }
    return false;
}

bool Player::loadSceneNow(const std::string& name) {
    auto path = scenesFolder() / (name + ".json");
    std::string why;
    auto json = readJSON(path, why);
    if (json)
        if (auto fault = sceneFault(*json)) why = path.string() + ": " + *fault;
    if (!json || !why.empty()) {
        Debug::LogError("Scene '" + Debug::Escaped(name) + "' cannot be loaded: " + Debug::Escaped(why) + ".");
        return false;
    }
    // Every member has its kind now (sceneFault): the readers below cannot throw.
    auto text = [](const nlohmann::json& table, const char* key) {
        auto it = table.find(key);
        return it == table.end() ? std::string() : it->get<std::string>();
    };
    auto list = [](const nlohmann::json& table, const char* key) {
        auto it = table.find(key);
        return it == table.end() ? nullptr : &*it;
    };
    std::vector<GameObjectPtr> objects;
    if (auto entries = list(*json, "objects")) {
        for (const auto& entry : *entries) {
            auto object = std::make_shared<GameObject>(text(entry, "name"));
            if (auto active = entry.find("active"); active != entry.end()) object->SetActive(active->get<bool>());
            if (auto components = list(entry, "components")) {
                for (const auto& c : *components) {
                    std::string className = text(c, "class");
                    auto component = object->AddComponent(className);
                    if (!component) {
                        Debug::LogWarning("Scene '" + Debug::Escaped(name) + "', object '" + Debug::Escaped(object->name()) +
                                          "': no script class '" + Debug::Escaped(className) + "'");
                        continue;
                    }
                    static const nlohmann::json kNoFields;
                    auto fields = list(c, "fields");
                    for (const auto& error : component->setFields(fields ? *fields : kNoFields))
                        Debug::LogWarning("Scene '" + Debug::Escaped(name) + "', object '" + Debug::Escaped(object->name()) +
                                          "': " + Debug::Escaped(error));
                }
            }
            objects.push_back(std::move(object));
        }
    }
    for (const auto& old : objects_) Object::Destroy(old);
    objects_ = std::move(objects);
    sceneName_ = name;
    auto color = json->find("clearColor");
    clearColor_ = color == json->end() ? std::nullopt : colorFrom(*color);
    if (color != json->end() && !color->is_null() && !clearColor_)
        Debug::LogWarning("Scene '" + Debug::Escaped(name) + "': clearColor is not [r, g, b] or [r, g, b, a] with each part in "
                          "0...1; the view's own colour shows");
    guipass::releaseHotControl();
    return true;
}

void Player::addObject(const GameObjectPtr& object) {
    if (object) objects_.push_back(object);
}

template <class Step>
void Player::forEachActiveComponent(Step step) {
    // Copies: a script step may add objects or components.
    auto objects = objects_;
    // Existence and activity are asked again before each step, as the step before may have changed
    // them. Objects added meanwhile wait for the next walk, but a component added to an object not
    // yet reached is visited, because its list is copied on arrival.
    for (const auto& object : objects) {
        if (!exists(object) || !object->activeSelf()) continue;
        auto components = object->components();
        for (const auto& component : components)
            if (exists(component) && exists(object) && object->activeSelf()) step(*component);
    }
}

void Player::deliverMessages() {
    messages_.deliver([](std::string_view objectName, std::string_view methodName, std::string_view text) {
        std::string object(objectName), method(methodName), message(text);
        auto target = GameObject::Find(object);
        if (!target) {
            platform::Console::write(platform::stringWithFormat("SendMessage: object %s not found!", object));
            return;
        }
        bool received = false;
        auto components = target->components();
        for (const auto& component : components) {
            if (!exists(component) || !component->hasReceiver(method)) continue;
            received = true;
            guarded([&] { component->receive(method, message); });
        }
        if (!received)
            platform::Console::write(platform::stringWithFormat(
                "SendMessage: object %s does not have receiver for function %s!", object, method));
    });
}

void Player::startComponents() {
    forEachActiveComponent([](Component& component) {
        if (component.started_) return;
        // Set before Start runs, so a Start that throws is not tried again in the next frame.
        component.started_ = true;
        guarded([&] { component.Start(); });
        // Copied after Start, so steps it registers are included, while the list stays fixed as
        // they run. Each step is guarded by itself: one failing does not hold back the next.
        auto steps = component.startSteps_;
        for (const auto& step : steps) guarded(step);
    });
}

void Player::updateComponents() {
    forEachActiveComponent([](Component& component) {
        // A component added by an earlier Update has not started yet; it waits for the next
        // frame's start phase.
        if (component.started_) guarded([&] { component.Update(); });
    });
}

void Player::guiPasses() {
    // Errors are caught around each OnGUI, so a throwing script does not keep end() from following
    // begin().
    auto pass = [this](guipass::EventType type, float x, float y, std::vector<GUIDrawRecord>* draw,
                       std::vector<GUIButtonRecord>* buttons) {
        guipass::begin(type, x, y, draw, buttons);
        forEachActiveComponent([](Component& component) {
            if (component.started_) guarded([&] { component.OnGUI(); });
        });
        guipass::end();
    };
    std::deque<InputEvent> events;
    // Taking the whole queue first leaves input that arrives during the passes for the next frame.
    events.swap(input_);
    // A tap since the last frame gives a down pass, an up pass and then the repaint, so OnGUI runs
    // three times. Event passes get no lists to record into.
    for (const auto& e : events)
        pass(e.down ? guipass::EventType::MouseDown : guipass::EventType::MouseUp, e.x, e.y, nullptr, nullptr);
    std::vector<GUIDrawRecord> draw;
    std::vector<GUIButtonRecord> buttons;
    pass(guipass::EventType::Repaint, 0, 0, &draw, &buttons);
    // Replaced only after the pass, so a script that asks during OnGUI sees the previous frame's
    // complete records.
    repaint_ = std::move(draw);
    buttons_ = std::move(buttons);
}

void Player::mouseDown(float x, float y) { input_.push_back({true, x, y}); }
void Player::mouseUp(float x, float y) { input_.push_back({false, x, y}); }

// Captions may repeat; the first one recorded wins. A new button is found only after a frame has
// repainted.
std::optional<Rect> Player::buttonRect(const std::string& caption) const {
    for (const auto& b : buttons_)
        if (b.caption == caption) return b.rect;
    return std::nullopt;
}

bool Player::hasButtonAt(float x, float y) const {
    for (const auto& b : buttons_)
        if (b.rect.Contains(x, y)) return true;
    return false;
}

// The timer is cancelled first, so no waiting frame runs on the cleared state. The frame schedule
// needs no clearing, as start() sets it anew.
void Player::reset() {
    stop();
    for (const auto& old : objects_) Object::Destroy(old);
    objects_.clear();
    sceneName_.clear();
    clearColor_.reset();
    pendingScene_.reset();
    input_.clear();
    repaint_.clear();
    buttons_.clear();
    messages_.clear();
    frames_ = 0;
    root_.reset();
    appPath_.clear();
    initialized_ = false;
    guipass::reset();
    detail::resetApplicationState();
}

// The view works in points, the engine in pixels.
double EngineView::scaleX() const {
    // A view 375 points wide over 750 pixels gives 0.5, so a touch at point 100 becomes pixel 200.
    // The fallback of 1 keeps the divisions in the input methods from dividing by zero.
    int w = Screen::width();
    return w > 0 && bounds().width > 0 ? bounds().width / w : 1.0;
}

double EngineView::scaleY() const {
    int h = Screen::height();
    return h > 0 && bounds().height > 0 ? bounds().height / h : 1.0;
}

void EngineView::draw(platform::Canvas& canvas) const {
    double sx = scaleX(), sy = scaleY();
    auto toView = [&](const Rect& r) {
        return platform::Rect{r.x * sx, r.y * sy, r.width * sx, r.height * sy};
    };
    auto toColor = [](const Color& c) { return platform::Color{c.r, c.g, c.b, c.a}; };
    // Filled before the records, which are then painted in recorded order, later ones over earlier
    // ones.
    if (auto clear = Player::shared().clearColor()) canvas.fillRect(bounds(), toColor(*clear));
    for (const auto& record : Player::shared().lastRepaint()) {
        platform::Rect rect = toView(record.rect);
        switch (record.kind) {
        case GUIDrawRecord::Kind::Fill:
            canvas.fillRect(rect, toColor(record.color));
            break;
        case GUIDrawRecord::Kind::Image:
            canvas.drawImage(record.text, rect);
            break;
        case GUIDrawRecord::Kind::Text: {
            // The anchor's number is read as row times 3 plus column: 5 is row 1, column 2, so
            // centred vertically and aligned right.
            int anchor = static_cast<int>(record.alignment);
            platform::TextStyle style;
            // Text has one size, so it follows the vertical scale even where the horizontal one
            // differs.
            style.fontSize = record.fontSize * sy;
            style.color = toColor(record.color);
            style.alignment = anchor % 3 == 0   ? platform::TextAlignment::Left
                              : anchor % 3 == 1 ? platform::TextAlignment::Center
                                                : platform::TextAlignment::Right;
            style.wrap = record.wordWrap;
            style.centerVertically = anchor / 3 == 1;
            if (anchor / 3 == 2) {
                // Bottom rows: start one line's height above the bottom edge.
                double lineHeight = canvas.measureText(record.text, style.fontSize).height;
                // With a height of 40 and a line of 16, the top moves down by 24 and the height
                // becomes 16. Text as tall as the rectangle or taller keeps it unchanged.
                if (lineHeight < rect.height) {
                    rect.y += rect.height - lineHeight;
                    rect.height = lineHeight;
                }
            }
            canvas.drawText(record.text, rect, style);
            break;
        }
        }
    }
}

// Dividing by points per pixel undoes the scaling that draw() applies, so a touch lands on what is
// shown there.
void EngineView::mouseDown(platform::Point point) {
    Player::shared().mouseDown(static_cast<float>(point.x / scaleX()), static_cast<float>(point.y / scaleY()));
}

void EngineView::mouseUp(platform::Point point) {
    Player::shared().mouseUp(static_cast<float>(point.x / scaleX()), static_cast<float>(point.y / scaleY()));
}

// Both events normally wait for the same frame, where the down gets its pass before the up.
void EngineView::tap(platform::Point point) {
    mouseDown(point);
    mouseUp(point);
}

bool EngineView::hasButtonAt(platform::Point point) const {
    return Player::shared().hasButtonAt(static_cast<float>(point.x / scaleX()), static_cast<float>(point.y / scaleY()));
}

std::optional<platform::Rect> EngineView::buttonRect(const std::string& caption) const {
    auto r = Player::shared().buttonRect(caption);
    if (!r) return std::nullopt;
    return platform::Rect{r->x * scaleX(), r->y * scaleY(), r->width * scaleX(), r->height * scaleY()};
}

void EngineViewController::loadView() {
    auto view = std::make_shared<EngineView>(platform::Screen::mainScreen().bounds());
    view->setIdentifier("EngineView");
    // The engine's clear colour where the GUI draws nothing (a scene has no camera of its own).
    view->setBackgroundColor(platform::Color{0.19, 0.30, 0.47, 1});
    setView(view);
}

// Empty when the controller's view is not an EngineView.
std::shared_ptr<EngineView> EngineViewController::engineView() {
    return std::dynamic_pointer_cast<EngineView>(view());
}

std::string EngineViewController::description() const { return ViewController::description(); }

} // namespace engine
