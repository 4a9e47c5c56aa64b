#pragma once
// A fresh temporary application sandbox per test, removed afterwards.
#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The source tree (for the app bundle and fixtures).
std::filesystem::path sourceDir();

} // namespace testsupport
