#include "platform/Renderer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <SDL_image.h>

#include "PlatformFixture.h"
#include "platform/AlertView.h"
#include "platform/Application.h"
#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Window.h"

namespace {

using namespace platform;

// Color has components from 0 to 1, Pixel has bytes from 0 to 255. Tests paint with the first kind
// and compare with the second for equality, so a colour and its pixel must be changed together.
constexpr Color kRed{1, 0, 0, 1};
constexpr Color kGreen{0, 1, 0, 1};
constexpr Color kBlue{0, 0, 1, 1};
constexpr Pixel kRedPixel{255, 0, 0, 255};
constexpr Pixel kGreenPixel{0, 255, 0, 255};
constexpr Pixel kBluePixel{0, 0, 255, 255};

// Views are made with a clear background unless one is given, so whatever lies beneath shows
// through and a label adds nothing but its glyphs to the ink count.
template <class T>
std::shared_ptr<T> make(Rect frame, Color background = Color::clear()) {
    auto v = std::make_shared<T>(frame);
    v->setBackgroundColor(background);
    return v;
}

// Pixels of a rectangle that differ from the background colour.
int inkIn(const Image& img, Rect r, Pixel background) {
    // Any difference counts, so the soft edges of glyphs are ink too. The far edges are exclusive:
    // {0, 20, 120, 30} covers columns 0 to 119 and rows 20 to 49.
    int n = 0;
    for (int y = static_cast<int>(r.y); y < r.y + r.height; ++y)
        for (int x = static_cast<int>(r.x); x < r.x + r.width; ++x)
            if (img.pixelAt(x, y) != background) ++n;
    return n;
}

// The strings come in drawing order. Text that wraps or changes font is split over several runs,
// so one view can give several entries.
std::vector<std::string> texts(const Renderer& r) {
    std::vector<std::string> out;
    for (const auto& t : r.drawnTexts()) out.push_back(t.text);
    return out;
}

// A solid-colour PNG of our own.
void writeSolidPNG(const std::filesystem::path& path, Pixel p, int w = 8, int h = 8) {
    // Pixels are stored row by row, four bytes each in the order red, green, blue, alpha, so the
    // vector must end up w * h * 4 bytes long.
    Image img{w, h, {}};
    for (int k = 0; k < w * h; ++k) img.rgba.insert(img.rgba.end(), {p.r, p.g, p.b, p.a});
    Error error;
    // A failed ASSERT in a helper leaves the helper and not the test that called it; the test is
    // marked failed but goes on.
    ASSERT_TRUE(Renderer::writePNG(img, path, &error)) << error.description();
}

// GoogleTest constructs a new fixture object for each test, so renderer_ starts without a previous
// frame, and what one test draws cannot sway lastFrameChanged or the cache counts in another.
class RendererTest : public platformtest::AppFixture {
protected:
    void SetUp() override {
        // The base reset comes first so that the application starts empty before the screen is
        // given its size.
        AppFixture::SetUp();
        // The root views in these tests have this same size at the origin, which makes view
        // coordinates and image pixels the same numbers.
        Screen::mainScreen().setBounds({0, 0, 640, 1136});
        // The test's name is part of the folder's name, so two tests running at once in separate
        // processes do not delete each other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("kx-render-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted run may have left; otherwise an old PNG could stand in for
        // one that this run failed to write.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        // The base fixture's clean() does not call Bundle, so the path set by the image test is
        // put back here. Without this, later tests in the process would look for resources in a
        // deleted folder.
        Bundle::setMainBundlePath("");
        AppFixture::TearDown();
    }

    // A visible window whose root controller's view is `root`.
    WindowPtr show(const ViewPtr& root) {
        // Many callers drop the returned window and still expect it on the screen, so they rely on
        // the application holding on to a window once it is made visible.
        auto controller = std::make_shared<ViewController>();
        controller->setView(root);
        auto window = std::make_shared<Window>();
        window->setRootViewController(controller);
        window->makeKeyAndVisible();
        return window;
    }

