#pragma once
// The two id counters shared by components, pins and parameters.

#include <atomic>
#include <cstdint>

// Component and pin ids: a plain counter starting at 1 (main thread only).
int32_t nextGraphId();
// The id nextGraphId would hand out now, without taking it.
int32_t peekGraphId();

// Unique ids of components and parameters, stable across saves. The counter
// starts at the start time in seconds shifted left by 10, so ids of separate
// runs do not collide; 0 means "no id".
uint64_t nextUniqueId();
// The counter's next value without taking it (tests).
uint64_t peekUniqueId();
