#pragma once
// Runs a headless script: one command a line, against the running sample application.
#include <filesystem>
#include <iosfwd>

#include "app/SampleApp.h"

namespace sample {

// Answers the process's exit status: 0 when every command held; otherwise the failing
// command's file and line with the reason are written to `err`, and 1.
int runScript(SampleApp& app, const std::filesystem::path& script, std::ostream& out, std::ostream& err);

} // namespace sample
