/*
 * Switches the process-wide bundle path and home directory for an object's lifetime, and writes
 * fixture files.
 */
#include "tests/support/AppSandbox.h"

#include <fstream>

#include "platform/Bundle.h"
#include "platform/Sandbox.h"

namespace testsupport {

AppSandbox::AppSandbox() {
    platform::Bundle::setMainBundlePath(appBundlePath());
    platform::Sandbox::setHomeDirectory(home_.path());
}

// home_ is a member, so its folder object outlives this body and the paths are reset first.
AppSandbox::~AppSandbox() {
    platform::Sandbox::setHomeDirectory({});
    platform::Bundle::setMainBundlePath({});
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace testsupport
