/*
 * Keeps the device facts as optional texts, so that an unknown fact (unset) can be told from an
 * empty one. The constructor does the gathering; after that a value changes only when its setter
 * is called.
 */
#pragma once
// Facts about the device, gathered once when the SDK starts and never refreshed.
#include <optional>
#include <string>

class KXDevice {
public:
    using Text = std::optional<std::string>;

    // Gathers the facts (KXUtil's device operations, the telephony service).
    KXDevice();

    // The getters return references into this object: a later setter call changes what a held
    // reference shows, so copy a text that has to last.
    const Text& osVersion() const { return osVersion_; }
    // The setters store the text exactly as passed, and std::nullopt makes the fact unknown again.
    void setOsVersion(Text v) { osVersion_ = std::move(v); }
    const Text& mobileModel() const { return mobileModel_; }
    void setMobileModel(Text v) { mobileModel_ = std::move(v); }
    const Text& mobileID() const { return mobileID_; }
    void setMobileID(Text v) { mobileID_ = std::move(v); }
    const Text& country() const { return country_; }
    void setCountry(Text v) { country_ = std::move(v); }
    const Text& locale() const { return locale_; }
    void setLocale(Text v) { locale_ = std::move(v); }
    const Text& ipaddress() const { return ipaddress_; }
    void setIpaddress(Text v) { ipaddress_ = std::move(v); }
    const Text& externalIpAddress() const { return externalIpAddress_; }
    void setExternalIpAddress(Text v) { externalIpAddress_ = std::move(v); }
    const Text& deviceToken() const { return deviceToken_; }
    void setDeviceToken(Text v) { deviceToken_ = std::move(v); }
    const Text& carrierName() const { return carrierName_; }
    void setCarrierName(Text v) { carrierName_ = std::move(v); }

private:
    Text osVersion_;
    Text mobileModel_;
    Text mobileID_;
    // Lower case as gathered, but setCountry does not convert.
    Text country_;
    Text locale_;
    Text ipaddress_;
    Text externalIpAddress_;
    Text deviceToken_;
    // "wifi" stands for a device without a carrier.
    Text carrierName_;
};
