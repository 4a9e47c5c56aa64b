#include <algorithm>

#include "platform/Settings.h"
#include "sdk/KXLog.h"
#include "sdk/KXNetwork.h"
#include "sdk/KXUtil.h"

namespace {
// A service that answers the caller's public address as one line of text.
constexpr char kExternalIPServiceKey[] = "KXExternalIPService";
constexpr char kDefaultExternalIPService[] = "http://127.0.0.1:10021/ip";
} // namespace

void KXUtil::getExternalIpAddress() {
    KXLog::pushLog("[getExternalIpAddress] started...");
    KXNetwork::sendAsyncRequest(platform::settingValue(kExternalIPServiceKey, kDefaultExternalIPService), "POST",
                                [](std::optional<platform::URLResponse>, std::optional<std::string> bytes,
                                   std::optional<nlohmann::json>, std::optional<platform::URLError>) {
                                    if (!bytes || bytes->empty()) return;
                                    std::string address = *bytes;
                                    address.erase(std::remove(address.begin(), address.end(), '\n'), address.end());
                                    // Nothing keeps the address: the device record's field stays as it is.
                                });
}
