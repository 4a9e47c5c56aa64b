// Any bytes as the storyboard file "Views": read, and every scene it gives built into views.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Storyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform;
    Storyboard::resetRegistry();
    Storyboard::registerClass<ViewController>("Screen");
    auto scenes = Storyboard::scenesFromData(std::string(reinterpret_cast<const char*>(data), size), "Views.json");
    if (!scenes) return 0;
    for (auto scene : *scenes) {
        std::string identifier = scene.identifier;
        scene.className = "Screen";
        Storyboard::registerScene("Views", std::move(scene));
        if (auto vc = Storyboard::storyboardWithName("Views")->instantiateViewControllerWithIdentifier(identifier))
            vc->view();
    }
    return 0;
}
