#pragma once
// Between the frame loop and the GUI calls: the pass now running.
#include <vector>

#include "engine/Player.h"

namespace engine::guipass {

enum class EventType { MouseDown, MouseUp, Repaint };

// Drawing goes to the two lists during a repaint pass.
void begin(EventType type, float x, float y, std::vector<GUIDrawRecord>* draw, std::vector<GUIButtonRecord>* buttons);
void end();
// No button held (a new scene), the default skin and tints (a fresh engine).
void releaseHotControl();
void reset();

} // namespace engine::guipass
