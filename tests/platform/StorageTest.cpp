#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/AtomicFile.h"
#include "platform/KeychainItemStore.h"
#include "platform/PropertyList.h"
#include "platform/Sandbox.h"
#include "platform/UserDefaults.h"
#include "tests/support/AppSandbox.h"
#include "tests/support/BinaryPlist.h"
#include "tests/support/ChildProcess.h"

using platform::KeychainAttribute;
using platform::KeychainItemStore;
using platform::UserDefaults;

namespace {

// Gives each test its own sandbox and a record of the console output. The sandbox is a member, so
// it is set up before SetUp() runs and lasts until after TearDown().
class Storage : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Console::setSink([this](std::string_view line) { console.emplace_back(line); });
    }
    // The sink captures this fixture, so it has to be taken out before the fixture is destroyed; a
    // later console line would otherwise write to a dead vector.
    void TearDown() override { platform::Console::setSink({}); }

    // The console lines that name the file.
    std::vector<std::string> linesAbout(const std::filesystem::path& file) const {
        std::vector<std::string> found;
        // This is a substring search, so a line that names only file + ".damaged" counts as well,
        // and a line naming both paths counts once.
        for (const auto& line : console)
            if (line.find(file.string()) != std::string::npos) found.push_back(line);
        return found;
    }
    std::filesystem::path keychainFile() const { return app.home() / "Library/Keychains/keychain.plist"; }

    testsupport::AppSandbox app;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    std::vector<std::string> console;
};

mode_t fileMode(const std::filesystem::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    // The mask drops the file type bits: a regular file with st_mode 0100600 gives 0600.
    return st.st_mode & 0777;
}

} // namespace

TEST_F(Storage, DefaultsLiveInTheSandboxUnderTheBundleIdentifier) {
    EXPECT_EQ(defaults.domainFilePath(), app.home() / "Library/Preferences/com.kxsample.game.plist");
    EXPECT_FALSE(defaults.objectForKey("platformtype"));
    defaults.setObject("platformtype", "1000");
    defaults.setObject("number", -1);
    // The flush has to come before the home changes, since the values are read back from the file
    // afterwards.
    ASSERT_TRUE(defaults.synchronize());

    // Another sandbox is another device; coming back reads what was flushed.
    testsupport::TempDir other;
    platform::Sandbox::setHomeDirectory(other.path());
    EXPECT_FALSE(defaults.objectForKey("platformtype"));
    platform::Sandbox::setHomeDirectory(app.home());
    EXPECT_EQ(defaults.stringForKey("platformtype"), "1000");
    // The number keeps its type in the file; stringForKey turns it into text only on reading.
    EXPECT_EQ(defaults.objectForKey("number"), nlohmann::json(-1));
    EXPECT_EQ(defaults.stringForKey("number"), "-1");
}

TEST_F(Storage, RemovingAKeyAndTheWholeDomain) {
    defaults.setObject("a", "1");
    defaults.setObject("b", "2");
    defaults.removeObjectForKey("a");
    EXPECT_FALSE(defaults.objectForKey("a"));
    // Puts the file on disk first, so that its absence at the end shows the removal deleted it.
    ASSERT_TRUE(defaults.synchronize());
    // Removing a domain of another name must leave this application's values alone.
    defaults.removePersistentDomainForName("some.other.app");
    EXPECT_TRUE(defaults.objectForKey("b"));
    defaults.removePersistentDomainForName("com.kxsample.game");
    EXPECT_FALSE(defaults.objectForKey("b"));
    EXPECT_FALSE(std::filesystem::exists(defaults.domainFilePath()));
}

TEST_F(Storage, AFailedFlushAnswersNo) {
    defaults.setObject("k", "v");
    // A folder where the file should be: the rename cannot replace it.
    std::filesystem::create_directories(defaults.domainFilePath());
    // An entry inside keeps the folder non-empty, so a plain remove of the folder could not clear
    // the way either.
    std::ofstream(defaults.domainFilePath() / "keep") << "x";
    EXPECT_FALSE(defaults.synchronize());
    std::filesystem::remove_all(defaults.domainFilePath());
    // With the folder gone the same object flushes again: one failure does not block later
    // attempts.
    EXPECT_TRUE(defaults.synchronize());
}