    // Pictures written here last until TearDown removes the folder; to look at one, stop the test
    // before that.
    std::filesystem::path dir_;
    // Keeps state from one draw to the next: the last screen image, the runs drawn, whether the
    // frame changed, and the caches of layouts and fonts.
    Renderer renderer_;
};

// Checks that frames are half-open. The box {100, 200, 50, 40} owns columns 100 to 149 and rows
// 200 to 239, so its first and last pixels are green and the neighbours one step outside are red.
TEST_F(RendererTest, BackgroundsAndFramesLandWhereTheyBelong) {
    auto root = make<View>({0, 0, 640, 1136}, kRed);
    auto box = make<View>({100, 200, 50, 40}, kGreen);
    root->addSubview(box);
    show(root);
    const Image& img = renderer_.drawScreen();
    ASSERT_EQ(img.width, 640);
    ASSERT_EQ(img.height, 1136);
    EXPECT_EQ(img.pixelAt(100, 200), kGreenPixel);
    EXPECT_EQ(img.pixelAt(149, 239), kGreenPixel);
    EXPECT_EQ(img.pixelAt(99, 200), kRedPixel);
    EXPECT_EQ(img.pixelAt(150, 239), kRedPixel);
    EXPECT_EQ(img.pixelAt(149, 240), kRedPixel);
}

TEST_F(RendererTest, HiddenSubtreesAreSkippedAndSubviewsClippedToTheirSuperview) {
    auto root = make<View>({0, 0, 640, 1136}, kRed);
    auto hidden = make<View>({0, 0, 100, 100}, kGreen);
    hidden->addSubview(make<View>({10, 10, 20, 20}, kBlue));
    hidden->setHidden(true);
    auto parent = make<View>({200, 200, 50, 50}, kGreen);
    // In screen coordinates this child starts at 225 and would reach 324, but the parent ends at
    // 249. So 240 is blue, 260 lies inside the child yet stays red, and 210 is the parent before
    // the child begins.
    parent->addSubview(make<View>({25, 25, 100, 100}, kBlue));  // reaches past the parent
    root->addSubview(hidden);
    root->addSubview(parent);
    show(root);
    const Image& img = renderer_.drawScreen();
    EXPECT_EQ(img.pixelAt(5, 5), kRedPixel);
    EXPECT_EQ(img.pixelAt(15, 15), kRedPixel);  // the hidden view's child too
    EXPECT_EQ(img.pixelAt(240, 240), kBluePixel);
    EXPECT_EQ(img.pixelAt(260, 260), kRedPixel);  // cut at the parent's edge
    EXPECT_EQ(img.pixelAt(210, 210), kGreenPixel);
}

TEST_F(RendererTest, ALabelsPixelsChangeWithItsTextAndTheFrameHashTellsARedraw) {
    auto root = make<View>({0, 0, 640, 1136}, Color::white());
    auto label = make<Label>({20, 20, 600, 60});
    label->setFontSize(30);
    label->setText("Guest");
    root->addSubview(label);
    show(root);
    // Held as a copy because it is compared with a later frame; a reference to an image that the
    // renderer draws over would end up comparing the new frame with itself.
    Image first = renderer_.drawScreen();
    EXPECT_TRUE(renderer_.lastFrameChanged());
    EXPECT_GT(inkIn(first, label->frame(), Pixel{255, 255, 255, 255}), 50);
    // Nothing in the tree was touched, so a second draw must count as unchanged. A frame that
    // differed from run to run would make callers that rely on this redraw for ever.
    renderer_.drawScreen();
    EXPECT_FALSE(renderer_.lastFrameChanged());

    label->setText("Facebook");
    const Image& second = renderer_.drawScreen();
    EXPECT_TRUE(renderer_.lastFrameChanged());
    EXPECT_NE(first.rgba, second.rgba);
    EXPECT_EQ(texts(renderer_), std::vector<std::string>{"Facebook"});

    // The text and its layout stay as they are here, so a change check or a cache that looked at
    // the string alone would miss this redraw.
    label->setTextColor(kRed);
    renderer_.drawScreen();
    EXPECT_TRUE(renderer_.lastFrameChanged());
}

TEST_F(RendererTest, KoreanTextIsDrawnInAFontThatHasEveryGlyph) {
    auto root = make<View>({0, 0, 640, 1136}, Color::white());
    // The samples are pure Hangul, Hangul mixed with Latin and digits, and a pair of scripts that
    // must be split between two fonts.
    const std::vector<std::string> samples = {"계정 연동", "Facebook 계정으로 로그인 (ID: 12345)",
                                              "한국어 ქართული"};  // no one font has both scripts
    double y = 20;
    for (const auto& s : samples) {
        auto label = make<Label>({20, y, 600, 60});
        label->setText(s);
        label->setFontSize(28);
        root->addSubview(label);
        y += 80;
    }
    show(root);
    const Image& img = renderer_.drawScreen();
    std::set<std::string> fonts;
    std::string drawn;
    for (const auto& t : renderer_.drawnTexts()) {
        // A run is checked against the very face it was drawn in, named by file and index, since
        // one font file can hold several faces.
        EXPECT_TRUE(fontProvidesText({t.fontFile, t.fontIndex}, t.text)) << t.text << " in " << t.fontFile;
        fonts.insert(t.fontFile);
        drawn += t.text;
    }
    // Looks for the first word of each sample, such as "계정" from "계정 연동", in all the runs joined
    // together. This shows that no sample was dropped, however its text was split into runs.
    for (const auto& s : samples) EXPECT_NE(drawn.find(s.substr(0, s.find(' '))), std::string::npos) << s;
    EXPECT_GE(fonts.size(), 2u);  // the mixed text fell back per run
    EXPECT_FALSE(fontCoveringText("한국어 ქართული"));
    // The third label starts at y = 20 + 2 * 80 = 180, so this is the ink of the text that needed
    // two fonts.
    EXPECT_GT(inkIn(img, {20, 180, 600, 60}, Pixel{255, 255, 255, 255}), 100);
    Renderer::writePNG(img, dir_ / "korean.png");
}

TEST_F(RendererTest, ThaiAndEmojiAreDrawnInFontsThatHaveTheirGlyphsAndEmojiInColour) {
    auto root = make<View>({0, 0, 640, 1136}, Color::white());
    struct Sample {
        std::string text;
        Rect frame;
    };
    const std::vector<Sample> samples = {
        {"สวัสดีครับ ยินดีต้อนรับ", {20, 20, 600, 60}},
        {"🎉😀👍🏽", {20, 100, 600, 60}},                     // a skin tone joins its hand
        {"Push ยินดี 👨‍👩‍👧 🇰🇷 보상 받기", {20, 180, 600, 60}},  // a joined family, a flag
    };
    for (const auto& s : samples) {
        auto label = make<Label>(s.frame);
        label->setText(s.text);
        label->setFontSize(28);
        root->addSubview(label);
    }
    show(root);
    const Image& img = renderer_.drawScreen();
    auto hangul = fontCoveringText("보상 받기");
    ASSERT_TRUE(hangul);
    std::string drawn;
    for (const auto& t : renderer_.drawnTexts()) {
        EXPECT_TRUE(fontProvidesText({t.fontFile, t.fontIndex}, t.text)) << t.text << " in " << t.fontFile;
        if (t.text.find("보상") != std::string::npos) {
            EXPECT_EQ(t.fontFile, hangul->file);  // Hangul keeps its face
        }
        drawn += t.text;
    }
    for (const char* piece : {"สวัสดีครับ", "🎉😀👍🏽", "👨‍👩‍👧", "🇰🇷", "ยินดี"})
        EXPECT_NE(drawn.find(piece), std::string::npos) << piece;

    // The emoji are coloured and scaled from their font's fixed size to the text's.
    int coloured = 0, top = 1136, bottom = 0;
    for (int y = 100; y < 160; ++y)
        for (int x = 20; x < 620; ++x) {
            Pixel p = img.pixelAt(x, y);
            if (std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 100) ++coloured;
            if (p != Pixel{255, 255, 255, 255}) top = std::min(top, y), bottom = std::max(bottom, y);
        }
    EXPECT_GT(coloured, 300);
    EXPECT_LE(bottom - top, 40);
    Renderer::writePNG(img, dir_ / "scripts.png");
}

TEST_F(RendererTest, TheCoverageCheckTellsAFontWithoutHangulFromOneWith) {
    auto latin = fontCoveringText("Account");
    auto hangul = fontCoveringText("계정");
    // Both results are dereferenced below, so the test stops here on a machine without a font for
    // either script.
    ASSERT_TRUE(latin && hangul);
    EXPECT_TRUE(fontProvidesText(*hangul, "계정 Account"));
    // fontconfig's usual sans-serif has no Hangul: without the charset it would draw boxes.
    FontFace plain{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0};
    // The font is not installed on every system; where it is missing, these two checks are left
    // out and the rest still run.
    if (std::filesystem::exists(plain.file)) {
        EXPECT_TRUE(fontProvidesText(plain, "Account"));
        EXPECT_FALSE(fontProvidesText(plain, "계정"));
    }
    // A font that cannot be opened covers nothing and must give false, not an error.
    EXPECT_FALSE(fontProvidesText({"/no/such/font.ttf", 0}, "a"));
    EXPECT_TRUE(fontProvidesText(*latin, "line\nfeed\ttab"));  // controls are not glyphs
}

TEST_F(RendererTest, LabelsWrapAtWordsUpToTheirNumberOfLines) {
    const std::string text = "one two three four five six seven eight nine ten eleven twelve";
    struct Case {
        int numberOfLines;
        double height;
        std::size_t lines;
    };
    // 20 px text has lines of about 23 px.
    for (const Case c : {Case{1, 200, 1}, Case{2, 200, 2}, Case{0, 200, 0}, Case{0, 50, 2}, Case{3, 24, 1}}) {
        SCOPED_TRACE(c.numberOfLines);
        SCOPED_TRACE(c.height);
        auto label = make<Label>({0, 0, 120, c.height}, Color::white());
        label->setFontSize(20);
        label->setText(text);
        label->setNumberOfLines(c.numberOfLines);
        Image img = renderer_.drawView(*label);
        auto lines = texts(renderer_);
        if (c.lines) {
            EXPECT_EQ(lines.size(), c.lines);
        } else {
            EXPECT_GT(lines.size(), 3u);
        }
        std::string joined;
        for (const auto& l : lines) {
            EXPECT_EQ(l.front() == ' ' || l.back() == ' ', false) << l;
            joined += (joined.empty() ? "" : " ") + l;
        }
        if (c.numberOfLines != 1) {
            if (joined.ends_with("\u2026")) joined.resize(joined.size() - 3);  // marks the lines left out
            EXPECT_EQ(text.rfind(joined, 0), 0u) << joined;  // words kept whole
        }
    }
    // One line is cut at the frame, never drawn past it.
    auto root = make<View>({0, 0, 640, 1136}, Color::white());
    auto label = make<Label>({0, 0, 120, 30});
    label->setText(text);
    root->addSubview(label);
    show(root);
    const Image& img = renderer_.drawScreen();
    EXPECT_GT(inkIn(img, {0, 0, 120, 30}, Pixel{255, 255, 255, 255}), 0);
    EXPECT_EQ(inkIn(img, {120, 0, 520, 60}, Pixel{255, 255, 255, 255}), 0);
}

TEST_F(RendererTest, ImageViewsAndButtonsDrawPNGsByPathOrResourceName) {
    // SetUp made dir_ but not res.bundle, so this relies on writePNG creating missing parent
    // folders.
    writeSolidPNG(dir_ / "res.bundle" / "logo.png", kBluePixel);
    writeSolidPNG(dir_ / "face.png", kGreenPixel, 3, 5);
    Bundle::setMainBundlePath(dir_);

    // A name is found with or without its extension, in res.bundle or directly in the bundle's
    // folder, and an absolute path is taken as it is.
    EXPECT_EQ(resolveImagePath("logo"), dir_ / "res.bundle" / "logo.png");
    EXPECT_EQ(resolveImagePath("logo.png"), dir_ / "res.bundle" / "logo.png");
    EXPECT_EQ(resolveImagePath("face"), dir_ / "face.png");
    EXPECT_EQ(resolveImagePath((dir_ / "face.png").string()), dir_ / "face.png");
    EXPECT_FALSE(resolveImagePath("missing"));
    EXPECT_FALSE(resolveImagePath(""));
    EXPECT_FALSE(resolveImagePath("res.bundle"));  // a folder is no image

    auto root = make<View>({0, 0, 640, 1136}, kRed);
    auto image = make<ImageView>({10, 10, 100, 60});
    image->setImageName("logo");
    auto button = make<Button>({200, 10, 90, 90});
    button->setImageName((dir_ / "face.png").string());
    // The image takes the place of the title: the last check of this test expects no text run at
    // all.
    button->setTitle("not shown");
    auto missing = make<ImageView>({400, 10, 50, 50});
    missing->setImageName("missing");
    root->addSubview(image);
    root->addSubview(button);
    root->addSubview(missing);
    show(root);
    const Image& img = renderer_.drawScreen();
    EXPECT_EQ(img.pixelAt(10, 10), kBluePixel);
    EXPECT_EQ(img.pixelAt(109, 69), kBluePixel);  // scaled to the frame
    EXPECT_EQ(img.pixelAt(110, 70), kRedPixel);
    // The last pixel of the button's frame, 200 + 90 - 1 and 10 + 90 - 1. A 3 by 5 picture reaches
    // it only when stretched to the whole frame, without keeping its proportions.
    EXPECT_EQ(img.pixelAt(289, 99), kGreenPixel);
    // A name that resolves to nothing leaves the image view empty, and the red root shows through.
    EXPECT_EQ(img.pixelAt(420, 30), kRedPixel);
    EXPECT_TRUE(renderer_.drawnTexts().empty());
}

TEST_F(RendererTest, ButtonsCentreTheirTitleInTheTitleColour) {
    auto button = make<Button>({0, 0, 300, 80}, Color::white());
    button->setTitle("확인");
    button->setTitleColor(kRed);
    button->setFontSize(30);
    Image img = renderer_.drawView(*button);
    // The box of the ink starts inside out, with left at the far right and top at the bottom, so
    // the first inked pixel sets all four sides.
    int left = 300, right = 0, top = 80, bottom = 0, reddish = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 300; ++x) {
            Pixel p = img.pixelAt(x, y);
            if (p == Pixel{255, 255, 255, 255}) continue;
            EXPECT_GE(p.r, 250);  // red on white: only green and blue fade
            // Counts pixels that are close to full red, which the faint edges of glyphs are not;
            // it shows that the strokes really take the title colour.
            reddish += p.g < 64;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    EXPECT_GT(reddish, 20);
    // The middle of the ink is compared with the middle of the frame. The tolerance allows for the
    // shape of the glyphs, which seldom fill their line evenly, least of all vertically.
    EXPECT_NEAR((left + right) / 2.0, 150, 4);
    EXPECT_NEAR((top + bottom) / 2.0, 40, 6);
}

TEST_F(RendererTest, ATextViewScrollsItsVisibleRangeIntoView) {
    std::string text;
    std::size_t line40 = 0;
    for (int k = 0; k < 60; ++k) {
        if (k == 40) line40 = text.size();
        text += "line " + std::to_string(k) + "\n";
    }
    auto view = make<TextView>({0, 0, 300, 200}, Color::white());
    view->setText(text);
    renderer_.drawView(*view);
    auto top = texts(renderer_);
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.front(), "line 0");

