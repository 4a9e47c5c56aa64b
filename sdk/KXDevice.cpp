/*
 * Fills the device record once, in the constructor, from KXUtil and the telephony service.
 */
#include "sdk/KXDevice.h"

#include <algorithm>
#include <cctype>

#include "platform/Telephony.h"
#include "sdk/KXUtil.h"

namespace {
std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower has undefined behaviour for negative
    // values other than EOF, which a plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}
} // namespace

KXDevice::KXDevice() {
    externalIpAddress_ = "0.0.0.0";
    osVersion_ = KXUtil::getOSVersion();
    mobileModel_ = KXUtil::getDeviceName();
    mobileID_ = KXUtil::getDeviceUUID();
    // Without a country code the field stays unset instead of becoming empty.
    if (auto country = KXUtil::getCurrentCountryCode()) country_ = lower(*country);
    locale_ = lower(KXUtil::getCurrentLocale());
    ipaddress_ = KXUtil::getLocalIpAddress();
    deviceToken_ = "";
    auto carrier = platform::TelephonyNetworkInfo().subscriberCellularProvider();
    if (!carrier)
        carrierName_ = "wifi";
    else
        carrierName_ = carrier->carrierName();  // a provider without a name leaves it unset
}
