// A small view tree drawn from odd texts and geometry: labels, buttons, text views, a view
// drawing through its canvas and an alert laid out on a screen of odd size. Frames and sizes
// take huge, negative and non-finite values; texts take controls, right-to-left scripts,
// combining marks, emoji sequences and broken UTF-8. The canvas stays small so runs are fast.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AlertController.h"
#include "platform/Canvas.h"
#include "platform/Renderer.h"
#include "platform/View.h"

using namespace platform;

namespace {

// About half the draws take a value from the table, the rest an ordinary one between -200 and 200.
// When the input has run out, the flag reads false and the range gives its minimum, so every
// further number is -200.
double number(FuzzedDataProvider& in) {
    // 2147483648 and -2147483649 lie just outside a 32-bit int, so a conversion to int without a
    // range check shows up under the sanitizers.
    static const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 3e9, -3e9, 1e300, -1e300, 2147483648.0, -2147483649.0, 0, -1, 0.5, 1, 8192, 8193};
    if (in.ConsumeBool()) return odd[in.ConsumeIntegralInRange<std::size_t>(0, std::size(odd) - 1)];
    return in.ConsumeFloatingPointInRange<double>(-200, 200);
}

// Pieces are joined with no separator, so a combining mark or joiner acts on whatever came before
// it, and a cut-off sequence runs into the next piece.
std::string text(FuzzedDataProvider& in) {
    // The NUL piece gives its length because a view made from the bare literal would be empty. The
    // broken UTF-8 is of three kinds: bytes that never occur in it, an encoded surrogate, and a
    // four-byte character cut after two.
    static const std::string_view pieces[] = {
        "Hello ", "계정 ", "สวัสดีครับ", "שלום עולם", "مرحبا بالعالم", "e\u0301\u0302\u0303", "\u200D", "\uFE0F",
        "😀", "👍🏽", "👨‍👩‍👧", "🇰🇷", "1\uFE0F\u20E3", "\u202E", "\t", "\n", "\r", "\x1b[31m", std::string_view("\0", 1),
        "\xff\xfe", "\xed\xa0\x80", "\xf0\x9f", "…", "      ", "abcdefghijklmnopqrstuvwxyz0123456789"};
    std::string out;
    int parts = in.ConsumeIntegralInRange(0, 8);
    for (int k = 0; k < parts; ++k) {
        if (in.ConsumeBool()) out += pieces[in.ConsumeIntegralInRange<std::size_t>(0, std::size(pieces) - 1)];
        else out += in.ConsumeRandomLengthString(24);
    }
    return out;
}

// Braces evaluate their elements from left to right, so an input replays to the same rectangle.
Rect rect(FuzzedDataProvider& in) { return {number(in), number(in), number(in), number(in)}; }

// The range has to match the enumerators, since the cast itself checks nothing.
LineBreakMode mode(FuzzedDataProvider& in) {
    return static_cast<LineBreakMode>(in.ConsumeIntegralInRange(0, 2));
}

// A view of its own that draws whatever the input says through the canvas.
class CanvasView final : public View {
public:
    using View::View;
    // Calls are drawn from the input while the tree is built and replayed by draw, which has no
    // access to the input.
    struct Call {
        int kind;
        Rect r;
        std::string text;
        TextStyle style;
    };
    std::vector<Call> calls;
    void draw(Canvas& canvas) const override {
        for (const auto& c : calls) {
            switch (c.kind) {
            case 0: canvas.fillRect(c.r, c.style.color); break;
            // The font size doubles as the stroke's number here, which lets the odd values reach
            // it without another field.
            case 1: canvas.strokeRect(c.r, c.style.color, c.style.fontSize); break;
            case 2: canvas.measureText(c.text, c.style.fontSize); break;
            default: canvas.drawText(c.text, c.r, c.style); break;
            }
        }
    }
};

} // namespace

