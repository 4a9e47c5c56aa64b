/*
 * Runs AndroidManifestWriter::GenerateManifest on a manifest in the test's data folder and
 * compares the file it leaves behind, often byte for byte. A test writes the manifest and the
 * settings first; the writer then turns the values into meta-data entries under application and
 * saves the file indented, with CRLF line ends. Input it cannot handle either logs one line or
 * throws ManifestError, and in both cases an existing file has to stay as it was.
 */
#include "scripts/plugin/AndroidManifestWriter.h"

#include "platform/AtomicFile.h"
#include "tests/plugin/PluginFixture.h"

namespace {

// Indented with a mix of tabs and spaces and ended with plain LF, so a rewritten file always
// differs from it. The tests for failing input rely on that to show that nothing was saved.
const char* kManifest = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- the game's manifest -->
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="com.example.game">
	<application android:label="Game">
	    <activity android:name=".Main"/>
	</application>
</manifest>
)";

// Turns expected text written with LF into the form on disk: "a\nb" becomes "a\r\nb". The input
// must not contain CR already, since it would be doubled.
std::string crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

} // namespace

class AndroidManifestWriterTest : public PluginTest {
protected:
    std::string path() const { return (dataPath() / AndroidManifestWriter::kManifestPath).string(); }
    void writeManifest(const std::string& text) { testsupport::writeFile(path(), text); }
    std::string manifest() const { return platform::readFileContents(path()).value_or("<missing>"); }
};

