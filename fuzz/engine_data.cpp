// Any bytes as an engine scene file and as the settings asset: the scene loaded with its
// components' fields, the settings read through their getters.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/Application.h"
#include "engine/Component.h"
#include "engine/Player.h"
#include "platform/Console.h"
#include "platform/Sandbox.h"
#include "scripts/plugin/KXSettings.h"
#include "scripts/plugin/PluginClasses.h"
#include "fuzz/TempFolder.h"

namespace {

// A field of every kind a file can set.
class AllFields : public engine::Component {
public:
    // Each member is handed over by address under the name a file uses for it, one per C++ type,
    // so a loaded value lands straight in the member.
    AllFields() {
        addField("text", &text);
        addField("whole", &whole);
        addField("real", &real);
        addField("flag", &flag);
        addField("picture", &picture);
    }
    std::string text;
    int whole = 0;
    float real = 0;
    bool flag = false;
    engine::TexturePtr picture;
};

// Runs once per process, from the static in the entry point. The folders must exist before the
// first write, because an output stream creates a file but no directories.
std::filesystem::path setUp() {
    const auto& home = fuzzsupport::tempFolder("kxfuzz-engine");
    platform::Sandbox::setHomeDirectory(home);
    engine::Application::setDataPath(home / "Data");
    std::filesystem::create_directories(home / "Data" / "Scenes");
    std::filesystem::create_directories(home / "Data" / "Resources");
    std::filesystem::create_directories(home / "Data" / "Textures");
    std::ofstream(home / "Data" / "Textures" / "face.png") << "png";
    // Console output is dropped, so that runs on arbitrary bytes don't flood the terminal.
    platform::Console::setSink([](std::string_view) {});
    RegisterPluginClasses();
    engine::ClassRegistry::registerClass<AllFields>("AllFields");
    return home / "Data";
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the caller goes on to load it. Truncating keeps the tail of a longer earlier input out of
// a shorter one.
void write(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto folder = setUp();
    write(folder / "Scenes" / "Fuzz.json", data, size);
    engine::Player::shared().loadSceneNow("Fuzz");

    write(folder / "Resources" / "KXSettings.asset", data, size);
    // Has to stand between the write above and the getters below: the settings object and the
    // loaded resources outlive a run, and dropping them makes the getters start from the new
    // bytes.
    engine::Object::Destroy(KXSettings::Instance());
    engine::Resources::UnloadAll();
    (void)KXSettings::GameKey();
    (void)KXSettings::ServiceModeName();
    (void)KXSettings::PluginFlag();

    // The engine log grows with every run otherwise.
    std::error_code ec;
    // The error_code overload keeps a log that can't be removed from throwing out of the run.
    std::filesystem::remove(engine::Debug::playerLogPath(), ec);
    return 0;
}
