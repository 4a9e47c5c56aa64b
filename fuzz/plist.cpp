// Property-list bytes read every way the application reads one: as a value, as a bundle's
// Info.plist, as the user defaults file and as the keychain file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Bundle.h"
#include "platform/KeychainItemStore.h"
#include "platform/PropertyList.h"
#include "platform/Sandbox.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

struct Scratch {
    fs::path root;
    fs::path bundle, emptyBundle, homes[2];
    Scratch() {
        char tmpl[] = "/tmp/fuzz_plist.XXXXXX";
        root = ::mkdtemp(tmpl);
        bundle = root / "bundle";
        emptyBundle = root / "empty";
        homes[0] = root / "home0";
        homes[1] = root / "home1";
        for (const auto& d : {bundle, emptyBundle, homes[0], homes[1]}) fs::create_directories(d);
        Bundle::setMainBundlePath(emptyBundle);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void put(const fs::path& file, const uint8_t* data, size_t size) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    static unsigned turn = 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    if (auto v = PropertyList::parse(bytes)) PropertyList::toXML(*v);
    // The file readers wrap the same parse but cost file writes: every eighth input (and the
    // first, so that a single saved input replays them).
    if (turn++ % 8 != 0) return 0;

    put(scratch.bundle / "Info.plist", data, size);
    if (auto b = Bundle::bundleWithPath(scratch.bundle)) b->infoDictionary();

    // The defaults reload only when their file's path changes: alternate two homes.
    const fs::path& home = scratch.homes[(turn / 8) % 2];
    Sandbox::setHomeDirectory(home);
    put(UserDefaults::standardUserDefaults().domainFilePath(), data, size);
    UserDefaults::standardUserDefaults().objectForKey("KXDeviceID");

    put(Sandbox::keychainsDirectory() / "keychain.plist", data, size);
    auto item = KeychainItemStore::open("fuzz", std::nullopt);
    item->get(KeychainAttribute::Account);
    // A change moves a damaged file aside and writes with fsync: slow, so only now and then.
    if (turn % 64 == 1) {
        item->set("value", KeychainAttribute::Account);
        std::error_code ec;
        fs::remove_all(Sandbox::keychainsDirectory(), ec);
    }
    return 0;
}