TEST_F(Storage, PropertyListsKeepTypesAndNegativeNumbers) {
    // With nlohmann's brace rules {"x", 2} is an array of two elements, while {{"k", "v"}} is an
    // object, because its only element is a pair that starts with a string. Both container kinds
    // are therefore covered.
    nlohmann::json v = {{"s", "텍스트"}, {"i", -1}, {"big", 1000}, {"r", 0.5}, {"b", true}, {"a", {"x", 2}}, {"d", {{"k", "v"}}}};
    auto back = platform::PropertyList::parse(*platform::PropertyList::toXML(v));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    EXPECT_FALSE(platform::PropertyList::parse("not a plist"));
    // An array is a valid property list, so it is the dictionary requirement of readDictionary
    // that turns it down, not the parser.
    std::ofstream(app.home() / "array.plist") << *platform::PropertyList::toXML(nlohmann::json::array({1}));
    EXPECT_FALSE(platform::PropertyList::readDictionary(app.home() / "array.plist"));
}

TEST_F(Storage, KeychainItemsPersistInAPrivateFileApartFromTheDefaults) {
    auto item = KeychainItemStore::open("uuid");
    EXPECT_FALSE(item->get(KeychainAttribute::Account));
    ASSERT_TRUE(item->set("ABC", KeychainAttribute::Account));
    auto file = app.home() / "Library/Keychains/keychain.plist";
    // Only the owner may read or write the file, and only the owner may enter its folder.
    EXPECT_EQ(fileMode(file), 0600u);
    EXPECT_EQ(fileMode(file.parent_path()), 0700u);

    KeychainItemStore::open("other")->set("x", KeychainAttribute::Account);
    // Wiping the defaults must not touch the keychain, which lives in a file of its own.
    defaults.removePersistentDomainForName(defaults.applicationDomainName());
    EXPECT_EQ(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account), "ABC");
    // The access group is part of an item's identity: the same identifier under a group is
    // another, still empty item.
    EXPECT_FALSE(KeychainItemStore::open("uuid", std::string("group"))->get(KeychainAttribute::Account));

    // A reset clears one item and leaves the others in the shared file, as the read of "other"
    // shows.
    ASSERT_TRUE(KeychainItemStore::open("uuid")->reset());
    EXPECT_FALSE(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account));
    EXPECT_EQ(KeychainItemStore::open("other")->get(KeychainAttribute::Account), "x");
}

TEST_F(Storage, ADamagedKeychainFileIsMovedAsideNotOverwritten) {
    auto file = app.home() / "Library/Keychains/keychain.plist";
    ASSERT_TRUE(platform::writeFileAtomically(file, "garbage", 0600));
    EXPECT_FALSE(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account));
    // The new value must be stored although the old file was unreadable, and the old bytes must
    // still be found beside it.
    ASSERT_TRUE(KeychainItemStore::open("uuid")->set("NEW", KeychainAttribute::Account));
    EXPECT_EQ(platform::readFileContents(file.string() + ".damaged"), "garbage");
    EXPECT_EQ(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account), "NEW");
}

// libplist aborts the process when asked for a string holding NUL; such a list reads as damaged.
TEST_F(Storage, BinaryListsWithANulInAStringOrKeyReadAsDamaged) {
    using testsupport::binaryPlistOfOnePair;
    // The escapes are the UTF-16 units of the Korean key and value compared below. This shows that
    // the helper builds a list that parses, so the refusals after it come from the NUL alone.
    auto good = platform::PropertyList::parse(binaryPlistOfOnePair(u"\uD0A4", u"\uAC12"));
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, nlohmann::json({{"키", "값"}}));
    // The NUL sits in the middle of a value, at the end of a key, and alone as a whole value. The
    // lengths are given because a u16string built from a bare literal stops at the first NUL.
    for (const auto& crafted : {binaryPlistOfOnePair(u"k", std::u16string(u"a\0b", 3)),
                                binaryPlistOfOnePair(std::u16string(u"k\0", 2), u"v"),
                                binaryPlistOfOnePair(u"k", std::u16string(1, u'\0'))})
        EXPECT_FALSE(platform::PropertyList::parse(crafted));

    // As the defaults file: every key reads as missing, and new values still flush.
    testsupport::writeFile(defaults.domainFilePath(), binaryPlistOfOnePair(u"KXDeviceID", std::u16string(u"ID\0x", 4)));
    EXPECT_FALSE(defaults.objectForKey("KXDeviceID"));
    defaults.setObject("KXDeviceID", "NEW");
    ASSERT_TRUE(defaults.synchronize());
    // Only the new key is in the file: nothing of the damaged list is carried over.
    EXPECT_EQ(platform::PropertyList::readDictionary(defaults.domainFilePath()), nlohmann::json({{"KXDeviceID", "NEW"}}));
}

