#pragma once
// The sample in an SDL2 window: the phone's screen scaled to fit the desktop, redrawn only when
// the drawn frame changed; clicks are taps, keys drive the device (see usage()).
#include "app/SampleApp.h"

namespace sample {

// Whether a display can be opened (SDL's video starts).
bool displayAvailable();
// Runs until the window is closed; answers the exit status.
int runWindow(SampleApp& app);

} // namespace sample
