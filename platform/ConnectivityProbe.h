#pragma once
// Reachability of a host. The probe resolves the host and asks the kernel for a route to it
// (a connected UDP socket, which sends nothing): both succeed gives ReachableViaWiFi, anything
// else NotReachable. Linux reports no cellular path; tests replace the probe to see one.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

enum NetworkStatus : std::int64_t { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

class ConnectivityProbe {
public:
    static std::shared_ptr<ConnectivityProbe> forHostName(const std::string& host);

    const std::string& hostName() const { return host_; }
    // Synchronous: it may wait for name resolution.
    NetworkStatus currentStatus() const;

    // Tests answer for every probe; an empty function returns to the real one.
    using StatusSource = std::function<NetworkStatus(const std::string& host)>;
    static void setStatusSource(StatusSource source);

    explicit ConnectivityProbe(std::string host) : host_(std::move(host)) {}

private:
    std::string host_;
};

} // namespace platform
