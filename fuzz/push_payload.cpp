// Any bytes as a push payload, read as the sample reads a payload file, handed to the running
// application by the platform's push service and, in a fresh launch, in the launch options;
// the application delegate passes it on to the SDK, in the background and in the foreground.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Classes/UnityAppController.h"
#include "engine/Application.h"
#include "engine/Player.h"
#include "platform/Application.h"
#include "platform/Console.h"
#include "platform/RunLoop.h"
#include "platform/Sandbox.h"
#include "sdk/KXSDK.h"
#include "fuzz/TempFolder.h"

namespace {

std::shared_ptr<UnityAppController>& controller() {
    static std::shared_ptr<UnityAppController> c;
    return c;
}

void launch(const nlohmann::json& options) {
    auto& app = platform::Application::shared();
    app.reset();
    app.setURLOpener([](const platform::URL&) { return false; });  // nothing kept, nothing opened
    app.setDelegate(controller());
    app.launch(options);
}

bool setUp() {
    const auto& home = fuzzsupport::tempFolder("kxfuzz-push");
    platform::Sandbox::setHomeDirectory(home);
    engine::Application::setDataPath(home / "Data");
    platform::RunLoop::main().setVirtualTime(true);
    platform::Console::setSink([](std::string_view) {});
    controller() = std::make_shared<UnityAppController>();
    launch(nlohmann::json::object());
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    (void)ready;
    auto payload = nlohmann::json::parse(data, data + size, nullptr, false);
    if (payload.is_discarded()) return 0;

    auto& app = platform::Application::shared();
    for (std::int64_t state : {0, 2}) {
        KXSDK::sharedManager()->setAppState(state);
        app.receiveRemoteNotification(payload);
        platform::RunLoop::main().runUntilIdle();
    }
    if (size % 4 == 0) {
        launch({{platform::UIApplicationLaunchOptionsRemoteNotificationKey, payload}});
        platform::RunLoop::main().runUntilIdle();
    }
    // What the runs would pile up.
    engine::Player::shared().messages().clear();
    engine::NotificationServices::ClearRemoteNotifications();
    engine::NotificationServices::ClearLocalNotifications();
    return 0;
}
