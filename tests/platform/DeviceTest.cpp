#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <ctime>

#include "platform/ConnectivityProbe.h"
#include "platform/DateFormat.h"
#include "platform/Device.h"
#include "platform/Locale.h"
#include "platform/Telephony.h"

using platform::Locale;

TEST(Locale, IdentifiersInPosixAndBcp47Spelling) {
    struct Case {
        const char* in;
        const char* canonical;
    } cases[] = {
        {"ko_KR.UTF-8", "ko-KR"}, {"zh-Hans-CN", "zh-Hans-CN"}, {"zh_hans_cn", "zh-Hans-CN"}, {"en_US", "en-US"},
        {"de_DE@euro", "de-DE"},  {"es-419", "es-419"},         {"fr", "fr"},                 {"C", ""},
        {"POSIX", ""},            {"C.UTF-8", ""},              {"", ""},                     {"12_34", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Locale::canonicalIdentifier(c.in), c.canonical) << c.in;
    auto zh = Locale::componentsFromIdentifier("zh-Hans-CN");
    EXPECT_EQ(zh.language, "zh");
    EXPECT_EQ(zh.script, "Hans");
    EXPECT_EQ(zh.region, "CN");
}

TEST(Locale, PreferredLanguagesAndRegionFromTheEnvironment) {
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(v);
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"en"}));
    EXPECT_FALSE(Locale::currentRegionCode());

    setenv("LANG", "ko_KR.UTF-8", 1);
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"ko-KR"}));
    EXPECT_EQ(Locale::currentRegionCode(), "KR");
    setenv("LC_MESSAGES", "ja_JP.UTF-8", 1);
    EXPECT_EQ(Locale::preferredLanguages().front(), "ja-JP");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"en"}));
    EXPECT_FALSE(Locale::currentRegionCode());
    setenv("LANGUAGE", "zh_CN:en_US:zh_CN", 1);
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"zh-CN", "en-US"}));
}

TEST(Device, SystemFactsAndTheReplaceableInterfaceList) {
    EXPECT_FALSE(platform::Device::systemVersion().empty());
    EXPECT_FALSE(platform::Device::machine().empty());
    EXPECT_EQ(platform::Device::userInterfaceIdiom(), platform::UserInterfaceIdiom::Phone);

    auto real = platform::Device::networkInterfaces();
    ASSERT_TRUE(real);
    bool loopback = false;
    for (const auto& a : *real) loopback |= a.family == AF_INET && a.addressText() == "127.0.0.1";
    EXPECT_TRUE(loopback);

    platform::Device::setInterfaceSource([] { return std::nullopt; });
    EXPECT_FALSE(platform::Device::networkInterfaces());
    platform::Device::setInterfaceSource({});
    EXPECT_TRUE(platform::Device::networkInterfaces());

    EXPECT_EQ(platform::InterfaceAddress::make("en0", "fe80::1").addressText(), "fe80::1");
    EXPECT_EQ(platform::InterfaceAddress::make("en0", "10.0.0.7").addressText(), "10.0.0.7");
    EXPECT_EQ(platform::InterfaceAddress::make("en0", "nonsense").addressText(), "");
}

TEST(Telephony, NoCellularProviderUnlessOneIsSet) {
    platform::TelephonyNetworkInfo info;
    EXPECT_FALSE(info.subscriberCellularProvider());
    platform::TelephonyNetworkInfo::setSubscriberCellularProvider(std::make_shared<platform::Carrier>("SKT"));
    EXPECT_EQ(info.subscriberCellularProvider()->carrierName(), "SKT");
}

TEST(ConnectivityProbe, ARoutableHostIsReachableAndTestsCanAnswerForIt) {
    using platform::ConnectivityProbe;
    EXPECT_EQ(ConnectivityProbe::forHostName("127.0.0.1")->currentStatus(), platform::ReachableViaWiFi);
    EXPECT_EQ(ConnectivityProbe::forHostName("")->currentStatus(), platform::NotReachable);
    EXPECT_EQ(ConnectivityProbe::forHostName("http://127.0.0.1:10021")->currentStatus(), platform::NotReachable);
    std::string asked;
    ConnectivityProbe::setStatusSource([&](const std::string& host) {
        asked = host;
        return platform::ReachableViaWWAN;
    });
    EXPECT_EQ(ConnectivityProbe::forHostName("cell.test")->currentStatus(), platform::ReachableViaWWAN);
    EXPECT_EQ(asked, "cell.test");
}

TEST(DateFormat, PatternsAndMediumStyleInLocalTime) {
    setenv("TZ", "KST-9", 1);  // POSIX form: needs no time-zone database
    tzset();
    // 2024-01-05 04:04:05.123456 UTC is 13:04:05 in Seoul.
    auto when = platform::WallClock::time_point(std::chrono::microseconds(1704427445123456LL));
    EXPECT_EQ(platform::DateFormat::format("yyyy-MM-dd HH:mm:ss.SSS", when), "2024-01-05 13:04:05.123");
    EXPECT_EQ(platform::DateFormat::format("yyyy-MM-dd", when), "2024-01-05");
    EXPECT_EQ(platform::DateFormat::format("yy.M.d H:m:s.S SSSSSSSS", when), "24.1.5 13:4:5.1 12345600");
    EXPECT_EQ(platform::DateFormat::format("'at' h a, MMMM d ''yy", when), "at 1 PM, January 5 '24");
    EXPECT_EQ(platform::DateFormat::mediumDate("en-US", when), "Jan 5, 2024");
    EXPECT_EQ(platform::DateFormat::mediumDate("ko-KR", when), "2024. 1. 5.");
    EXPECT_EQ(platform::DateFormat::mediumDate("en-GB", when), "5 Jan 2024");
    // The same second in another zone.
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(platform::DateFormat::format("yyyy-MM-dd HH:mm:ss.SSS", when), "2024-01-05 04:04:05.123");
    setenv("TZ", "KST-9", 1);
    tzset();
    EXPECT_EQ(platform::DateFormat::format("HH:mm", when), "13:04");
}

TEST(ConnectivityProbe, EachProbeAsksForARouteAgain) {
    using platform::ConnectivityProbe;
    ConnectivityProbe::setStatusSource({});
    // A broadcast address has no route for a plain socket: the probe in between fails, and
    // the ones around it still see the network as it is. Addresses written out and names the
    // resolver has to read ("127.1", "localhost") answer alike.
    const auto reachable = platform::ReachableViaWiFi, unreachable = platform::NotReachable;
    const std::vector<std::pair<const char*, platform::NetworkStatus>> cases{
        {"127.0.0.1", reachable}, {"255.255.255.255", unreachable}, {"127.0.0.1", reachable},
        {"255.255.255.255", unreachable}, {"127.1", reachable},     {"localhost", reachable},
        {"256.1.1.1", unreachable},       {"127.0.0.1", reachable}};
    for (const auto& [host, expected] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(ConnectivityProbe::forHostName(host)->currentStatus(), expected);
    }
}
