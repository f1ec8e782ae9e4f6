#pragma once
// Where the replicator puts its copies: a centred grid, a radial fan about
// the origin or a circle, as rows 0 to 2 of one matrix per instance. Plain
// processor work, kept apart from the component so that it can be measured
// and checked without a GL context.

#include "engine/matrix.h"

#include <cstdint>

struct ReplicatorSettings {
    float type = 0.0f;  // below 1 grid, below 2 radial, below 3 circle; else nothing
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 scale{1.0f, 1.0f, 1.0f};
    Vec3 rotation{0.0f, 0.0f, 0.0f};  // degrees
    Vec3 replicas{1.0f, 1.0f, 1.0f};
    bool exteriorOnly = false;
    float radius = 0.0f;
};

// Per-axis cell counts of the grid (x only for the fan and the circle): at
// least 1, each at most kInstanceMaxCount.
struct ReplicatorCounts {
    uint32_t x = 1;
    uint32_t y = 1;
    uint32_t z = 1;
};
ReplicatorCounts replicatorCounts(const ReplicatorSettings& settings);

// The number of instances the arrangement asks for before any limit: the
// grid's cell product in 64 bits (exterior cells only when that is on), the
// copy count otherwise; -1 for a type that places nothing.
int64_t replicatorRequestedCount(const ReplicatorSettings& settings);

// Writes the instances in placement order, 48 bytes of transform each, and
// stops at `capacity`; answers how many were written. Colours and hashes are
// the caller's: white, and the instance's index.
uint32_t replicatorPlace(const ReplicatorSettings& settings, float* transforms, uint32_t capacity);