    view->scrollRangeToVisible({line40, 7});
    renderer_.drawView(*view);
    auto scrolled = texts(renderer_);
    EXPECT_NE(std::find(scrolled.begin(), scrolled.end(), "line 40"), scrolled.end());
    EXPECT_EQ(std::find(scrolled.begin(), scrolled.end(), "line 0"), scrolled.end());
    // Scrolled as little as brings it in: it sits at the bottom.
    EXPECT_EQ(std::find(scrolled.begin(), scrolled.end(), "line 42"), scrolled.end());
    EXPECT_EQ(std::find(scrolled.begin(), scrolled.end(), "line 25"), scrolled.end());
    EXPECT_NE(std::find(scrolled.begin(), scrolled.end(), "line 35"), scrolled.end());

    view->scrollRangeToVisible({text.size(), 0});
    renderer_.drawView(*view);
    EXPECT_EQ(texts(renderer_).back(), "line 59");

    // A long log that grows by a line shows the new line, not the remembered layout.
    std::string log;
    for (int k = 0; k < 500; ++k) log += "log line " + std::to_string(k) + "\n";
    for (std::string last : {"log line 499", "log line 500"}) {
        // The second pass keeps the same view and adds a single line to a long text, so the old
        // and the new text agree for thousands of bytes and differ only at the end.
        if (last == "log line 500") log += last;
        view->setText(log);
        view->scrollRangeToVisible({log.size(), 0});
        renderer_.drawView(*view);
        EXPECT_EQ(texts(renderer_).back(), last);
    }
}

