#pragma once
// The per-frame time handed to every evaluation and draw callback.

#include <cstdint>

struct Timestep {
    float time = 0.0f;   // seconds
    float delta = 0.0f;  // seconds since the previous frame; never negative, 0 on the first
    uint8_t flag = 0;
};
