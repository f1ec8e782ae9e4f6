/*
 * Keeps one process-wide program clock and a hash table of per-frame timer nodes. The clock
 * measures from a base set on its first reading; pausing freezes the answer at the last running
 * reading, and resuming moves the base forward by the paused span so time goes on without a jump.
 * Nodes live in bucket chains for the whole run and keep every sample, with an average that skips
 * the earliest ones.
 */
#include "engine/timer.h"

#include "engine/log.h"
#include "engine/timestep.h"

#include <chrono>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

namespace {

// State shared by every clock call; `last` is the latest reading taken while running, which is the
// answer while frozen.
struct Clock {
    double base = 0.0;
    bool baseSet = false;
    double last = 0.0;
    bool frozen = false;
    double pauseStart = 0.0;
};
Clock g_clock;

double nowSeconds()
{
    return double(timerCounterNow()) * 1e-9;
}

// ---- Timer node table ----

constexpr uint32_t kBucketCount = 8192;
constexpr uint32_t kGrowBy = 10000;
constexpr uint32_t kSamplesLeftOut = 200;

struct TimerEntry {
    std::string key;
    std::unique_ptr<TimerNode> node;
    std::unique_ptr<TimerEntry> next;
};

std::unique_ptr<std::unique_ptr<TimerEntry>[]> g_buckets;

void ensureTable()
{
    if (!g_buckets)
        g_buckets = std::make_unique<std::unique_ptr<TimerEntry>[]>(kBucketCount);
}

// Each byte is sign-extended and folded in by multiplying by 33 and xoring. The mask by
// kBucketCount - 1 reaches every bucket only because the count is a power of two.
uint32_t bucketOf(const char* path)
{
    uint32_t h = 5381;
    for (const char* p = path; *p; ++p)
        h = (h * 33u) ^ uint32_t(int32_t(static_cast<signed char>(*p)));
    return h & (kBucketCount - 1);
}

}  // namespace

uint64_t timerCounterNow()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

float timerGetTime(float scale)
{
    double now;
    if (g_clock.frozen) {
        now = g_clock.last;
    } else {
        now = nowSeconds();
        g_clock.last = now;
    }
    if (!g_clock.baseSet) {
        g_clock.base = now;
        g_clock.baseSet = true;
        return 0.0f;
    }
    // The difference is narrowed to float before scaling: base 10.0 s, a reading of 12.5 s and
    // scale 2 give 5.0.
    return float(now - g_clock.base) * scale;
}

void timerReset()
{
    g_clock.base = nowSeconds();
    g_clock.baseSet = true;
}

void timerPause()
{
    // While frozen, the clock answers the last reading taken before the pause.
    g_clock.pauseStart = nowSeconds();
    g_clock.frozen = true;
}

void timerResume()
{
    // Resuming a running clock would move its base by a stale span.
    if (!g_clock.frozen)
        return;
    g_clock.frozen = false;
    // Shifting the base by the paused span hides the pause: base 10, paused at 20 and resumed at
    // 25 gives base 15, so a reading at 25 answers 10.
    g_clock.base += nowSeconds() - g_clock.pauseStart;
}

bool timerIsPaused()
{
    return g_clock.frozen;
}

ScopedTimer::ScopedTimer(const char* timerName) : name(timerName), start(timerCounterNow()) {}

ScopedTimer::~ScopedTimer()
{
    // Integer division truncates to whole milliseconds before the seconds are derived, so 1.9 ms
    // logs as 1ms : 0.0010s.
    uint64_t milliseconds = (timerCounterNow() - start) / 1000000u;
    LOG_INFO("%s : %" PRIu64 "ms : %.4fs", name.c_str(), milliseconds, double(float(milliseconds) / 1000.0f));
}

const char* timerGetPath()
{
    return "frame";
}

TimerNode* timerFindNode(const char* path)
{
    ensureTable();
    for (TimerEntry* entry = g_buckets[bucketOf(path)].get(); entry; entry = entry->next.get()) {
        if (entry->key == path)
            return entry->node.get();
    }
    return nullptr;
}

TimerNode* timerCreateNode()
{
    ensureTable();
    const char* path = timerGetPath();
    if (timerFindNode(path)) {
        LOG_ERROR("Timer node already created:%s (%s)", "frame", path);
        return nullptr;
    }
    auto owned = std::make_unique<TimerNode>();  // kept for the whole run
    TimerNode* node = owned.get();
    node->name = path;
    node->start = nowSeconds();

    std::unique_ptr<TimerEntry>& head = g_buckets[bucketOf(path)];
    TimerEntry* entry = head.get();
    while (entry && entry->key != path)
        entry = entry->next.get();
    if (entry) {
        entry->node = std::move(owned);
    } else {
        auto fresh = std::make_unique<TimerEntry>();
        fresh->key = path;
        fresh->node = std::move(owned);
        fresh->next = std::move(head);
        head = std::move(fresh);
    }
    LOG_INFO("Created %s", path);
    return node;
}

void timernodeAddValue(TimerNode* node, float value)
{
    // A full array grows by kGrowBy samples; if that allocation fails, the sample is dropped and
    // the old array is kept.
    if (node->count == node->capacity) {
        float* grown = new (std::nothrow) float[size_t(node->capacity) + kGrowBy];
        if (!grown) {
            LOG_ERROR("Not enough memory for new entries table: %s", node->name.c_str());
            return;
        }
        if (node->count)
            std::memcpy(grown, node->values.get(), node->count * sizeof(float));
        node->values.reset(grown);
        node->capacity += kGrowBy;
    }
    node->values[node->count++] = value;
    // The first kSamplesLeftOut samples never enter `sum`, so after 300 samples the average is the
    // mean of samples 201 to 300.
    if (node->count > kSamplesLeftOut) {
        node->sum += value;
        node->average = float(node->sum / double(node->count - kSamplesLeftOut));
    }
    node->last = value;
}

uint32_t FrameCounter = 0;
