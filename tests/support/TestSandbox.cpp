/*
 * Makes and removes a uniquely named directory, and finds the source tree from the environment or
 * a compiled-in path.
 */
#include "tests/support/TestSandbox.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testsupport {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kxtest-XXXXXX").string();
    // mkdtemp replaces the X characters in pattern itself.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path sourceDir() {
    if (const char* s = std::getenv("KX_SOURCE_DIR"); s && *s) return s;
    return KX_SOURCE_DIR;
}

} // namespace testsupport
