/*
 * Exercises the static helpers of KXUtil through the state they leave behind: user defaults,
 * keychain items, bundle strings, the clock, the device idiom and the connectivity probe. Results
 * are read back partly through KXUtil and partly through the platform layer beneath it, so a value
 * that never left memory would be noticed. Several cases are one long sequence in which a later
 * expectation rests on an earlier write, so statements can't be reordered freely. Languages and
 * the probe host are chosen through environment variables, while console lines and probe answers
 * pass through hooks set on platform classes.
 */
#include <cmath>
#include <fstream>
#include <regex>

#include "platform/Bundle.h"
#include "platform/AtomicFile.h"
#include "platform/Console.h"
#include "platform/KeychainItemStore.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "sdk/KXLog.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"
#include "tests/sdk/SdkFixture.h"

using testsupport::writeFile;

TEST_F(SdkTest, CacheValuesComeAndGo) {
    EXPECT_FALSE(KXUtil::getCacheData(std::nullopt));
    EXPECT_FALSE(KXUtil::getCacheData("never"));
    EXPECT_TRUE(KXUtil::setCacheData("servicemode", "BETA"));
    EXPECT_EQ(KXUtil::getCacheData("servicemode"), "BETA");
    // Storing no value removes the entry, so the next read is an empty optional and not an empty
    // string.
    EXPECT_TRUE(KXUtil::setCacheData("servicemode", std::nullopt));
    EXPECT_FALSE(KXUtil::getCacheData("servicemode"));
    EXPECT_TRUE(KXUtil::setCacheData(std::nullopt, "x"));  // no key: nothing stored, the flush still runs
    // Flushed: the file holds what the cache holds.
    KXUtil::setCacheData("platformtype", "1000");
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    // Reads the property list from disk, because asking the defaults object would succeed even if
    // nothing had been flushed.
    EXPECT_EQ(platform::PropertyList::readDictionary(defaults.domainFilePath())->value("platformtype", ""), "1000");

    KXUtil::clearCacheData("platformtype");
    EXPECT_EQ(defaults.objectForKey("platformtype"), nlohmann::json(-1));  // the number, not a missing value
    // Reads answer text, so the stored number -1 comes back as "-1".
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "-1");
}

TEST_F(SdkTest, ClearingAllCachedDataLeavesOnlyThePlatformTypeAndTheKeychain) {
    std::string uuid = KXUtil::getDeviceUUID();
    KXUtil::setCacheData("servicemode", "REAL");
    KXUtil::setCacheData("platformtype", "1000");
    // Written past KXUtil, to show that the clearing covers the whole defaults domain and not just
    // keys set through setCacheData.
    platform::UserDefaults::standardUserDefaults().setObject("engine.pref", 3);
    KXUtil::updateKeychainCache("mine", "kept");
    // Gives the manager a type other than -1, so the expectation below proves that clearing resets
    // the manager in memory as well as the cached entry.
    KXSDK::sharedManager()->setPlatformType(EPlatformTypeGuest);

    KXUtil::clearAllCacheData();
    EXPECT_FALSE(KXUtil::getCacheData("servicemode"));
    EXPECT_FALSE(KXUtil::getCacheData("engine.pref"));
    EXPECT_EQ(KXUtil::getCacheData("platformtype"), "-1");
    EXPECT_EQ(KXSDK::sharedManager()->platformType(), -1);
    EXPECT_EQ(KXUtil::getDeviceUUID(), uuid);
    EXPECT_EQ(KXUtil::getKeychainCache("mine"), "kept");
}

TEST_F(SdkTest, KeychainValues) {
    // No id, an empty id and an unknown id all read as "", so a caller can't tell them apart.
    for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>(""),
                                                 std::optional<std::string>("missing")})
        EXPECT_EQ(KXUtil::getKeychainCache(id), "");
    EXPECT_EQ(KXUtil::updateKeychainCache("", "v"), "");
    EXPECT_EQ(KXUtil::getKeychainCache(""), "");

    // An update answers the value that was there before and never overwrites one. The first call
    // finds nothing and answers ""; the second answers "first-value-123456" and drops "second".
    // Replacing a value therefore needs clearKeychainCache first.
    EXPECT_EQ(KXUtil::updateKeychainCache("token", "first-value-123456"), "");
    EXPECT_EQ(KXUtil::updateKeychainCache("token", "second"), "first-value-123456");
    EXPECT_EQ(KXUtil::getKeychainCache("token"), "first-value-123456");

    // An item whose account attribute holds the word "clear" reads as empty, just like a missing
    // item.
    platform::KeychainItemStore::open("cleared")->set("clear", platform::KeychainAttribute::Account);
    EXPECT_EQ(KXUtil::getKeychainCache("cleared"), "");

    KXUtil::clearKeychainCache("token");
    EXPECT_EQ(KXUtil::getKeychainCache("token"), "");
    KXUtil::clearKeychainCache(std::nullopt);
}

