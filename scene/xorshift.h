#pragma once
// Marsaglia's three-word xorshift (shifts 16, 5, 1) on unsigned 32-bit words.
// The noise textures and the triangle cloud each start their own state from a
// fixed seed, so their results never depend on each other.

#include <cstdint>

struct XorshiftState {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t z = 0;
};

// One step; answers the new z.
inline uint32_t xorshiftNext(XorshiftState& state)
{
    uint32_t t = state.x ^ (state.x << 16);
    t ^= t >> 5;
    t ^= t << 1;
    state.x = state.y;
    state.y = state.z;
    state.z = t ^ state.x ^ state.y;
    return state.z;
}
