#include "platform/ConnectivityProbe.h"

#include <netdb.h>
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
    bool routable(const addrinfo& a) {
        std::lock_guard lock(mutex_);
        int& fd = a.ai_family == AF_INET6 ? v6_ : v4_;
        if (fd < 0) fd = ::socket(a.ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) return true;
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
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), "80", &hints, &found) != 0 || !found) return NotReachable;
    NetworkStatus status = NotReachable;
    for (auto* a = found; a && status == NotReachable; a = a->ai_next)
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && routeSockets().routable(*a)) status = ReachableViaWiFi;
    freeaddrinfo(found);
    return status;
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