TEST_F(SdkTest, KeychainLinesNeverCarryTheValue) {
    std::vector<std::string> console;
    // The sink writes into a local vector by reference. It is taken off before the assertions,
    // since ASSERT_EQ can leave the test early and a later console line would then reach a dead
    // vector.
    platform::Console::setSink([&](std::string_view m) { console.emplace_back(m); });
    KXUtil::updateKeychainCache("token", "first-value-123456");
    KXUtil::updateKeychainCache("token", "other");
    KXUtil::getKeychainCache("token");
    platform::Console::setSink({});
    ASSERT_EQ(console.size(), 3u);
    // The mask keeps four characters and adds eight asterisks. The value has 18 characters, so the
    // asterisks don't give away its length.
    EXPECT_EQ(console[0], "[updateKeychainCache] key : token, value : firs********");
    // The refused update logs the value that stays: with "other" the line would show "othe".
    EXPECT_EQ(console[1], "[updateKeychainCache] key : token, value : firs********");
    EXPECT_EQ(console[2], "[getKeychainCache] key : token, value : firs********");
}

TEST_F(SdkTest, FirstInstalledOnceUntilTheMarkIsCleared) {
    EXPECT_TRUE(KXUtil::updateFirstInstalled());
    EXPECT_FALSE(KXUtil::updateFirstInstalled());
    // The argument doesn't change the answer; only the keychain mark decides.
    EXPECT_FALSE(KXUtil::updateFirstInstalled(42));
    EXPECT_EQ(KXUtil::getKeychainCache("com.kxsample.game"), "installed");
    // The mark lives in the keychain, which this call leaves alone, so the installation still
    // counts as known afterwards.
    KXUtil::clearAllCacheData();
    EXPECT_FALSE(KXUtil::updateFirstInstalled());
    KXUtil::clearKeychainCache("com.kxsample.game");
    EXPECT_TRUE(KXUtil::updateFirstInstalled());
    EXPECT_FALSE(KXUtil::updateFirstInstalled());
}

TEST_F(SdkTest, LocalStringsOfTheSampleBundle) {
    EXPECT_EQ(KXUtil::getLocalString("TEXT_OK"), "OK");
    // The language is changed within one process, so a result remembered from the English lookup
    // would fail here.
    setenv("LANGUAGE", "ko_KR", 1);
    EXPECT_EQ(KXUtil::getLocalString("TEXT_OK"), "확인");
    EXPECT_EQ(KXUtil::getLocalString("UNKNOWN_KEY"), "UNKNOWN_KEY");
    setenv("LANGUAGE", "fr_FR", 1);  // no folder for the language
    EXPECT_FALSE(KXUtil::getLocalString("TEXT_OK"));
}

TEST_F(SdkTest, LocalStringPrecedenceAndLanguageFolders) {
    testsupport::TempDir bundle;
    writeFile(bundle.path() / "Info.plist", *platform::readFileContents(testsupport::AppSandbox::appBundlePath() / "Info.plist"));
    writeFile(bundle.path() / "en.lproj/Localizable.strings", "\"TEXT_OK\" = \"Okay\"; \"SAME\" = \"SAME\";");
    writeFile(bundle.path() / "res.bundle/en.lproj/Localizable.strings", "\"TEXT_OK\" = \"OK\"; \"ONLY_RES\" = \"res\"; \"SAME\" = \"res-same\";");
    writeFile(bundle.path() / "res.bundle/zh-Hans.lproj/Localizable.strings", "\"ONLY_RES\" = \"简体\";");
    // A decoy: cutting zh-Hans-CN down to zh instead of zh-Hans would pick this text.
    writeFile(bundle.path() / "res.bundle/zh.lproj/Localizable.strings", "\"ONLY_RES\" = \"wrong folder\";");
    platform::Bundle::setMainBundlePath(bundle.path());

    setenv("LANGUAGE", "en-US", 1);
    EXPECT_EQ(KXUtil::getLocalString("TEXT_OK"), "Okay");    // the application's own translation first
    EXPECT_EQ(KXUtil::getLocalString("ONLY_RES"), "res");    // then en.lproj for en-US
    EXPECT_EQ(KXUtil::getLocalString("SAME"), "res-same");   // a "translation" equal to the key is none
    EXPECT_EQ(KXUtil::getLocalString("NOBODY"), "NOBODY");
    setenv("LANGUAGE", "zh-Hans-CN", 1);
    EXPECT_EQ(KXUtil::getLocalString("ONLY_RES"), "简体");   // zh-Hans.lproj: the region is dropped

    std::vector<std::string> console;
    platform::Console::setSink([&](std::string_view m) { console.emplace_back(m); });
    // A missing key answers "" and logs one line, unlike a failed lookup, which answers an empty
    // optional.
    EXPECT_EQ(KXUtil::getLocalString(std::nullopt), "");
    platform::Console::setSink({});
    EXPECT_EQ(console, (std::vector<std::string>{"[getLocalString] key is invalid."}));

    std::filesystem::remove_all(bundle.path() / "res.bundle");
    EXPECT_EQ(KXUtil::getLocalString("TEXT_OK"), "Okay");
    // Without the resource bundle an untranslated key has no value at all, whereas "NOBODY" above
    // came back as itself while the bundle was there.
    EXPECT_FALSE(KXUtil::getLocalString("ONLY_RES"));
}