TEST_F(Storage, ACraftedKeychainFileIsMovedAsideLikeAnyDamage) {
    auto file = app.home() / "Library/Keychains/keychain.plist";
    // Here the key is a single NUL, so the list is well formed in structure and fails only on its
    // text.
    const auto crafted = testsupport::binaryPlistOfOnePair(std::u16string(u"\0", 1), u"v");
    testsupport::writeFile(file, crafted);
    EXPECT_FALSE(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account));
    ASSERT_TRUE(KeychainItemStore::open("uuid")->set("NEW", KeychainAttribute::Account));
    // The file is moved, not rewritten, so its bytes must match exactly.
    EXPECT_EQ(platform::readFileContents(file.string() + ".damaged"), crafted);
    EXPECT_EQ(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account), "NEW");
}

TEST_F(Storage, EveryDamagedKeychainFileIsKeptUnderItsOwnName) {
    auto file = app.home() / "Library/Keychains/keychain.plist";
    // A folder already holding the first name: renaming onto it fails, and must not lose the file.
    std::filesystem::create_directories(file.string() + ".damaged/x");
    // In the second round the good file stored by the first is overwritten with new damage. With
    // ".damaged" taken by the folder, "first" goes to ".damaged.1" and "second" to ".damaged.2",
    // so neither replaces the other.
    for (const char* damage : {"first", "second"}) {
        ASSERT_TRUE(platform::writeFileAtomically(file, damage, 0600));
        ASSERT_TRUE(KeychainItemStore::open("uuid")->set(damage, KeychainAttribute::Account));
    }
    EXPECT_EQ(platform::readFileContents(file.string() + ".damaged.1"), "first");
    EXPECT_EQ(platform::readFileContents(file.string() + ".damaged.2"), "second");
    EXPECT_EQ(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account), "second");
}

// Not a regular file of a sensible size: a device that never ends, a pipe that no one writes,
// a file far larger than any the sandbox keeps. Each reads as damage at once and is kept aside.
TEST_F(Storage, OnlyBoundedRegularFilesAreReadAndAnythingElseIsDamage) {
    // One way to put something unreadable at a path. The member is a plain function pointer, so
    // the lambdas below cannot capture; they return void, which ASSERT_EQ needs inside a function.
    struct Damage {
        const char* what;
        void (*make)(const std::filesystem::path&);
    };
    const Damage damages[] = {
        {"a link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"a pipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a huge file", [](const std::filesystem::path& p) {
             std::ofstream(p) << "x";
             // Extends the one-byte file to 67108864 bytes without writing the data, so the case
             // stays quick where the file system supports sparse files.
             std::filesystem::resize_file(p, 64 * 1024 * 1024);
         }},
    };
    for (const auto& damage : damages) {
        // Adds the kind of damage to any failure message, since the same checks run for each.
        SCOPED_TRACE(damage.what);
        // A new home for each round, so names such as ".damaged" are free again and the counts
        // start from nothing once the console is cleared.
        testsupport::AppSandbox fresh;
        console.clear();
        const auto keychain = fresh.home() / "Library/Keychains/keychain.plist";
        std::filesystem::create_directories(keychain.parent_path());
        damage.make(keychain);
        EXPECT_FALSE(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account));
        ASSERT_TRUE(KeychainItemStore::open("uuid")->set("NEW", KeychainAttribute::Account));
        EXPECT_EQ(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account), "NEW");
        // symlink_status looks at the entry itself, so what is checked is that the link or pipe
        // was moved, without following the link to its device.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(keychain.string() + ".damaged")));
        // Several opens came before this, yet the damage is reported once: after the move the path
        // no longer holds it.
        EXPECT_EQ(linesAbout(keychain).size(), 1u);

        const auto prefs = defaults.domainFilePath();
        std::filesystem::create_directories(prefs.parent_path());
        damage.make(prefs);
        EXPECT_FALSE(defaults.objectForKey("servicemode"));
        // The same damage is now tried on the defaults file, where the flush has to put a regular
        // file in place of the link, pipe or oversized file.
        defaults.setObject("servicemode", "BETA");
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(platform::PropertyList::readDictionary(prefs), nlohmann::json({{"servicemode", "BETA"}}));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(prefs.string() + ".damaged")));
        EXPECT_EQ(linesAbout(prefs).size(), 1u);
    }
}

