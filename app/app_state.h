#pragma once
// Process-wide state of the application shell.

#include <cstdint>

// The render size every target uses, whatever the window size.
struct GlobalDemoContext {
    uint32_t width = 1920;
    uint32_t height = 1080;
};

// On at start; prewarm and player mode switch it off for the rest of the run.
extern bool HotReloadEnabled;
