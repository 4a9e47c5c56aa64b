#include <sys/socket.h>

#include <cstdio>
#include <regex>

#include "platform/Bundle.h"
#include "platform/Console.h"
#include "platform/KeychainItemStore.h"
#include "platform/PropertyList.h"
#include "platform/Sandbox.h"
#include "sdk/KXDevice.h"
#include "sdk/KXSDK.h"
#include "sdk/KXUtil.h"
#include "tests/sdk/SdkFixture.h"
#include "tests/support/ChildProcess.h"

using platform::InterfaceAddress;

namespace {
// The list is copied into the source, so it outlives the caller's argument. An empty list is still
// a list; having none at all is expressed by nullopt.
void useInterfaces(std::vector<InterfaceAddress> list) {
    platform::Device::setInterfaceSource([list] { return std::optional(list); });
}
} // namespace

// From "ko_KR.UTF-8" the locale becomes "ko-kr", lower-cased, hyphenated and without the character
// set, and the country is its last part. The values are read when the device is created, hence a
// new object after each change.
TEST_F(SdkTest, DeviceFactsAtCreation) {
    setenv("LANG", "ko_KR.UTF-8", 1);
    KXDevice d;
    EXPECT_EQ(d.country(), "kr");
    EXPECT_EQ(d.locale(), "ko-kr");
    EXPECT_EQ(d.carrierName(), "wifi");
    EXPECT_EQ(d.externalIpAddress(), "0.0.0.0");
    EXPECT_EQ(d.deviceToken(), "");
    EXPECT_EQ(d.osVersion(), KXUtil::getOSVersion());
    EXPECT_FALSE(d.mobileModel()->empty());
    EXPECT_EQ(d.mobileID(), KXUtil::getDeviceUUID());

    setenv("LANG", "C.UTF-8", 1);
    EXPECT_FALSE(KXDevice().country());
    // LANG is still "C.UTF-8" here, so the result shows that LANGUAGE comes first.
    setenv("LANGUAGE", "zh-Hans-CN", 1);
    EXPECT_EQ(KXDevice().locale(), "zh-hans-cn");
}

TEST_F(SdkTest, CarrierFromTheTelephonyService) {
    platform::TelephonyNetworkInfo::setSubscriberCellularProvider(std::make_shared<platform::Carrier>("SKTelecom"));
    EXPECT_EQ(KXDevice().carrierName(), "SKTelecom");
    // A provider without a name gives no carrier name; "wifi" stands only for having no provider.
    platform::TelephonyNetworkInfo::setSubscriberCellularProvider(std::make_shared<platform::Carrier>(std::nullopt));
    EXPECT_FALSE(KXDevice().carrierName());
}

// en0 beats pdp_ip0 wherever it stands in the list, and other names are passed over. Among several
// en0 entries the last IPv4 or IPv6 one wins, while an entry of another family does not overwrite
// the address already found.
TEST_F(SdkTest, LocalAddressPrefersWifiThenCellular) {
    struct Case {
        const char* what;
        std::vector<InterfaceAddress> list;
        const char* expected;
    } cases[] = {
        {"both", {InterfaceAddress::make("pdp_ip0", "10.1.2.3"), InterfaceAddress::make("en0", "192.168.0.5")}, "192.168.0.5"},
        {"cellular only", {InterfaceAddress::make("lo0", "127.0.0.1"), InterfaceAddress::make("pdp_ip0", "10.1.2.3")}, "10.1.2.3"},
        {"neither", {InterfaceAddress::make("lo0", "127.0.0.1"), InterfaceAddress::make("eth0", "172.17.0.2")}, "0.0.0.0"},
        {"none at all", {}, "0.0.0.0"},
        {"ipv6", {InterfaceAddress::make("en0", "fe80::1c2b:3aff:fe4d:5e6f")}, "fe80::1c2b:3aff:fe4d:5e6f"},
        {"last wins", {InterfaceAddress::make("en0", "192.168.0.5"), InterfaceAddress::make("en0", "fe80::1")}, "fe80::1"},
        {"other families skipped", {InterfaceAddress::make("en0", "192.168.0.5"), InterfaceAddress{"en0", AF_PACKET, {}}}, "192.168.0.5"},
    };
    for (const auto& c : cases) {
        useInterfaces(c.list);
        EXPECT_EQ(KXUtil::getLocalIpAddress(), c.expected) << c.what;
    }
    platform::Device::setInterfaceSource([] { return std::nullopt; });
    EXPECT_EQ(KXUtil::getLocalIpAddress(), "0.0.0.0");
}

