#pragma once
// The time of one frame as every draw receives it.

#include <cstdint>

struct Timestep {
    float time = 0.0f;   // seconds
    float delta = 0.0f;  // never negative; 0 on the first frame
    uint8_t flag = 0;
};
