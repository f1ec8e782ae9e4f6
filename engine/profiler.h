#pragma once
// GPU profiler: named scopes put timestamp queries around pieces of a frame;
// gpuQueryCollect turns the timestamps of two frames ago into a table of
// elapsed times with a 32-frame history.

#include <cstdint>
#include <string>

// Where timestamps come from. The GL backend is the default; tests swap in
// their own clock to check the bookkeeping without a context.
struct GpuQueryBackend {
    void (*generate)(uint32_t* queries, int count);
    void (*issueTimestamp)(uint32_t query);
    uint64_t (*readResult)(uint32_t query);  // nanoseconds; waits for the GPU
};
const GpuQueryBackend& gpuQueryGLBackend();
void gpuQuerySetBackend(const GpuQueryBackend& backend);

constexpr int kGpuQueryRingSize = 3;
constexpr uint32_t kGpuTimingRows = 8192;
constexpr uint32_t kGpuTimingHistory = 32;

struct GpuQueryMarker {
    int32_t depth = 0;
    int32_t beginIndex = -1;  // -1 opens a scope
    uint64_t result = 0;
    std::string name;
    uint32_t queries[kGpuQueryRingSize] = {};
    bool issued[kGpuQueryRingSize] = {};  // a slot never issued reads as 0
    uint64_t frameStamp = 0;              // last frame the marker was listed in
};

struct GpuTimingRow {
    const char* name = nullptr;  // null for closing rows and unnamed markers
    uint64_t elapsed = 0;
    uint64_t average = 0;
    uint64_t maximum = 0;
    uint64_t history[kGpuTimingHistory] = {};
    uint32_t historyIndex = 0;
    uint32_t depth = 0;
};

struct ProfileScope {
    ProfileScope(const char* name, bool push = false);
    ~ProfileScope();
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

    std::string name;  // made unique within the frame
    int32_t openingIndex = -1;
    bool pushed = false;
};

// Records a timestamp under a name; begin index -1 opens, any other value is
// the list position of the opening marker this one closes.
int32_t gpuQueryTimestamp(const char* name, int32_t beginIndex);
void gpuQueryPushScope();
void gpuQueryPopScope();
// Reads the ring slot written two frames ago into the timing table.
const GpuTimingRow* gpuQueryCollect(uint32_t* count);
void gpuQueryHistoryStats(const GpuTimingRow& row, uint64_t* average, uint64_t* maximum);

// Frame loop, after the buffer swap: next ring slot, empty marker list.
void gpuQueryEndFrame();
int gpuQueryRingIndex();
uint32_t gpuQueryFrameMarkerCount();