TEST_F(AndroidManifestWriterTest, WithoutSettingsTheFileIsSavedAgainIndentedWithCRLF) {
    writeManifest(kManifest);
    // No values are set, so no entry is added, yet the file is still saved: two spaces per level
    // replace the tabs, and the comment before the root survives.
    AndroidManifestWriter::GenerateManifest();
    EXPECT_EQ(manifest(), crlf(R"(<?xml version="1.0" encoding="utf-8"?>
<!-- the game's manifest -->
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="com.example.game">
  <application android:label="Game">
    <activity android:name=".Main"/>
  </application>
</manifest>
)"));
}

TEST_F(AndroidManifestWriterTest, TheFirstValueGoesUnderTwoNamesAndReplacesAnEntryOfThatName) {
    writeManifest(R"(<manifest xmlns:android="http://schemas.android.com/apk/res/android"><application>
        <meta-data android:name="kx.sdk.AppKey" android:value="old"/><service android:name="s"/></application></manifest>)");
    // Doubled braces stand for single ones in this value, so "{{5}}" comes out as "{5}", with a
    // backslash and a space put in front. The existing entry is replaced where it stands, while
    // the alias is new and goes to the end of application.
    writeSettings({{"androidValue1", "1234{{5}}"}});
    AndroidManifestWriter::GenerateManifest();
    EXPECT_EQ(manifest(), crlf(R"(<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android">
  <application>
    <meta-data android:name="kx.sdk.AppKey" android:value="\ 1234{5}"/>
    <service android:name="s"/>
    <meta-data android:name="kx.sdk.AppKeyAlias" android:value="\ 1234{5}"/>
  </application>
</manifest>
)"));
}

TEST_F(AndroidManifestWriterTest, AllFourEntriesAndRunningTwiceKeepsOneOfEach) {
    writeManifest(kManifest);
    // The first value yields two entries and the others one each, four in all. The second gets a
    // prefix, "client" becoming "kx-client", and the third is taken literally, so its single
    // braces are allowed.
    writeSettings({{"androidValue1", "111"}, {"androidValue2", "client"}, {"androidValue3", "{raw}"}});
    AndroidManifestWriter::GenerateManifest();
    std::string once = manifest();
    AndroidManifestWriter::GenerateManifest();
    EXPECT_EQ(manifest(), once);
    EXPECT_NE(once.find(R"(<meta-data android:name="kx.sdk.ClientKey" android:value="kx-client"/>)"), std::string::npos);
    EXPECT_NE(once.find(R"(<meta-data android:name="kx.sdk.Channel" android:value="{raw}"/>)"), std::string::npos);
    // The closing quote belongs to the search text. Without it "kx.sdk.AppKey" would also match
    // inside "kx.sdk.AppKeyAlias" and look like a duplicate.
    for (const char* name : {"kx.sdk.AppKey\"", "kx.sdk.AppKeyAlias\"", "kx.sdk.ClientKey\"", "kx.sdk.Channel\""}) {
        auto first = once.find(name);
        EXPECT_NE(first, std::string::npos) << name;
        EXPECT_EQ(once.find(name, first + 1), std::string::npos) << name;
    }
}

TEST_F(AndroidManifestWriterTest, AnEntryInAnotherNamespaceOrOfAnotherElementIsNotReplaced) {
    // Each of these three differs from a real entry in one respect: the namespace of the
    // attribute, the name of the element, or the namespace of the element. All must be kept, with
    // the new entry added after them.
    writeManifest(R"(<manifest xmlns:android="http://schemas.android.com/apk/res/android" xmlns:o="urn:other">
<application><meta-data o:name="kx.sdk.Channel" o:value="1"/><meta-info android:name="kx.sdk.Channel"/>
<o:meta-data android:name="kx.sdk.Channel"/></application></manifest>)");
    writeSettings({{"androidValue3", "v3"}});
    AndroidManifestWriter::GenerateManifest();
    EXPECT_EQ(manifest(), crlf(R"(<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android" xmlns:o="urn:other">
  <application>
    <meta-data o:name="kx.sdk.Channel" o:value="1"/>
    <meta-info android:name="kx.sdk.Channel"/>
    <o:meta-data android:name="kx.sdk.Channel"/>
    <meta-data android:name="kx.sdk.Channel" android:value="v3"/>
  </application>
</manifest>
)"));
}

TEST_F(AndroidManifestWriterTest, WithoutTheAndroidPrefixTheAttributesHaveNoNamespace) {
    // The same namespace under another prefix is not looked for.
    writeManifest(R"(<manifest xmlns:a="http://schemas.android.com/apk/res/android"><application>
        <meta-data name="kx.sdk.Channel" value="old"/><meta-data a:name="kx.sdk.Channel" a:value="kept"/></application></manifest>)");
    writeSettings({{"androidValue3", "new"}});
    AndroidManifestWriter::GenerateManifest();
    EXPECT_NE(manifest().find(R"(<meta-data name="kx.sdk.Channel" value="new"/>)"), std::string::npos);
    // The old value has to be gone, which shows that the entry without a prefix was replaced and
    // not joined by a second one.
    EXPECT_EQ(manifest().find("old"), std::string::npos);
    EXPECT_NE(manifest().find(R"(<meta-data a:name="kx.sdk.Channel" a:value="kept"/>)"), std::string::npos);
}

TEST_F(AndroidManifestWriterTest, WhatCannotBeWrittenLeavesTheFileUntouched) {
    // The writer needs a root called manifest, without a prefix, and an application element inside
    // it. Each of these documents is well-formed XML but misses one of those conditions, so the
    // writer logs a line and returns without throwing.
    const std::pair<const char*, const char*> noApplication[] = {
        {"no application element", R"(<manifest><activity/></manifest>)"},
        {"application outside the root", R"(<root><manifest/><application/></root>)"},
        {"root of another name", R"(<android:manifest xmlns:android="urn:a"><application/></android:manifest>)"},
    };
    writeSettings({{"androidValue1", "1"}});
    for (const auto& [name, text] : noApplication) {
        SCOPED_TRACE(name);
        writeManifest(text);
        // The log lines add up from case to case, so they are cleared to make the count of one
        // hold for each.
        lines.clear();
        AndroidManifestWriter::GenerateManifest();
        EXPECT_EQ(manifest(), text);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "AndroidManifestWriter: no manifest or application element in " + path());
    }

    writeManifest(kManifest);
    // Braces have a meaning in the first two values: a placeholder such as {0} or a lone closing
    // brace is an error. It must surface before anything is saved, as the unchanged manifest
    // shows.
    writeSettings({{"androidValue2", "a{0}"}});
    EXPECT_THROW(AndroidManifestWriter::GenerateManifest(), ManifestError);
    writeSettings({{"androidValue1", "b}"}});
    EXPECT_THROW(AndroidManifestWriter::GenerateManifest(), ManifestError);
    EXPECT_EQ(manifest(), kManifest);

    // Unclosed elements make the parser fail, which throws, unlike the well-formed documents
    // above.
    writeManifest("<manifest><application>");
    EXPECT_THROW(AndroidManifestWriter::GenerateManifest(), ManifestError);
    EXPECT_EQ(manifest(), "<manifest><application>");
}

TEST_F(AndroidManifestWriterTest, AMissingManifestFailsAfterItsFolderIsMade) {
    // The folder is made before the manifest is read, so it exists afterwards even though the call
    // fails. No empty manifest may be left in it.
    EXPECT_THROW(AndroidManifestWriter::GenerateManifest(), ManifestError);
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path()).parent_path()));
    EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(AndroidManifestWriterTest, EntitiesAreNotExpandedFromOutside) {
    writeData("secret.txt", "TOP-SECRET");
    // The document type declares an entity that refers to the other file. The reference may stay
    // in the output in some form, but that file's text must not be copied in.
    writeManifest("<!DOCTYPE manifest [<!ENTITY x SYSTEM \"" + (dataPath() / "secret.txt").string() +
                  "\">]><manifest><application><a>&x;</a></application></manifest>");
    AndroidManifestWriter::GenerateManifest();
    EXPECT_EQ(manifest().find("TOP-SECRET"), std::string::npos);
}

