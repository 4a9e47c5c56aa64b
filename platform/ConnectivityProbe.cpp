#include "platform/ConnectivityProbe.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

namespace platform {

namespace {
std::mutex gMutex;
ConnectivityProbe::StatusSource gSource;

NetworkStatus probe(const std::string& host) {
    if (host.empty()) return NotReachable;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), "80", &hints, &found) != 0 || !found) return NotReachable;
    NetworkStatus status = NotReachable;
    for (auto* a = found; a && status == NotReachable; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) status = ReachableViaWiFi;
        ::close(fd);
    }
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
