#pragma once
// The engine player: its life cycle, the frame loop on the main run loop, the loaded scene
// and the engine's view.
//
// Life cycle. initWithoutGraphics() prepares the engine at launch (data folder from the
// bundle); the shell makes the root view controller (EngineViewController) and hands it
// over; start(), on the first activation, loads the build's first scene and begins the
// frame loop: one frame every 1/60 s on the run loop's clock.
//
// A frame: complete a scene switch requested in the previous frame; deliver the queued
// script messages in order; start the components that have not started (Start, then their
// further start steps); Update; the GUI passes (one per input event, then a repaint pass,
// which becomes what the engine's view draws). An error thrown by a script step goes to the
// engine log and the frame goes on.
//
// Scenes. The build's scenes are listed in Data/Scenes/Build.json ({"scenes": [names]});
// each is Data/Scenes/<name>.json: {"objects": [{"name", "active", "components":
// [{"class", "fields": {...}}]}], "clearColor": [r, g, b, a]} (the camera's background behind
// the GUI; without it the engine view's own colour shows).
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/GUI.h"
#include "engine/GameObject.h"
#include "engine/MessageQueue.h"
#include "platform/Canvas.h"
#include "platform/RunLoop.h"
#include "platform/ViewController.h"

namespace engine {

// One GUI button of a repaint pass, in screen pixels.
struct GUIButtonRecord {
    std::string caption;
    std::string image;  // the picture's path for a picture button
    Rect rect;
};

// One drawing step of a repaint pass, in screen pixels.
struct GUIDrawRecord {
    enum class Kind { Fill, Text, Image } kind = Kind::Fill;
    Rect rect;
    Color color;
    std::string text;  // the text, or the picture's path
    int fontSize = GUI::kDefaultFontSize;
    TextAnchor alignment = TextAnchor::UpperLeft;
    bool wordWrap = false;
};

class Player {
public:
    static Player& shared();

    static constexpr double kFrameInterval = 1.0 / 60.0;

    void initWithoutGraphics(const std::filesystem::path& appPath);
    bool isInitialized() const { return initialized_; }
    // The application's folder given at launch (empty before).
    const std::filesystem::path& appPath() const { return appPath_; }
    // Loads the first scene of the build and begins the frame loop; once only.
    void start();
    bool isStarted() const { return started_; }
    // Stops the frame loop (the scene stays).
    void stop();

    // One frame, at once (the loop calls it; tests may too).
    void runFrame();
    std::uint64_t frameCount() const { return frames_; }

    platform::ViewControllerPtr rootViewController() const { return root_; }
    void setRootViewController(platform::ViewControllerPtr controller) { root_ = std::move(controller); }

    MessageQueue& messages() { return messages_; }

    // Scene state.
    std::string loadedSceneName() const { return sceneName_; }
    const std::vector<GameObjectPtr>& sceneObjects() const { return objects_; }
    std::optional<Color> clearColor() const { return clearColor_; }
    // Whether the build lists the scene and its file exists.
    bool isSceneInBuild(const std::string& name) const;
    void requestScene(const std::string& name) { pendingScene_ = name; }
    // Makes the objects of a scene file now (tests, and the first scene). Answers false,
    // with the reason logged, when the file cannot be read or a member is not of its kind
    // (the log names the member); the scene then stays.
    bool loadSceneNow(const std::string& name);
    // Adds an object made by code to the loaded scene (tests).
    void addObject(const GameObjectPtr& object);

    // Input, in screen pixels: each event gets its own GUI pass in the next frame.
    void mouseDown(float x, float y);
    void mouseUp(float x, float y);

    // The last repaint pass.
    const std::vector<GUIDrawRecord>& lastRepaint() const { return repaint_; }
    const std::vector<GUIButtonRecord>& lastButtons() const { return buttons_; }
    std::optional<Rect> buttonRect(const std::string& caption) const;
    bool hasButtonAt(float x, float y) const;

    // Back to a fresh, unstarted engine (tests).
    void reset();

private:
    struct InputEvent {
        bool down;
        float x, y;
    };
    void scheduleFrame();
    void deliverMessages();
    void startComponents();
    void updateComponents();
    void guiPasses();
    template <class Step>
    void forEachActiveComponent(Step step);

    bool initialized_ = false;
    std::filesystem::path appPath_;
    bool started_ = false;
    std::uint64_t frames_ = 0;
    std::optional<platform::TimerId> frameTimer_;
    // Frames fall due at fixed steps from the start, so the loop does not drift.
    double firstFrameAt_ = 0;
    std::uint64_t scheduledFrames_ = 0;
    platform::ViewControllerPtr root_;
    MessageQueue messages_;
    std::string sceneName_;
    std::optional<std::string> pendingScene_;
    std::vector<GameObjectPtr> objects_;
    std::optional<Color> clearColor_;
    std::deque<InputEvent> input_;
    std::vector<GUIDrawRecord> repaint_;
    std::vector<GUIButtonRecord> buttons_;
};

// The engine's view: draws the last repaint pass and takes taps. Taps and rectangles here
// are in the view's points; the engine works in screen pixels.
class EngineView : public platform::View {
public:
    using View::View;
    void draw(platform::Canvas& canvas) const override;
    const char* className() const override { return "EngineView"; }

    void mouseDown(platform::Point point);
    void mouseUp(platform::Point point);
    // A down and an up at the same point.
    void tap(platform::Point point);
    bool hasButtonAt(platform::Point point) const;
    // The rectangle of the first button with that caption in the last repaint pass.
    std::optional<platform::Rect> buttonRect(const std::string& caption) const;

private:
    // Points per pixel along each axis.
    double scaleX() const;
    double scaleY() const;
};

// The engine's root view controller; its view is an EngineView filling the screen.
class EngineViewController : public platform::ViewController {
public:
    void loadView() override;
    std::shared_ptr<EngineView> engineView();
    std::string description() const override;
};

} // namespace engine
