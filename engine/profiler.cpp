/*
 * Keeps GPU timestamp markers in one function-local state object. Each named marker owns a ring of
 * three queries, which are created on first use and never erased. During a frame,
 * gpuQueryTimestamp issues into the current ring slot and appends the marker to the frame list.
 * ProfileScope adds an opening marker when it is constructed and a closing one when it is
 * destroyed. gpuQueryCollect must run before gpuQueryEndFrame, which advances the ring and clears
 * the list.
 */
#include "engine/profiler.h"

#include "engine/log.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>
#include <tsl/robin_map.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace gl;

namespace {

void glGenerate(uint32_t* queries, int count)
{
    glGenQueries(count, queries);
}

void glIssue(uint32_t query)
{
    glQueryCounter(query, GL_TIMESTAMP);
}

uint64_t glRead(uint32_t query)
{
    GLuint64 value = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &value);
    return value;
}

const GpuQueryBackend kGLBackend = {glGenerate, glIssue, glRead};

// markers owns each marker by name. frameMarkers holds this frame's non-owning pointers in issue
// order. frameStamp tells which markers are listed this frame. rows is allocated on the first
// collect and then kept.
struct ProfilerState {
    GpuQueryBackend backend = kGLBackend;
    tsl::robin_map<std::string, std::unique_ptr<GpuQueryMarker>> markers;
    std::vector<GpuQueryMarker*> frameMarkers;
    int depth = 0;
    int ring = 0;
    uint64_t frameStamp = 1;
    bool fullReported = false;
    std::unique_ptr<GpuTimingRow[]> rows;
};

ProfilerState& state()
{
    static ProfilerState s;
    return s;
}

bool listedThisFrame(const std::string& name)
{
    ProfilerState& s = state();
    auto it = s.markers.find(name);
    return it != s.markers.end() && it->second->frameStamp == s.frameStamp;
}

}  // namespace

const GpuQueryBackend& gpuQueryGLBackend()
{
    return kGLBackend;
}

void gpuQuerySetBackend(const GpuQueryBackend& backend)
{
    state().backend = backend;
}

int32_t gpuQueryTimestamp(const char* name, int32_t beginIndex)
{
    ProfilerState& s = state();
    // fullReported is never reset, so the full-table error is logged once per process.
    if (s.frameMarkers.size() >= kGpuTimingRows) {
        if (!s.fullReported) {
            s.fullReported = true;
            LOG_ERROR("GPU timing table is full (%u markers in one frame); later markers are dropped", kGpuTimingRows);
        }
        // beginIndex comes back unchanged, so a dropped opening hands -1 to its closing call.
        return beginIndex;
    }

    auto it = s.markers.find(name);
    if (it == s.markers.end()) {
        auto marker = std::make_unique<GpuQueryMarker>();
        marker->name = name;
        s.backend.generate(marker->queries, kGpuQueryRingSize);
        // The map is keyed by the marker's own copy of the name.
        it = s.markers.emplace(marker->name, std::move(marker)).first;
    }
    GpuQueryMarker* marker = it->second.get();
    marker->depth = s.depth;
    marker->beginIndex = beginIndex;
    marker->frameStamp = s.frameStamp;
    s.backend.issueTimestamp(marker->queries[s.ring]);
    marker->issued[s.ring] = true;
    s.frameMarkers.push_back(marker);
    // An opening returns its own list position for the closing call to pass back; a closing
    // returns the index it was given.
    return beginIndex == -1 ? int32_t(s.frameMarkers.size() - 1) : beginIndex;
}

void gpuQueryPushScope()
{
    ++state().depth;
}

void gpuQueryPopScope()
{
    ProfilerState& s = state();
    if (s.depth > 0)
        --s.depth;
}

