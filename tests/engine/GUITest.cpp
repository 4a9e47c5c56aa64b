/*
 * Tests immediate-mode buttons, what a repaint records, and the view that scales it for drawing
 * and taps. A script issues the same controls in every pass and notes which button answered true
 * and in which pass. Tests send mouse events to the player, run a frame and read those notes,
 * while a canvas that stores its calls stands in for real drawing. The fixture runs one frame
 * first, so the buttons are already recorded when a test begins.
 */
#include "engine/Shell.h"
#include "platform/Canvas.h"
#include "tests/engine/EngineFixture.h"

using engine::Color;
using engine::GUI;
using engine::Rect;

namespace {

// Two buttons that overlap by 10 pixels, a picture button and a red label.
class Buttons : public engine::Component {
public:
    void OnGUI() override {
        ++passes;
        if (GUI::Button(Rect(10, 10, 60, 40), "Left")) clicks.push_back("Left@" + std::to_string(passes));
        if (GUI::Button(Rect(60, 10, 60, 40), "Right")) clicks.push_back("Right@" + std::to_string(passes));
        // The background colour stays in force for the controls that follow, so it is cleared for
        // the picture button alone and then set back.
        GUI::setBackgroundColor(Color::clear());
        if (GUI::Button(Rect(150, 50, 40, 40), picture)) clicks.push_back("Picture");
        GUI::setBackgroundColor(Color::white());
        // A copy, because changing the skin's own label style would alter every other label drawn
        // with it.
        auto label = std::make_shared<engine::GUIStyle>(*GUI::skin()->label);
        label->normal.textColor = Color::red();
        label->fontSize = 20;
        label->alignment = engine::TextAnchor::UpperCenter;
        GUI::setContentColor(Color::red());
        GUI::Label(Rect(0, 60, 200, 20), "notice", label);
        GUI::setContentColor(Color::white());
    }
    int passes = 0;
    std::vector<std::string> clicks;
    engine::TexturePtr picture = std::make_shared<engine::Texture>("/pictures/face.png");
};

struct Recorded {
    std::string kind;
    platform::Rect rect;
    platform::Color color;
    std::string text;
    double fontSize = 0;
};

class RecordingCanvas : public platform::Canvas {
public:
    platform::Size size() const override { return {100, 50}; }
    void fillRect(platform::Rect r, platform::Color c) override { steps.push_back({"fill", r, c, {}, 0}); }
    void strokeRect(platform::Rect r, platform::Color c, double) override { steps.push_back({"stroke", r, c, {}, 0}); }
    void drawText(std::string_view t, platform::Rect r, const platform::TextStyle& s) override {
        steps.push_back({"text", r, s.color, std::string(t), s.fontSize});
        alignments.push_back(s.alignment);
    }
    platform::Size measureText(std::string_view, double fontSize) override { return {10, fontSize}; }
    void drawImage(const std::string& image, platform::Rect r) override { steps.push_back({"image", r, {}, image, 0}); }
    std::vector<Recorded> steps;
    // Grows only with text, so its indexes do not match those of the steps; its last entry belongs
    // to the last text drawn.
    std::vector<platform::TextAlignment> alignments;
};

class GUITest : public EngineTest {
protected:
    GUITest() {
        // Twice the canvas size in each direction, which gives the factor of one half that the
        // view test expects.
        engine::Screen::setResolution(200, 100);
        auto object = std::make_shared<engine::GameObject>("Menu");
        object->addComponent(buttons);
        player().addObject(object);
        player().runFrame();  // starts the script
    }
    std::shared_ptr<Buttons> buttons = std::make_shared<Buttons>();
};

} // namespace

// Each event gets a pass of its own, then the repaint pass; the click is answered in the
// pass of the mouse up, and only when the down was on the same button.
TEST_F(GUITest, AButtonAnswersTrueOnlyInThePassOfItsClick) {
    // In the events, true is a mouse down and false a mouse up, each with its position in pixels.
    // Left covers x from 10 to 70 and Right from 60 to 120, so x = 65 lies in both.
    struct Case {
        const char* name;
        std::vector<std::pair<bool, std::pair<float, float>>> events;
        std::vector<std::string> clicks;
    } cases[] = {
        {"down and up over Left", {{true, {20, 20}}, {false, {25, 25}}}, {"Left@2"}},
        {"down on Left, up elsewhere", {{true, {20, 20}}, {false, {20, 95}}}, {}},
        {"down elsewhere, up on Left", {{true, {20, 95}}, {false, {20, 20}}}, {}},
        {"down on Left, up on Right", {{true, {20, 20}}, {false, {100, 20}}}, {}},
        {"down and up in the overlap: the first drawn takes it", {{true, {65, 20}}, {false, {65, 20}}}, {"Left@2"}},
        {"down and up over Right", {{true, {110, 20}}, {false, {110, 20}}}, {"Right@2"}},
    };
    for (const auto& c : cases) {
        buttons->clicks.clear();
        // Counting from zero makes the down pass 1 and the up pass 2, hence "Left@2".
        buttons->passes = 0;
        for (const auto& [down, at] : c.events)
            down ? player().mouseDown(at.first, at.second) : player().mouseUp(at.first, at.second);
        player().runFrame();
        // Two events and the repaint make three passes.
        EXPECT_EQ(buttons->passes, int(c.events.size()) + 1) << c.name;
        EXPECT_EQ(buttons->clicks, c.clicks) << c.name;
        player().runFrame();
        EXPECT_EQ(buttons->clicks, c.clicks) << c.name << ": later passes answer false";
    }
}

