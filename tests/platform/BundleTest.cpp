#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/Bundle.h"
#include "platform/Settings.h"
#include "platform/StringsTable.h"
#include "tests/support/AppSandbox.h"
#include "tests/support/BinaryPlist.h"

using platform::Bundle;
using platform::StringsTableParser;

using testsupport::writeFile;

TEST(Bundle, TheSampleBundleHasItsInfoPlistAndResources) {
    testsupport::AppSandbox app;
    auto main = Bundle::mainBundle();
    EXPECT_EQ(main->bundlePath(), testsupport::AppSandbox::appBundlePath());
    EXPECT_EQ(main->bundleIdentifier(), "com.kxsample.game");
    EXPECT_TRUE(main->objectForInfoDictionaryKey("GoogleClientID").is_string());
    EXPECT_TRUE(main->objectForInfoDictionaryKey("NoSuchKey").is_null());
    auto version = main->pathForResource("res.bundle/version", "");
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, main->bundlePath() / "res.bundle" / "version");
    EXPECT_TRUE(main->pathForResource("version", "", "res.bundle"));
    EXPECT_FALSE(main->pathForResource("missing", "txt"));
    EXPECT_EQ(main->pathForResource("res", "bundle"), main->bundlePath() / "res.bundle");
    EXPECT_FALSE(Bundle::bundleWithPath(main->bundlePath() / "nope"));
}

TEST(Bundle, MissingInfoPlistReadsAsEmpty) {
    testsupport::TempDir dir;
    Bundle b(dir.path());
    EXPECT_TRUE(b.infoDictionary().empty());
    EXPECT_FALSE(b.bundleIdentifier());
}

// One bundle asked again and again (as settings are) sees every kind of change to its
// Info.plist, also where a watch on its folder cannot see it (a link, the folder replaced).
TEST(Bundle, ALookedUpInfoPlistFollowsEveryChange) {
    testsupport::TempDir dir, outside;
    const auto folder = dir.path() / "App.bundle";
    auto plist = [](const std::string& value) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>K</key><string>" + value +
               "</string></dict></plist>";
    };
    auto replaceAtomically = [&](const std::filesystem::path& path, const std::string& bytes) {
        writeFile(path.string() + ".new", bytes);
        std::filesystem::rename(path.string() + ".new", path);
    };
    writeFile(folder / "Info.plist", plist("a"));
    Bundle b(folder);
    auto value = [&] { return b.objectForInfoDictionaryKey("K").get<std::string>(); };
    auto missing = [&] { return b.objectForInfoDictionaryKey("K").is_null(); };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(value(), "a");

    writeFile(folder / "Info.plist", plist("bb"));  // in place
    EXPECT_EQ(value(), "bb");
    replaceAtomically(folder / "Info.plist", plist("ccc"));
    EXPECT_EQ(value(), "ccc");
    writeFile(folder / "Other.txt", "unrelated");
    EXPECT_EQ(value(), "ccc");
    std::filesystem::remove(folder / "Info.plist");
    EXPECT_TRUE(missing());
    EXPECT_TRUE(missing());
    writeFile(folder / "Info.plist", plist("d"));
    EXPECT_EQ(value(), "d");

    // The folder itself removed and made again.
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(missing());
    writeFile(folder / "Info.plist", plist("e"));
    EXPECT_EQ(value(), "e");
    replaceAtomically(folder / "Info.plist", plist("ff"));
    EXPECT_EQ(value(), "ff");

    // Made a link to a file elsewhere, whose changes make no event in the folder.
    const auto other = dir.path() / "Other.bundle";
    writeFile(other / "Info.plist", plist("g"));
    Bundle linked(other);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(linked.objectForInfoDictionaryKey("K"), "g");
    writeFile(outside.path() / "Info.plist", plist("h"));
    std::filesystem::remove(other / "Info.plist");
    std::filesystem::create_symlink(outside.path() / "Info.plist", other / "Info.plist");
    EXPECT_EQ(linked.objectForInfoDictionaryKey("K"), "h");
    writeFile(outside.path() / "Info.plist", plist("iiii"));
    EXPECT_EQ(linked.objectForInfoDictionaryKey("K"), "iiii");
}

TEST(Bundle, AnInfoPlistWithANulInAKeyOrStringReadsAsEmpty) {
    testsupport::TempDir dir;
    for (const auto& crafted : {testsupport::binaryPlistOfOnePair(u"CFBundleIdentifier", std::u16string(u"a\0", 2)),
                                testsupport::binaryPlistOfOnePair(std::u16string(u"\0", 1), u"v")}) {
        writeFile(dir.path() / "Info.plist", crafted);
        auto b = Bundle::bundleWithPath(dir.path());
        EXPECT_TRUE(b->infoDictionary().empty());
        EXPECT_FALSE(b->bundleIdentifier());
    }
}

