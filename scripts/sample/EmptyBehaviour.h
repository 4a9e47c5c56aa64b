#pragma once
// A script with nothing to do; no scene object needs it.
#include "engine/Component.h"

class EmptyBehaviour : public engine::Component {
public:
    static constexpr const char* kClassName = "EmptyBehaviour";
    EmptyBehaviour() = default;
};