// Letters only: what a text view shows, as far as the text itself can tell.
std::string lettersOf(const std::string& text) {
    // Drops spaces and newlines and nothing else, so digits stay: "entry 5001" becomes
    // "entry5001". Wrapping swallows the spaces at line ends, and without them drawn lines can be
    // compared with the source text.
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n') out += c;
    return out;
}

TEST_F(RendererTest, ALongTextShowsTheLinesAroundItsVisibleRangeWithoutGaps) {
    // 10000 lines, every seventh one wrapping over several lines of the view.
    std::string text;
    std::vector<std::size_t> starts;
    for (int k = 0; k < 10000; ++k) {
        starts.push_back(text.size());
        text += "entry " + std::to_string(k);
        if (k % 7 == 3)
            for (int w = 0; w < 12; ++w) text += " word" + std::to_string(k) + "w" + std::to_string(w);
        text += "\n";
    }
    const std::string oneParagraph = [] {
        std::string p;
        for (int w = 0; w < 3000; ++w) p += "piece" + std::to_string(w) + " ";
        return p + "final";
    }();
    auto lineOf = [&](int k) { return text.substr(starts[k], text.find('\n', starts[k]) - starts[k]); };
    struct Case {
        const char* name;
        const std::string* text;
        Range range;
        std::string first;  // in the first line drawn ("" for any)
        std::string last;   // the end of the last line drawn whole ("" for any)
        std::string below;  // the line below it, whose top shows in the inset ("" for none)
    };
    const std::string wrapped = lineOf(5001);
    const Case cases[] = {
        {"the top", &text, {0, 0}, "entry0", "", ""},
        {"near the top: no scrolling", &text, {starts[3], 4}, "entry0", "", ""},
        {"the end", &text, {text.size(), 0}, "", "word9999w11", ""},
        {"a line in the middle, at the bottom", &text, {starts[5000], 10}, "", "entry5000", "entry 5001 word5001w0"},
        {"a wrapped line's end", &text, {starts[5001] + wrapped.size() - 3, 3}, "", "word5001w11", "entry 5002"},
        {"a range taller than the view, from its start", &text, {starts[100], starts[9000] - starts[100]}, "entry100", "", ""},
        {"a paragraph taller than the view, its end", &oneParagraph, {oneParagraph.size(), 0}, "", "piece2999final", ""},
        {"a paragraph taller than the view, from inside", &oneParagraph, {oneParagraph.find("piece1500"), 9000}, "piece1500", "", ""},
    };
    auto view = make<TextView>({0, 0, 400, 300}, Color::white());
    std::size_t shownAtTop = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setText(*c.text);
        view->scrollRangeToVisible(c.range);
        renderer_.drawView(*view);
        auto runs = texts(renderer_);
        ASSERT_GE(runs.size(), 2u);
        std::string shown;
        for (const auto& r : runs) shown += lettersOf(r);
        // Consecutive lines of the text, the view full.
        EXPECT_NE(lettersOf(*c.text).find(shown), std::string::npos) << shown;
        if (shownAtTop == 0) shownAtTop = runs.size();
        EXPECT_GE(runs.size() + 1, shownAtTop);
        EXPECT_LE(runs.size(), shownAtTop + 1);
        if (!c.first.empty()) {
            EXPECT_NE(lettersOf(runs.front()).find(c.first), std::string::npos) << runs.front();
        }
        if (!c.below.empty()) {
            EXPECT_TRUE(runs.back().starts_with(c.below)) << runs.back();
        }
        const std::string& lastWhole = c.below.empty() ? runs.back() : runs[runs.size() - 2];
        if (!c.last.empty()) {
            EXPECT_TRUE(lettersOf(lastWhole).ends_with(c.last)) << lastWhole;
        }
    }
    EXPECT_GT(shownAtTop, 10u);
}

TEST_F(RendererTest, ACustomViewDrawsThroughTheCanvasBetweenBackgroundAndSubviews) {
    struct Custom : View {
        using View::View;
        // draw() is const, so the size it is handed can be recorded only in a mutable member.
        mutable Size seen;
        void draw(Canvas& canvas) const override {
            seen = canvas.size();
            // The canvas has its origin at the view's corner, so this square covers 100 to 139 on
            // the screen in both directions.
            canvas.fillRect({0, 0, 40, 40}, kBlue);
            canvas.strokeRect({50, 0, 30, 30}, kGreen, 2);
            canvas.drawText("Hi", {0, 50, 100, 30}, TextStyle{});
            canvas.fillRect({-50, -50, 500, 10}, kGreen);  // clipped to the view
        }
    };
    auto root = make<View>({0, 0, 640, 1136}, kRed);
    auto custom = std::make_shared<Custom>(Rect{100, 100, 200, 100});
    custom->setBackgroundColor(Color::white());
    custom->addSubview(make<View>({20, 20, 10, 10}, kRed));
    root->addSubview(custom);
    show(root);
    const Image& img = renderer_.drawScreen();
    EXPECT_EQ(custom->seen, (Size{200, 100}));
    EXPECT_EQ(img.pixelAt(100, 100), kBluePixel);
    EXPECT_EQ(img.pixelAt(125, 125), kRedPixel);  // the subview lies above
    // Screen (150, 100) is the corner of the outline at (50, 0) in the view. The next check, (65,
    // 15) in the view, lies inside the outline and stays white, so strokeRect does not fill.
    EXPECT_EQ(img.pixelAt(150, 100), kGreenPixel);
    EXPECT_EQ(img.pixelAt(165, 115), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(img.pixelAt(99, 100), kRedPixel);
    EXPECT_EQ(img.pixelAt(100, 95), kRedPixel);
    EXPECT_EQ(texts(renderer_), std::vector<std::string>{"Hi"});
    // The text rectangle starts at y = 50 in the view, which is 150 on the screen.
    EXPECT_GT(inkIn(img, {100, 150, 100, 30}, Pixel{255, 255, 255, 255}), 10);
}

TEST_F(RendererTest, AScreenshotOfOneViewIsItsBoundsAsAPNG) {
    auto panel = make<View>({300, 400, 64, 32}, kGreen);
    panel->addSubview(make<View>({0, 0, 32, 32}, kBlue));
    panel->setHidden(true);  // drawn alone, the view itself shows
    Error error;
    // The folder "shots" does not exist yet, so saving has to create it.
    ASSERT_TRUE(renderer_.saveViewPNG(*panel, dir_ / "shots" / "panel.png", &error)) << error.description();
    // Decoded with SDL_image and not with the renderer's own code, so an error in writing cannot
    // be cancelled by the same error in reading.
    SDL_Surface* read = IMG_Load((dir_ / "shots" / "panel.png").c_str());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->w, 64);
    EXPECT_EQ(read->h, 32);
    SDL_FreeSurface(read);
    auto png = renderer_.pngOfView(*panel);
    ASSERT_TRUE(png);
    // By the PNG standard the first byte of the signature is not a letter; the three after it
    // spell the name.
    EXPECT_EQ(png->substr(1, 3), "PNG");
    // The same view encoded twice must give the same bytes, whether they go to memory or to a
    // file.
    EXPECT_EQ(*png, *readFileContents(dir_ / "shots" / "panel.png"));

    Image img = renderer_.drawView(*panel);
    // Drawn alone, the view has its own corner at (0, 0); its frame's position of 300, 400 plays
    // no part.
    EXPECT_EQ(img.pixelAt(0, 0), kBluePixel);
    EXPECT_EQ(img.pixelAt(40, 0), kGreenPixel);

    // A view with a width of 0 has no pixels to encode, so the call must fail and fill in a
    // message.
    auto empty = make<View>({0, 0, 0, 10});
    EXPECT_FALSE(renderer_.pngOfView(*empty, &error));
    EXPECT_FALSE(error.localizedDescription().empty());
    // Linux lets nobody create folders under /proc, so this fails even for root, where a folder
    // that is merely write-protected would not.
    EXPECT_FALSE(renderer_.saveViewPNG(*panel, "/proc/no/such/place.png", &error));
    EXPECT_EQ(error.code(), 2);
}

