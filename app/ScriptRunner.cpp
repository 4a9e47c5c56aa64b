/*
 * Reads a script one line at a time, turns the line into a checked ScriptCommand and carries it
 * out on the app before the next line is read. Parsing touches no app state, so a malformed line
 * fails before it has any effect of its own, though the commands above it have already run. Bad
 * lines and expectations that do not hold travel as exceptions to a single handler in runScript,
 * which reports the place and the reason and ends the run with 1.
 */
#include "app/ScriptRunner.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Orientation.h"

namespace sample {

namespace {

using Kind = ScriptCommand::Kind;

// Stripping '\r' lets scripts with CRLF line ends parse, since getline removes just the '\n'.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    // A blank string must leave here: with b at npos, the substr below would throw.
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The argument text: the rest of the line, without the quotes around it when it has them.
std::string unquote(const std::string& rest) {
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    // Inner quotes stay as they are: "a"b" becomes a"b, and there is no escape syntax.
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') return rest.substr(1, rest.size() - 2);
    return rest;
}

// A finite number within [low, high], checked before anything converts it.
double number(const std::string& text, const char* what, double low, double high) {
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars also accepts texts such as "inf" and "nan", so infinity is turned away here and
    // NaN below. NaN needs its own test because it compares false with both bounds and would slip
    // past the range check.
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && std::isinf(v)))
        throw ScriptError(std::string(what) + " is out of range: '" + printable(text) + "'");
    // The ptr comparison demands that the whole text was used: "12abc" parses as 12 but stops at
    // the 'a' and is refused.
    if (ec != std::errc() || ptr != text.data() + text.size() || std::isnan(v))
        throw ScriptError(std::string(what) + " is not a number: '" + printable(text) + "'");
    if (v < low || v > high) throw ScriptError(std::string(what) + " is out of range: '" + printable(text) + "'");
    return v;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    // An empty `out` marks the first item, which gets no comma; the quotes make `out` non-empty
    // after that even for an empty title.
    for (const auto& i : items) out += (out.empty() ? "\"" : ", \"") + printable(i) + "\"";
    return out.empty() ? "none" : out;
}

} // namespace

ScriptCommand parseScriptLine(const std::string& raw) {
    ScriptCommand c;
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') return c;
    auto space = line.find_first_of(" \t");
    std::string command = line.substr(0, space);
    // The line is already trimmed, so `rest` is empty exactly when the command stands alone;
    // needs() relies on that.
    std::string rest = space == std::string::npos ? "" : trim(line.substr(space));
    auto needs = [&] {
        if (rest.empty()) throw ScriptError(command + " needs an argument");
    };
    // The commands that take the rest of the line as their text, and those that take nothing.
    static const std::pair<const char*, Kind> kTextCommands[] = {
        {"push", Kind::Push},
        {"openurl", Kind::OpenURL},
        {"screenshot", Kind::Screenshot},
        {"expect-log", Kind::ExpectLog},
        {"expect-alert", Kind::ExpectAlert},
        {"expect-screen", Kind::ExpectScreen},
    };
    static const std::pair<const char*, Kind> kBareCommands[] = {
        {"background", Kind::Background},
        {"foreground", Kind::Foreground},
        {"quit", Kind::Quit},
    };
    for (const auto& [name, kind] : kTextCommands)
        if (command == name) {
            needs();
            c.kind = kind;
            c.text = unquote(rest);
            return c;
        }
    // A bare command with trailing text does not match here and falls through to the last branch,
    // so "quit now" is reported as an unknown command instead of quitting.
    for (const auto& [name, kind] : kBareCommands)
        if (command == name && rest.empty()) {
            c.kind = kind;
            return c;
        }
    if (command == "tap") {
        needs();
        // The first character picks the form: tap "Play" looks for a title, tap 10 20 is a point.
        if (rest.front() == '"') {
            c.kind = Kind::TapTitle;
            c.text = unquote(rest);
            // Two quotes unquote to an empty text, while a lone quote comes back from unquote
            // unchanged; both mean there is no title.
            if (c.text.empty() || c.text == "\"") throw ScriptError("tap needs a title between the quotes");
        } else {
            auto gap = rest.find_first_of(" \t");
            if (gap == std::string::npos) throw ScriptError("tap needs \"TITLE\" or X Y");
            c.kind = Kind::TapPoint;
            // The widest finite bounds let an off-screen value through number(), so that it gets
            // the message about the screen below. Y takes the rest after the first gap, so "10 20
            // 30" fails because "20 30" is not a number.
            constexpr double kAny = std::numeric_limits<double>::max();
            c.x = number(trim(rest.substr(0, gap)), "X", -kAny, kAny);
            c.y = number(trim(rest.substr(gap)), "Y", -kAny, kAny);
            // A finger reaches only the screen.
            if (c.x < 0 || c.x >= kScreenWidth || c.y < 0 || c.y >= kScreenHeight)
                throw ScriptError("the point '" + printable(rest) + "' lies off the 640 x 1136 screen");
        }
    } else if (command == "wait") {
        needs();
        c.kind = Kind::Wait;
        c.seconds = number(rest, "SECONDS", 0, 24 * 3600);
    } else if (command == "rotate") {
        needs();
        using O = platform::DeviceOrientation;
        // The enum's first and last values serve as the inclusive bounds. A value such as 2.5 lies
        // within them and is caught by the floor comparison, so the cast to int below loses
        // nothing.
        double n = number(rest, "N", O::Portrait, O::FaceDown);
        if (n != std::floor(n)) throw ScriptError("rotate takes a whole number from 1 to 6");
        c.kind = Kind::Rotate;
        c.orientation = static_cast<int>(n);
    } else {
        throw ScriptError("unknown command '" + printable(line) + "'");
    }
    return c;
}

