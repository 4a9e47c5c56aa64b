#pragma once
// Runs a headless script: one command a line, against the running sample application.
#include <filesystem>
#include <iosfwd>
#include <stdexcept>
#include <string>

#include "app/SampleApp.h"

namespace sample {

// One line of a script, read and checked; nothing of it has run yet.
struct ScriptCommand {
    enum class Kind {
        Nothing,  // a blank line or a comment
        TapTitle,
        TapPoint,
        Wait,
        Push,
        OpenURL,
        Background,
        Foreground,
        Rotate,
        Screenshot,
        ExpectLog,
        ExpectAlert,
        ExpectScreen,
        Quit,
    };
    Kind kind = Kind::Nothing;
    std::string text;  // the title, file, URL, expected text or screen name
    double x = 0, y = 0;  // the tap's point
    double seconds = 0;
    int orientation = 0;
};

// A line that is not a command, or a command whose arguments do not hold.
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws ScriptError with the reason.
ScriptCommand parseScriptLine(const std::string& line);

// Answers the process's exit status: 0 when every command held; otherwise the failing
// command's file and line with the reason are written to `err`, and 1.
int runScript(SampleApp& app, const std::filesystem::path& script, std::ostream& out, std::ostream& err);

} // namespace sample