TEST_F(Storage, ADamagedDefaultsFileIsKeptAsideAndNamedOnTheConsole) {
    // The text breaks off before the closing tags, like a write that was cut short, so even the
    // complete-looking pair must not be read.
    testsupport::writeFile(defaults.domainFilePath(), "<plist><dict><key>servicemode</key><string>BETA");
    EXPECT_FALSE(defaults.objectForKey("servicemode"));
    defaults.setObject("platformtype", "-1");
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(platform::readFileContents(defaults.domainFilePath().string() + ".damaged"),
              "<plist><dict><key>servicemode</key><string>BETA");
    // This has to be an ASSERT, as the next line indexes console[0].
    ASSERT_EQ(linesAbout(defaults.domainFilePath()).size(), 1u);
    EXPECT_NE(console[0].find("does not parse"), std::string::npos) << console[0];
    // Kept once: the next flush writes the good file and says nothing.
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(console.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(defaults.domainFilePath().string() + ".damaged.1"));

    // The keychain names its damage the same way.
    testsupport::writeFile(keychainFile(), "garbage");
    // Here set() is the first use of the item, so the damage is also noticed without a get()
    // before it.
    ASSERT_TRUE(KeychainItemStore::open("uuid")->set("NEW", KeychainAttribute::Account));
    EXPECT_EQ(linesAbout(keychainFile()).size(), 1u);
}

