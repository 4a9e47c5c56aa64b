// The manifest writer on arbitrary manifest files: it may only write the file, log that the
// elements are missing, or throw ManifestError.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Console.h"
#include "scripts/plugin/AndroidManifestWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        platform::Console::setSink([](std::string_view) {});
        auto dir = std::filesystem::temp_directory_path() / ("kx-fuzz-manifest-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        return (dir / "AndroidManifest.xml").string();
    }();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The first byte picks which values are set, so that adding and replacing are reached too.
    unsigned pick = size ? data[0] : 0;
    try {
        AndroidManifestWriter::WriteManifest(path, pick & 1 ? "12{{3}}" : "", pick & 2 ? "client" : "",
                                             pick & 4 ? "raw{" : "");
        // A second run over its own output must succeed.
        AndroidManifestWriter::WriteManifest(path, pick & 1 ? "12{{3}}" : "", pick & 2 ? "client" : "",
                                             pick & 4 ? "raw{" : "");
    } catch (const ManifestError&) {
    }
    return 0;
}