TEST(StringsTable, ParsesCommentsEscapesAndBareWords) {
    auto t = StringsTableParser::parse(
        "\xEF\xBB\xBF/* header */\n"
        "// line comment\n"
        "\"TEXT_OK\" = \"확인\";\n"
        "\"quote\" = \"say \\\"hi\\\"\\n\\ttab \\\\ end\";  /* trailing */\n"
        "bare_key = bare.value;\n"
        "\"uni\" = \"\\U00e9\\U0041\\uD83D\\uDE00\";\n"
        "\"same\";\n"
        "\"KEY\" = \"first\"; \"KEY\" = \"last\";\n");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->at("TEXT_OK"), "확인");
    EXPECT_EQ(t->at("quote"), "say \"hi\"\n\ttab \\ end");
    EXPECT_EQ(t->at("bare_key"), "bare.value");
    EXPECT_EQ(t->at("uni"), "\xC3\xA9" "A" "\xF0\x9F\x98\x80");
    EXPECT_EQ(t->at("same"), "same");
    EXPECT_EQ(t->at("KEY"), "last");
    EXPECT_TRUE(StringsTableParser::parse("")->empty());
}

TEST(StringsTable, Utf16WithByteOrderMark) {
    std::string le("\xFF\xFE", 2);
    for (char c : std::string("\"A\" = \"b\";")) {
        le += c;
        le += '\0';
    }
    auto t = StringsTableParser::parse(le);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->at("A"), "b");
}

TEST(StringsTable, MalformedTablesAreRejectedWhole) {
    for (const char* bad : {"\"A\" = \"b\"", "\"A\" = ;", "\"A\" \"b\";", "\"A\" = \"unterminated;", "/* open", "= \"b\";",
                            "\"A\" = \"\\U12\";"}) {
        EXPECT_FALSE(StringsTableParser::parse(bad)) << bad;
    }
}

TEST(Bundle, LocalizedStringsFollowThePreferredLanguageThenTheTop) {
    testsupport::TempDir dir;
    writeFile(dir.path() / "ko.lproj/Localizable.strings", "\"A\" = \"ko-a\";");
    writeFile(dir.path() / "zh-Hans.lproj/Localizable.strings", "\"A\" = \"zh-a\";");
    writeFile(dir.path() / "en.lproj/Localizable.strings", "\"A\" = \"en-a\"; \"B\" = \"en-b\";");
    writeFile(dir.path() / "Localizable.strings", "\"C\" = \"top-c\";");
    writeFile(dir.path() / "Other.strings", "\"A\" = \"other-a\";");
    Bundle b(dir.path());

    setenv("LANGUAGE", "ko_KR", 1);
    EXPECT_EQ(b.localizedStringForKey("A", "", std::nullopt), "ko-a");
    EXPECT_EQ(b.localizedStringForKey("C", "", std::nullopt), "top-c");
    EXPECT_EQ(b.localizedStringForKey("A", "", "Other"), "other-a");
    EXPECT_EQ(b.localizedStringForKey("Z", "", std::nullopt), "Z");
    EXPECT_EQ(b.localizedStringForKey("Z", "fallback", std::nullopt), "fallback");
    EXPECT_EQ(b.localizedStringForKey(std::nullopt, std::nullopt, std::nullopt), "");
    setenv("LANGUAGE", "zh-Hans-CN:en", 1);
    EXPECT_EQ(b.preferredLocalizations(), (std::vector<std::string>{"zh-Hans", "en"}));
    EXPECT_EQ(b.localizedStringForKey("A", "", std::nullopt), "zh-a");
    EXPECT_EQ(b.localizedStringForKey("B", "", std::nullopt), "en-b");
}

TEST(Settings, EnvironmentThenInfoPlistThenBuiltInDefault) {
    testsupport::AppSandbox app;
    unsetenv("KXReachabilityHost");
    EXPECT_EQ(platform::settingValue("KXReachabilityHost", "default"), "127.0.0.1");
    EXPECT_EQ(platform::settingValue("KXNotInThePlist", "default"), "default");
    setenv("KXReachabilityHost", "example.test", 1);
    EXPECT_EQ(platform::settingValue("KXReachabilityHost", "default"), "example.test");
    setenv("KXReachabilityHost", "", 1);
    EXPECT_EQ(platform::settingValue("KXReachabilityHost", "default"), "127.0.0.1");
}
