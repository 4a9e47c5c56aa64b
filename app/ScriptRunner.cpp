#include "app/ScriptRunner.h"

#include <cmath>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sample {

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The argument text: the rest of the line, without the quotes around it when it has them.
std::string unquote(const std::string& rest) {
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') return rest.substr(1, rest.size() - 2);
    return rest;
}

double number(const std::string& text, const char* what) {
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || !std::isfinite(v)) throw Failure(std::string(what) + " is not a number: '" + text + "'");
    return v;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "\"" : ", \"") + i + "\"";
    return out.empty() ? "none" : out;
}

} // namespace

int runScript(SampleApp& app, const std::filesystem::path& script, std::ostream& out, std::ostream& err) {
    std::ifstream in(script);
    if (!in) {
        err << "kxsample: cannot read the script " << script.string() << "\n";
        return 2;
    }
    const auto folder = script.parent_path();
    auto pathOf = [&](const std::string& name) {
        std::filesystem::path p(unquote(name));
        return p.is_absolute() ? p : folder / p;
    };
    std::string line;
    int number_ = 0;
    while (std::getline(in, line)) {
        ++number_;
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        auto space = line.find_first_of(" \t");
        std::string command = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : trim(line.substr(space));
        try {
            auto needs = [&] {
                if (rest.empty()) throw Failure(command + " needs an argument");
            };
            if (command == "tap") {
                needs();
                if (rest.front() == '"') {
                    std::string title = unquote(rest);
                    if (!app.tapTitle(title))
                        throw Failure("nothing visible to tap titled \"" + title + "\" (visible: " +
                                      joined(app.visibleTitles()) + ")");
                } else {
                    auto gap = rest.find_first_of(" \t");
                    if (gap == std::string::npos) throw Failure("tap needs \"TITLE\" or X Y");
                    double x = number(trim(rest.substr(0, gap)), "X"), y = number(trim(rest.substr(gap)), "Y");
                    app.tapAt({x, y});
                }
            } else if (command == "wait") {
                needs();
                double s = number(rest, "SECONDS");
                if (s < 0 || s > 24 * 3600) throw Failure("wait takes 0 to 86400 seconds");
                app.advance(s);
            } else if (command == "push") {
                needs();
                app.push(readPayloadFile(pathOf(rest)));
            } else if (command == "openurl") {
                needs();
                app.openURL(unquote(rest));
            } else if (command == "background" && rest.empty()) {
                app.background();
            } else if (command == "foreground" && rest.empty()) {
                app.foreground();
            } else if (command == "rotate") {
                needs();
                double n = number(rest, "N");
                if (n != std::floor(n)) throw Failure("rotate takes a whole number");
                app.rotate(static_cast<int>(n));
            } else if (command == "screenshot") {
                needs();
                auto path = std::filesystem::absolute(unquote(rest));
                app.screenshot(path);
                out << "screenshot: " << path.string() << "\n";
            } else if (command == "expect-log") {
                needs();
                if (!app.logHolds(unquote(rest))) throw Failure("no log line holds \"" + unquote(rest) + "\"");
            } else if (command == "expect-alert") {
                needs();
                std::vector<std::string> shown;
                if (!app.alertHolds(unquote(rest), &shown))
                    throw Failure("no shown alert holds \"" + unquote(rest) + "\" (shown: " + joined(shown) + ")");
            } else if (command == "expect-screen") {
                needs();
                std::string current;
                if (!app.screenIs(unquote(rest), &current))
                    throw Failure("the screen is not " + unquote(rest) + " (it is " + current + ")");
            } else if (command == "quit" && rest.empty()) {
                return 0;
            } else {
                throw Failure("unknown command '" + line + "'");
            }
        } catch (const std::exception& e) {
            err << script.string() << ":" << number_ << ": " << e.what() << "\n";
            return 1;
        }
    }
    return 0;
}

} // namespace sample
