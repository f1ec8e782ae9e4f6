#pragma once
// Timing for benchmarks on a software rasteriser: processor time of every
// thread of the process (the rasteriser's workers included) around glFinish,
// which a loaded machine disturbs far less than wall-clock time; medians; and
// the interleaved runner that judges a pass against its lean floor (floor,
// pass, floor, pass ...; median of each) so that a change of load falls on
// both alike.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Processor time of all threads of the process, in milliseconds.
double benchProcessMs();
// Monotonic wall-clock time, in milliseconds.
double benchWallMs();

struct BenchTime {
    double processor = 0.0;  // ms, all threads
    double wall = 0.0;       // ms
};

// `work` between two glFinish calls: what it costs, the GPU's work included.
BenchTime benchTimeFinished(const std::function<void()>& work);
// `work` as it is (no glFinish), for processor-side work.
BenchTime benchTime(const std::function<void()>& work);

// The middle value (the upper one of an even count); 0 for none.
double benchMedian(std::vector<double> values);

// The integer in environment variable `name`, at least 1; `fallback` when unset.
int benchEnvInt(const char* name, int fallback);
// Measured rounds: BENCH_ROUNDS when set, else `fallback`.
int benchRounds(int fallback);

// Named series of times, medians on demand.
struct BenchSeries {
    std::map<std::string, std::vector<double>> processor;
    std::map<std::string, std::vector<double>> wall;

    void add(const std::string& name, const BenchTime& time);
    void add(const std::string& name, double processorMs);
    double median(const std::string& name) const;
    double medianWall(const std::string& name) const;
};

struct BenchRatio {
    BenchTime pass;   // medians
    BenchTime floor;  // medians
    double ratio = 0.0;  // processor time: pass / floor
    int rounds = 0;
    // Samples that passed the depth and stencil tests in one call of each
    // (the unmeasured first round): equal where the floor draws the same
    // fragments as the pass; 0 for work that draws nothing.
    uint64_t passSamples = 0;
    uint64_t floorSamples = 0;
};

// Samples that passed the depth and stencil tests in `work` (a
// GL_SAMPLES_PASSED query around it; waits for the result).
uint64_t benchSamplesPassed(const std::function<void()>& work);

// floor, pass, floor, pass ... `rounds` times after one unmeasured round of
// each (first use builds programs and targets; it counts the samples each
// passes); each timed with glFinish around it.
BenchRatio benchInterleave(const std::function<void()>& floor, const std::function<void()>& pass, int rounds);
// The same with a step run before each timed pass and floor, outside the
// timing (a frame's advance, a refill of inputs).
BenchRatio benchInterleave(const std::function<void()>& floor, const std::function<void()>& pass, int rounds,
                           const std::function<void()>& between);

// One line in every benchmark's format:
//   "  <what>   <pass> ms / <floor> ms = <ratio>x  [target <t>x ok|OVER]  (floor: <floorName>)"
// and, for a BenchRatio whose calls passed samples, a line with both counts.
// `target` 0 prints no target.
void benchPrintRatio(const char* what, double passMs, double floorMs, const char* floorName, double target = 0.0);
void benchPrintRatio(const char* what, const BenchRatio& ratio, const char* floorName, double target = 0.0);
// The heading above such lines: the title and how the figures were taken.
void benchPrintHeading(const char* title, int rounds);
