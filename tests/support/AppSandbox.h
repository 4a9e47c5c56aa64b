#pragma once
// Points the application at the sample's bundle (app/ of the source tree) and at a fresh
// sandbox folder for the life of the object, and back to the defaults afterwards.
#include <filesystem>
#include <string>

#include "tests/support/TestSandbox.h"

namespace testsupport {

class AppSandbox {
public:
    AppSandbox();
    ~AppSandbox();
    AppSandbox(const AppSandbox&) = delete;
    AppSandbox& operator=(const AppSandbox&) = delete;

    const std::filesystem::path& home() const { return home_.path(); }
    static std::filesystem::path appBundlePath() { return sourceDir() / "app"; }

private:
    TempDir home_;
};

// Writes a fixture file, making its folders.
void writeFile(const std::filesystem::path& path, const std::string& bytes);

} // namespace testsupport
