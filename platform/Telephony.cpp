/*
 * Keeps one carrier for the whole process behind a mutex: each TelephonyNetworkInfo object reads
 * the same pointer, which is null until one is set.
 */
#include "platform/Telephony.h"

#include <mutex>

namespace platform {

namespace {
std::mutex gMutex;
std::shared_ptr<Carrier> gCarrier;
} // namespace

std::shared_ptr<Carrier> TelephonyNetworkInfo::subscriberCellularProvider() const {
    std::lock_guard lock(gMutex);
    return gCarrier;
}

void TelephonyNetworkInfo::setSubscriberCellularProvider(std::shared_ptr<Carrier> carrier) {
    std::lock_guard lock(gMutex);
    gCarrier = std::move(carrier);
}

} // namespace platform
