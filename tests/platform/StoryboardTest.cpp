/*
 * Builds view controllers from scenes that are registered in code or read from a JSON file in the
 * main bundle, and checks how names in a scene become views, outlets and actions. Making a
 * controller builds no views yet; the first use of its view does that, connects the outlets and
 * then runs viewDidLoad. The screen class binds its names in its constructor, so they are known
 * before the views are built. Scenes and classes are registered statically, so the fixture
 * registers them before a case asks for a storyboard.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/Bundle.h"
#include "platform/Console.h"
#include "platform/Storyboard.h"
#include "tests/support/AppSandbox.h"
#include "tests/platform/PlatformFixture.h"

using namespace platform;

namespace {

// Records what it was given and when, with one strong and one weak outlet, so both ways of binding
// are covered.
class SignInScreen : public ViewController {
public:
    SignInScreen() {
        bindOutlet("buttonWait", buttonWait);
        bindOutlet("labelStatus", labelStatus);
        // The action captures the plain this pointer, so it must not run once the controller is
        // gone. A button that outlives its controller therefore has to find its target missing and
        // do nothing.
        bindAction("pushClose:", [this](const ViewPtr& sender) {
            closedBy = sender;
            ++closes;
        });
    }
    // Taken at this moment because a case that looks at the outlets later could not tell whether
    // they were connected before or after the call.
    void viewDidLoad() override { outletsAtLoad = buttonWait != nullptr && labelStatus.lock() != nullptr; }

    ButtonPtr buttonWait;            // held strongly
    std::weak_ptr<Label> labelStatus;  // held by the view tree
    bool outletsAtLoad = false;
    int closes = 0;
    ViewPtr closedBy;
};

class StoryboardTest : public platformtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // The scene below refers to the class by this text, which is looked up when a controller
        // is made.
        Storyboard::registerClass<SignInScreen>("SignInScreen");
        using K = ViewElement::Kind;
        // The values are given by position: kind, outlet name, frame, text, hidden flag and action
        // come first, and the nested views come last.
        ViewElement panel{K::View, "", {10, 10, 300, 200}, "", false, "", "panel", {}};
        panel.subviews.push_back({K::Label, "labelStatus", {0, 0, 300, 20}, "status", false, "", "", {}});
        panel.subviews.push_back({K::Button, "", {0, 40, 100, 40}, "Close", false, "pushClose:", "", {}});
        // The top level has two entries, the panel and the hidden button. The label and the
        // "Close" button sit inside the panel, so outlets and actions must be found at any depth
        // used here.
        Storyboard::registerScene("Views", {"SignIn", "SignInScreen", {panel, {K::Button, "buttonWait", {}, "", true, "", "", {}}}});
    }
};

} // namespace

TEST_F(StoryboardTest, SceneMakesANewControllerWithOutletsConnectedBeforeViewDidLoad) {
    auto board = Storyboard::storyboardWithName("Views");
    ASSERT_TRUE(board);
    auto first = std::dynamic_pointer_cast<SignInScreen>(board->instantiateViewControllerWithIdentifier("SignIn"));
    auto second = board->instantiateViewControllerWithIdentifier("SignIn");
    ASSERT_TRUE(first);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->storyboardIdentifier(), "SignIn");
    // A storyboard hands out the controller without its views, so the outlets are still empty at
    // this point.
    EXPECT_FALSE(first->isViewLoaded());

    first->view();
    EXPECT_TRUE(first->outletsAtLoad);
    EXPECT_TRUE(first->buttonWait->isHidden());
    EXPECT_EQ(first->labelStatus.lock()->text(), "status");
    // Two and not four: the nested views belong to the panel.
    EXPECT_EQ(first->view()->subviews().size(), 2u);
}

TEST_F(StoryboardTest, ButtonActionsReachTheControllerWhichTheyDoNotKeepAlive) {
    auto vc = std::dynamic_pointer_cast<SignInScreen>(
        Storyboard::storyboardWithName("Views")->instantiateViewControllerWithIdentifier("SignIn"));
    // No call of view() comes first, so looking for the button also has to load the view.
    EXPECT_TRUE(tapButtonWithTitle(vc, "Close"));
    EXPECT_EQ(vc->closes, 1);
    ASSERT_TRUE(vc->closedBy);
    auto button = std::dynamic_pointer_cast<Button>(vc->closedBy);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->title(), "Close");

    // The local variable button keeps the button alive while the controller goes. That the weak
    // pointer expires shows that neither the button nor its action owns the controller.
    std::weak_ptr<ViewController> gone = vc;
    vc->closedBy.reset();
    vc.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(button->sendActions());  // the target is gone: nothing happens
}

TEST_F(StoryboardTest, UnknownNamesMakeNothing) {
    EXPECT_EQ(Storyboard::storyboardWithName("Other"), nullptr);
    auto board = Storyboard::storyboardWithName("Views");
    EXPECT_EQ(board->instantiateViewControllerWithIdentifier("LoginView"), nullptr);
    // Registering a scene with an unknown class is accepted; the mistake shows only as a null
    // pointer when the controller is made.
    Storyboard::registerScene("Views", {"Ghost", "NoSuchClass", {}});
    EXPECT_EQ(board->instantiateViewControllerWithIdentifier("Ghost"), nullptr);
    EXPECT_TRUE(Storyboard::isClassRegistered("SignInScreen"));
    EXPECT_FALSE(Storyboard::isClassRegistered("NoSuchClass"));
}

TEST_F(StoryboardTest, AnOutletOfTheWrongKindStaysUnconnected) {
    using K = ViewElement::Kind;
    // A label is offered to an outlet that takes a button, and a button names an outlet and an
    // action that nobody has bound. Neither stops the remaining views from being built.
    Storyboard::registerScene("Views", {"Mixed", "SignInScreen",
                                        {{K::Label, "buttonWait", {}, "not a button", false, "", "", {}},
                                         {K::Button, "noSuchOutlet", {}, "Free", false, "noSuchAction:", "", {}}}});
    auto vc = std::dynamic_pointer_cast<SignInScreen>(
        Storyboard::storyboardWithName("Views")->instantiateViewControllerWithIdentifier("Mixed"));
    vc->view();
    // Null and not a label treated as a button, so code that uses an outlet must allow for it
    // being empty.
    EXPECT_EQ(vc->buttonWait, nullptr);
    EXPECT_TRUE(tapButtonWithTitle(vc, "Free"));  // an unknown action only warns
    EXPECT_EQ(vc->closes, 0);
}

namespace {

class StoryboardFileTest : public StoryboardTest {
protected:
    // Runs before SetUp, and after the member bundle has been built, so the path already exists.
    StoryboardFileTest() { Bundle::setMainBundlePath(bundle.path()); }
    // The path is cleared in the destructor body, before the member bundle is destroyed, so the
    // main bundle does not point to a directory that has ended its life.
    ~StoryboardFileTest() override { Bundle::setMainBundlePath({}); }
    // The storyboard "Files" is looked for under this file name in the bundle.
    void writeViews(const std::string& json) { testsupport::writeFile(bundle.path() / "Files.json", json); }
    testsupport::TempDir bundle;
};

TEST_F(StoryboardFileTest, TheBundleFileIsReadAtFirstUseWithItsLooks) {
    writeViews(R"({"scenes": [
      {"identifier": "Styled", "class": "SignInScreen", "views": [
        {"kind": "view", "frame": [0, 0, 100, 100], "backgroundColor": "#FF000080", "subviews": [
          {"kind": "label", "outlet": "labelStatus", "frame": [1, 2, 3, 4], "text": "안녕", "fontSize": 30,
           "textColor": "#00FF00", "alignment": "center", "lines": 0}]},
        {"kind": "button", "outlet": "buttonWait", "frame": [0, 0, 10, 10], "image": "pic", "hidden": true,
         "action": "pushClose:", "textColor": "#0000FF", "fontSize": 12},
        {"kind": "image", "identifier": "logo", "frame": [0, 0, 5, 5], "image": "logo.png"},
        {"kind": "text", "identifier": "log", "frame": [0, 0, 5, 5], "fontSize": 9},
        {"kind": "indicator", "identifier": "spin", "frame": [0, 0, 5, 5]}]},
      {"identifier": "SignIn", "class": "NotThisOne"}]})");
    // The second scene names a class that is not registered, and the file loads all the same,
    // because classes are looked up only when a controller is made.
    auto board = Storyboard::storyboardWithName("Files");
    ASSERT_TRUE(board);
    auto vc = std::dynamic_pointer_cast<SignInScreen>(board->instantiateViewControllerWithIdentifier("Styled"));
    ASSERT_TRUE(vc);
    vc->view();
    EXPECT_TRUE(vc->outletsAtLoad);
    auto label = vc->labelStatus.lock();
    EXPECT_EQ(label->text(), "안녕");
    EXPECT_EQ(label->frame(), (Rect{1, 2, 3, 4}));
    EXPECT_EQ(label->fontSize(), 30);
    // Six digits give an opaque colour, so alpha is 1 here. The panel's "#FF000080" has eight, and
    // the last pair is alpha: 0x80 is 128, and 128/255 is about 0.502.
    EXPECT_EQ(label->textColor(), (Color{0, 1, 0, 1}));
    EXPECT_EQ(label->textAlignment(), TextAlignment::Center);
    EXPECT_EQ(label->numberOfLines(), 0);
    EXPECT_NEAR(label->superview()->backgroundColor().alpha, 128 / 255.0, 1e-9);
    // The bundle holds no such picture; the name is kept without the image having to exist.
    EXPECT_EQ(vc->buttonWait->imageName(), "pic");
    EXPECT_TRUE(vc->buttonWait->isHidden());
    EXPECT_EQ(vc->buttonWait->titleColor(), (Color{0, 0, 1, 1}));
    // Sent directly, since the button is hidden and could not be tapped.
    vc->buttonWait->sendActions();
    EXPECT_EQ(vc->closes, 1);
    // Views with the same identifier overwrite each other here, so only the three that have a name
    // of their own are looked up.
    std::map<std::string, ViewPtr> byId;
    for (const auto& v : vc->view()->allSubviews()) byId[v->identifier()] = v;
    EXPECT_EQ(std::dynamic_pointer_cast<ImageView>(byId["logo"])->imageName(), "logo.png");
    EXPECT_EQ(std::dynamic_pointer_cast<TextView>(byId["log"])->fontSize(), 9);
    EXPECT_TRUE(std::dynamic_pointer_cast<ActivityIndicatorView>(byId["spin"]));

    // Read once: a later change of the file is not seen; a scene registered in code stays.
    writeViews(R"({"scenes": []})");
    // The file now has no scenes, so finding "Styled" proves that the first reading is kept.
    EXPECT_TRUE(Storyboard::storyboardWithName("Files")->instantiateViewControllerWithIdentifier("Styled"));
    Storyboard::registerScene("Views", {"Other", "SignInScreen", {}});
    testsupport::writeFile(bundle.path() / "Views.json", R"({"scenes": [{"identifier": "SignIn", "class": "NotThisOne"}]})");
    // The file gives "SignIn" an unregistered class, which would yield null. A controller comes
    // back, so the scene registered in code wins over the file's scene of the same name.
    EXPECT_TRUE(Storyboard::storyboardWithName("Views")->instantiateViewControllerWithIdentifier("SignIn"));
}

TEST_F(StoryboardFileTest, ABrokenFileNamesWhatIsWrongAndLoadsNothing) {
    struct Case {
        const char* json;
        const char* complaint;
    };
    // One faulty view refuses the whole file. The place is given as the scene's identifier
    // followed by positions counted from 0: "A/0/0" is the first subview of the first view in
    // scene A.
    for (auto c : {Case{"", "not a JSON object"}, Case{"[1]", "not a JSON object"}, Case{R"({"scenes": {}})", "not a JSON object"},
                   Case{R"({"scenes": [{"class": "X"}]})", "\"identifier\" and \"class\""},
                   Case{R"({"scenes": [{"identifier": "A", "class": "X", "views": [{"kind": "blob", "frame": [0,0,1,1]}]}]})", "A/0: unknown \"kind\""},
                   Case{R"({"scenes": [{"identifier": "A", "class": "X", "views": [{"kind": "view", "frame": [0,0,1]}]}]})", "\"frame\""},
                   Case{R"({"scenes": [{"identifier": "A", "class": "X", "views": [{"kind": "view", "frame": [0,0,1,1], "backgroundColor": "red"}]}]})", "colour"},
                   Case{R"({"scenes": [{"identifier": "A", "class": "X", "views": [{"kind": "label", "frame": [0,0,1,1], "fontSize": -1}]}]})", "fontSize"},
                   Case{R"({"scenes": [{"identifier": "A", "class": "X", "views": [{"kind": "label", "frame": [0,0,1,1], "text": 5}]}]})", "\"text\""},
                   Case{R"({"scenes": [{"identifier": "A", "class": "X", "views": [{"kind": "view", "frame": [0,0,1,1], "subviews": [{"kind": "label", "frame": [0,0,1,1], "alignment": "middle"}]}]}]})", "A/0/0: \"alignment\""}}) {
        writeViews(c.json);
        Error error;
        EXPECT_FALSE(Storyboard::scenesFromFile(bundle.path() / "Files.json", &error)) << c.json;
        EXPECT_NE(error.localizedDescription().find(c.complaint), std::string::npos) << error.localizedDescription();
    }
    // What is wrong, said: the text itself, then its form.
    for (auto c : {Case{"", "\"scenes\" list: the text is empty"},
                   Case{"{\"scenes\": [", "\"scenes\" list: the text is not valid JSON (at byte 13)"},
                   Case{"[1]", "\"scenes\" list: its top level is a list"},
                   Case{"{\"views\": []}", "\"scenes\" list: it has no \"scenes\" member"},
                   Case{"{\"scenes\": {}}", "\"scenes\" list: its \"scenes\" is an object"},
                   Case{R"({"scenes": [{"identifier": "A", "class": "X", "views": [{"kind": "label", "frame": [0,0,1,1], "lines": 4294967297}]}]})",
                        "A/0: \"lines\" is a whole number"}}) {
        writeViews(c.json);
        Error error;
        EXPECT_FALSE(Storyboard::scenesFromFile(bundle.path() / "Files.json", &error)) << c.json;
        // The whole message is compared. A fault in the file's form reads path, "not a JSON object
        // with a", then the complaint; a fault inside a scene starts with "A/" and follows the
        // path directly.
        EXPECT_EQ(error.localizedDescription(), (bundle.path() / "Files.json").string() + ": " +
                                                    (std::string(c.complaint).starts_with("A/") ? "" : "not a JSON object with a ") +
                                                    c.complaint);
    }
    EXPECT_FALSE(Storyboard::storyboardWithName("Files"));  // the broken file gives no storyboard
    Error error;
    // A missing file has its own complaint, different from the one for an empty file.
    EXPECT_FALSE(Storyboard::scenesFromFile(bundle.path() / "missing.json", &error));
    EXPECT_NE(error.localizedDescription().find("cannot be read"), std::string::npos);
}

TEST_F(StoryboardFileTest, AFileNestedTooDeepIsReportedAsSuchOnTheConsole) {
    std::vector<std::string> console;
    Console::setSink([&](std::string_view line) { console.emplace_back(line); });
    std::string nested;
    // Each turn adds an object and a list, so the text nests about 200,000 deep. It is closed
    // properly below, which leaves the depth as its only fault; a reader that called itself for
    // each level without a limit could exhaust the stack.
    for (int i = 0; i < 100'000; ++i) nested += R"({"kind": "view", "frame": [0, 0, 1, 1], "subviews": [)";
    for (int i = 0; i < 100'000; ++i) nested += "]}";
    writeViews(R"({"scenes": [{"identifier": "A", "class": "SignInScreen", "views": [)" + nested + "]}]}");
    EXPECT_FALSE(Storyboard::storyboardWithName("Files"));
    // Removed before console goes out of scope, because the sink writes into it by reference.
    Console::setSink({});
    // storyboardWithName gives no reason with its null pointer, so the reason goes to the console
    // as one line: the storyboard's name, then the file and its fault.
    EXPECT_EQ(console, std::vector<std::string>{"Storyboard 'Files' not loaded: " + (bundle.path() / "Files.json").string() +
                                                ": not a JSON object with a \"scenes\" list: the text nests deeper "
                                                "than 512 levels"});
}

} // namespace
