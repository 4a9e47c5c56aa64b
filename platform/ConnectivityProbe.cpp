#include "platform/ConnectivityProbe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

namespace platform {

namespace {
std::mutex gMutex;
ConnectivityProbe::StatusSource gSource;

// One datagram socket per address family, kept for the process: connecting it again asks the
// kernel for a route as the network is now, and saves making and closing a socket per probe
// (most of a probe's cost). Connecting a datagram socket sends nothing.
class RouteSockets {
public:
    bool routable(int family, const sockaddr* address, socklen_t length) {
        std::lock_guard lock(mutex_);
        int& fd = family == AF_INET6 ? v6_ : v4_;
        if (fd < 0) fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, address, length) == 0) return true;
        // A failed connect may leave the socket in a state of its own: start afresh next time.
        ::close(fd);
        fd = -1;
        return false;
    }

private:
    std::mutex mutex_;
    int v4_ = -1;
    int v6_ = -1;
};

RouteSockets& routeSockets() {
    static auto* sockets = new RouteSockets;  // lives until the process ends
    return *sockets;
}

NetworkStatus probe(const std::string& host) {
    if (host.empty()) return NotReachable;
    // An address written out needs no resolver: only the route is asked for.
    auto status = [](bool routable) { return routable ? ReachableViaWiFi : NotReachable; };
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(80);
        return status(routeSockets().routable(AF_INET, reinterpret_cast<const sockaddr*>(&v4), sizeof v4));
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(80);
        return status(routeSockets().routable(AF_INET6, reinterpret_cast<const sockaddr*>(&v6), sizeof v6));
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), "80", &hints, &found) != 0 || !found) return NotReachable;
    bool routable = false;
    for (auto* a = found; a && !routable; a = a->ai_next)
        routable = (a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
                   routeSockets().routable(a->ai_family, a->ai_addr, a->ai_addrlen);
    freeaddrinfo(found);
    return status(routable);
}
} // namespace

std::shared_ptr<ConnectivityProbe> ConnectivityProbe::forHostName(const std::string& host) {
    return std::make_shared<ConnectivityProbe>(host);
}

NetworkStatus ConnectivityProbe::currentStatus() const {
    StatusSource source;
    {
        std::lock_guard lock(gMutex);
        source = gSource;
    }
    return source ? source(host_) : probe(host_);
}

void ConnectivityProbe::setStatusSource(StatusSource source) {
    std::lock_guard lock(gMutex);
    gSource = std::move(source);
}

} // namespace platform