TEST_F(AndroidManifestWriterTest, LineBreaksInsideTextsBecomeCRLFToo) {
    writeManifest("<manifest><application><a>one\ntwo</a><!-- x\ny --></application></manifest>");
    // The conversion has to cover line breaks inside element text and comments, not just those
    // that the indentation adds.
    AndroidManifestWriter::GenerateManifest();
    EXPECT_NE(manifest().find("<a>one\r\ntwo</a>"), std::string::npos);
    EXPECT_NE(manifest().find("<!-- x\r\ny -->"), std::string::npos);
}

TEST_F(AndroidManifestWriterTest, AManifestThatIsALinkIsWrittenThroughItWithItsMode) {
    // The project keeps the manifest elsewhere and links it in; it is group-writable.
    auto real = dataPath() / "shared" / "AndroidManifest.xml";
    testsupport::writeFile(real, kManifest);
    // Set explicitly because the umask usually removes group write permission from a new file.
    std::filesystem::permissions(real, std::filesystem::perms(0664));
    std::filesystem::create_directories(std::filesystem::path(path()).parent_path());
    std::filesystem::create_symlink(real, path());
    writeSettings({{"androidValue3", "store"}});
    AndroidManifestWriter::GenerateManifest();
    // Renaming a new file over path() would replace the link with a plain file and leave the
    // shared manifest as it was. The three checks cover the link, the target's text and the
    // target's mode.
    EXPECT_TRUE(std::filesystem::is_symlink(path()));
    EXPECT_NE(platform::readFileContents(real).value_or("").find(R"(android:value="store")"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(real).permissions(), std::filesystem::perms(0664));

    // A plain file keeps its mode too.
    std::filesystem::remove(path());
    writeManifest(kManifest);
    // Narrower than the usual default for new files, so a file created afresh during saving would
    // show a different mode.
    std::filesystem::permissions(path(), std::filesystem::perms(0600));
    AndroidManifestWriter::GenerateManifest();
    EXPECT_EQ(std::filesystem::status(path()).permissions(), std::filesystem::perms(0600));
}
