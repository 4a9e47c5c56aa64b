// The sample's script language on arbitrary bytes, line by line as the runner reads it: a line
// either reads as a command whose arguments hold, or gives an error that is short and carries
// no control bytes to the terminal. The command line's options are read from the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/SampleApp.h"
#include "app/ScriptRunner.h"

namespace {

// What a terminal may be shown: no control bytes, and a bounded length.
void checkShown(std::string_view text, std::size_t limit) {
    if (text.size() > limit) std::abort();
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) std::abort();
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) std::abort();
    }
}

void checkCommand(const sample::ScriptCommand& c) {
    using Kind = sample::ScriptCommand::Kind;
    switch (c.kind) {
    case Kind::TapTitle:
        if (c.text.empty()) std::abort();
        break;
    case Kind::TapPoint:
        if (!(c.x >= 0 && c.x < sample::kScreenWidth && c.y >= 0 && c.y < sample::kScreenHeight)) std::abort();
        break;
    case Kind::Wait:
        if (!(c.seconds >= 0 && c.seconds <= 24 * 3600)) std::abort();
        break;
    case Kind::Rotate:
        if (c.orientation < 1 || c.orientation > 6) std::abort();
        break;
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        try {
            checkCommand(sample::parseScriptLine(line));
        } catch (const sample::ScriptError& e) {
            // The reason's own words, the quoted part and its length note.
            checkShown(e.what(), 400);
        }
        checkShown(sample::printable(line), 260);
        auto space = line.find(' ');
        words.push_back(line.substr(0, space));
        if (space != std::string::npos) words.push_back(line.substr(space + 1));
        start = end + 1;
    }
    try {
        auto options = sample::parseOptions(words);
        if (options.script && !options.headless) std::abort();
    } catch (const std::invalid_argument& e) {
        checkShown(e.what(), 400);
    }
    return 0;
}
