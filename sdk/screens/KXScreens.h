#pragma once
// Registers the SDK's five screen classes with the storyboard (run at launch).
void registerSDKScreens();
