#pragma once
// The simulated device's physical orientation. As on the platform, the orientation reads
// Unknown until someone begins generating orientation notifications; while generating,
// each change posts UIDeviceOrientationDidChangeNotification on the default centre.
#include <cstdint>

namespace platform {

inline constexpr char UIDeviceOrientationDidChangeNotification[] = "UIDeviceOrientationDidChangeNotification";

class DeviceOrientation {
public:
    enum : std::int64_t {
        Unknown = 0,
        Portrait = 1,
        PortraitUpsideDown = 2,
        LandscapeLeft = 3,
        LandscapeRight = 4,
        FaceUp = 5,
        FaceDown = 6,
    };

    static DeviceOrientation& current();

    std::int64_t orientation() const { return generating_ > 0 ? physical_ : Unknown; }

    // Calls nest: notifications stop after as many ends as begins.
    void beginGeneratingDeviceOrientationNotifications() { ++generating_; }
    void endGeneratingDeviceOrientationNotifications() {
        if (generating_ > 0) --generating_;
    }
    bool isGeneratingDeviceOrientationNotifications() const { return generating_ > 0; }

    // The simulated user turns the device; values outside 0...6 are ignored.
    void setPhysicalOrientation(std::int64_t orientation);
    std::int64_t physicalOrientation() const { return physical_; }

    // Portrait, nothing generating (tests).
    void reset() {
        physical_ = Portrait;
        generating_ = 0;
    }

private:
    std::int64_t physical_ = Portrait;
    int generating_ = 0;
};

} // namespace platform