// fontconfig keeps one small block of its configuration for the life of the process, as the
// test programs' defaults say too.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Shared by all runs, so whatever it keeps from one input is still there for the next.
    static Renderer renderer;
    FuzzedDataProvider in(data, size);
    // The root stays finite and between 1 and 96 on each side, which bounds the cost of a run; the
    // odd geometry goes to its subviews.
    auto root = std::make_shared<View>(Rect{0, 0, double(in.ConsumeIntegralInRange(1, 96)),
                                            double(in.ConsumeIntegralInRange(1, 96))});
    root->setBackgroundColor(Color::white());
    int views = in.ConsumeIntegralInRange(0, 6);
    // Stops when the input is used up; otherwise the remaining views would all be labels built
    // from minimum values.
    for (int k = 0; k < views && in.remaining_bytes() > 0; ++k) {
        ViewPtr v;
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: {
            auto label = std::make_shared<Label>(rect(in));
            label->setText(text(in));
            label->setFontSize(number(in));
            // Zero and negative line counts are included on purpose.
            label->setNumberOfLines(in.ConsumeIntegralInRange(-2, 4));
            label->setTextAlignment(static_cast<TextAlignment>(in.ConsumeIntegralInRange(0, 2)));
            label->setLineBreakMode(mode(in));
            v = label;
            break;
        }
        case 1: {
            auto button = std::make_shared<Button>(rect(in));
            button->setTitle(text(in));
            button->setFontSize(number(in));
            button->setTitleInset(number(in));
            button->setLineBreakMode(mode(in));
            v = button;
            break;
        }
        case 2: {
            auto tv = std::make_shared<TextView>(rect(in));
            tv->setText(text(in));
            tv->setFontSize(number(in));
            // Both values span all of size_t, so their sum can wrap: a start of SIZE_MAX with a
            // length of 2 ends at 1.
            tv->scrollRangeToVisible({in.ConsumeIntegral<std::size_t>(), in.ConsumeIntegral<std::size_t>()});
            v = tv;
            break;
        }
        case 3: {
            auto cv = std::make_shared<CanvasView>(rect(in));
            int calls = in.ConsumeIntegralInRange(0, 4);
            for (int c = 0; c < calls; ++c) {
                CanvasView::Call call{in.ConsumeIntegralInRange(0, 3), rect(in), text(in), {}};
                call.style.fontSize = number(in);
                call.style.color = {number(in), number(in), number(in), number(in)};
                call.style.alignment = static_cast<TextAlignment>(in.ConsumeIntegralInRange(0, 2));
                call.style.wrap = in.ConsumeBool();
                call.style.centerVertically = in.ConsumeBool();
                cv->calls.push_back(std::move(call));
            }
            v = cv;
            break;
        }
        // The screen is set before the alert is made, so that its layout sees these bounds, and
        // either side may be 0. The screen is global and keeps the bounds after this view.
        default: {
            // An alert laid out on a small screen of odd size, drawn as a view.
            Screen::mainScreen().setBounds({0, 0, double(in.ConsumeIntegralInRange(0, 160)),
                                            double(in.ConsumeIntegralInRange(0, 160))});
            auto alert = AlertController::alertControllerWithTitle(text(in), text(in));
            int actions = in.ConsumeIntegralInRange(0, 3);
            for (int a = 0; a < actions; ++a)
                alert->addAction(AlertAction::actionWithTitle(text(in), AlertAction::Style::Default));
            v = alert->view();
            break;
        }
        }
        // Every case has set v by now, so these shared steps need no null test.
        v->setBackgroundColor({number(in), number(in), number(in), number(in)});
        // Both flags must be true, so only about one view in four is hidden and most still reach
        // the drawing code.
        v->setHidden(in.ConsumeBool() && in.ConsumeBool());
        root->addSubview(v);
    }
    // Results are dropped here and below: a run fails only by crashing or through a sanitizer.
    renderer.drawView(*root);
    // Measures with whatever input is left; with none, that is an empty text with -200 for both
    // numbers.
    renderer.measureText(text(in), number(in), number(in));
    return 0;
}