TEST_F(GUITest, AButtonHeldAcrossFramesClicksWhenReleasedOverIt) {
    // Both points lie inside the picture button, which covers x 150 to 190 and y 50 to 90. The
    // press has to be remembered over two whole frames, and the release may be at another point.
    player().mouseDown(160, 60);
    player().runFrame();
    player().runFrame();
    player().mouseUp(170, 70);
    player().runFrame();
    EXPECT_EQ(buttons->clicks, (std::vector<std::string>{"Picture"}));
}

TEST_F(GUITest, TheRepaintPassRecordsButtonsAndWhatIsDrawn) {
    ASSERT_EQ(player().buttonRect("Right"), Rect(60, 10, 60, 40));
    EXPECT_FALSE(player().buttonRect("Absent"));
    EXPECT_TRUE(player().hasButtonAt(165, 65));
    EXPECT_FALSE(player().hasButtonAt(5, 5));
    ASSERT_EQ(player().lastButtons().size(), 3u);
    EXPECT_EQ(player().lastButtons()[2].image, "/pictures/face.png");

    // The view is half the screen's pixels in each direction.
    engine::EngineView view(platform::Rect{0, 0, 100, 50});
    RecordingCanvas canvas;
    view.draw(canvas);
    std::vector<std::string> kinds;
    for (const auto& s : canvas.steps) kinds.push_back(s.kind + (s.text.empty() ? "" : ":" + s.text));
    // The picture button's background is tinted clear, so only its picture shows.
    EXPECT_EQ(kinds, (std::vector<std::string>{"fill", "text:Left", "fill", "text:Right", "image:/pictures/face.png",
                                               "text:notice"}));
    // The view maps 200 by 100 pixels onto 100 by 50, so (10, 10, 60, 40) becomes (5, 5, 30, 20).
    // The label's font size is halved in the same way, from 20 to 10.
    EXPECT_EQ(canvas.steps[0].rect, (platform::Rect{5, 5, 30, 20}));
    const auto& notice = canvas.steps.back();
    EXPECT_EQ(notice.color, (platform::Color{1, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(notice.fontSize, 10);
    EXPECT_EQ(canvas.alignments.back(), platform::TextAlignment::Center);

    EXPECT_EQ(view.buttonRect("Left"), (platform::Rect{5, 5, 30, 20}));
    EXPECT_TRUE(view.hasButtonAt({10, 10}));
    view.tap({55, 10});  // Right at (110, 20) in pixels
    player().runFrame();
    // The fixture's first frame was pass 1, so the tap's down is pass 2 and its up pass 3.
    EXPECT_EQ(buttons->clicks, (std::vector<std::string>{"Right@3"}));
}

TEST_F(GUITest, StyleCopiesAreIndependentAndInheritTheSkinAtCopyTime) {
    auto skin = GUI::skin();
    // This changes the shared skin itself, so the copy made afterwards carries the 50. The copy's
    // new alignment must not find its way back.
    skin->button->fontSize = 50;
    auto copy = std::make_shared<engine::GUIStyle>(*skin->button);
    copy->alignment = engine::TextAnchor::MiddleLeft;
    EXPECT_EQ(copy->fontSize, 50);
    EXPECT_EQ(skin->button->alignment, engine::TextAnchor::MiddleCenter);
    EXPECT_EQ(GUI::skin(), skin);
}

TEST_F(GUITest, GUICallsOutsideAPassDoNothing) {
    // The rectangle would cover the whole screen, but outside a pass the call answers false and
    // records no button.
    EXPECT_FALSE(GUI::Button(Rect(0, 0, 500, 500), "Stray"));
    EXPECT_FALSE(player().buttonRect("Stray"));
}

TEST_F(EngineTest, TheRootViewControllerIsNoneUntilTheShellMakesItAndShowsTheEngineView) {
    EXPECT_EQ(UnityGetRootViewController(), nullptr);
    auto root = UnityCreateRootViewController();
    ASSERT_TRUE(root);
    EXPECT_EQ(UnityGetRootViewController(), root);
    // A second call returns the existing controller and does not replace it.
    EXPECT_EQ(UnityCreateRootViewController(), root);
    auto engineRoot = std::dynamic_pointer_cast<engine::EngineViewController>(root);
    ASSERT_TRUE(engineRoot && engineRoot->engineView());
    EXPECT_EQ(engineRoot->engineView()->frame(), platform::Screen::mainScreen().bounds());
}
