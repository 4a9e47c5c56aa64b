#include "tests/support/ChildProcess.h"

#include <filesystem>

namespace testsupport {

ChildTest::ChildTest(const std::string& gtestFilter) {
    std::string cmd = std::filesystem::read_symlink("/proc/self/exe").string() + " --gtest_filter=" + gtestFilter + " 2>&1";
    child_ = popen(cmd.c_str(), "r");
}

ChildTest::~ChildTest() { finish(); }

ChildRun ChildTest::finish() {
    ChildRun run;
    if (!child_) return run;
    char buf[256];
    while (std::fgets(buf, sizeof buf, child_)) run.output += buf;
    run.status = pclose(child_);
    child_ = nullptr;
    return run;
}

ChildRun runTestInChild(const std::string& gtestFilter) { return ChildTest(gtestFilter).finish(); }

} // namespace testsupport
