// The GPU storage the production holds, and who holds it: start-up as the
// player does it (loading, then the prewarm), then three frames half a second
// into every range of the projects' timelines, as production_memory_bench.py
// plays the player; then the engine's own tallies of live buffers, textures
// and render targets, by the owner they were charged to at their creation (a
// project, while it loads or renders; else the program), each owner's
// largest objects by their GL labels, and the process's resident memory after
// each step with what glibc's allocator holds of it. On a software rasteriser
// the GPU storage is process memory: llvmpipe fills every buffer and texture
// when it is made, and keeps a DEPTH32F_STENCIL8 pixel in 8 bytes, not the 5
// the tally counts.
//
// Arguments name the projects (default: the bundled demo's nine); a name
// without a folder is a new project, with the default graph. Needs a GL
// context (run under Xvfb without a display). The prewarm prints its
// progress first; the figures follow the line "GPU storage charged".

#include "app/compositor.h"
#include "app/sequence.h"
#include "app/startup.h"
#include "bench/support/bench_gl.h"
#include "bench/support/bench_project.h"
#include "engine/api/buffer.h"
#include "engine/api/gpu_memory.h"
#include "engine/profiler.h"
#include "graph/project.h"

#include <glbinding/gl/gl.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kFramesPerStart = 3;

double mebibytes(uint64_t bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

void printTally(const std::string& owner, const GFXAPI::GpuMemoryTally& tally)
{
    std::printf("  %-32s %8.1f %8.1f %8.1f\n", owner.c_str(), mebibytes(tally.bytes[GFXAPI::GpuMemoryBuffers]),
                mebibytes(tally.bytes[GFXAPI::GpuMemoryTextures]), mebibytes(tally.bytes[GFXAPI::GpuMemoryTargets]));
}

// The owner's allocations of at least a mebibyte, largest first, by their GL
// labels (a label held by several objects is summed).
void printLargest(const void* owner)
{
    std::map<std::string, std::pair<uint64_t, int>> byLabel;
    for (const GFXAPI::GpuMemoryAllocation& a : GFXAPI::gpuMemoryAllocations()) {
        if (a.owner != owner)
            continue;
        char label[256] = {};
        gl::GLsizei length = 0;
        gl::glGetObjectLabel(a.texture ? gl::GL_TEXTURE : gl::GL_BUFFER, a.name, sizeof label, &length, label);
        auto& entry = byLabel[length            ? std::string(label, size_t(length))
                              : a.texture ? "(texture without a label)"
                                          : "(buffer without a label)"];
        entry.first += a.bytes;
        entry.second += 1;
    }
    std::vector<std::pair<uint64_t, std::string>> rows;
    for (const auto& [label, entry] : byLabel) {
        if (entry.first >= 1024 * 1024)
            rows.emplace_back(entry.first, entry.second > 1 ? label + " x" + std::to_string(entry.second) : label);
    }
    std::sort(rows.rbegin(), rows.rend());
    for (const auto& [bytes, label] : rows)
        std::printf("      %8.1f %s\n", mebibytes(bytes), label.c_str());
}

// Figures of /proc/self/status, in KiB (0 when missing).
std::map<std::string, long> processStatus()
{
    std::map<std::string, long> values;
    FILE* file = std::fopen("/proc/self/status", "r");
    if (!file)
        return values;
    char line[256];
    char key[64];
    long kib = 0;
    while (std::fgets(line, sizeof line, file)) {
        if (std::sscanf(line, "%63[^:]: %ld kB", key, &kib) == 2)
            values[key] = kib;
    }
    std::fclose(file);
    return values;
}

// The process's memory after a step of the run.
struct Stage {
    const char* name;
    double resident = 0.0;
    double mallocInUse = 0.0;
    double mallocFree = 0.0;
};

Stage stageNow(const char* name)
{
    const struct mallinfo2 heap = mallinfo2();
    return {name, processStatus()["VmRSS"] / 1024.0, mebibytes(heap.uordblks + heap.hblkhd), mebibytes(heap.fordblks)};
}

// A frame as the player's loop runs it, without presenting.
void playFrame(float time)
{
    RenderFrame(time);
    gpuQueryEndFrame();
    GFXAPI::gpuPoolsAdvanceFrame();
    gl::glFinish();
}

}  // namespace

int main(int argc, char** argv)
{
    KeepTouchedMemory();
    if (!benchOpenGL("gpu memory bench"))
        return 1;
    std::vector<std::string> names(argv + 1, argv + argc);
    if (names.empty())
        names = benchProductionNames();
    std::vector<Stage> stages{stageNow("window and context")};
    benchLoadProduction(names);
    stages.push_back(stageNow("loaded"));
    Prewarm();
    stages.push_back(stageNow("prewarmed"));

    std::set<int32_t> starts;
    for (Project* project : ProjectList) {
        for (const FrameRange& range : Sequencer::GetSequenceItemForProject(project).ranges)
            starts.insert(range.start);
    }
    for (int32_t start : starts) {
        for (int frame = 0; frame < kFramesPerStart; ++frame)
            playFrame(float(start) / 100.0f + 0.5f);
    }

    stages.push_back(stageNow("played"));
    std::map<std::string, long> status = processStatus();
    std::fflush(stdout);
    std::printf("GPU storage charged (MiB): buffers, textures, render targets\n");
    for (const Project* project : ProjectList)
        printTally("project <" + project->name + ">", GFXAPI::gpuMemoryOf(project));
    printTally("the program", GFXAPI::gpuMemoryOf(nullptr));
    const GFXAPI::GpuMemoryTally total = GFXAPI::gpuMemoryTotal();
    uint64_t sum = 0;
    for (uint64_t bytes : total.bytes)
        sum += bytes;
    std::printf("  %-32s %8.1f %8.1f %8.1f  = %.0f MiB\n", "all of them",
                mebibytes(total.bytes[GFXAPI::GpuMemoryBuffers]), mebibytes(total.bytes[GFXAPI::GpuMemoryTextures]),
                mebibytes(total.bytes[GFXAPI::GpuMemoryTargets]), mebibytes(sum));
    std::printf("Process memory (MiB): resident; of it malloc's blocks in use, and free in its heaps\n");
    for (const Stage& stage : stages) {
        std::printf("  %-19s %8.1f %8.1f %8.1f\n", (stage.name + std::string(":")).c_str(), stage.resident,
                    stage.mallocInUse, stage.mallocFree);
    }
    std::printf("  peak resident (VmHWM): %.1f; at the end anonymous %.1f, files %.1f\n", status["VmHWM"] / 1024.0,
                status["RssAnon"] / 1024.0, status["RssFile"] / 1024.0);
    std::printf("Largest allocations (MiB)\n");
    for (const Project* project : ProjectList) {
        std::printf("  project <%s>\n", project->name.c_str());
        printLargest(project);
    }
    std::printf("  the program\n");
    printLargest(nullptr);
    return 0;
}
