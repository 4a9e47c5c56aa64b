#include "tests/support/AppSandbox.h"

#include "platform/Bundle.h"
#include "platform/Sandbox.h"

namespace testsupport {

AppSandbox::AppSandbox() {
    platform::Bundle::setMainBundlePath(appBundlePath());
    platform::Sandbox::setHomeDirectory(home_.path());
}

AppSandbox::~AppSandbox() {
    platform::Sandbox::setHomeDirectory({});
    platform::Bundle::setMainBundlePath({});
}

} // namespace testsupport