TEST_F(RendererTest, APNGReadsBackToTheSamePixelsAlphaIncluded) {
    Image gradient{257, 3, {}};  // every alpha value, rows of an odd length
    // Alpha is x * 7 + y cut to a byte. Since 7 and 256 share no factor, x from 0 to 255 gives
    // each alpha once in a row: x = 36 gives 252, and x = 37 gives 259, which wraps to 3.
    for (int y = 0; y < gradient.height; ++y)
        for (int x = 0; x < gradient.width; ++x)
            gradient.rgba.insert(gradient.rgba.end(), {std::uint8_t(x), std::uint8_t(y * 100 + x / 3),
                                                       std::uint8_t(255 - x), std::uint8_t(x * 7 + y)});
    auto root = make<View>({0, 0, 640, 1136}, kRed);
    // The half-transparent background gives partly transparent pixels once the label is drawn
    // without the red root beneath it.
    auto label = make<Label>({20, 100, 600, 80}, Color{1, 1, 1, 0.5});
    label->setText("Screenshot 화면");
    root->addSubview(label);
    show(root);
    const struct {
        const char* name;
        Image image;
    } cases[] = {
        {"gradient", gradient},
        {"one clear pixel", Image{1, 1, {0, 0, 0, 0}}},
        {"the screen", renderer_.drawScreen()},
        {"a view drawn alone, clear around", renderer_.drawView(*label)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir_ / (std::string(c.name) + ".png");
        Error error;
        ASSERT_TRUE(Renderer::writePNG(c.image, path, &error)) << error.description();
        SDL_Surface* read = IMG_Load(path.c_str());
        ASSERT_NE(read, nullptr) << IMG_GetError();
        // A decoder may choose its own layout. RGBA32 means the byte order red, green, blue, alpha
        // on any machine, which is the order of Image::rgba.
        SDL_Surface* rgba = SDL_ConvertSurfaceFormat(read, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(read);
        ASSERT_NE(rgba, nullptr);
        ASSERT_EQ(rgba->w, c.image.width);
        ASSERT_EQ(rgba->h, c.image.height);
        std::size_t differing = 0;
        for (int y = 0; y < rgba->h; ++y) {
            // SDL may pad its rows, so a row is found by pitch while the image's rows are packed
            // at width * 4. Comparing the two buffers as a whole would go wrong as soon as they
            // differ.
            const auto* row = static_cast<const std::uint8_t*>(rgba->pixels) + static_cast<std::size_t>(y) * rgba->pitch;
            const std::size_t stride = static_cast<std::size_t>(rgba->w) * 4;
            differing += !std::equal(row, row + stride, c.image.rgba.begin() + static_cast<std::ptrdiff_t>(y * stride));
        }
        SDL_FreeSurface(rgba);
        EXPECT_EQ(differing, 0u) << "rows";
    }
    // What the format cannot hold fails with the encoder's reason.
    Error error;
    // The buffer has the full 1'000'001 * 4 bytes, so the size of the picture is what is refused
    // and not a lack of data.
    EXPECT_FALSE(Renderer::encodePNG(Image{1'000'001, 1, std::vector<std::uint8_t>(4'000'004)}, &error));
    EXPECT_NE(error.localizedDescription().find("PNG encoding failed: "), std::string::npos) << error.description();
}

TEST_F(RendererTest, PresentedControllersAndSystemWindowsLieAboveTheKeyWindow) {
    auto root = make<View>({0, 0, 640, 1136}, kRed);
    auto appWindow = show(root);
    auto presented = std::make_shared<ViewController>();
    // Starts at y = 500, so the red root stays visible above it and one frame can show both
    // layers.
    presented->setView(make<View>({0, 500, 640, 636}, kGreen));
    appWindow->rootViewController()->presentViewController(presented, false);
    // Runs the work that presenting may have queued, in virtual time, before anything is drawn.
    runLoop();

    auto sheet = std::make_shared<ViewController>();
    // This root view is clear, so the layers beneath must show through everywhere except under the
    // blue box.
    sheet->setView(make<View>({0, 0, 640, 1136}));
    sheet->view()->addSubview(make<View>({100, 900, 200, 100}, kBlue));
    auto system = std::make_shared<Window>();
    system->setRootViewController(sheet);
    system->makeKeyAndVisible();
    runLoop();

    Error error;
    ASSERT_TRUE(renderer_.saveScreenshot(dir_ / "screen.png", &error)) << error.description();
    const Image& img = renderer_.screenImage();
    EXPECT_EQ(img.pixelAt(10, 10), kRedPixel);
    EXPECT_EQ(img.pixelAt(10, 600), kGreenPixel);
    EXPECT_EQ(img.pixelAt(150, 950), kBluePixel);

    Application::shared().removeWindow(system);
    renderer_.drawScreen();
    EXPECT_TRUE(renderer_.lastFrameChanged());
    // With the upper window gone, row 950 belongs again to the presented view, which covers rows
    // 500 to 1135.
    EXPECT_EQ(renderer_.screenImage().pixelAt(150, 950), kGreenPixel);
}

TEST_F(RendererTest, TheActivityIndicatorShowsOnlyWhileAnimating) {
    auto spinner = make<ActivityIndicatorView>({0, 0, 40, 40}, Color::white());
    // The background is white and so is the reference pixel, so an indicator at rest must leave no
    // mark at all.
    EXPECT_EQ(inkIn(renderer_.drawView(*spinner), {0, 0, 40, 40}, Pixel{255, 255, 255, 255}), 0);
    spinner->startAnimating();
    EXPECT_GT(inkIn(renderer_.drawView(*spinner), {0, 0, 40, 40}, Pixel{255, 255, 255, 255}), 20);
}

TEST_F(RendererTest, CachesStayBoundedOverManyTexts) {
    auto label = make<Label>({0, 0, 200, 30});
    // 1100 different texts go past the limit of 1024 layouts, so the cache has to drop entries
    // along the way.
    for (int k = 0; k < 1100; ++k) {
        label->setText("text " + std::to_string(k));
        renderer_.drawView(*label);
    }
    auto counts = renderer_.cacheCounts();
    EXPECT_LE(counts.layouts, 1024u);
    // The lower bound rules out a cache that is emptied whole when full: with one layout a text,
    // that would leave about 1100 - 1024 = 76.
    EXPECT_GE(counts.layouts, 100u);
    EXPECT_LE(counts.fonts, 48u);
}

} // namespace

TEST_F(RendererTest, OutOfRangeGeometryIsSkippedOrRefusedNotCrashed) {
    auto root = make<View>({0, 0, 640, 1136}, kRed);
    auto broken = make<View>({NAN, 0, 100, 100}, kGreen);
    // Kept out of the tree until the first frame has been checked, because its frame covers the
    // whole screen.
    auto huge = make<Label>({0, 0, 1e300, 1e300}, kBlue);
    huge->setFontSize(NAN);
    huge->setNumberOfLines(0);
    huge->setText("overflow");
    auto endless = make<Label>({0, 600, 640, 40});
    endless->setText(std::string(20000, 'x'));  // one line, cut at the frame
    root->addSubview(broken);
    root->addSubview(endless);
    show(root);
    const Image& img = renderer_.drawScreen();
    // The view with NaN in its frame would cover this point if the NaN were taken as 0; it is
    // skipped and the root shows.
    EXPECT_EQ(img.pixelAt(50, 50), kRedPixel);
    ASSERT_EQ(renderer_.drawnTexts().size(), 1u);
    // The string has 20000 letters. Shaping and drawing them all for a frame of 640 px would be
    // wasted work, so the run must hold little more than what fits.
    EXPECT_LT(renderer_.drawnTexts()[0].text.size(), 200u);  // only what shows was rendered

    root->addSubview(huge);
    auto malformed = make<Label>({0, 700, 640, 40});
    malformed->setText("\xff\xfe abc \xed\x95 \xe3\x81");  // cut and invalid UTF-8
    root->addSubview(malformed);
    renderer_.drawScreen();
    // The same point was red before. The label's frame is cut down to the screen and its
    // background painted, though its font size is not a number.
    EXPECT_EQ(renderer_.screenImage().pixelAt(50, 50), kBluePixel);

    Error error;
    EXPECT_FALSE(renderer_.pngOfView(*make<View>({0, 0, 9000, 10}), &error));
    // The message has to name the limit that the width of 9000 exceeds, so that a caller can tell
    // what to change.
    EXPECT_NE(error.localizedDescription().find("8192"), std::string::npos);
}

TEST_F(RendererTest, SizesBeyondTheIntegerRangeAreHeldInRangeBeforeConversion) {
    // A frame wider than an int: its text wraps as in any wide frame, a word a line never.
    auto root = make<View>({0, 0, 640, 1136}, Color::white());
    // An int ends at 2147483647, and converting a larger double to it is undefined in C++, so the
    // width has to be brought into range before the conversion.
    auto label = make<Label>({0, 0, 3e9, 50});
    label->setNumberOfLines(0);
    label->setText("Hello wide world");
    auto textView = make<TextView>({0, 100, 5e9, 50});
    textView->setText("Hello wide text view");
    root->addSubview(label);
    root->addSubview(textView);
    show(root);
    renderer_.drawScreen();
    // Each text comes out as a single run. A width that had turned negative or tiny would break it
    // into several.
    EXPECT_EQ(texts(renderer_), (std::vector<std::string>{"Hello wide world", "Hello wide text view"}));

    // A custom view's text rectangle is not checked by any frame.
    struct Odd : View {
        using View::View;
        void draw(Canvas& canvas) const override {
            TextStyle wrap;
            wrap.wrap = true;
            // Covers NaN as width and as height, a width beyond int, a far negative origin and a
            // negative width.
            for (Rect r : {Rect{0, 0, NAN, 40}, Rect{0, 0, 4e9, NAN}, Rect{-3e9, -3e9, 6e9, 6e9}, Rect{0, 0, -1e300, 1e300}})
                canvas.drawText("odd rectangle", r, wrap);
        }
    };
    auto odd = make<Odd>({0, 300, 640, 100}, Color::white());
    renderer_.drawView(*odd);
    // The renderer is free to draw none of these, and the loop then checks nothing; but a run that
    // is drawn must hold the whole text on one line.
    for (const auto& t : renderer_.drawnTexts()) EXPECT_EQ(t.text, "odd rectangle");
}

// Where a view lies on the screen.
Rect onScreen(const ViewPtr& v) {
    // A frame is relative to its superview, so the origins of all superviews are added up. A
    // button at y = 40 in a panel at y = 300 in a root at 0 lies at 340. The size stays as it is.
    Rect r = v->frame();
    for (auto up = v->superview(); up; up = up->superview()) r.x += up->frame().x, r.y += up->frame().y;
    return r;
}

// Alert texts are looked up as "title" and "message", and buttons by their own title, so the
// button titles in one alert must differ.
std::vector<DrawnText> drawnBy(const Renderer& r, const std::string& identifier) {
    std::vector<DrawnText> out;
    for (const auto& t : r.drawnTexts())
        if (t.viewIdentifier == identifier) out.push_back(t);
    return out;
}

class AlertDrawingTest : public RendererTest {
protected:
    void TearDown() override {
        // Alerts go first, while the application they are shown in is still set up; the base
        // TearDown then resets it.
        AlertView::dismissAll();
        RendererTest::TearDown();
    }
    const Image& showAlert(std::string title, std::string message, std::vector<std::string> buttons) {
        // The first title is passed apart from the others, so it is copied before being erased.
        // The list must not be empty, as front() has no meaning then. The image returned belongs
        // to renderer_, so read it before the next draw.
        std::string first = buttons.front();
        buttons.erase(buttons.begin());
        AlertView::alertViewWithTitle(std::move(title), std::move(message), {}, first, buttons)->show();
        return renderer_.drawScreen();
    }
};

TEST_F(AlertDrawingTest, AnAlertKeepsItsButtonsOnScreenWhateverTheLengthOfItsTexts) {
    // This text has no spaces after its start and can be broken only inside a word, while the next
    // one breaks at spaces. Both are far longer than the screen can show.
    std::string link = "Push URL : kxsample://reward?item=";
    while (link.size() < 2048) link += "gem" + std::to_string(link.size()) + "&";
    std::string words;
    while (words.size() < 2048) words += "word" + std::to_string(words.size()) + " ";
    struct Case {
        std::string title, message;
        std::size_t buttons;
    };
    for (const Case& c : {Case{"", link, 1}, Case{"", words, 2}, Case{words, link, 3}, Case{link, "", 1}}) {
        SCOPED_TRACE(c.message.substr(0, 20) + " / " + c.title.substr(0, 20));
        std::vector<std::string> titles{"OK", "Cancel", "More"};
        // Keeps the first titles of the list, so one button means "OK" alone.
        titles.resize(c.buttons);
        const Image& img = showAlert(c.title, c.message, titles);
        auto buttons = Application::shared().visibleButtons();
        ASSERT_EQ(buttons.size(), c.buttons);
        for (const auto& b : buttons) {
            Rect r = onScreen(b);
            EXPECT_GE(r.y, 0);
            EXPECT_LE(r.y + r.height, img.height) << b->title();
            // Exactly one run: the title was drawn, and in one piece, neither dropped for lack of
            // room nor wrapped.
            EXPECT_EQ(drawnBy(renderer_, b->title()).size(), 1u) << b->title();
        }
        // What is left out ends in an ellipsis on the last line shown.
        for (const char* part : {"title", "message"}) {
            auto lines = drawnBy(renderer_, part);
            if (lines.empty()) continue;
            EXPECT_TRUE(lines.back().text.ends_with("\u2026")) << part << ": " << lines.back().text;
        }
        if (c.title.empty()) Renderer::writePNG(img, dir_ / "long-alert.png");
        // Without this the next alert would join the present one, and visibleButtons could count
        // the buttons of both.
        AlertView::dismissAll();
    }
}

TEST_F(AlertDrawingTest, ButtonsWithUserKeysKeepTheSizeAndMarginsOfTheOthersCutInTheirMiddle) {
    const std::string key = "61ad4d66a221e72486698f5553a56be3";
    const std::vector<std::string> titles = {"Guest(" + key + ")", "Google Plus(" + key + ")",
                                             "Facebook(" + key + ")", "예"};
    const Image& img = showAlert("기존 연동 이력이 있는 계정입니다. 아래에서 로그인을 하시고자 하는 계정을 선택하십시요.", "",
                                 titles);
    auto buttons = Application::shared().visibleButtons();
    ASSERT_EQ(buttons.size(), titles.size());
    // Set from the first button and then compared with the others, so no particular size is
    // demanded, just the same one for all.
    int size = 0;
    for (const auto& b : buttons) {
        SCOPED_TRACE(b->title());
        auto drawn = drawnBy(renderer_, b->title());
        ASSERT_FALSE(drawn.empty());
        std::string line;
        // A title can be drawn as several runs, for instance when the ellipsis comes from another
        // font, so they are joined before the comparison.
        for (const auto& t : drawn) line += t.text;
        if (!size) size = drawn[0].pixelSize;
        EXPECT_EQ(drawn[0].pixelSize, size);  // none shrunk
        // The size is in bytes: "예" has 3 and is not cut, while "Guest(" with the key of 32 and
        // the bracket has 39.
        if (b->title().size() > 10) {
            // Its start and end around an ellipsis: the provider and the key's ends.
            auto cut = line.find("\u2026");
            ASSERT_NE(cut, std::string::npos) << line;
            EXPECT_EQ(b->title().rfind(line.substr(0, cut), 0), 0u) << line;
            // The ellipsis takes three bytes in UTF-8, so cut + 3 is where the kept end of the
            // title begins.
            EXPECT_TRUE(b->title().ends_with(line.substr(cut + 3))) << line;
            EXPECT_TRUE(line.ends_with(")")) << line;
        }
        // No ink in the margins at either end of the row.
        Rect r = onScreen(b);
        Pixel white{255, 255, 255, 255};
        // The strips are 16 px wide and leave out two rows at the top and at the bottom, where the
        // separators run.
        EXPECT_EQ(inkIn(img, {r.x, r.y + 2, 16, r.height - 4}, white), 0);  // not the separators
        EXPECT_EQ(inkIn(img, {r.x + r.width - 16, r.y + 2, 16, r.height - 4}, white), 0);
        EXPECT_GT(inkIn(img, r, white), 100);
    }
    Renderer::writePNG(img, dir_ / "dialog-a.png");
}

TEST_F(AlertDrawingTest, TheSignInAlertKeepsAUserKeyWholeOnALineOfItsOwn) {
    // The widest key there is in the usual faces: every digit is as wide as the widest letter.
    const std::string key(32, '0');
    showAlert("", "Signed in\nprovider : 1\nid : \nuser key : " + key, {"OK"});
    std::vector<std::string> lines;
    for (const auto& t : drawnBy(renderer_, "message")) lines.push_back(t.text);
    // The key does not fit behind "user key : " and moves whole to the next line. The space before
    // each break is dropped, also the one that ends "id : ".
    EXPECT_EQ(lines, (std::vector<std::string>{"Signed in", "provider : 1", "id :", "user key :", key}));
}

TEST_F(RendererTest, LinesBreakAtSpacesFirstAndInsideOnlyAWordTooWideForALine) {
    const std::string word = "4da65875fca80b7e6b6327ffceb3f726";
    // Measured at 26, the font size set on the labels below; the two must stay equal, or the
    // widths derived from this no longer fit the word.
    double wordWidth = renderer_.measureText(word, 26).width;
    struct Case {
        std::string text;
        double width;
        std::vector<std::string> lines;
    };
    for (const Case& c : {
             // Two pixels more than the word needs: the word fits alone, but not with anything
             // beside it, so the breaks fall at the spaces around it.
             Case{"user key : " + word, wordWidth + 2, {"user key :", word}},
             Case{"a b " + word + " c", wordWidth + 2, {"a b", word, "c"}},
             Case{"user key : " + word, 2 * wordWidth, {"user key : " + word}},
         }) {
        SCOPED_TRACE(c.text);
        auto label = make<Label>({0, 0, c.width, 400}, Color::white());
        label->setFontSize(26);
        label->setNumberOfLines(0);
        label->setText(c.text);
        renderer_.drawView(*label);
        EXPECT_EQ(texts(renderer_), c.lines);
    }
    // A word too wide on its own breaks where the line is full, and nothing is lost.
    auto label = make<Label>({0, 0, wordWidth / 2, 400}, Color::white());
    label->setFontSize(26);
    label->setNumberOfLines(0);
    label->setText("key " + word);
    renderer_.drawView(*label);
    auto lines = texts(renderer_);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "key");
    std::string joined;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        joined += lines[k];
        EXPECT_LE(renderer_.measureText(lines[k], 26).width, wordWidth / 2);
    }
    // The pieces are joined with nothing between them, so a letter lost, doubled or replaced by a
    // hyphen at a break would show.
    EXPECT_EQ(joined, word);
}


