#include "platform/Renderer.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <list>
#include <numbers>
#include <system_error>
#include <unordered_map>

#include "platform/Application.h"
#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Console.h"
#include "platform/Window.h"

namespace platform {

namespace {

// The domain of the errors made here: code 1 is a picture that could not be encoded, code 2 one
// that could not be written to its file.
constexpr char kErrorDomain[] = "PlatformRendererErrorDomain";

// ---- small helpers -------------------------------------------------------------

// Decodes one code point at `i` and moves past it; a malformed byte reads as U+FFFD.
char32_t nextCodepoint(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot start a
    // character. The caller must keep `i` below the size of the text, since that byte is read
    // without a check.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra == 0) {
        ++i;
        return c;
    }
    // A sequence cut off by the end of the text counts as malformed. Only one byte is skipped, so
    // whatever follows is still decoded on its own, and a loop over a text always moves on and
    // ends.
    if (extra < 0 || i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the payload bits of the lead byte, and each continuation byte then adds six.
    // For E2 82 AC `extra` is 2, the mask 0x0F and the start 2; then 2 << 6 | 0x02 is 0x82, and
    // 0x82 << 6 | 0x2C is 0x20AC, the euro sign.
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += extra + 1;
    return cp;
}

// Line feed counts as a control here too, so callers that treat it as a line break test for it
// first.
bool isControl(char32_t cp) { return cp < 0x20 || cp == 0x7F; }

struct CodeRange {
    char32_t first, last;
};

// Binary search, so a table must be sorted and its ranges must not overlap. The only range that
// can hold `cp` is the one before the first range that starts after it: for 0x200D in isInvisible
// that first one is 0x202A, and the one before, 0x200B to 0x200F, holds it. A new entry put in out
// of order would make lookups miss.
template <std::size_t N>
bool inRanges(const CodeRange (&ranges)[N], char32_t cp) {
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                               [](char32_t c, const CodeRange& r) { return c < r.first; });
    return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

// Characters that draw nothing of their own (joiners, direction marks, variation selectors,
// tags): no font needs a glyph for them.
bool isInvisible(char32_t cp) {
    static constexpr CodeRange ranges[] = {{0x034F, 0x034F}, {0x061C, 0x061C}, {0x180B, 0x180F}, {0x200B, 0x200F},
                                           {0x202A, 0x202E}, {0x2060, 0x206F}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF},
                                           {0xE0000, 0xE0FFF}};
    return inRanges(ranges, cp);
}

// Characters that belong to the one before them: combining marks, the vowel signs of
// Indic and Thai scripts, Hangul's trailing jamo, joiners and selectors, emoji modifiers
// and tags. A line never breaks before one, and they are drawn in their base's font.
bool joinsPrevious(char32_t cp) {
    static constexpr CodeRange ranges[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
        {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
        {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0903},
        {0x093A, 0x093C}, {0x093E, 0x094F}, {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0981, 0x0983},
        {0x09BC, 0x09BC}, {0x09BE, 0x09CD}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
        {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECD}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF},
        {0x1DC0, 0x1DFF}, {0x200C, 0x200D}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
        {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}};
    return inRanges(ranges, cp);
}

// Each of these takes four bytes in UTF-8, which buildLayout relies on to tell a lone one from a
// finished pair.
bool isRegionalIndicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// Whether `cp` belongs to the character before it: one that starts with `first`, takes
// `bytes` bytes and ends with `previous` (a character with its marks, an emoji sequence, a
// flag's two letters). Line feeds and spaces stand alone.
bool continuesCluster(char32_t first, std::size_t bytes, char32_t previous, char32_t cp) {
    return first != '\n' && cp != '\n' && cp != ' ' &&
           (joinsPrevious(cp) || previous == 0x200D ||
            (isRegionalIndicator(cp) && isRegionalIndicator(first) && bytes == 4));
}

// The end of the character that starts at `i`, its marks and joined parts included.
std::size_t clusterEnd(std::string_view s, std::size_t i) {
    std::size_t begin = i;
    char32_t first = nextCodepoint(s, i), previous = first;
    while (i < s.size()) {
        std::size_t next = i;
        char32_t cp = nextCodepoint(s, next);
        if (!continuesCluster(first, i - begin, previous, cp)) break;
        previous = cp;
        i = next;
    }
    return i;
}

// Characters shown as emoji unless a text selector follows.
bool hasEmojiPresentation(char32_t cp) {
    static constexpr CodeRange ranges[] = {
        {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
        {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
        {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
        {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
        {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
        {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
        {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
        {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F1E6, 0x1F1FF}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A},
        {0x1F22F, 0x1F22F}, {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F320},
        {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
        {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC},
        {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
        {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
        {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
        {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}};
    return inRanges(ranges, cp);
}

// A running hash of what a frame draws. Each byte is mixed in before the multiplication, so the
// order of the drawing steps counts as well as their content.
struct Hasher {
    std::uint64_t value = 1469598103934665603ull;
    void bytes(const void* data, std::size_t n) {
        auto p = static_cast<const unsigned char*>(data);
        for (std::size_t k = 0; k < n; ++k) value = (value ^ p[k]) * 1099511628211ull;
    }
    template <class T>
    void pod(const T& v) {
        // Hashes the object's raw bytes, so a type must hold its whole value in itself: padding
        // would bring in stray bytes, and a pointer its address instead of its text.
        bytes(&v, sizeof v);
    }
    void text(std::string_view s) {
        // The length goes in first, so that "ab" followed by "c" and "a" followed by "bc" give
        // different hashes.
        pod(s.size());
        bytes(s.data(), s.size());
    }
};

inline void hashCombine(std::size_t& seed, std::size_t v) { seed ^= v + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); }

// A cache that drops its least recently used entries above a count or a total cost.
template <class Key, class Value, class Hash>
class LruCache {
public:
    LruCache(std::size_t maxCount, std::size_t maxCost) : maxCount_(maxCount), maxCost_(maxCost) {}

    // A hit becomes the most recently used entry. Splicing moves the list node without copying it,
    // so the iterator kept in the map stays valid. The pointer returned lasts until the entry is
    // dropped, which a later insert may do.
    Value* find(const Key& key) {
        auto it = map_.find(key);
        if (it == map_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->value;
    }
    Value& insert(const Key& key, Value value, std::size_t cost) {
        // An older entry of the same key goes first, or its cost would stay in the sum and the map
        // would keep pointing at it. With a cost bound of 100, adding 50 to an entry of 60 makes
        // 110 and drops the 60; an entry of 150 drops all the others and stays alone.
        if (auto it = map_.find(key); it != map_.end()) remove(it->second);
        order_.push_front(Entry{key, std::move(value), cost});
        map_.emplace(key, order_.begin());
        cost_ += cost;
        // The newest entry stays even when it alone is over the bound.
        while (order_.size() > 1 && (order_.size() > maxCount_ || cost_ > maxCost_)) remove(std::prev(order_.end()));
        return order_.front().value;
    }
    std::size_t size() const { return order_.size(); }
    void clear() {
        map_.clear();
        order_.clear();
        cost_ = 0;
    }

private:
    struct Entry {
        Key key;
        Value value;
        std::size_t cost;
    };
    using Iterator = typename std::list<Entry>::iterator;
    // The iterator is taken by value because callers pass the one stored in the map, which is
    // erased here. The map goes before the list, since the key used for the lookup lives in the
    // list's node.
    void remove(Iterator it) {
        cost_ -= it->cost;
        map_.erase(it->key);
        order_.erase(it);
    }

    std::size_t maxCount_, maxCost_, cost_ = 0;
    std::list<Entry> order_;
    std::unordered_map<Key, Iterator, Hash> map_;
};

struct StringHash {
    std::size_t operator()(const std::string& s) const { return std::hash<std::string>{}(s); }
};

using SurfacePtr = std::shared_ptr<SDL_Surface>;
using TexturePtr = std::shared_ptr<SDL_Texture>;

// Takes ownership: the last copy of the pointer frees the surface. Null gives an empty pointer, so
// the result of a failed SDL call can be passed straight in and tested afterwards.
SurfacePtr adoptSurface(SDL_Surface* s) { return s ? SurfacePtr(s, SDL_FreeSurface) : nullptr; }
TexturePtr adoptTexture(SDL_Texture* t) { return t ? TexturePtr(t, SDL_DestroyTexture) : nullptr; }

// The static's initialiser runs once, however many callers there are. Functions that can be the
// first to touch SDL_ttf call this themselves, since they can be used without a Renderer. A
// failure of SDL_ttf is logged and the program goes on, with fonts that do not open.
void ensureLibraries() {
    static const bool ready = [] {
        SDL_SetMainReady();
        if (TTF_WasInit() == 0 && TTF_Init() != 0) Console::write(std::string("TTF_Init failed: ") + TTF_GetError());
        IMG_Init(IMG_INIT_PNG);
        return true;
    }();
    (void)ready;
}

// Coordinates and counts from view properties, kept finite and within int range.
int toInt(double v) {
    // Infinities become the bound of their sign; NaN fails both comparisons and becomes 0.
    // Converting any of them to an integer directly would have no defined result.
    if (!std::isfinite(v)) return v > 0 ? 1 << 28 : v < 0 ? -(1 << 28) : 0;
    // The bound of 2^28 leaves room for arithmetic: the sum or difference of two such coordinates
    // is at most 2^29, well inside an int. Halves round away from zero.
    return static_cast<int>(std::lround(std::clamp(v, -double(1 << 28), double(1 << 28))));
}
// A wrapping width in whole pixels, from 1 to the largest coordinate.
int wrapWidthOf(double w) { return std::clamp(toInt(std::floor(w)), 1, 1 << 28); }
// Drops the fraction and stops at ten million; NaN and negative values count as none.
std::size_t toCount(double v) { return std::isnan(v) || v <= 0 ? 0 : static_cast<std::size_t>(std::min(v, 1e7)); }

// Maps 0 to 1 onto 0 to 255, so 0.5 gives 128. NaN is tested first because clamping would let it
// through.
std::uint8_t channel(double v) {
    return std::isnan(v) ? 0 : static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// The largest image drawn: a side of 8192 pixels.
constexpr int kMaxSide = 8192;

// Rounds the edges and not the size, so that boxes that touch in view coordinates touch in pixels.
// Two boxes 10.5 wide at 0 and at 10.5 become 0 to 11 and 11 to 21: widths of 11 and 10, with
// neither a gap nor an overlap. A negative size comes out as zero.
SDL_Rect toPixels(double x, double y, double w, double h) {
    int x0 = toInt(x), y0 = toInt(y), x1 = toInt(x + w), y1 = toInt(y + h);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// Rectangles that do not meet give one of no size, which callers test for to skip the drawing.
SDL_Rect intersect(const SDL_Rect& a, const SDL_Rect& b) {
    SDL_Rect r{};
    if (!SDL_IntersectRect(&a, &b, &r)) return {0, 0, 0, 0};
    return r;
}

// Font sizes are whole pixels from 1 to 512. The result is part of the font and layout cache keys,
// so 13.6 and 14 share their entries.
int pixelSizeOf(double fontSize) { return std::clamp(toInt(fontSize), 1, 512); }

// ---- fonts ---------------------------------------------------------------------

struct FontKey {
    FontFace face;
    int px = 0;
    bool operator==(const FontKey&) const = default;
};
struct FontKeyHash {
    std::size_t operator()(const FontKey& k) const {
        std::size_t seed = std::hash<std::string>{}(k.face.file);
        hashCombine(seed, static_cast<std::size_t>(k.face.index));
        hashCombine(seed, static_cast<std::size_t>(k.px));
        return seed;
    }
};

// An open face at one pixel size. A bitmap-only face (colour emoji) is opened at one of its
// fixed sizes and `scale` takes its metrics and pictures to the size asked for.
struct OpenFont {
    // Owned: the destructor closes it, which is why copying is ruled out.
    TTF_Font* font = nullptr;
    double scale = 1;
    // Already multiplied by `scale`, like the advances below, so the layout code need not know
    // whether a face is a bitmap one.
    int ascent = 0, height = 0, lineSkip = 0;
    std::unordered_map<char32_t, int> advances;
    std::unordered_map<std::string, int> clusters;

    OpenFont(TTF_Font* f, double s) : font(f), scale(s) {
        // Kerning off, so a run's width is the sum of its glyphs' advances.
        TTF_SetFontKerning(font, 0);
        ascent = scaled(TTF_FontAscent(font));
        height = scaled(TTF_FontHeight(font));
        // At least the height of the font, so that a face reporting a smaller line distance does
        // not make lines overlap.
        lineSkip = std::max(scaled(TTF_FontLineSkip(font)), height);
    }
    ~OpenFont() { TTF_CloseFont(font); }
    OpenFont(const OpenFont&) = delete;
    OpenFont& operator=(const OpenFont&) = delete;

    int scaled(int v) const { return scale == 1 ? v : static_cast<int>(std::lround(v * scale)); }

    // The width of a single character in layout pixels, kept after the first question. A character
    // whose metrics cannot be had counts as 0 wide, and that answer is kept too.
    int advance(char32_t cp) {
        auto it = advances.find(cp);
        if (it != advances.end()) return it->second;
        int adv = 0;
        if (TTF_GlyphMetrics32(font, cp, nullptr, nullptr, nullptr, nullptr, &adv) != 0) adv = 0;
        adv = scaled(adv);
        advances.emplace(cp, adv);
        return adv;
    }
    // A character with its marks or an emoji sequence, as shaped: one glyph or several.
    int clusterAdvance(std::string_view utf8) {
        std::string key(utf8);
        auto it = clusters.find(key);
        if (it != clusters.end()) return it->second;
        int w = 0;
        if (TTF_SizeUTF8(font, key.c_str(), &w, nullptr) != 0) w = 0;
        w = scaled(w);
        // The number of clusters kept is bounded, since texts can combine characters without end;
        // past the bound a cluster is measured again at each call.
        if (clusters.size() < 4096) clusters.emplace(std::move(key), w);
        return w;
    }
};
using OpenFontPtr = std::shared_ptr<OpenFont>;

// The caller owns the set and must destroy it. Characters that need no glyph are left out, so that
// a font is not turned down for lacking a line feed or a joiner; a malformed byte asks for U+FFFD.
FcCharSet* charSetOf(std::string_view utf8) {
    FcCharSet* set = FcCharSetCreate();
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = nextCodepoint(utf8, i);
        if (!isControl(cp) && !isInvisible(cp)) FcCharSetAddChar(set, cp);
    }
    return set;
}

// Reads the file and index from a pattern that stays the caller's. fontconfig's string belongs to
// the pattern, and the face gets a copy of it, so the pattern can be destroyed right afterwards. A
// missing index means the first face in the file.
std::optional<FontFace> faceOf(FcPattern* pattern) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
    int index = 0;
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    return FontFace{reinterpret_cast<const char*>(file), index};
}

// The fixed sizes (pixels per em) of a bitmap-only face, in its own order: the order in
// which SDL_ttf numbers them. Empty for an outline face.
const std::vector<double>& strikesOf(const FontFace& face) {
    static std::unordered_map<std::string, std::vector<double>> known;
    std::string key = face.file + '\n' + std::to_string(face.index);
    // One answer per face for the life of the process, so fontconfig is asked once. The reference
    // returned stays valid as the map grows, because an unordered_map does not move its elements.
    if (auto it = known.find(key); it != known.end()) return it->second;
    std::vector<double> strikes;
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FILE, reinterpret_cast<const FcChar8*>(face.file.c_str()));
    FcPatternAddInteger(p, FC_INDEX, face.index);
    FcObjectSet* objects = FcObjectSetBuild(FC_OUTLINE, FC_PIXEL_SIZE, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, p, objects)) {
        FcBool outline = FcTrue;
        // Only a face that states it has no outline gets a list; a face not found or without that
        // property is treated as an outline face.
        if (set->nfont > 0 && FcPatternGetBool(set->fonts[0], FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) {
            double size = 0;
            // A size of zero or less is stored as 1 and not skipped: the position in the list is
            // the number that SDL_ttf takes, and font() divides by the value.
            for (int n = 0; FcPatternGetDouble(set->fonts[0], FC_PIXEL_SIZE, n, &size) == FcResultMatch; ++n)
                strikes.push_back(size > 0 ? size : 1);
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(p);
    return known.emplace(std::move(key), std::move(strikes)).first->second;
}

// The caller owns the pattern. It is returned before fontconfig's substitutions, so a caller can
// still add conditions, as fontCoveringText does with its characters, and must then run the
// substitutions itself.
FcPattern* basePattern() {
    FcPattern* p = FcPatternCreate();
    // The screens were laid out in DejaVu Sans where the language takes a Latin face;
    // fontconfig's own order would put Noto Sans first once it is installed. Weakly bound,
    // as fontconfig's preferences are, so a language's own face (Hangul's) still wins.
    FcValue dejaVu{};
    dejaVu.type = FcTypeString;
    dejaVu.u.s = reinterpret_cast<const FcChar8*>("DejaVu Sans");
    FcPatternAddWeak(p, FC_FAMILY, dejaVu, FcTrue);
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    return p;
}

// The installed fonts in fontconfig's order of preference for sans-serif, with what
// each covers; the fallbacks for texts no single font covers.
struct FallbackFonts {
    struct Entry {
        FontFace face;
        FcCharSet* charset;
    };
    // Kept until the destructor because the character sets in `entries` are borrowed from its
    // patterns; freeing it earlier would leave them dangling.
    FcFontSet* set = nullptr;
    std::vector<Entry> entries;
    std::unordered_map<char32_t, int> byCodepoint;

    FallbackFonts() {
        ensureLibraries();
        FcPattern* p = basePattern();
        FcConfigSubstitute(nullptr, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        FcResult result;
        // The trim argument drops fonts that add no character to those before them, which keeps
        // the search in indexFor short.
        set = FcFontSort(nullptr, p, FcTrue, nullptr, &result);
        FcPatternDestroy(p);
        if (!set) return;
        for (int k = 0; k < set->nfont; ++k) {
            FcCharSet* cs = nullptr;
            auto face = faceOf(set->fonts[k]);
            // Fonts without a file or a character set are passed over, so a position in `entries`
            // can differ from the one in `set`. The indices that indexFor returns are positions in
            // `entries`.
            if (!face || FcPatternGetCharSet(set->fonts[k], FC_CHARSET, 0, &cs) != FcResultMatch) continue;
            entries.push_back({*face, cs});
        }
    }
    ~FallbackFonts() {
        if (set) FcFontSetDestroy(set);
    }

    // The first font that has the character; -1 when none has.
    int indexFor(char32_t cp) {
        // Misses are remembered as -1 like hits, so a character that no font has costs one search
        // through the list and not one for each layout.
        auto it = byCodepoint.find(cp);
        if (it != byCodepoint.end()) return it->second;
        int found = -1;
        for (std::size_t k = 0; k < entries.size(); ++k)
            if (FcCharSetHasChar(entries[k].charset, cp)) {
                found = static_cast<int>(k);
                break;
            }
        byCodepoint.emplace(cp, found);
        return found;
    }
    // False for -1, so buildLayout can ask before it has chosen any fallback.
    bool has(int index, char32_t cp) const { return index >= 0 && FcCharSetHasChar(entries[index].charset, cp); }
};

FallbackFonts& fallbackFonts() {
    static FallbackFonts fonts;
    return fonts;
}

// The colour emoji face, when one is installed.
struct ColourEmoji {
    FontFace face;
    FcCharSet* charset = nullptr;
};

const std::optional<ColourEmoji>& colourEmoji() {
    static const std::optional<ColourEmoji> found = []() -> std::optional<ColourEmoji> {
        ensureLibraries();
        FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>("emoji"));
        FcPatternAddBool(p, FC_COLOR, FcTrue);
        FcConfigSubstitute(nullptr, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, p, &result);
        FcPatternDestroy(p);
        if (!match) return std::nullopt;
        std::optional<ColourEmoji> out;
        FcBool colour = FcFalse;
        FcCharSet* charset = nullptr;
        auto face = faceOf(match);
        // fontconfig answers with its nearest match even when no colour font is installed, so the
        // match itself must say that it is in colour. The character set is copied because the
        // match that holds it is destroyed next.
        if (face && FcPatternGetBool(match, FC_COLOR, 0, &colour) == FcResultMatch && colour &&
            FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch)
            out = ColourEmoji{*face, FcCharSetCopy(charset)};
        FcPatternDestroy(match);
        return out;
    }();
    return found;
}

// A bitmap face's picture at another size: each target pixel the average of the source
// pixels it covers, weighted by their alpha so that edges keep their colour.
SurfacePtr scaledSurface(SDL_Surface* source, double scale) {
    SurfacePtr src = adoptSurface(SDL_ConvertSurfaceFormat(source, SDL_PIXELFORMAT_RGBA32, 0));
    if (!src) return nullptr;
    int w = std::max(1, static_cast<int>(std::lround(src->w * scale)));
    int h = std::max(1, static_cast<int>(std::lround(src->h * scale)));
    SurfacePtr out = adoptSurface(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
    if (!out) return nullptr;
    // The source pixels [from, to) that target pixel k covers. At scale 0.5 pixel 3 covers 6 and
    // 7; at scale 2 it covers only pixel 1. The limits keep the range inside the picture and at
    // least one pixel long, so the area divided by below is never zero.
    auto span = [&](int k, int limit) {
        int from = std::min(limit - 1, static_cast<int>(k / scale));
        int to = std::clamp(static_cast<int>(std::ceil((k + 1) / scale)), from + 1, limit);
        return std::pair{from, to};
    };
    for (int y = 0; y < h; ++y) {
        auto [y0, y1] = span(y, src->h);
        auto* row = static_cast<std::uint8_t*>(out->pixels) + static_cast<std::size_t>(y) * out->pitch;
        for (int x = 0; x < w; ++x) {
            auto [x0, x1] = span(x, src->w);
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = y0; sy < y1; ++sy) {
                const auto* p = static_cast<const std::uint8_t*>(src->pixels) + static_cast<std::size_t>(sy) * src->pitch;
                for (int sx = x0; sx < x1; ++sx) {
                    const std::uint8_t* q = p + sx * 4;
                    r += q[0] * q[3];
                    g += q[1] * q[3];
                    b += q[2] * q[3];
                    a += q[3];
                }
            }
            double n = static_cast<double>(y1 - y0) * (x1 - x0);
            std::uint8_t* d = row + x * 4;
            // Colour is divided by the sum of the alphas, alpha by the number of pixels. One
            // opaque red pixel among three clear ones gives full red (255) at alpha 64; averaging
            // the colour over all four would darken the edge.
            d[0] = a > 0 ? static_cast<std::uint8_t>(std::lround(r / a)) : 0;
            d[1] = a > 0 ? static_cast<std::uint8_t>(std::lround(g / a)) : 0;
            d[2] = a > 0 ? static_cast<std::uint8_t>(std::lround(b / a)) : 0;
            d[3] = static_cast<std::uint8_t>(std::lround(a / n));
        }
    }
    return out;
}

// ---- text layout ---------------------------------------------------------------

// A stretch of one line in one font.
struct Run {
    std::size_t begin = 0, end = 0;  // bytes of the layout's text
    int face = 0;                    // into Layout::faces
    double x = 0;                    // from the line's start
    double width = 0;
};
struct Line {
    std::size_t begin = 0, end = 0;
    double width = 0;  // without trailing spaces
    // The runs stop before the line's trailing spaces, while `end` above includes them but not the
    // line feed that closes the line.
    std::vector<Run> runs;
};
struct Layout {
    // The text as it was given, kept so that Impl::layout can compare a long text with it.
    std::string source;
    std::string text;  // controls turned to spaces, so byte offsets match the original
    int px = 0;
    int wrapWidth = -1;
    std::vector<FontFace> faces;
    // One for each entry of `faces`, in the same order; 0 where the face did not open.
    std::vector<int> ascents;
    int ascent = 0;
    int lineHeight = 0;
    std::vector<Line> lines;
    // A rough size in bytes for the cache's bound; the text counts twice because `source` and
    // `text` both hold it.
    std::size_t cost() const { return 2 * text.size() + lines.size() * sizeof(Line) + 64; }
};
using LayoutPtr = std::shared_ptr<const Layout>;

struct LayoutKey {
    std::string text;
    int px = 0;
    int wrapWidth = -1;  // -1: no wrapping
    bool operator==(const LayoutKey&) const = default;
};
struct LayoutKeyHash {
    std::size_t operator()(const LayoutKey& k) const {
        std::size_t seed = std::hash<std::string>{}(k.text);
        hashCombine(seed, static_cast<std::size_t>(k.px));
        hashCombine(seed, static_cast<std::size_t>(k.wrapWidth));
        return seed;
    }
};

struct TextKey {
    std::string text;
    FontKey font;
    // Without the alpha, which is applied to the texture when it is drawn, so a text that fades
    // uses one texture throughout.
    std::uint32_t rgb = 0;
    bool operator==(const TextKey&) const = default;
};
struct TextKeyHash {
    std::size_t operator()(const TextKey& k) const {
        std::size_t seed = std::hash<std::string>{}(k.text);
        hashCombine(seed, FontKeyHash{}(k.font));
        hashCombine(seed, k.rgb);
        return seed;
    }
};

} // namespace

// ---- public helpers ------------------------------------------------------------

std::optional<std::filesystem::path> resolveImagePath(const std::string& name) {
    // The name is first tried as a path by itself, then in the bundle: at its top, then in
    // "res.bundle", each time as written and then with the type "png". The first regular file
    // wins. The error code passed along keeps an unreadable path from throwing.
    if (name.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::path direct(name);
    if (std::filesystem::is_regular_file(direct, ec)) return direct;
    auto bundle = Bundle::mainBundle();
    if (!bundle) return std::nullopt;
    for (const char* dir : {"", "res.bundle"}) {
        for (const char* type : {"", "png"}) {
            auto found = bundle->pathForResource(name, type, dir);
            if (found && std::filesystem::is_regular_file(*found, ec)) return found;
        }
    }
    return std::nullopt;
}

// Outside the picture the answer is a default Pixel, so callers need not check the edges
// themselves.
Pixel Image::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    // Rows follow one another without padding, four bytes to a pixel: in a picture 10 wide, (3, 2)
    // starts at byte (2 * 10 + 3) * 4 = 92. Widening before the multiplication keeps large
    // pictures from overflowing an int.
    const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Opens the face anew and asks it about each visible character, stopping at the first one it
// lacks. A face that does not open provides nothing; a text of only controls or invisible
// characters is provided by any face that opens.
bool fontProvidesText(const FontFace& face, std::string_view utf8) {
    ensureLibraries();
    TTF_Font* font = TTF_OpenFontIndex(face.file.c_str(), 12, face.index);
    if (!font) return false;
    bool all = true;
    for (std::size_t i = 0; i < utf8.size() && all;) {
        char32_t cp = nextCodepoint(utf8, i);
        if (!isControl(cp) && !isInvisible(cp) && !TTF_GlyphIsProvided32(font, cp)) all = false;
    }
    TTF_CloseFont(font);
    return all;
}

// One face for the whole text, or nullopt when fontconfig's best match lacks some character. An
// empty text asks for nothing, so it gets the preferred face.
std::optional<FontFace> fontCoveringText(std::string_view utf8) {
    ensureLibraries();
    FcCharSet* wanted = charSetOf(utf8);
    FcPattern* p = basePattern();
    FcPatternAddCharSet(p, FC_CHARSET, wanted);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, p, &result);
    FcPatternDestroy(p);
    std::optional<FontFace> face;
    if (match) {
        // fontconfig answers its best even when that lacks characters: check.
        FcCharSet* has = nullptr;
        if (FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch && FcCharSetIsSubset(wanted, has))
            face = faceOf(match);
        FcPatternDestroy(match);
    }
    FcCharSetDestroy(wanted);
    return face;
}

std::string truncatedToCharacters(std::string_view utf8, std::size_t maxCharacters) {
    std::size_t end = 0;
    for (std::size_t n = 0; end < utf8.size(); ++n) {
        if (n == maxCharacters) {
            std::string out(utf8.substr(0, end));
            while (!out.empty() && out.back() == ' ') out.pop_back();
            return out + "\u2026";
        }
        end = clusterEnd(utf8, end);
    }
    return std::string(utf8);
}

// ---- the renderer --------------------------------------------------------------

// One drawing surface with its software renderer and the textures made for it.
struct Target {
    Image* image = nullptr;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    LruCache<TextKey, TexturePtr, TextKeyHash> texts{4096, 48u << 20};
    LruCache<std::string, TexturePtr, StringHash> images{128, 96u << 20};

    explicit Target(Image& img) : image(&img) {
        // The surface uses the image's own bytes and no copy, so drawing changes the image
        // directly. The image must outlive the target, and its `rgba` must not be resized
        // meanwhile. When this or the renderer fails, `renderer` stays null, which drawScreen and
        // drawView check.
        surface = SDL_CreateRGBSurfaceWithFormatFrom(img.rgba.data(), img.width, img.height, 32, img.width * 4,
                                                     SDL_PIXELFORMAT_RGBA32);
        if (surface) renderer = SDL_CreateSoftwareRenderer(surface);
        if (renderer) SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
        if (!renderer) Console::write(std::string("renderer: cannot make a software renderer: ") + SDL_GetError());
    }
    ~Target() {
        // Textures belong to the renderer and must go before it. Left to the members' own
        // destruction they would be released after this body, when the renderer is already gone.
        texts.clear();
        images.clear();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
};

struct Renderer::Impl {
    LruCache<FontKey, OpenFontPtr, FontKeyHash> fonts{48, SIZE_MAX};
    LruCache<LayoutKey, LayoutPtr, LayoutKeyHash> layouts{1024, 32u << 20};
    // Pictures decoded from files, keyed by path. They are independent of a target, so they
    // outlast its textures and serve both the screen and single views.
    LruCache<std::string, SurfacePtr, StringHash> decoded{128, 128u << 20};
    std::unique_ptr<Target> screen;
    std::vector<std::string> missingImages;  // warned once each
    static constexpr std::size_t kLongText = 4096;
    // The latest long layouts, newest first. They hold their layouts alive even after `layouts`
    // has dropped them.
    std::array<LayoutPtr, 4> recentLong;

    // Per frame.
    Target* target = nullptr;
    Hasher hash;
    // Where drawLines notes each piece of text it draws; null outside a frame.
    std::vector<DrawnText>* record = nullptr;
    const View* currentView = nullptr;
    SDL_Rect clip{};

    // Opens a face at a size or finds it in the cache. The cache owns the font, so the pointer is
    // for use at once and not for keeping: a later call may drop the entry. A face that does not
    // open gives nullptr, which is not remembered, so the next call tries again.
    OpenFont* font(const FontFace& face, int px) {
        FontKey key{face, px};
        if (auto found = fonts.find(key)) return found->get();
        // SDL_ttf takes the size of a bitmap-only face as the number of its fixed size: the
        // smallest one at least as large as asked (the sharpest after scaling), else the largest.
        const auto& strikes = strikesOf(face);
        int size = px;
        double scale = 1;
        if (!strikes.empty()) {
            std::size_t pick = 0;
            for (std::size_t k = 1; k < strikes.size(); ++k) {
                bool fits = strikes[k] >= px, pickFits = strikes[pick] >= px;
                // Looks for the smallest size that fits, and until one fits, for the largest. With
                // sizes 20, 32, 64 and 128 and 40 pixels asked for, the pick goes from 20 to 32 to
                // 64 and stays there; the scale is then 40 / 64 = 0.625.
                if (fits ? !pickFits || strikes[k] < strikes[pick] : !pickFits && strikes[k] > strikes[pick]) pick = k;
            }
            size = static_cast<int>(pick);
            scale = px / strikes[pick];
        }
        TTF_Font* f = TTF_OpenFontIndex(face.file.c_str(), size, face.index);
        if (!f) return nullptr;
        return fonts.insert(key, std::make_shared<OpenFont>(f, scale), 1).get();
    }

    LayoutPtr layout(std::string_view text, int px, int wrapWidth) {
        // Long texts (a log in a text view) are first compared with the few last long ones:
        // a comparison is much cheaper than copying and hashing them for the cache.
        const bool longText = text.size() > kLongText;
        if (longText)
            for (const auto& recent : recentLong)
                if (recent && recent->px == px && recent->wrapWidth == wrapWidth && recent->source == text) return recent;
        // A layout depends on the text, the pixel size and the wrapping width alone; colour and
        // alignment come in only when it is drawn, so they are not part of the key.
        LayoutKey key{std::string(text), px, wrapWidth};
        LayoutPtr found = [&]() -> LayoutPtr {
            if (auto hit = layouts.find(key)) return *hit;
            auto made = buildLayout(key.text, px, wrapWidth);
            return layouts.insert(key, made, made->cost());
        }();
        if (longText) {
            // Moves each entry one place back to free the front: A B C D becomes D A B C, and the
            // new layout then replaces D, the oldest.
            std::rotate(recentLong.rbegin(), recentLong.rbegin() + 1, recentLong.rend());
            recentLong.front() = found;
        }
        return found;
    }

    std::shared_ptr<Layout> buildLayout(const std::string& source, int px, int wrapWidth) {
        auto out = std::make_shared<Layout>();
        out->px = px;
        out->wrapWidth = wrapWidth;
        out->source = source;
        out->text = source;
        for (char& c : out->text)
            if (c != '\n' && isControl(static_cast<unsigned char>(c))) c = ' ';
        const std::string& text = out->text;

        // Characters grouped with the marks, selectors and joiners that belong to them.
        struct Glyph {
            std::size_t begin, end;
            char32_t cp;  // the first character
            int face = -1;
            double advance = 0;
            bool emoji = false;  // wants the colour emoji face
        };
        std::vector<Glyph> glyphs;
        char32_t previous = 0;
        for (std::size_t i = 0; i < text.size();) {
            std::size_t at = i;
            char32_t cp = nextCodepoint(text, i);
            bool joins = !glyphs.empty() &&
                         continuesCluster(glyphs.back().cp, glyphs.back().end - glyphs.back().begin, previous, cp);
            previous = cp;
            if (joins) {
                glyphs.back().end = i;
                if (cp == 0xFE0F) glyphs.back().emoji = true;
                if (cp == 0xFE0E) glyphs.back().emoji = false;
                continue;
            }
            glyphs.push_back({at, i, cp, -1, 0, hasEmojiPresentation(cp)});
        }

        // Fonts: emoji in the colour face; the rest in one face that covers it all, else a
        // face per stretch of characters.
        auto faceIndex = [&](const FontFace& f) {
            auto it = std::find(out->faces.begin(), out->faces.end(), f);
            if (it != out->faces.end()) return static_cast<int>(it - out->faces.begin());
            out->faces.push_back(f);
            return static_cast<int>(out->faces.size() - 1);
        };
        const auto& emoji = colourEmoji();
        std::string plain;
        for (auto& g : glyphs) {
            g.emoji = g.emoji && emoji && FcCharSetHasChar(emoji->charset, g.cp);
            if (!g.emoji) plain.append(text, g.begin, g.end - g.begin);
        }
        auto& fb = fallbackFonts();
        auto whole = fontCoveringText(plain);
        int current = whole ? faceIndex(*whole) : -1;
        int currentFallback = -1;
        std::vector<std::size_t> leading;  // blanks before the first character with a face
        for (std::size_t k = 0; k < glyphs.size(); ++k) {
            Glyph& g = glyphs[k];
            if (g.emoji) {
                g.face = faceIndex(emoji->face);
                continue;
            }
            if (!whole && !isControl(g.cp) && g.cp != ' ' && !isInvisible(g.cp) && !fb.has(currentFallback, g.cp)) {
                int chosen = fb.indexFor(g.cp);
                if (chosen < 0) chosen = currentFallback >= 0 ? currentFallback : fb.entries.empty() ? -1 : 0;  // a box
                if (chosen >= 0 && chosen != currentFallback) {
                    currentFallback = chosen;
                    current = faceIndex(fb.entries[chosen].face);
                }
            }
            if (current < 0) {
                leading.push_back(k);
                continue;
            }
            g.face = current;
            for (std::size_t b : leading) glyphs[b].face = current;
            leading.clear();
        }
        if (!leading.empty() && !fb.entries.empty()) {
            int first = faceIndex(fb.entries[0].face);
            for (std::size_t b : leading) glyphs[b].face = first;
        }

        std::vector<OpenFont*> opened;
        for (const auto& f : out->faces) {
            OpenFont* of = font(f, px);
            opened.push_back(of);
            out->ascents.push_back(of ? of->ascent : 0);
            if (of) {
                out->ascent = std::max(out->ascent, of->ascent);
                out->lineHeight = std::max(out->lineHeight, of->lineSkip);
            }
        }
        if (out->lineHeight == 0) out->lineHeight = px;
        for (auto& g : glyphs) {
            if (g.cp == '\n' || g.face < 0 || !opened[g.face]) continue;
            std::size_t next = g.begin;
            nextCodepoint(text, next);
            g.advance = next == g.end ? opened[g.face]->advance(g.cp)
                                      : opened[g.face]->clusterAdvance(std::string_view(text).substr(g.begin, g.end - g.begin));
        }
        // Lines: hard breaks at line feeds; with a width, wrapping after spaces, or inside a
        // word that alone is too wide.
        auto finishLine = [&](std::size_t g0, std::size_t g1) {
            Line line;
            line.begin = g0 < glyphs.size() ? glyphs[g0].begin : text.size();
            line.end = g1 > g0 ? glyphs[g1 - 1].end : line.begin;
            std::size_t last = g1;
            while (last > g0 && (glyphs[last - 1].cp == ' ' || glyphs[last - 1].cp == '\n')) --last;
            double x = 0;
            for (std::size_t k = g0; k < last; ++k) {
                if (line.runs.empty() || line.runs.back().face != glyphs[k].face)
                    line.runs.push_back({glyphs[k].begin, glyphs[k].begin, glyphs[k].face, x, 0});
                line.runs.back().end = glyphs[k].end;
                line.runs.back().width += glyphs[k].advance;
                x += glyphs[k].advance;
            }
            line.width = x;
            out->lines.push_back(std::move(line));
        };
        std::size_t start = 0;
        double width = 0;
        std::size_t breakAt = 0;  // glyph after the last space of the line; 0: none
        double widthAtBreak = 0;
        for (std::size_t k = 0; k < glyphs.size(); ++k) {
            const Glyph& g = glyphs[k];
            if (g.cp == '\n') {
                finishLine(start, k);
                start = k + 1;
                width = 0;
                breakAt = 0;
                continue;
            }
            if (wrapWidth >= 0 && g.cp != ' ' && width + g.advance > wrapWidth && k > start) {
                if (breakAt > start) {
                    finishLine(start, breakAt);
                    start = breakAt;
                    width -= widthAtBreak;
                } else {
                    finishLine(start, k);
                    start = k;
                    width = 0;
                }
                breakAt = 0;
            }
            width += g.advance;
            if (g.cp == ' ') {
                breakAt = k + 1;
                widthAtBreak = width;
            }
        }
        finishLine(start, glyphs.size());
        return out;
    }

    // A blending texture of the target's own pixel format (RGBA32), so blits take SDL's
    // fast same-format path.
    TexturePtr textureOf(SDL_Surface* source) {
        SurfacePtr s = adoptSurface(SDL_ConvertSurfaceFormat(source, SDL_PIXELFORMAT_RGBA32, 0));
        if (!s) return nullptr;
        TexturePtr t = adoptTexture(
            SDL_CreateTexture(target->renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, s->w, s->h));
        // Updating copies the pixels into the texture, so the converted surface can go when this
        // returns. The texture belongs to the current target's renderer and must not be drawn on
        // another.
        if (!t || SDL_UpdateTexture(t.get(), nullptr, s->pixels, s->pitch) != 0) return nullptr;
        SDL_SetTextureBlendMode(t.get(), SDL_BLENDMODE_BLEND);
        return t;
    }

    // A run rendered in its colour: a texture per colour blits without SDL's slow
    // per-pixel colour modulation.
    SDL_Texture* textTexture(const Layout& lay, const Run& run, std::size_t end, Color color) {
        // Rendered opaque; drawLines sets the alpha on the texture. `end` may lie before the run's
        // own end when the rest is past the clip, and the shortened text is then the key.
        SDL_Color fg{channel(color.red), channel(color.green), channel(color.blue), 255};
        TextKey key{lay.text.substr(run.begin, end - run.begin), FontKey{lay.faces[run.face], lay.px},
                    std::uint32_t(fg.r) << 16 | std::uint32_t(fg.g) << 8 | fg.b};
        if (auto found = target->texts.find(key)) return found->get();
        OpenFont* f = font(key.font.face, lay.px);
        if (!f) return nullptr;
        // The text can be passed as a C string because buildLayout has turned NUL bytes, like
        // other controls, into spaces.
        SurfacePtr rendered = adoptSurface(TTF_RenderUTF8_Blended(f->font, key.text.c_str(), fg));
        if (rendered && f->scale != 1) rendered = scaledSurface(rendered.get(), f->scale);
        if (!rendered) return nullptr;
        TexturePtr t = textureOf(rendered.get());
        if (!t) return nullptr;
        // Four bytes to a pixel plus the key's text: a run of 100 by 20 pixels counts as 8000 and
        // its length.
        std::size_t cost = static_cast<std::size_t>(rendered->w) * rendered->h * 4 + key.text.size();
        return target->texts.insert(key, t, cost).get();
    }

    SDL_Texture* imageTexture(const std::string& name) {
        // Looks in the target's textures first, then among the decoded pictures, then reads the
        // file. The name is resolved at each call and the path is the key, so two names for one
        // path share an entry. A file changed on disk keeps its old picture until the entries are
        // dropped.
        auto path = resolveImagePath(name);
        if (!path) {
            if (std::find(missingImages.begin(), missingImages.end(), name) == missingImages.end()) {
                missingImages.push_back(name);
                Console::write("renderer: no image named " + name);
            }
            return nullptr;
        }
        std::string file = path->string();
        if (auto found = target->images.find(file)) return found->get();
        SurfacePtr decodedImage;
        if (auto found = decoded.find(file)) {
            decodedImage = *found;
        } else {
            decodedImage = adoptSurface(IMG_Load(file.c_str()));
            if (!decodedImage) {
                Console::write("renderer: cannot read image " + file + ": " + IMG_GetError());
                return nullptr;
            }
            decoded.insert(file, decodedImage, static_cast<std::size_t>(decodedImage->pitch) * decodedImage->h);
        }
        TexturePtr t = textureOf(decodedImage.get());
        if (!t) return nullptr;
        return target->images.insert(file, t, static_cast<std::size_t>(decodedImage->w) * decodedImage->h * 4).get();
    }

    // ---- drawing primitives, in target pixels, within `clip` ----

    void setClip(const SDL_Rect& r) {
        // Kept here as well as in SDL because drawLines uses it to skip or cut runs; setting SDL's
        // clip alone would let the two disagree.
        clip = r;
        SDL_RenderSetClipRect(target->renderer, &clip);
    }

    void fill(double x, double y, double w, double h, Color c) {
        if (c.alpha <= 0) return;
        SDL_Rect r = toPixels(x, y, w, h);
        if (r.w <= 0 || r.h <= 0) return;
        // Opaque fills need no blending: a plain fill is many times faster.
        SDL_SetRenderDrawBlendMode(target->renderer, c.alpha >= 1 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(target->renderer, channel(c.red), channel(c.green), channel(c.blue), channel(c.alpha));
        SDL_RenderFillRect(target->renderer, &r);
        // The letter keeps a fill apart from a picture or a text in the same place. Steps that
        // draw nothing return earlier and leave the hash as it was.
        hash.pod('F');
        hash.pod(r);
        hash.pod(c);
    }

    void stroke(double x, double y, double w, double h, Color c, double line) {
        // The line lies inside the rectangle and is at least one pixel wide. The sides fill only
        // the height between top and bottom, so corners are not painted twice, which would show in
        // a translucent colour: at 20 by 10 with a line of 2, top and bottom are 20 by 2 and the
        // sides 2 by 6.
        line = std::max(1.0, line);
        fill(x, y, w, line, c);
        fill(x, y + h - line, w, line, c);
        fill(x, y + line, line, h - 2 * line, c);
        fill(x + w - line, y + line, line, h - 2 * line, c);
    }

    void image(const std::string& name, double x, double y, double w, double h) {
        SDL_Rect r = toPixels(x, y, w, h);
        if (r.w <= 0 || r.h <= 0) return;
        SDL_Texture* t = imageTexture(name);
        if (!t) return;
        // The whole picture is stretched to the rectangle; its proportions are not kept.
        SDL_RenderCopy(target->renderer, t, nullptr, &r);
        hash.pod('I');
        hash.pod(r);
        hash.text(name);
    }

    // Lines [first, first + count) of the layout, the first at `top`.
    void drawLines(const Layout& lay, std::size_t first, std::size_t count, double left, double width, double top,
                   TextAlignment alignment, Color color) {
        if (color.alpha <= 0) return;
        for (std::size_t n = 0; n < count && first + n < lay.lines.size(); ++n) {
            const Line& line = lay.lines[first + n];
            double lineTop = top + static_cast<double>(n) * lay.lineHeight;
            // Lines too long for the width start at the left and are cut at the edge.
            double x = left;
            if (line.width < width) {
                if (alignment == TextAlignment::Center) x += (width - line.width) / 2;
                if (alignment == TextAlignment::Right) x += width - line.width;
            }
            for (const Run& run : line.runs) {
                if (run.face < 0) continue;  // no font at all
                int rx = toInt(x + run.x);
                // Puts the run on the line's baseline: with a line ascent of 20 and a face ascent
                // of 15, its picture starts 5 pixels lower.
                int ry = toInt(lineTop + lay.ascent - lay.ascents[run.face]);
                // Runs outside the clip are skipped before a texture is made, so they also stay
                // out of the hash and the record.
                if (rx >= clip.x + clip.w || ry >= clip.y + clip.h || ry + lay.lineHeight <= clip.y) continue;
                bool blank = std::all_of(lay.text.begin() + run.begin, lay.text.begin() + run.end,
                                         [](char c) { return c == ' '; });
                // One em of slack on the left allows for glyphs that reach beyond their advance.
                if (blank || rx + run.width + lay.px < clip.x) continue;
                // A run far past the right edge is rendered only up to it.
                std::size_t end = run.end;
                int right = clip.x + clip.w + lay.px;
                // A long unwrapped line would otherwise need a texture of its whole width.
                // Characters are added by their advances until the pen is one em past the clip,
                // and then any spaces at the cut are dropped.
                if (rx + run.width > right) {
                    OpenFont* f = font(lay.faces[run.face], lay.px);
                    double pen = rx;
                    for (end = run.begin; end < run.end && pen < right && f;) pen += f->advance(nextCodepoint(lay.text, end));
                    while (end > run.begin && lay.text[end - 1] == ' ') --end;
                }
                SDL_Texture* t = textTexture(lay, run, end, color);
                if (!t) continue;
                int tw = 0, th = 0;
                SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
                // Set at each draw, since one texture serves all alphas of its colour and still
                // carries the last one used.
                SDL_SetTextureAlphaMod(t, channel(color.alpha));
                SDL_Rect dst{rx, ry, tw, th};
                SDL_RenderCopy(target->renderer, t, nullptr, &dst);
                std::string_view piece(lay.text.data() + run.begin, end - run.begin);
                hash.pod('T');
                hash.pod(dst);
                hash.pod(color);
                hash.text(piece);
                if (record) {
                    const FontFace& face = lay.faces[run.face];
                    // Notes the piece that was rendered, so text cut off beyond the right edge is
                    // missing here, together with the view being drawn.
                    record->push_back({std::string(piece), face.file, face.index, lay.px,
                                       currentView ? currentView->identifier() : std::string()});
                }
            }
        }
    }

    // A line cut to `width` with an ellipsis at its end, or in its middle. At the end the
    // ellipsis is added even to a line that fits: the text goes on past it. Cuts fall between
    // whole characters (never inside an encoded character, between a letter and its marks, or
    // inside an emoji sequence).
    LayoutPtr truncated(const Layout& lay, const Line& line, double width, bool middle) {
        // The line's characters with their advances in the fonts that draw them; at the end
        // only as many as could fit.
        std::vector<std::pair<std::size_t, double>> chars;
        OpenFont* first = nullptr;
        double total = 0;
        for (const Run& run : line.runs) {
            OpenFont* f = run.face >= 0 ? font(lay.faces[run.face], lay.px) : nullptr;
            if (!first) first = f;
            std::string_view part(lay.text.data(), run.end);
            for (std::size_t i = run.begin; i < run.end && (middle || total <= width);) {
                std::size_t at = i, end = clusterEnd(part, i);
                std::size_t next = at;
                char32_t cp = nextCodepoint(part, next);
                double advance = !f ? 0 : next == end ? f->advance(cp) : f->clusterAdvance(part.substr(at, end - at));
                chars.push_back({at, advance});
                total += advance;
                i = end;
            }
        }
        std::size_t lineEnd = line.runs.empty() ? line.begin : line.runs.back().end;
        std::size_t collected = chars.size() == 0 ? line.begin : clusterEnd(lay.text, chars.back().first);
        auto byteAt = [&](std::size_t k) { return k < chars.size() ? chars[k].first : std::min(collected, lineEnd); };
        auto trimmed = [&](std::size_t from, std::size_t to) {
            while (to > from && lay.text[to - 1] == ' ') --to;
            while (from < to && lay.text[from] == ' ') ++from;
            return lay.text.substr(from, to - from);
        };
        double ellipsis = first ? first->advance(0x2026) : lay.px;
        for (double room = width - ellipsis;; room -= std::max(1, lay.px / 2)) {
            std::size_t head = 0;
            double used = 0;
            while (head < chars.size() && used + chars[head].second <= (middle ? room / 2 : room))
                used += chars[head++].second;
            std::string text = trimmed(line.begin, byteAt(head)) + "\u2026";
            if (middle) {
                std::size_t tail = chars.size();
                double tailUsed = 0;
                while (tail > head && used + tailUsed + chars[tail - 1].second <= room) tailUsed += chars[--tail].second;
                text += trimmed(byteAt(tail), lineEnd);
            }
            LayoutPtr out = layout(text, lay.px, -1);
            if (out->lines.empty() || out->lines[0].width <= width || room <= 0) return out;
        }
    }

    // A text block in a rectangle: maxLines 0 is as many as fit.
    void text(std::string_view utf8, double x, double y, double w, double h, double fontSize, Color color,
              TextAlignment alignment, bool wrap, int maxLines, bool centerVertically,
              LineBreakMode mode = LineBreakMode::Clip) {
        if (utf8.empty() || !(w > 0) || !(h > 0)) return;
        int px = pixelSizeOf(fontSize);
        LayoutPtr lay = layout(utf8, px, wrap ? wrapWidthOf(w) : -1);
        std::size_t fit = std::max<std::size_t>(1, toCount(h / lay->lineHeight));
        std::size_t shown = std::min(lay->lines.size(), maxLines > 0 ? std::min<std::size_t>(maxLines, fit) : fit);
        double blockHeight = static_cast<double>(shown) * lay->lineHeight;
        double top = centerVertically ? y + (h - blockHeight) / 2 : y;
        if (mode == LineBreakMode::Clip) return drawLines(*lay, 0, shown, x, w, top, alignment, color);
        // Lines left out below that would show something (not a trailing line feed's).
        const auto shownEnd = lay->lines.begin() + static_cast<std::ptrdiff_t>(shown);
        const bool leftOut =
            std::any_of(shownEnd, lay->lines.end(), [](const Line& l) { return !l.runs.empty(); });
        const bool fits = !leftOut && std::all_of(lay->lines.begin(), shownEnd, [&](const Line& l) { return l.width <= w; });
        if (fits) return drawLines(*lay, 0, shown, x, w, top, alignment, color);
        for (std::size_t n = 0; n < shown; ++n) {
            const Line& line = lay->lines[n];
            double lineTop = top + static_cast<double>(n) * lay->lineHeight;
            bool more = n + 1 == shown && leftOut;
            if (!more && line.width <= w) {
                drawLines(*lay, n, 1, x, w, lineTop, alignment, color);
                continue;
            }
            LayoutPtr cut = truncated(*lay, line, w, mode == LineBreakMode::TruncateMiddle && !more);
            drawLines(*cut, 0, 1, x, w, lineTop + lay->ascent - cut->ascent, alignment, color);
        }
    }

    // The widest line, but the height of a single one, matching a canvas text without wrapping,
    // which shows one line.
    Size measure(std::string_view utf8, double fontSize) {
        if (utf8.empty()) return {0, 0};
        LayoutPtr lay = layout(utf8, pixelSizeOf(fontSize), -1);
        double width = 0;
        for (const auto& line : lay->lines) width = std::max(width, line.width);
        return {width, static_cast<double>(lay->lineHeight)};
    }

    // ---- views ----

    // Whole paragraphs of a text (each ended by a line feed or the text's end) around one
    // place, laid out on their own: a long text view shows a few lines of a text that may hold
    // thousands, and laying out only those keeps its first draw as quick as a short one's.
    struct Slice {
        std::size_t begin = 0, end = 0;  // bytes of the text
        LayoutPtr lay;
        // The line of the layout that holds the text's byte (one at or past the slice's end:
        // its last line).
        std::size_t lineOf(std::size_t byte) const {
            // The layout's offsets count from the slice's start, so `byte` must not lie before it,
            // or the subtraction would wrap around. The search skips the first line because the
            // answer is the line before the one found.
            auto after = std::upper_bound(lay->lines.begin() + 1, lay->lines.end(), byte - begin,
                                          [](std::size_t b, const Line& line) { return b < line.begin; });
            return static_cast<std::size_t>(after - lay->lines.begin()) - 1;
        }
    };

    static std::size_t paragraphStart(std::string_view text, std::size_t byte) {
        if (byte == 0) return 0;
        // Searching from the byte before means that a line feed belongs to the paragraph it ends.
        // In "ab", line feed, "cd", byte 2 gives 0 and byte 3 gives 3.
        std::size_t feed = text.rfind('\n', byte - 1);
        return feed == std::string_view::npos ? 0 : feed + 1;
    }
    static std::size_t paragraphEnd(std::string_view text, std::size_t byte) {
        return std::min(text.find('\n', byte), text.size());
    }

    // `back` paragraphs up to the byte's own, and `ahead` from its own on.
    Slice sliceAround(std::string_view text, std::size_t byte, std::size_t back, std::size_t ahead, int px,
                      int wrapWidth) {
        std::size_t begin = paragraphStart(text, byte), end = paragraphEnd(text, byte);
        // The byte before `begin` is the line feed that closes the paragraph above, so asking for
        // its start goes one paragraph back. In the next loop `end` is on a line feed, and the
        // byte after it starts the next paragraph.
        for (std::size_t k = 1; k < back && begin > 0; ++k) begin = paragraphStart(text, begin - 1);
        for (std::size_t k = 1; k < ahead && end < text.size(); ++k) end = paragraphEnd(text, end + 1);
        return {begin, end, layout(text.substr(begin, end - begin), px, wrapWidth)};
    }

    void textView(const TextView& view, double x, double y) {
        constexpr double inset = 4;
        Rect b = view.bounds();
        double w = b.width - 2 * inset, h = b.height - 2 * inset;
        std::string_view text = view.text();
        if (text.empty() || !(w > 0) || !(h > 0)) return;
        const int px = pixelSizeOf(view.fontSize());
        const int wrapWidth = wrapWidthOf(w);
        // Every paragraph takes a line at least; lines are rarely shorter than the font's size.
        // Where that is too few, twice as many.
        std::size_t paragraphs = toCount(std::ceil(h / px)) + 2;
        // Whether the slice has enough lines to fill the view, or has no more text to offer. The
        // second case ends the doubling for short texts.
        auto fills = [&](const Slice& s, std::size_t first, std::size_t count) {
            return s.end == text.size() || s.lay->lines.size() >= first + count;
        };

        // Scroll as little as brings the visible range in: its end, then its start.
        Range range = view.visibleRange();
        // The last byte inside the range, or its location when the range is empty.
        std::size_t lastByte = range.location + (range.length > 0 ? range.length - 1 : 0);
        for (;; paragraphs *= 2) {
            Slice s = sliceAround(text, lastByte, paragraphs, paragraphs, px, wrapWidth);
            double lh = s.lay->lineHeight;
            double offset = (static_cast<double>(s.lineOf(lastByte)) + 1) * lh - h;  // from the slice's top
            // A negative offset means that there are too few lines above in the slice. If the text
            // has more there, a larger slice is tried; otherwise the text simply starts at the
            // top.
            if (offset < 0 && s.begin > 0) continue;
            offset = std::max(0.0, offset);
            // The start of the range would be above the view, so the loop below takes over. The
            // test against the slice's start must come first, because lineOf cannot take a byte
            // before it.
            if (range.location < s.begin || static_cast<double>(s.lineOf(range.location)) * lh < offset) break;
            // One line more than fits, since the offset may leave a partly visible line at both
            // top and bottom.
            std::size_t first = toCount(offset / lh), count = toCount(std::ceil(h / lh)) + 1;
            if (!fills(s, first, count)) continue;
            double top = y + inset - offset + static_cast<double>(first) * lh;
            drawLines(*s.lay, first, count, x + inset, w, top, TextAlignment::Left, view.textColor());
            return;
        }
        // A range taller than the view: its start at the top.
        for (;; paragraphs *= 2) {
            Slice s = sliceAround(text, range.location, 1, paragraphs, px, wrapWidth);
            std::size_t first = s.lineOf(range.location), count = toCount(std::ceil(h / s.lay->lineHeight)) + 1;
            if (!fills(s, first, count)) continue;
            drawLines(*s.lay, first, count, x + inset, w, y + inset, TextAlignment::Left, view.textColor());
            return;
        }
    }

    void spinner(const ActivityIndicatorView& view, double x, double y) {
        Rect b = view.bounds();
        double radius = std::min(b.width, b.height) / 2;
        if (radius < 2) return;
        // The ring runs through the centres of the dots, so it is half a dot smaller for them to
        // stay within the bounds. A view of 40 by 40 gives dots of 5 on a ring of 17.5.
        double dot = std::max(2.0, radius / 4), ring = radius - dot / 2;
        double cx = x + b.width / 2, cy = y + b.height / 2;
        // Twelve dots clockwise from the top, fading from alpha 1 to 0.34. Nothing here depends on
        // time, so the picture is the same in each frame.
        for (int k = 0; k < 12; ++k) {
            double angle = k * std::numbers::pi / 6;
            Color c{0.5, 0.5, 0.5, 1.0 - k * 0.06};
            fill(cx + ring * std::sin(angle) - dot / 2, cy - ring * std::cos(angle) - dot / 2, dot, dot, c);
        }
    }

    void view(const View& v, double originX, double originY, const SDL_Rect& parentClip, bool drawHidden);
};

namespace {

// The canvas a view draws itself on: its own coordinates, clipped to its bounds.
class ViewCanvas final : public Canvas {
public:
    ViewCanvas(Renderer::Impl& impl, double x, double y, Size size) : impl_(impl), x_(x), y_(y), size_(size) {}
    Size size() const override { return size_; }
    void fillRect(Rect r, Color c) override { impl_.fill(x_ + r.x, y_ + r.y, r.width, r.height, c); }
    void strokeRect(Rect r, Color c, double lineWidth) override {
        impl_.stroke(x_ + r.x, y_ + r.y, r.width, r.height, c, lineWidth);
    }
    void drawText(std::string_view utf8, Rect r, const TextStyle& s) override {
        impl_.text(utf8, x_ + r.x, y_ + r.y, r.width, r.height, s.fontSize, s.color, s.alignment, s.wrap,
                   s.wrap ? 0 : 1, s.centerVertically, s.lineBreakMode);
    }
    Size measureText(std::string_view utf8, double fontSize) override { return impl_.measure(utf8, fontSize); }
    void drawImage(const std::string& image, Rect r) override { impl_.image(image, x_ + r.x, y_ + r.y, r.width, r.height); }

private:
    Renderer::Impl& impl_;
    double x_, y_;
    Size size_;
};

} // namespace

void Renderer::Impl::view(const View& v, double originX, double originY, const SDL_Rect& parentClip, bool drawHidden) {
    // These early returns skip the whole subtree. `drawHidden` applies to this view alone: its
    // subviews are drawn with false.
    if (v.isHidden() && !drawHidden) return;
    Rect f = v.frame();
    // One non-finite number would carry over into the position of all subviews.
    if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.width) || !std::isfinite(f.height)) return;
    double x = originX + f.x, y = originY + f.y;
    // Clips add up on the way down, so a subview cannot draw outside any view above it.
    SDL_Rect own = intersect(parentClip, toPixels(x, y, f.width, f.height));
    if (own.w <= 0 || own.h <= 0) return;
    setClip(own);
    const View* outer = currentView;
    currentView = &v;

    fill(x, y, f.width, f.height, v.backgroundColor());
    if (auto label = dynamic_cast<const Label*>(&v)) {
        int lines = label->numberOfLines();
        // One line means no wrapping; 0 or a negative number means as many lines as fit.
        text(label->text(), x, y, f.width, f.height, label->fontSize(), label->textColor(), label->textAlignment(),
             lines != 1, std::max(0, lines), true, label->lineBreakMode());
    } else if (auto button = dynamic_cast<const Button*>(&v)) {
        // Asks for the texture and not just the name, so a button whose picture cannot be had
        // shows its title instead.
        bool pictured = !button->imageName().empty() && imageTexture(button->imageName());
        if (pictured) image(button->imageName(), x, y, f.width, f.height);
        else {
            double inset = std::isfinite(button->titleInset()) ? std::clamp(button->titleInset(), 0.0, f.width / 2) : 0;
            text(button->title(), x + inset, y, f.width - 2 * inset, f.height, button->fontSize(), button->titleColor(),
                 TextAlignment::Center, false, 1, true, button->lineBreakMode());
        }
    } else if (auto picture = dynamic_cast<const ImageView*>(&v)) {
        if (!picture->imageName().empty()) image(picture->imageName(), x, y, f.width, f.height);
    } else if (auto tv = dynamic_cast<const TextView*>(&v)) {
        textView(*tv, x, y);
    } else if (auto indicator = dynamic_cast<const ActivityIndicatorView*>(&v)) {
        if (indicator->isAnimating()) spinner(*indicator, x, y);
    }
    ViewCanvas canvas(*this, x, y, {f.width, f.height});
    // The view's own drawing goes over its background and built-in content, and under its
    // subviews.
    v.draw(canvas);
    setClip(own);  // a custom draw may not leave its own clip

    for (const auto& sub : v.subviews()) view(*sub, x, y, own, false);
    // The early returns come before currentView is set, so it needs restoring only here.
    currentView = outer;
}

// ---- Renderer ------------------------------------------------------------------

Renderer& Renderer::shared() {
    static Renderer renderer;
    return renderer;
}

Renderer::Renderer() : impl_(std::make_unique<Impl>()) { ensureLibraries(); }

Renderer::~Renderer() = default;

const Image& Renderer::drawScreen() {
    Rect bounds = Screen::mainScreen().bounds();
    int w = std::clamp(toInt(bounds.width), 1, kMaxSide);
    int h = std::clamp(toInt(bounds.height), 1, kMaxSide);
    if (!impl_->screen || screen_.width != w || screen_.height != h) {
        // The old target draws into screen_'s bytes, so it must be gone before they are reassigned
        // and perhaps moved. Its textures go with it; decoded pictures and layouts stay.
        impl_->screen.reset();
        screen_.width = w;
        screen_.height = h;
        screen_.rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);
        impl_->screen = std::make_unique<Target>(screen_);
    }
    Impl& im = *impl_;
    drawnTexts_.clear();
    im.target = im.screen.get();
    im.record = &drawnTexts_;
    im.hash = Hasher{};
    im.hash.pod(w);
    im.hash.pod(h);
    // Without a renderer nothing is drawn, and the cleared bytes are returned.
    if (!im.target->renderer) return screen_;

    SDL_Rect all{0, 0, w, h};
    SDL_RenderSetClipRect(im.target->renderer, nullptr);
    SDL_SetRenderDrawColor(im.target->renderer, 0, 0, 0, 255);
    SDL_RenderClear(im.target->renderer);
    // Windows are drawn in list order, so later ones cover earlier ones.
    for (const WindowPtr& window : Application::shared().windows()) {
        if (!window || window->isHidden()) continue;
        im.view(*window, 0, 0, all, false);
        // Controllers presented from the root lie above the window's own tree.
        Rect wf = window->frame();
        SDL_Rect windowClip = intersect(all, toPixels(wf.x, wf.y, wf.width, wf.height));
        for (const auto& controller : window->viewControllerStack()) {
            if (!controller->isViewLoaded()) continue;
            ViewPtr v = controller->view();
            // A view inside the window's tree has been drawn already; a second time would double
            // its translucent parts.
            if (v.get() == window.get() || v->isDescendantOfView(window.get())) continue;
            im.view(*v, wf.x, wf.y, windowClip, false);
        }
    }
    // SDL may hold drawing commands back in a batch; the flush makes sure that the bytes are
    // complete before anyone reads them.
    SDL_RenderFlush(im.target->renderer);
    im.target = nullptr;
    im.record = nullptr;
    // A last hash of 0, which clearCaches sets, stands for no earlier frame and makes this one
    // count as changed.
    lastChanged_ = im.hash.value != lastHash_ || lastHash_ == 0;
    lastHash_ = im.hash.value;
    return screen_;
}

Renderer::TextBlock Renderer::measureText(std::string_view utf8, double fontSize, double wrapWidth) {
    TextBlock block;
    if (utf8.empty()) return block;
    // The same layout and the same rounding of the width as Impl::text, so the lines counted here
    // are the lines drawn later. A negative width means no wrapping.
    auto lay = impl_->layout(utf8, pixelSizeOf(fontSize), wrapWidth >= 0 ? wrapWidthOf(wrapWidth) : -1);
    for (const auto& line : lay->lines) block.width = std::max(block.width, line.width);
    block.lines = lay->lines.size();
    block.lineHeight = lay->lineHeight;
    block.height = static_cast<double>(block.lines) * lay->lineHeight;
    return block;
}

Image Renderer::drawView(const View& view) {
    Image out;
    Rect b = view.bounds();
    out.width = toInt(b.width);
    out.height = toInt(b.height);
    // An empty image stands for failure, and encodePNG turns it into an error message.
    if (out.width <= 0 || out.height <= 0 || out.width > kMaxSide || out.height > kMaxSide) return Image{};
    out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    // This target lives for one call only. Its textures are thrown away, while fonts, layouts and
    // decoded pictures come from the shared caches.
    Target target(out);
    if (!target.renderer) return Image{};
    Impl& im = *impl_;
    drawnTexts_.clear();
    // The target is shared state, and both this and drawScreen clear it at their end. Neither may
    // therefore be called from inside a view's draw: the outer drawing would go on without a
    // target.
    im.target = &target;
    im.record = &drawnTexts_;
    im.hash = Hasher{};
    // Drawn at the origin: the view's own frame origin does not matter here.
    Rect f = view.frame();
    // Starting at minus the frame's origin cancels the frame's own offset. The view itself is
    // drawn even when hidden.
    im.view(view, -f.x, -f.y, SDL_Rect{0, 0, out.width, out.height}, true);
    SDL_RenderFlush(target.renderer);
    im.target = nullptr;
    im.record = nullptr;
    return out;
}

namespace {

// libpng writes into the string; its errors end in a long jump back to encodeRGBA.
struct PNGSink {
    std::string bytes;
    std::string error;
};

void pngWrite(png_structp png, png_bytep data, png_size_t size) {
    // An exception must not pass through libpng's C code, so it is caught here. The error is
    // raised after the handler has ended, because it leaves by a long jump.
    bool full = false;
    try {
        static_cast<PNGSink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
        full = true;
    }
    if (full) png_error(png, "out of memory");
}

void pngFlush(png_structp) {}

// libpng requires that an error handler does not return. The message is kept in the sink for
// encodePNG, and the jump lands at the setjmp in encodeRGBA.
[[noreturn]] void pngFail(png_structp png, png_const_charp message) {
    static_cast<PNGSink*>(png_get_error_ptr(png))->error = message ? message : "unknown error";
    png_longjmp(png, 1);
}

void pngWarn(png_structp, png_const_charp) {}

// Level 1 without row filters: several times faster than the defaults, for files a little
// larger; screenshots are mostly flat colour, which compresses well either way. Nothing here
// owns anything a long jump could skip.
bool encodeRGBA(png_structp png, png_infop info, const Image& image) {
    // Returns 0 when first called and a second time with another value after a libpng error. This
    // function must still be running when an error strikes, so the libpng calls that write are all
    // made from here.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y) png_write_row(png, image.rgba.data() + static_cast<std::size_t>(y) * stride);
    png_write_end(png, nullptr);
    return true;
}

} // namespace

std::optional<std::string> Renderer::encodePNG(const Image& image, Error* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::string> {
        if (error) *error = Error(kErrorDomain, 1, why);
        return std::nullopt;
    };
    // The check on the size matters because the rows are read straight from the buffer, with no
    // further test of its length.
    if (image.empty() || image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4)
        return fail("There is no image to encode (a view of no area, or wider or taller than 8192 pixels).");
    PNGSink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, pngFail, pngWarn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // One test covers both failures, since without the first structure the second is not made.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return fail("PNG encoding failed: out of memory");
    }
    png_set_write_fn(png, &sink, pngWrite, pngFlush);
    bool done = encodeRGBA(png, info, image);
    // Freed on success and failure alike, before the outcome is looked at.
    png_destroy_write_struct(&png, &info);
    if (!done) return fail("PNG encoding failed: " + sink.error);
    return std::move(sink.bytes);
}

bool Renderer::writePNG(const Image& image, const std::filesystem::path& path, Error* error) {
    auto png = encodePNG(image, error);
    if (!png) return false;
    // Reached only with a complete encoding, so a failed one leaves an existing file as it was.
    if (!writeFileAtomically(path, *png)) {
        if (error) *error = Error(kErrorDomain, 2, "The picture could not be written to " + path.string() + ".");
        return false;
    }
    return true;
}

bool Renderer::saveScreenshot(const std::filesystem::path& path, Error* error) {
    // Draws a new frame, so it also replaces the list of drawn texts and the hash that the next
    // frame is compared with.
    return writePNG(drawScreen(), path, error);
}

std::optional<std::string> Renderer::pngOfView(const View& view, Error* error) { return encodePNG(drawView(view), error); }

bool Renderer::saveViewPNG(const View& view, const std::filesystem::path& path, Error* error) {
    return writePNG(drawView(view), path, error);
}

Renderer::CacheCounts Renderer::cacheCounts() const {
    CacheCounts c;
    c.fonts = impl_->fonts.size();
    c.layouts = impl_->layouts.size();
    // Counts the decoded pictures and not their textures. Text textures are counted for the screen
    // alone, since those of a single view are gone after its drawing.
    c.images = impl_->decoded.size();
    if (impl_->screen) c.texts = impl_->screen->texts.size();
    return c;
}

void Renderer::clearCaches() {
    // The next drawScreen makes the target anew. fontconfig's answers (the fallback list, the
    // emoji face and the fixed sizes) are kept for the life of the process and stay as they are.
    impl_->screen.reset();
    impl_->layouts.clear();
    // These hold layouts outside the cache and would go on serving them if left.
    impl_->recentLong = {};
    impl_->fonts.clear();
    impl_->decoded.clear();
    lastHash_ = 0;
}

} // namespace platform