// Status 2 means the script could not be opened, as opposed to 1 for a command that failed.
int runScript(SampleApp& app, const std::filesystem::path& script, std::ostream& out, std::ostream& err) {
    std::ifstream in(script);
    if (!in) {
        err << "kxsample: cannot read the script " << printable(script.string()) << "\n";
        return 2;
    }
    const auto folder = script.parent_path();
    // A relative payload path counts from the script's folder, so a script and its payloads can
    // move together. Screenshot paths differ: they are made absolute from the working directory.
    auto pathOf = [&](const std::string& name) {
        std::filesystem::path p(name);
        return p.is_absolute() ? p : folder / p;
    };
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        // Counted before parsing and for blank lines too, so that the number in an error matches
        // the line in the file.
        ++lineNumber;
        try {
            ScriptCommand c = parseScriptLine(line);
            const std::string& text = c.text;
            switch (c.kind) {
            case Kind::Nothing: break;
            case Kind::TapTitle:
                if (!app.tapTitle(text))
                    throw ScriptError("nothing visible to tap titled \"" + printable(text) + "\" (visible: " +
                                      joined(app.visibleTitles()) + ")");
                break;
            case Kind::TapPoint: app.tapAt({c.x, c.y}); break;
            case Kind::Wait: app.advance(c.seconds); break;
            case Kind::Push: app.push(readPayloadFile(pathOf(text))); break;
            case Kind::OpenURL: app.openURL(text); break;
            case Kind::Background: app.background(); break;
            case Kind::Foreground: app.foreground(); break;
            case Kind::Rotate: app.rotate(c.orientation); break;
            case Kind::Screenshot: {
                auto path = std::filesystem::absolute(text);
                app.screenshot(path);
                out << "screenshot: " << printable(path.string()) << "\n";
                break;
            }
            case Kind::ExpectLog:
                if (!app.logHolds(text)) throw ScriptError("no log line holds \"" + printable(text) + "\"");
                break;
            case Kind::ExpectAlert: {
                std::vector<std::string> shown;
                if (!app.alertHolds(text, &shown))
                    throw ScriptError("no shown alert holds \"" + printable(text) + "\" (shown: " + joined(shown) + ")");
                break;
            }
            case Kind::ExpectScreen: {
                std::string current;
                if (!app.screenIs(text, &current))
                    throw ScriptError("the screen is not " + printable(text) + " (it is " + printable(current) + ")");
                break;
            }
            // Ends the run with success at once; the lines below are not even parsed, so mistakes
            // in them go unreported.
            case Kind::Quit: return 0;
            }
        } catch (const std::exception& e) {
            // Standard exceptions thrown by the app's own calls or by reading a payload land here
            // as well, not just ScriptError, and get the same file and line prefix.
            err << printable(script.string()) << ":" << lineNumber << ": " << e.what() << "\n";
            return 1;
        }
    }
    return 0;
}

} // namespace sample
