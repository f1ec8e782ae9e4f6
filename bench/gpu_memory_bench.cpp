// The GPU storage the production holds, and who holds it: start-up as the
// player does it (loading, then the prewarm), then three frames half a second
// into every range of the projects' timelines, as production_memory_bench.py
// plays the player; then the engine's own tallies of live buffers, textures
// and render targets, by the owner they were charged to at their creation (a
// project, while it loads or renders; else the program). On a software
// rasteriser this storage is process memory.
//
// Arguments name the projects (default: the bundled demo's nine). Needs a GL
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

#include <cstdio>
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
    benchLoadProduction(names);
    Prewarm();

    std::set<int32_t> starts;
    for (Project* project : ProjectList) {
        for (const FrameRange& range : Sequencer::GetSequenceItemForProject(project).ranges)
            starts.insert(range.start);
    }
    for (int32_t start : starts) {
        for (int frame = 0; frame < kFramesPerStart; ++frame)
            playFrame(float(start) / 100.0f + 0.5f);
    }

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
    return 0;
}
