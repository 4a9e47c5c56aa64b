#pragma once
// Each SDK test: the sample's bundle, a fresh sandbox, a known language and no leftover
// platform seams. Every test case runs in its own process, so the SDK's shared instances start
// fresh; the fixture only has to set up the platform before the first use.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ConnectivityProbe.h"
#include "platform/Device.h"
#include "platform/Telephony.h"
#include "tests/support/AppSandbox.h"

class SdkTest : public ::testing::Test {
protected:
    SdkTest() {
        for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "KXDevServerBaseURL", "KXServiceServerBaseURL", "KXReachabilityHost"})
            unsetenv(v);
        setenv("LANG", "en_US.UTF-8", 1);
    }
    ~SdkTest() override {
        platform::Device::setInterfaceSource({});
        platform::ConnectivityProbe::setStatusSource({});
        platform::TelephonyNetworkInfo::setSubscriberCellularProvider(nullptr);
    }

    testsupport::AppSandbox app;
};