// The texts of one drawn line: its runs joined.
std::string joined(const Renderer& r) {
    std::string out;
    for (const auto& t : r.drawnTexts()) out += t.text;
    return out;
}

TEST_F(RendererTest, ATextThatDoesNotFitItsFrameEndsInAnEllipsisCutBetweenWholeCharacters) {
    const std::string ellipsis = "\u2026";
    struct Case {
        const char* name;
        std::string unit;  // one character, repeated; a cut falls between repeats
        int repeats;
        double widthChange;  // against the whole text's width
    };
    for (const Case& c : {
             Case{"Latin fits", "a", 30, 0}, Case{"Latin just too long", "a", 30, -1},
             Case{"Latin much too long", "a", 180, -400}, Case{"Hangul fits", "한", 16, 0},
             Case{"Hangul too long", "한", 16, -1}, Case{"marks", "e\u0301", 20, -1},
             Case{"flags", "\U0001F1F0\U0001F1F7", 8, -1}, Case{"family", "👨\u200d👩\u200d👧", 6, -1},
             Case{"skin tone", "👍🏽", 8, -1}, Case{"emoji", "😀", 10, -1},
         }) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (int k = 0; k < c.repeats; ++k) text += c.unit;
        double width = std::ceil(renderer_.measureText(text, 26).width) + c.widthChange;
        for (bool button : {false, true}) {
            SCOPED_TRACE(button ? "button" : "label");
            ViewPtr v;
            if (button) {
                auto b = make<Button>({0, 0, width, 40}, Color::white());
                b->setFontSize(26);
                b->setTitle(text);
                v = b;
            } else {
                auto l = make<Label>({0, 0, width, 40}, Color::white());
                l->setFontSize(26);
                l->setText(text);
                v = l;
            }
            Image drawn = renderer_.drawView(*v);
            std::string line = joined(renderer_);
            if (c.widthChange == 0) {
                EXPECT_EQ(line, text);
                // Exactly as it was drawn before texts were cut.
                if (auto l = std::dynamic_pointer_cast<Label>(v)) l->setLineBreakMode(LineBreakMode::Clip);
                else std::static_pointer_cast<Button>(v)->setLineBreakMode(LineBreakMode::Clip);
                EXPECT_EQ(renderer_.drawView(*v).rgba, drawn.rgba);
                continue;
            }
            ASSERT_TRUE(line.ends_with(ellipsis)) << line;
            std::string kept = line.substr(0, line.size() - ellipsis.size());
            EXPECT_FALSE(kept.empty());
            EXPECT_EQ(text.rfind(kept, 0), 0u) << line;
            EXPECT_EQ(kept.size() % c.unit.size(), 0u) << line;
            EXPECT_LE(renderer_.measureText(line, 26).width, width) << line;
        }
    }
}

