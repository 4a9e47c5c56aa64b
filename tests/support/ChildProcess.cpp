/*
 * Launches the running test binary again through a shell with a test filter, and gathers its
 * merged output and exit status for the caller.
 */
#include "tests/support/ChildProcess.h"

#include <cstdio>
#include <filesystem>

namespace testsupport {

ChildRun runTestInChild(const std::string& gtestFilter) {
    ChildRun run;
    std::string cmd = std::filesystem::read_symlink("/proc/self/exe").string() + " --gtest_filter=" + gtestFilter + " 2>&1";
    FILE* child = popen(cmd.c_str(), "r");
    if (!child) return run;
    char buf[256];
    while (std::fgets(buf, sizeof buf, child)) run.output += buf;
    run.status = pclose(child);
    return run;
}

} // namespace testsupport
