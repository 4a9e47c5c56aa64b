#pragma once
// Draws view trees into RGBA images, headless: SDL2's software renderer on a surface,
// text through SDL2_ttf in fonts that fontconfig finds for the text (falling back per
// run, so mixed Latin, Hangul and other scripts draw; emoji in colour), PNG pictures
// through SDL2_image.
//
// The screen is the application's visible windows, back to front; each window's tree
// (its root controller's view among its subviews), then each controller presented from
// the root, in presentation order. Hidden views and their subviews are skipped; each
// view is clipped to its superview's bounds; View::draw runs after a view's background
// and before its subviews, with a Canvas in the view's coordinates.
//
// Fonts, text layouts, rendered texts and decoded images are cached (bounded, least
// recently used out first), so redrawing an unchanged screen costs little.
//
// Everything runs on the main thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Canvas.h"
#include "platform/Error.h"
#include "platform/View.h"

namespace platform {

// An image name as views hold it, to a file: an existing path (absolute, or relative to
// the current directory) as it is; else a resource of the main bundle, at its top or in
// its "res.bundle" folder, with the name as given or with ".png" added. nullopt when none
// exists.
std::optional<std::filesystem::path> resolveImagePath(const std::string& name);

struct Pixel {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Pixel&) const = default;
};

// 8-bit RGBA, rows top to bottom, 4 * width bytes a row.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;

    bool empty() const { return width <= 0 || height <= 0; }
    // Transparent black outside the image.
    Pixel pixelAt(int x, int y) const;
};

// One run of text drawn in the last frame, with the font that drew it.
struct DrawnText {
    std::string text;
    std::string fontFile;
    int fontIndex = 0;  // face within the file
    int pixelSize = 0;
    std::string viewIdentifier;  // the view that drew it ("" when it has none)
};

// A font face on disk.
struct FontFace {
    std::string file;
    int index = 0;
    bool operator==(const FontFace&) const = default;
};

// Whether the face has a glyph for every character of the text (line feeds, tabs and
// other controls excepted). False when the font cannot be opened.
bool fontProvidesText(const FontFace& face, std::string_view utf8);

// The face fontconfig chooses for the whole text among those that cover all of it;
// nullopt when no single installed font does.
std::optional<FontFace> fontCoveringText(std::string_view utf8);

// The text as it is when it holds at most `maxCharacters` characters (a letter with its marks,
// an emoji sequence or a flag each counting as one), else its first ones and "…".
std::string truncatedToCharacters(std::string_view utf8, std::size_t maxCharacters);

class Renderer {
public:
    // The renderer the screens, the screenshots and the sample's window share.
    static Renderer& shared();

    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Draws the screen (Screen::mainScreen().bounds() in size, black where no window is).
    // The image stays valid until the next drawScreen or the renderer's end.
    const Image& drawScreen();
    const Image& screenImage() const { return screen_; }
    // A hash of everything the last drawScreen drew (kinds, places, colours, texts, fonts,
    // pictures), and whether it differs from the frame before: the window redraws its
    // texture only then.
    std::uint64_t lastFrameHash() const { return lastHash_; }
    bool lastFrameChanged() const { return lastChanged_; }
    // The texts of the last drawScreen or drawView, run by run (a line cut at a view's
    // edge as far as it shows).
    const std::vector<DrawnText>& drawnTexts() const { return drawnTexts_; }

    // A text as a label lays it out, wrapped at `wrapWidth` (not at all when negative): its
    // widest line, its number of lines and their height. Layouts measure their texts so.
    struct TextBlock {
        double width = 0, height = 0, lineHeight = 0;
        std::size_t lines = 0;
    };
    TextBlock measureText(std::string_view utf8, double fontSize, double wrapWidth = -1);

    // One view drawn alone at its bounds' size (its own frame origin ignored); hidden
    // subviews skipped, a hidden view itself drawn. Empty for a view of no area or with a
    // side over 8192 pixels (the screen is cut to that size too).
    Image drawView(const View& view);

    // PNG encodings. The file is written atomically; false with the error on failure.
    static std::optional<std::string> encodePNG(const Image& image, Error* error = nullptr);
    static bool writePNG(const Image& image, const std::filesystem::path& path, Error* error = nullptr);
    bool saveScreenshot(const std::filesystem::path& path, Error* error = nullptr);
    std::optional<std::string> pngOfView(const View& view, Error* error = nullptr);
    bool saveViewPNG(const View& view, const std::filesystem::path& path, Error* error = nullptr);

    // How much each cache holds (tests and benchmarks).
    struct CacheCounts {
        std::size_t fonts = 0, layouts = 0, texts = 0, images = 0;
    };
    CacheCounts cacheCounts() const;
    void clearCaches();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    Image screen_;
    std::uint64_t lastHash_ = 0;
    bool lastChanged_ = true;
    std::vector<DrawnText> drawnTexts_;
};

} // namespace platform
