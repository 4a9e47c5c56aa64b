#pragma once
// Facts of the device: system version, machine, interface idiom and network interfaces.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class UserInterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };

// One address of a network interface, as the system lists it. `family` is AF_INET, AF_INET6
// or another family (whose `address` bytes mean nothing here).
struct InterfaceAddress {
    std::string name;
    int family = 0;
    std::array<std::uint8_t, 16> address{};

    // An entry from an address text ("192.168.0.2", "fe80::1"); family 0 when it does not parse.
    static InterfaceAddress make(const std::string& name, const std::string& addressText);
    // The standard text of the address: dotted quad or IPv6 text; "" for other families.
    std::string addressText() const;
};

class Device {
public:
    // The operating system's version (VERSION_ID of /etc/os-release, else the kernel release).
    static std::string systemVersion();
    // The machine field of uname.
    static std::string machine();

    // A Linux desktop reports no idiom of its own; the application runs as a phone. Tests change it.
    static UserInterfaceIdiom userInterfaceIdiom();
    static void setUserInterfaceIdiom(UserInterfaceIdiom idiom);

    // The interfaces' addresses in the system's order (getifaddrs); nullopt when that fails.
    static std::optional<std::vector<InterfaceAddress>> networkInterfaces();
    // Tests replace the list; an empty function returns to the system's.
    using InterfaceSource = std::function<std::optional<std::vector<InterfaceAddress>>()>;
    static void setInterfaceSource(InterfaceSource source);
};

} // namespace platform
