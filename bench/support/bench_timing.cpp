/*
 * Times benchmark work on two clocks at once: processor time summed over all of the process's
 * threads, and monotonic wall time. benchTimeFinished brackets work with glFinish so that the GPU
 * work queued before it is not counted and its own is. benchInterleave alternates floor and pass
 * through that timer into a BenchSeries keyed "floor" and "pass", then reduces them to medians and
 * a processor-time ratio. benchPrintRatio and benchPrintHeading format the results as aligned
 * columns.
 */
#include "bench/support/bench_timing.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

double benchProcessMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double benchWallMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

BenchTime benchTime(const std::function<void()>& work)
{
    const double processor = benchProcessMs();
    const double wall = benchWallMs();
    work();
    // Both clocks are read after the work, and each difference pairs with its own start reading.
    return {benchProcessMs() - processor, benchWallMs() - wall};
}

BenchTime benchTimeFinished(const std::function<void()>& work)
{
    // Drains work queued earlier so that its cost is not billed to `work`. The second glFinish,
    // inside the lambda, waits for `work`'s own GPU commands.
    gl::glFinish();
    return benchTime([&] {
        work();
        gl::glFinish();
    });
}

double benchMedian(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // For an even count, size / 2 is the upper middle: {1, 2, 3, 4} gives index 2, which is 3.
    return values[values.size() / 2];
}

int benchEnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    // An empty value counts as unset. Text that atoi reads as 0 or less, such as "0" or "abc",
    // becomes 1.
    return text && *text ? std::max(1, std::atoi(text)) : fallback;
}

int benchRounds(int fallback)
{
    return benchEnvInt("BENCH_ROUNDS", fallback);
}

void BenchSeries::add(const std::string& name, const BenchTime& time)
{
    processor[name].push_back(time.processor);
    wall[name].push_back(time.wall);
}

void BenchSeries::add(const std::string& name, double processorMs)
{
    // Adds a processor time only, so medianWall for a name fed only through this overload returns
    // 0.
    processor[name].push_back(processorMs);
}

double BenchSeries::median(const std::string& name) const
{
    const auto it = processor.find(name);
    return it == processor.end() ? 0.0 : benchMedian(it->second);
}

double BenchSeries::medianWall(const std::string& name) const
{
    const auto it = wall.find(name);
    return it == wall.end() ? 0.0 : benchMedian(it->second);
}

BenchRatio benchInterleave(const std::function<void()>& floor, const std::function<void()>& pass, int rounds)
{
    return benchInterleave(floor, pass, rounds, [] {});
}

BenchRatio benchInterleave(const std::function<void()>& floor, const std::function<void()>& pass, int rounds,
                           const std::function<void()>& between)
{
    BenchSeries series;
    BenchRatio result;
    // Round -1 is the warm-up. The samples it counts come from first use, and its times are never
    // added to the series.
    for (int round = -1; round < rounds; ++round) {
        if (round < 0) {
            // The unmeasured round counts the samples each passes.
            between();
            result.floorSamples = benchSamplesPassed(floor);
            between();
            result.passSamples = benchSamplesPassed(pass);
            continue;
        }
        // `between` runs before each timing and outside it, so a refill between rounds is not
        // billed to floor or pass.
        between();
        const BenchTime f = benchTimeFinished(floor);
        between();
        const BenchTime p = benchTimeFinished(pass);
        series.add("floor", f);
        series.add("pass", p);
    }
    result.floor = {series.median("floor"), series.medianWall("floor")};
    result.pass = {series.median("pass"), series.medianWall("pass")};
    // A zero floor median gives a ratio of 0 rather than a division by zero.
    result.ratio = result.floor.processor > 0.0 ? result.pass.processor / result.floor.processor : 0.0;
    result.rounds = rounds;
    return result;
}

void benchPrintRatio(const char* what, double passMs, double floorMs, const char* floorName, double target)
{
    const double ratio = floorMs > 0.0 ? passMs / floorMs : 0.0;
    // Stays empty when there is no target, and the %-15s field keeps the columns aligned either
    // way.
    char verdict[48] = "";
    if (target > 0.0)
        std::snprintf(verdict, sizeof verdict, "target %.1fx %s", target, ratio <= target ? "ok  " : "OVER");
    std::printf("  %-46s %8.2f / %8.2f ms %6.2fx  %-15s (floor: %s)\n", what, passMs, floorMs, ratio, verdict,
                floorName);
}

void benchPrintRatio(const char* what, const BenchRatio& ratio, const char* floorName, double target)
{
    benchPrintRatio(what, ratio.pass.processor, ratio.floor.processor, floorName, target);
    // Skipped when both counts are 0, as for compute work that draws nothing.
    if (ratio.passSamples || ratio.floorSamples)
        std::printf("  %-46s %llu / %llu\n", "  samples passed, pass / floor",
                    static_cast<unsigned long long>(ratio.passSamples),
                    static_cast<unsigned long long>(ratio.floorSamples));
}

uint64_t benchSamplesPassed(const std::function<void()>& work)
{
    gl::GLuint query = 0;
    gl::glGenQueries(1, &query);
    gl::glBeginQuery(gl::GL_SAMPLES_PASSED, query);
    work();
    gl::glEndQuery(gl::GL_SAMPLES_PASSED);
    gl::GLuint64 passed = 0;
    // GL_QUERY_RESULT blocks until the GPU has finished the query, so this call also waits for
    // `work` to complete.
    gl::glGetQueryObjectui64v(query, gl::GL_QUERY_RESULT, &passed);
    gl::glDeleteQueries(1, &query);
    return passed;
}
void benchPrintHeading(const char* title, int rounds)
{
    std::printf("%s\n  %-46s %8s / %8s ms %6s   (medians of %d interleaved rounds, processor time of all threads)\n",
                title, "pass", "pass", "floor", "ratio", rounds);
}
