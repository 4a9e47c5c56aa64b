#pragma once
// Runs one test of this very program in a process of its own (a later launch of the
// application), with the environment of this one.
#include <cstdio>
#include <string>

namespace testsupport {

struct ChildRun {
    int status = -1;     // pclose()'s status; 0 when the child test passed or skipped
    std::string output;  // standard output and error
};

ChildRun runTestInChild(const std::string& gtestFilter);

// The same, started at once so that several children run side by side; finish() waits for the
// child and gathers its output (the destructor does, when finish() was not called).
class ChildTest {
public:
    explicit ChildTest(const std::string& gtestFilter);
    ~ChildTest();
    ChildTest(const ChildTest&) = delete;
    ChildTest& operator=(const ChildTest&) = delete;
    ChildRun finish();

private:
    FILE* child_;
};

} // namespace testsupport