TEST_F(RendererTest, AWrappedTextMarksTheLastLineThatFitsAndOnlyWhenLinesAreLeftOut) {
    const std::string words = "one two three four five six seven eight nine ten eleven twelve";
    struct Case {
        std::string text;
        int numberOfLines;
        double height;
        std::size_t lines;
        bool cut;
    };
    // 20 px text has lines of about 23 px.
    for (const Case& c : {Case{words, 2, 200, 2, true}, Case{words, 0, 50, 2, true}, Case{words, 0, 400, 0, false},
                          Case{"one two\n", 1, 200, 1, false}, Case{"one two\n\nthree", 2, 200, 2, true},
                          Case{"가나다라 마바사아 자차카타 파하가나 다라마바 사아자차", 2, 200, 2, true}}) {
        SCOPED_TRACE(c.text);
        SCOPED_TRACE(c.numberOfLines);
        auto label = make<Label>({0, 0, 120, c.height}, Color::white());
        label->setFontSize(20);
        label->setNumberOfLines(c.numberOfLines);
        label->setText(c.text);
        renderer_.drawView(*label);
        auto lines = texts(renderer_);
        ASSERT_FALSE(lines.empty());
        if (c.lines) {
            EXPECT_EQ(lines.size(), c.lines);
        }
        for (std::size_t k = 0; k + 1 < lines.size(); ++k) EXPECT_FALSE(lines[k].ends_with("\u2026")) << lines[k];
        EXPECT_EQ(lines.back().ends_with("\u2026"), c.cut) << lines.back();
        for (const auto& l : lines) EXPECT_LE(renderer_.measureText(l, 20).width, 120) << l;
    }
    // The engine's texts, drawn through a canvas, end the same way.
    struct Custom : View {
        using View::View;
        std::string text;
        void draw(Canvas& canvas) const override {
            TextStyle style;
            style.fontSize = 20;
            style.wrap = true;
            canvas.drawText(text, {0, 0, 120, 50}, style);
        }
    };
    auto custom = std::make_shared<Custom>(Rect{0, 0, 120, 50});
    custom->text = words;
    renderer_.drawView(*custom);
    auto lines = texts(renderer_);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines.back().ends_with("\u2026")) << lines.back();
}

TEST_F(RendererTest, TruncatingToCharactersKeepsWholeCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string expected;
    };
    for (const Case& c : {Case{"abc", 3, "abc"}, Case{"abcd", 3, "abc\u2026"}, Case{"ab cd", 3, "ab\u2026"},
                          Case{"한글입니다", 2, "한글\u2026"}, Case{"e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301\u2026"},
                          Case{"\U0001F1F0\U0001F1F7\U0001F1EF\U0001F1F5", 1, "\U0001F1F0\U0001F1F7\u2026"},
                          Case{"👨\u200d👩\u200d👧x", 1, "👨\u200d👩\u200d👧\u2026"}, Case{"", 0, ""}}) {
        EXPECT_EQ(truncatedToCharacters(c.text, c.count), c.expected) << c.text;
    }
}
