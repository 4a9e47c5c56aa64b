#pragma once
// Runs one test of this very program in a process of its own (a later launch of the
// application), with the environment of this one.
#include <string>

namespace testsupport {

struct ChildRun {
    int status = -1;     // pclose()'s status; 0 when the child test passed or skipped
    std::string output;  // standard output and error
};

ChildRun runTestInChild(const std::string& gtestFilter);

} // namespace testsupport
