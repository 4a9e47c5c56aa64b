/*
 * Records each real turn of one shared device and announces it only while generating, storing the
 * value before the post so that synchronous observers read it.
 */
#include "platform/Orientation.h"

#include "platform/NotificationCenter.h"

namespace platform {

DeviceOrientation& DeviceOrientation::current() {
    static DeviceOrientation device;
    return device;
}

void DeviceOrientation::setPhysicalOrientation(std::int64_t orientation) {
    if (orientation < Unknown || orientation > FaceDown || orientation == physical_) return;
    physical_ = orientation;
    if (generating_ > 0) NotificationCenter::defaultCenter().post(UIDeviceOrientationDidChangeNotification);
}

} // namespace platform