// A path component that is a regular file stops every write, also for root.
TEST_F(Storage, AFailedWriteIsNamedOnTheConsoleWithItsError) {
    // Both stores keep their files below Library, so this one regular file blocks the defaults and
    // the keychain alike.
    testsupport::writeFile(app.home() / "Library", "not a folder");
    defaults.setObject("servicemode", "BETA");
    EXPECT_FALSE(defaults.synchronize());
    auto lines = linesAbout(defaults.domainFilePath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("could not be written"), std::string::npos) << lines[0];

    EXPECT_FALSE(KeychainItemStore::open("uuid")->set("ABC", KeychainAttribute::Account));
    lines = linesAbout(keychainFile());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("could not be written"), std::string::npos) << lines[0];

    std::string error;
    // The low-level writer prints nothing that is checked here; it hands the reason back through
    // the last argument.
    EXPECT_FALSE(platform::writeFileAtomically(app.home() / "Library/x", "y", 0600, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(Storage, TextsAndKeysAreKeptWholeOrRefused) {
    const std::string nulKey("k\0x", 3);
    // Cut at its NUL the second key would become "k" and collide with the first, so the whole list
    // is refused instead of losing an entry.
    EXPECT_FALSE(platform::PropertyList::toXML({{"k", 1}, {nulKey, 2}}));
    EXPECT_FALSE(platform::PropertyList::toXML(nlohmann::json::array({std::string("a\0b", 3)})));
    EXPECT_FALSE(platform::PropertyList::writeAtomically(app.home() / "x.plist", {{nulKey, 2}}));
    // A refused list must leave no file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(app.home() / "x.plist"));

    // Keys differing after a NUL never merge, and a value is never cut.
    defaults.setObject("k", "kept");
    defaults.setObject(nulKey, "other");
    defaults.setObject("v", std::string("a\0b", 3));
    EXPECT_EQ(defaults.objectForKey("k"), nlohmann::json("kept"));
    // The refused key reads as missing, and "k" still holds "kept", so neither overwrote the
    // other.
    EXPECT_FALSE(defaults.objectForKey(nulKey));
    EXPECT_FALSE(defaults.objectForKey("v"));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(platform::PropertyList::readDictionary(defaults.domainFilePath()), nlohmann::json({{"k", "kept"}}));
    // One line for the refused key and one for the refused value; the accepted entry adds none.
    EXPECT_EQ(linesAbout(defaults.domainFilePath()).size(), 2u);

    auto item = KeychainItemStore::open("uuid");
    ASSERT_TRUE(item->set("ABC", KeychainAttribute::Account));
    EXPECT_FALSE(item->set(std::string("A\0B", 3), KeychainAttribute::Account));
    // A refused set leaves the earlier value in place instead of clearing it.
    EXPECT_EQ(item->get(KeychainAttribute::Account), "ABC");
    EXPECT_FALSE(KeychainItemStore::open(nulKey)->set("x", KeychainAttribute::Account));
    EXPECT_EQ(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account), "ABC");
    // Shows that the refused identifier was not stored under its shortened form "k".
    EXPECT_FALSE(KeychainItemStore::open("k")->get(KeychainAttribute::Account));
}

TEST_F(Storage, IntegersKeepTheirSignAcrossTheWholeRange) {
    // The cast comes before the addition, because INT64_MAX + 1 would overflow a signed integer.
    // "above" is then 9223372036854775808, the first value that needs the unsigned type.
    const nlohmann::json numbers = {
        {"above", std::uint64_t(INT64_MAX) + 1},
        {"top", std::numeric_limits<std::uint64_t>::max()},
        {"max", INT64_MAX},
        {"min", INT64_MIN},
        {"minus", -1},
    };
    ASSERT_TRUE(platform::PropertyList::writeAtomically(app.home() / "n.plist", numbers));
    auto back = platform::PropertyList::readDictionary(app.home() / "n.plist");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, numbers);
    // The equality above cannot prove this: nlohmann compares a signed with an unsigned number
    // after a cast, so a "top" that came back as -1 would still count as equal to
    // 18446744073709551615.
    EXPECT_TRUE((*back)["top"].is_number_unsigned());
    EXPECT_EQ((*back)["minus"].get<std::int64_t>(), -1);

    defaults.setObject("top", std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(defaults.synchronize());
    // Read again from the file, as a later launch does.
    platform::Sandbox::setHomeDirectory(app.home() / "elsewhere");
    // The other home has no such value, which shows that the cached one was dropped and that the
    // next read really comes from the file.
    EXPECT_FALSE(defaults.objectForKey("top"));
    platform::Sandbox::setHomeDirectory(app.home());
    EXPECT_EQ(defaults.stringForKey("top"), "18446744073709551615");
}

// Temporaries of a killed write are removed when the file is next opened or written; one that
// a live writer still holds (locked) stays.
TEST_F(Storage, StaleTemporariesGoWhenTheFileIsNextUsed) {
    ASSERT_TRUE(KeychainItemStore::open("uuid")->set("ABC", KeychainAttribute::Account));
    // A temporary is the file's name plus ".tmp-" and six characters. The third name below has a
    // longer ending, so it is not taken for one and must survive.
    const std::string stale = keychainFile().string() + ".tmp-Ab12Cd";
    const std::string live = keychainFile().string() + ".tmp-Zz99Yy";
    const std::string unrelated = keychainFile().string() + ".tmp-longer-name";
    for (const auto& f : {stale, live, unrelated}) testsupport::writeFile(f, "copy");
    // flock belongs to the open file description, so this lock also holds off an attempt made
    // through another descriptor in the same process, which lets the test play the live writer.
    int liveFd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

    // A read alone is enough to trigger the removal of the unlocked temporary, and it still
    // returns the stored value.
    EXPECT_EQ(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account), "ABC");
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(unrelated));
    ::close(liveFd);
    // A reset writes the file: the temporary that is no longer held goes too.
    ASSERT_TRUE(KeychainItemStore::open("uuid")->reset());
    // Closing the descriptor released the lock, so the file that was spared before now counts as
    // stale.
    EXPECT_FALSE(std::filesystem::exists(live));

    // The defaults follow the same naming rule; here the removal is checked after a flush.
    const std::string defaultsStale = defaults.domainFilePath().string() + ".tmp-q1w2e3";
    testsupport::writeFile(defaultsStale, "copy");
    defaults.setObject("k", "v");
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_FALSE(std::filesystem::exists(defaultsStale));
    // Counts the entries of the folder: only the defaults file is left, so the flush did not leave
    // a temporary of its own either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(defaults.domainFilePath().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Past the few newest copies kept, the oldest go: writing never stops for want of a name, also