ProfileScope::ProfileScope(const char* scopeName, bool push) : name(scopeName), pushed(push)
{
    // Example: a second scope named shadow in one frame becomes shadow_1, and a third becomes
    // shadow_2. The check looks at the closing name, which is listed only once the earlier scope
    // has ended.
    if (listedThisFrame(name)) {
        // Never cut: a cut suffix would make every candidate the same name.
        std::string candidate;
        for (int i = 1;; ++i) {
            candidate = fmt::format("{0}_{1}", scopeName, i);
            if (!listedThisFrame(candidate))
                break;
        }
        name = std::move(candidate);
    }
    openingIndex = gpuQueryTimestamp((name + "_opening").c_str(), -1);
    if (pushed)
        gpuQueryPushScope();
}

ProfileScope::~ProfileScope()
{
    if (pushed)
        gpuQueryPopScope();
    gpuQueryTimestamp(name.c_str(), openingIndex);
}

void gpuQueryHistoryStats(const GpuTimingRow& row, uint64_t* average, uint64_t* maximum)
{
    // The sum is divided by all 32 slots, including ones never filled: four frames of 320 ns give
    // an average of 40.
    uint64_t sum = 0;
    uint64_t largest = 0;
    for (uint64_t sample : row.history) {
        sum += sample;
        largest = std::max(largest, sample);
    }
    *average = sum / kGpuTimingHistory;
    *maximum = largest;
}

const GpuTimingRow* gpuQueryCollect(uint32_t* count)
{
    ProfilerState& s = state();
    if (!s.rows)
        s.rows = std::make_unique<GpuTimingRow[]>(kGpuTimingRows);
    GpuTimingRow* rows = s.rows.get();

    // The slot written two frames ago.
    int slot = (s.ring + 1) % kGpuQueryRingSize;
    const size_t n = s.frameMarkers.size();
    for (size_t k = 0; k < n; ++k) {
        GpuQueryMarker* marker = s.frameMarkers[k];
        // With ring 0, the slot read is 1, which was last issued when ring was 1, two frames back.
        // A marker created since then reads 0 from its unissued slot. readResult may wait for the
        // GPU.
        marker->result = marker->issued[slot] ? s.backend.readResult(marker->queries[slot]) : 0;
        rows[k].name = marker->beginIndex != -1 ? marker->name.c_str() : nullptr;
        rows[k].depth = uint32_t(marker->depth);
    }
    for (size_t k = 1; k < n; ++k) {
        const GpuQueryMarker* marker = s.frameMarkers[k];
        // An opening is measured from the previous marker in the list; a closing is measured from
        // its own opening.
        size_t b = marker->beginIndex == -1 ? k - 1 : size_t(marker->beginIndex);
        uint64_t end = marker->result;
        uint64_t begin = s.frameMarkers[b]->result;
        GpuTimingRow& row = rows[k];
        // A begin later than the end, as when one side read 0, gives 0 rather than wrapping.
        row.elapsed = end >= begin ? end - begin : 0;
        // Rows persist between frames and are indexed by list position, so a row's history follows
        // a marker only while the frame's marker order stays the same.
        row.history[row.historyIndex] = row.elapsed;
        row.historyIndex = (row.historyIndex + 1) % kGpuTimingHistory;
        gpuQueryHistoryStats(row, &row.average, &row.maximum);
        if (marker->beginIndex != -1) {
            // The closing row's figures and name move to the opening row, and the closing row
            // loses its name, so each scope shows once, at its opening position.
            GpuTimingRow& opening = rows[b];
            opening.name = row.name;
            opening.elapsed = row.elapsed;
            opening.average = row.average;
            opening.maximum = row.maximum;
            opening.depth = row.depth;
            row.name = nullptr;
        }
    }
    *count = uint32_t(n);
    return rows;
}

void gpuQueryEndFrame()
{
    ProfilerState& s = state();
    s.ring = (s.ring + 1) % kGpuQueryRingSize;
    s.frameMarkers.clear();
    ++s.frameStamp;
}

int gpuQueryRingIndex()
{
    return state().ring;
}

uint32_t gpuQueryFrameMarkerCount()
{
    return uint32_t(state().frameMarkers.size());
}