TEST_F(SdkTest, TheDeviceIdentifierIsMadeOnceAndOutlivesTheCache) {
    std::string first = KXUtil::getDeviceUUID();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << first;
    KXUtil::clearAllCacheData();
    EXPECT_EQ(KXUtil::getDeviceUUID(), first);
    // Read back from the keychain file alone, as a later launch does.
    EXPECT_EQ(platform::KeychainItemStore::open("uuid")->get(platform::KeychainAttribute::Account), first);
    EXPECT_EQ(KXSDK::getDevice()->mobileID(), first);

    // An empty stored value is no identifier.
    platform::KeychainItemStore::open("uuid")->set("", platform::KeychainAttribute::Account);
    std::string second = KXUtil::getDeviceUUID();
    EXPECT_NE(second, first);
    // 32 hexadecimal digits and four hyphens make 36 characters. The next call returns the same
    // value, so the replacement was stored and not just made up for one caller.
    EXPECT_EQ(second.size(), 36u);
    EXPECT_EQ(KXUtil::getDeviceUUID(), second);
}

// A stored identifier that is no usable text is replaced, which changes the guest account: the
// console says so, and the keychain as it was stays beside it for a person to look at.
TEST_F(SdkTest, ADamagedDeviceIdentifierIsNamedAndKeptAside) {
    struct Case {
        const char* what;
        nlohmann::json item;
    } cases[] = {
        {"a number", {{"acct", 12345}}},
        {"an empty text", {{"acct", ""}}},
        {"a boolean", {{"acct", true}}},
        {"a dictionary", {{"acct", {{"v", "ABC"}}}}},
        {"an item that is a text", "ABC"},
        {"an item that is an array", {"A", "B"}},
    };
    std::vector<std::string> console;
    platform::Console::setSink([&](std::string_view line) { console.emplace_back(line); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::AppSandbox fresh;
        console.clear();
        const auto file = fresh.home() / "Library/Keychains/keychain.plist";
        const nlohmann::json stored = {{"", {{"uuid", c.item}, {"other", {{"acct", "kept"}}}}}};
        ASSERT_TRUE(platform::PropertyList::writeAtomically(file, stored, 0600));

        const std::string id = KXUtil::getDeviceUUID();
        EXPECT_EQ(id.size(), 36u);
        ASSERT_EQ(console.size(), 1u);
        EXPECT_NE(console[0].find(file.string() + " is damaged (the item \"uuid\""), std::string::npos) << console[0];
        EXPECT_NE(console[0].find("kept as " + file.string() + ".damaged."), std::string::npos) << console[0];
        EXPECT_EQ(platform::PropertyList::readDictionary(file.string() + ".damaged"), stored);
        EXPECT_EQ(platform::KeychainItemStore::open("other")->get(platform::KeychainAttribute::Account), "kept");
        // Replaced once: later launches read the new identifier and say nothing more.
        EXPECT_EQ(KXUtil::getDeviceUUID(), id);
        EXPECT_EQ(console.size(), 1u);
    }
    platform::Console::setSink({});
}

// Run by the next test in a process of its own, on that test's sandbox.
TEST(DeviceIdentifierChild, PrintsTheIdentifierOfTheGivenSandbox) {
    // In an ordinary run the variable is unset and this test skips itself.
    const char* home = std::getenv("KX_CHILD_SANDBOX");
    if (!home) GTEST_SKIP() << "only run as a child process";
    platform::Bundle::setMainBundlePath(testsupport::AppSandbox::appBundlePath());
    // Must come before getDevice, or the identifier would be looked up in some other home
    // directory than the parent's.
    platform::Sandbox::setHomeDirectory(home);
    std::printf("UUID=%s\n", KXSDK::getDevice()->mobileID()->c_str());
}

TEST_F(SdkTest, TheDeviceIdentifierIsTheSameInALaterProcess) {
    // Asking here first makes sure that the identifier is stored before the child starts, so the
    // child has to read it.
    std::string mine = *KXSDK::getDevice()->mobileID();
    setenv("KX_CHILD_SANDBOX", app.home().c_str(), 1);
    auto child = testsupport::runTestInChild("DeviceIdentifierChild.PrintsTheIdentifierOfTheGivenSandbox");
    unsetenv("KX_CHILD_SANDBOX");
    EXPECT_EQ(child.status, 0) << child.output;
    // The line feed belongs to the search text so that the child's identifier must end where this
    // one does.
    EXPECT_NE(child.output.find("UUID=" + mine + "\n"), std::string::npos) << child.output;
}
