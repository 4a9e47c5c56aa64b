#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/AtomicFile.h"
#include "platform/KeychainItemStore.h"
#include "platform/PropertyList.h"
#include "platform/Sandbox.h"
#include "platform/UserDefaults.h"
#include "tests/support/AppSandbox.h"
#include "tests/support/BinaryPlist.h"

using platform::KeychainAttribute;
using platform::KeychainItemStore;
using platform::UserDefaults;

namespace {

class Storage : public ::testing::Test {
protected:
    testsupport::AppSandbox app;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
};

mode_t fileMode(const std::filesystem::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST_F(Storage, DefaultsLiveInTheSandboxUnderTheBundleIdentifier) {
    EXPECT_EQ(defaults.domainFilePath(), app.home() / "Library/Preferences/com.kxsample.game.plist");
    EXPECT_FALSE(defaults.objectForKey("platformtype"));
    defaults.setObject("platformtype", "1000");
    defaults.setObject("number", -1);
    ASSERT_TRUE(defaults.synchronize());

    // Another sandbox is another device; coming back reads what was flushed.
    testsupport::TempDir other;
    platform::Sandbox::setHomeDirectory(other.path());
    EXPECT_FALSE(defaults.objectForKey("platformtype"));
    platform::Sandbox::setHomeDirectory(app.home());
    EXPECT_EQ(defaults.stringForKey("platformtype"), "1000");
    EXPECT_EQ(defaults.objectForKey("number"), nlohmann::json(-1));
    EXPECT_EQ(defaults.stringForKey("number"), "-1");
}

TEST_F(Storage, RemovingAKeyAndTheWholeDomain) {
    defaults.setObject("a", "1");
    defaults.setObject("b", "2");
    defaults.removeObjectForKey("a");
    EXPECT_FALSE(defaults.objectForKey("a"));
    ASSERT_TRUE(defaults.synchronize());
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
    std::ofstream(defaults.domainFilePath() / "keep") << "x";
    EXPECT_FALSE(defaults.synchronize());
    std::filesystem::remove_all(defaults.domainFilePath());
    EXPECT_TRUE(defaults.synchronize());
}

TEST_F(Storage, PropertyListsKeepTypesAndNegativeNumbers) {
    nlohmann::json v = {{"s", "텍스트"}, {"i", -1}, {"big", 1000}, {"r", 0.5}, {"b", true}, {"a", {"x", 2}}, {"d", {{"k", "v"}}}};
    auto back = platform::PropertyList::parse(platform::PropertyList::toXML(v));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    EXPECT_FALSE(platform::PropertyList::parse("not a plist"));
    std::ofstream(app.home() / "array.plist") << platform::PropertyList::toXML(nlohmann::json::array({1}));
    EXPECT_FALSE(platform::PropertyList::readDictionary(app.home() / "array.plist"));
}

TEST_F(Storage, KeychainItemsPersistInAPrivateFileApartFromTheDefaults) {
    auto item = KeychainItemStore::open("uuid");
    EXPECT_FALSE(item->get(KeychainAttribute::Account));
    ASSERT_TRUE(item->set("ABC", KeychainAttribute::Account));
    auto file = app.home() / "Library/Keychains/keychain.plist";
    EXPECT_EQ(fileMode(file), 0600u);
    EXPECT_EQ(fileMode(file.parent_path()), 0700u);

    KeychainItemStore::open("other")->set("x", KeychainAttribute::Account);
    defaults.removePersistentDomainForName(defaults.applicationDomainName());
    EXPECT_EQ(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account), "ABC");
    EXPECT_FALSE(KeychainItemStore::open("uuid", std::string("group"))->get(KeychainAttribute::Account));

    ASSERT_TRUE(KeychainItemStore::open("uuid")->reset());
    EXPECT_FALSE(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account));
    EXPECT_EQ(KeychainItemStore::open("other")->get(KeychainAttribute::Account), "x");
}

TEST_F(Storage, ADamagedKeychainFileIsMovedAsideNotOverwritten) {
    auto file = app.home() / "Library/Keychains/keychain.plist";
    ASSERT_TRUE(platform::writeFileAtomically(file, "garbage", 0600));
    EXPECT_FALSE(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account));
    ASSERT_TRUE(KeychainItemStore::open("uuid")->set("NEW", KeychainAttribute::Account));
    EXPECT_EQ(platform::readFileContents(file.string() + ".damaged"), "garbage");
    EXPECT_EQ(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account), "NEW");
}

// libplist aborts the process when asked for a string holding NUL; such a list reads as damaged.
TEST_F(Storage, BinaryListsWithANulInAStringOrKeyReadAsDamaged) {
    using testsupport::binaryPlistOfOnePair;
    auto good = platform::PropertyList::parse(binaryPlistOfOnePair(u"\uD0A4", u"\uAC12"));
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, nlohmann::json({{"키", "값"}}));
    for (const auto& crafted : {binaryPlistOfOnePair(u"k", std::u16string(u"a\0b", 3)),
                                binaryPlistOfOnePair(std::u16string(u"k\0", 2), u"v"),
                                binaryPlistOfOnePair(u"k", std::u16string(1, u'\0'))})
        EXPECT_FALSE(platform::PropertyList::parse(crafted));

    // As the defaults file: every key reads as missing, and new values still flush.
    testsupport::writeFile(defaults.domainFilePath(), binaryPlistOfOnePair(u"KXDeviceID", std::u16string(u"ID\0x", 4)));
    EXPECT_FALSE(defaults.objectForKey("KXDeviceID"));
    defaults.setObject("KXDeviceID", "NEW");
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(platform::PropertyList::readDictionary(defaults.domainFilePath()), nlohmann::json({{"KXDeviceID", "NEW"}}));
}

TEST_F(Storage, ACraftedKeychainFileIsMovedAsideLikeAnyDamage) {
    auto file = app.home() / "Library/Keychains/keychain.plist";
    const auto crafted = testsupport::binaryPlistOfOnePair(std::u16string(u"\0", 1), u"v");
    testsupport::writeFile(file, crafted);
    EXPECT_FALSE(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account));
    ASSERT_TRUE(KeychainItemStore::open("uuid")->set("NEW", KeychainAttribute::Account));
    EXPECT_EQ(platform::readFileContents(file.string() + ".damaged"), crafted);
    EXPECT_EQ(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account), "NEW");
}

TEST_F(Storage, EveryDamagedKeychainFileIsKeptUnderItsOwnName) {
    auto file = app.home() / "Library/Keychains/keychain.plist";
    // A folder already holding the first name: renaming onto it fails, and must not lose the file.
    std::filesystem::create_directories(file.string() + ".damaged/x");
    for (const char* damage : {"first", "second"}) {
        ASSERT_TRUE(platform::writeFileAtomically(file, damage, 0600));
        ASSERT_TRUE(KeychainItemStore::open("uuid")->set(damage, KeychainAttribute::Account));
    }
    EXPECT_EQ(platform::readFileContents(file.string() + ".damaged.1"), "first");
    EXPECT_EQ(platform::readFileContents(file.string() + ".damaged.2"), "second");
    EXPECT_EQ(KeychainItemStore::open("uuid")->get(KeychainAttribute::Account), "second");
}