// when thousands of names are taken already.
TEST_F(Storage, OnlyTheNewestDamagedCopiesAreKeptAndWritingGoesOn) {
    const auto file = keychainFile();
    const std::string base = file.string() + ".damaged";
    testsupport::writeFile(base, "oldest");
    for (int n = 1; n < 10000; ++n) testsupport::writeFile(base + "." + std::to_string(n), "old");
    auto kept = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
            if (e.path().filename().string().starts_with("keychain.plist.damaged")) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (int damage = 0; damage < 7; ++damage) {
        const std::string text = "damage " + std::to_string(damage);
        ASSERT_TRUE(platform::writeFileAtomically(file, text, 0600));
        ASSERT_TRUE(KeychainItemStore::open("uuid")->set(text, KeychainAttribute::Account)) << text;
        EXPECT_EQ(platform::readFileContents(base + "." + std::to_string(10000 + damage)), text);
        EXPECT_EQ(kept().size(), 5u) << text;
    }
    EXPECT_EQ(kept(), (std::vector<std::string>{base + ".10002", base + ".10003", base + ".10004", base + ".10005",
                                                base + ".10006"}));
    EXPECT_EQ(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account), "damage 6");

    // The defaults share the rule, and names of other shapes are not theirs to remove.
    const auto prefs = defaults.domainFilePath();
    const std::string other = prefs.string() + ".damaged.01";
    testsupport::writeFile(other, "not a copy");
    for (int damage = 0; damage < 7; ++damage) {
        testsupport::writeFile(prefs, "garbage");
        // A use elsewhere, so that the next one reads the file again.
        platform::Sandbox::setHomeDirectory(app.home() / "elsewhere");
        defaults.objectForKey("n");
        platform::Sandbox::setHomeDirectory(app.home());
        defaults.setObject("n", damage);
        ASSERT_TRUE(defaults.synchronize());
    }
    EXPECT_FALSE(std::filesystem::exists(prefs.string() + ".damaged.1"));
    EXPECT_TRUE(std::filesystem::exists(prefs.string() + ".damaged.6"));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_EQ(defaults.objectForKey("n"), nlohmann::json(6));
}

// Run by the next test, several at once, on that test's sandbox: writes the defaults and the
// keychain over and over, and checks every write and every file read back.
TEST_F(Storage, WriterChild) {
    const char* home = std::getenv("KX_CHILD_SANDBOX");
    const char* writer = std::getenv("KX_CHILD_WRITER");
    if (!home || !writer) GTEST_SKIP() << "only run as a child process";
    platform::Sandbox::setHomeDirectory(home);
    const std::string me = writer;
    const std::string payload(50000, me[0]);
    int round = 0, failed = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2); std::chrono::steady_clock::now() < end; ++round) {
        defaults.setObject("writer", me);
        defaults.setObject("payload", payload);
        if (!defaults.synchronize()) ++failed;
        if (!KeychainItemStore::open("item-" + me)->set(std::to_string(round), KeychainAttribute::Account)) ++failed;
        // Whole versions only: the payload is always the one of the writer named beside it.
        auto read = platform::PropertyList::readDictionary(defaults.domainFilePath());
        const std::string named = read ? read->value("writer", "") : "";
        if (named.size() != 1 || read->value("payload", "") != std::string(payload.size(), named[0])) ++failed;
    }
    EXPECT_EQ(failed, 0);
    for (const auto& line : console) ADD_FAILURE() << line;
    std::printf("LAST=%d\n", round - 1);
}

TEST_F(Storage, WritersInSeveralProcessesNeverFailNorDamage) {
    setenv("KX_CHILD_SANDBOX", app.home().c_str(), 1);
    std::vector<std::unique_ptr<testsupport::ChildTest>> children;
    const std::string writers = "abcd";
    for (char w : writers) {
        setenv("KX_CHILD_WRITER", std::string(1, w).c_str(), 1);
        children.push_back(std::make_unique<testsupport::ChildTest>("Storage.WriterChild"));
    }
    unsetenv("KX_CHILD_WRITER");
    unsetenv("KX_CHILD_SANDBOX");
    for (std::size_t i = 0; i < writers.size(); ++i) {
        auto run = children[i]->finish();
        ASSERT_EQ(run.status, 0) << run.output;
        const auto at = run.output.find("LAST=");
        ASSERT_NE(at, std::string::npos) << run.output;
        // No write of one process was lost to another's.
        EXPECT_EQ(KeychainItemStore::open(std::string("item-") + writers[i])->get(KeychainAttribute::Account),
                  run.output.substr(at + 5, run.output.find('\n', at) - at - 5));
    }
    for (const auto& dir : {keychainFile().parent_path(), defaults.domainFilePath().parent_path()})
        for (const auto& e : std::filesystem::directory_iterator(dir))
            EXPECT_TRUE(e.path().extension() == ".plist") << e.path();
}
