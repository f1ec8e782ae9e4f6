#pragma once
// The time of one frame as every draw receives it.

#include <cstdint>

struct Timestep {
    float time = 0.0f;   // seconds
    float delta = 0.0f;  // never negative; 0 on the first frame
    uint8_t flag = 0;
};

// The frame number: raised once per frame by the frame compositor, read by the
// shaders' per-frame block.
extern uint32_t FrameCounter;
