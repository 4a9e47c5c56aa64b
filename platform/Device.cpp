/*
 * Answers questions about the device from system calls and files, with two process-wide settings
 * that callers can replace: the idiom, an atomic, and the interface source, guarded by a mutex.
 * Address entries keep their bytes in network order, so the text conversions and the system
 * listing share one layout, in which IPv4 uses the first 4 of the 16 bytes.
 */
#include "platform/Device.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>

namespace platform {

namespace {
std::atomic<UserInterfaceIdiom> gIdiom{UserInterfaceIdiom::Phone};
std::mutex gSourceMutex;
Device::InterfaceSource gSource;
} // namespace

InterfaceAddress InterfaceAddress::make(const std::string& name, const std::string& addressText) {
    InterfaceAddress a;
    a.name = name;
    // IPv4 is tried first; a text that neither parser accepts leaves family at 0, for which
    // addressText returns an empty text.
    if (inet_pton(AF_INET, addressText.c_str(), a.address.data()) == 1)
        a.family = AF_INET;
    else if (inet_pton(AF_INET6, addressText.c_str(), a.address.data()) == 1)
        a.family = AF_INET6;
    return a;
}

std::string InterfaceAddress::addressText() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (family != AF_INET && family != AF_INET6) return {};
    if (!inet_ntop(family, address.data(), buf, sizeof buf)) return {};
    return buf;
}

std::string Device::systemVersion() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        std::string v = line.substr(11);
        // Strips one matching pair of quotes, so "22.04" gives 22.04; the size check keeps a lone
        // quote from counting as both ends.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
        if (!v.empty()) return v;
    }
    struct utsname u {};
    if (uname(&u) == 0) return u.release;
    return {};
}

std::string Device::machine() {
    struct utsname u {};
    if (uname(&u) != 0) return {};
    return u.machine;
}

UserInterfaceIdiom Device::userInterfaceIdiom() { return gIdiom.load(); }
void Device::setUserInterfaceIdiom(UserInterfaceIdiom idiom) { gIdiom.store(idiom); }

void Device::setInterfaceSource(InterfaceSource source) {
    std::lock_guard lock(gSourceMutex);
    gSource = std::move(source);
}

std::optional<std::vector<InterfaceAddress>> Device::networkInterfaces() {
    {
        std::lock_guard lock(gSourceMutex);
        // Runs with the mutex held, so the source must not call networkInterfaces or
        // setInterfaceSource itself.
        if (gSource) return gSource();
    }
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> out;
    for (auto* it = list; it; it = it->ifa_next) {
        // An interface may be listed without an address; reading its family would dereference
        // null.
        if (!it->ifa_addr) continue;
        InterfaceAddress a;
        a.name = it->ifa_name ? it->ifa_name : "";
        a.family = it->ifa_addr->sa_family;
        if (a.family == AF_INET)
            std::memcpy(a.address.data(), &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
        else if (a.family == AF_INET6)
            std::memcpy(a.address.data(), &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, 16);
        out.push_back(std::move(a));
    }
    freeifaddrs(list);
    return out;
}

} // namespace platform