TEST_F(SdkTest, Converters) {
    EXPECT_FALSE(KXUtil::toDataFromString(std::nullopt));
    EXPECT_FALSE(KXUtil::toDataFromString(""));
    EXPECT_EQ(KXUtil::toDataFromString("한"), "\xED\x95\x9C");
    EXPECT_EQ(KXUtil::toJSONFromDictionary(nullptr), "");
    EXPECT_EQ(KXUtil::toJSONFromDictionary(nlohmann::json::array()), "");
    // The byte 0xFF can't occur in UTF-8 and makes the JSON library's strict dump throw; the
    // converter answers "" instead.
    EXPECT_EQ(KXUtil::toJSONFromDictionary({{"bad", "\xFF"}}), "");
    std::string text = KXUtil::toJSONFromDictionary({{"a", 1}, {"b", {{"c", "d"}}}});
    // A line break followed by spaces shows that the output is indented; the content is compared
    // after parsing, so spacing doesn't matter there.
    EXPECT_NE(text.find("\n  "), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(text), (nlohmann::json{{"a", 1}, {"b", {{"c", "d"}}}}));
}

TEST_F(SdkTest, TimeFacts) {
    auto ms = [] { return double(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count()); };
    double before = ms();
    double ts = KXUtil::getCurrentTimestamp();
    EXPECT_GE(ts, before);
    // ms() drops the fraction while the timestamp keeps it: 1000.7 taken within millisecond 1000
    // would exceed 1000, hence the extra 1.
    EXPECT_LE(ts, ms() + 1);
    bool fraction = false;
    // One reading may fall on a whole millisecond by chance, so up to 20 are tried before the
    // fraction is called missing.
    for (int i = 0; i < 20 && !fraction; ++i) {
        double t = KXUtil::getCurrentTimestamp();
        fraction = t != std::floor(t);
    }
    EXPECT_TRUE(fraction);
    EXPECT_TRUE(std::regex_match(KXUtil::getCurrentDate(), std::regex(R"(\d{4}-\d\d-\d\d)")));
    EXPECT_TRUE(std::regex_match(KXUtil::getLocalDate(), std::regex(R"([A-Z][a-z]{2} \d{1,2}, \d{4})"))) << KXUtil::getLocalDate();
    setenv("LANG", "ko_KR.UTF-8", 1);
    EXPECT_TRUE(std::regex_match(KXUtil::getLocalDate(), std::regex(R"(\d{4}\. \d{1,2}\. \d{1,2}\.)"))) << KXUtil::getLocalDate();

    EXPECT_FALSE(KXUtil::isPlatformPad());
    platform::Device::setUserInterfaceIdiom(platform::UserInterfaceIdiom::Pad);
    EXPECT_TRUE(KXUtil::isPlatformPad());
    platform::Device::setUserInterfaceIdiom(platform::UserInterfaceIdiom::Unspecified);
    EXPECT_FALSE(KXUtil::isPlatformPad());
}

TEST_F(SdkTest, NetworkStatusOfTheProbeHost) {
    EXPECT_EQ(KXUtil::checkNetworkStatus(), 1);  // the local server's host is routable
    std::vector<std::string> asked;
    std::int64_t answer = 0;
    platform::ConnectivityProbe::setStatusSource([&](const std::string& host) {
        asked.push_back(host);
        return platform::NetworkStatus(answer);
    });
    // The probe's status is passed on unchanged for each of the three values.
    for (std::int64_t status : {0, 1, 2}) {
        answer = status;
        EXPECT_EQ(KXUtil::checkNetworkStatus(), status);
    }
    setenv("KXReachabilityHost", "probe.example", 1);
    KXUtil::checkNetworkStatus();
    // The source still answers 2, left over from the last round of the loop.
    EXPECT_EQ(KXUtil::checkConnectionWithUrl("http://x/y"), 2);
    // Three questions come from the loop, one from the changed host setting. The last shows that
    // checkConnectionWithUrl hands over its whole argument and not just the host part.
    EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.1", "127.0.0.1", "127.0.0.1", "probe.example", "http://x/y"}));
}
