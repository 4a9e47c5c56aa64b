#pragma once
// The telephony service. A Linux machine has no cellular modem the application could ask, so
// the subscriber's provider is absent unless a test sets one.
#include <memory>
#include <optional>
#include <string>

namespace platform {

class Carrier {
public:
    explicit Carrier(std::optional<std::string> name) : carrierName_(std::move(name)) {}
    const std::optional<std::string>& carrierName() const { return carrierName_; }

private:
    std::optional<std::string> carrierName_;
};

class TelephonyNetworkInfo {
public:
    std::shared_ptr<Carrier> subscriberCellularProvider() const;

    static void setSubscriberCellularProvider(std::shared_ptr<Carrier> carrier);
};

} // namespace platform
