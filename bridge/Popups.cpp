// The SDK's own sign-in choice and logo screens, asked for by the scripts.
#include "bridge/Bridge.h"

#include "sdk/KXSDK.h"

extern "C" void iosShowLoginPopup(void) { KXSDK::ShowLoginPopup(); }

extern "C" void iosShowLogoPopup(int32_t fixedRotation) { KXSDK::ShowLogoPopup(fixedRotation != 0); }
