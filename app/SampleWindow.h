#pragma once
// The sample in an SDL2 window: the phone's screen scaled to fit the desktop, redrawn only when
// the drawn frame changed; clicks are taps, keys drive the device (see usage()).
#include <string>

#include "app/SampleApp.h"

namespace sample {

// Whether a window can be put before a person: SDL's video starts on a driver that shows one
// (x11 or wayland). When DISPLAY or WAYLAND_DISPLAY names a display that cannot be reached,
// `why` says so; it stays empty when neither names one.
bool displayAvailable(std::string* why);
// Runs until the window is closed; answers the exit status.
int runWindow(SampleApp& app);

} // namespace sample
