#pragma once
// The program clock, scoped timings written to the log, and per-frame timer
// nodes whose statistics the editor shows.

#include <cstdint>
#include <memory>
#include <string>

// Seconds since the clock base, times the scale; the very first call sets the
// base and answers 0.
float timerGetTime(float scale = 1.0f);
void timerReset();
void timerPause();
void timerResume();
// While paused, timerGetTime answers the time of the pause.
bool timerIsPaused();

// High-resolution counter in nanoseconds (the performance counter).
uint64_t timerCounterNow();

// Logs "<name> : <ms>ms : <s>s" when it goes out of scope.
struct ScopedTimer {
    explicit ScopedTimer(const char* name);
    ~ScopedTimer();
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

    std::string name;
    uint64_t start;
};

struct TimerNode {
    std::unique_ptr<float[]> values;  // one sample per frame
    uint32_t count = 0;
    uint32_t capacity = 0;
    std::string name;
    uint32_t depth = 0;
    double start = 0.0;
    float average = 0.0f;
    double sum = 0.0;
    float last = 0.0f;
};

// The path of the one per-frame timer node: "frame".
const char* timerGetPath();
TimerNode* timerFindNode(const char* path);
// A new node for the current path, or null (with an error line) when one exists.
TimerNode* timerCreateNode();
void timernodeAddValue(TimerNode* node, float value);
