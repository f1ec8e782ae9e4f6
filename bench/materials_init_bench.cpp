// Start-up cost of the material system: materialsInit (the global textures,
// the blue-noise array and the twelve root materials with their programs).
//
// Cold: the first call of the process, every shader stage compiled.
// Warm: the same work again in the same process, the stage cache filled (no
// stage compiled again, only linked); the material programs have no compute
// stage, so the SPIR-V disk cache plays no part. The driver's own shader cache
// is switched off so that it does not hide compiles. Needs a GL context: run
// under Xvfb without a display.

#include "bench/support/bench_gl.h"
#include "bench/support/bench_timing.h"
#include "engine/shader.h"
#include "scene/global_resources.h"
#include "scene/material.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Wall-clock time: start-up waits on it.
double millisecondsOf(void (*work)())
{
    return benchTimeFinished(work).wall;
}

}  // namespace

int main()
{
    if (!getenv("BENCH_DRIVER_CACHE")) setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    if (!benchOpenGL("materials_init_bench"))
        return 1;

    const uint32_t missesBefore = shaderStageCacheMisses;
    const double cold = millisecondsOf(materialsInit);
    const uint32_t coldCompiles = shaderStageCacheMisses - missesBefore;

    const double warmResources = millisecondsOf(globalResourcesCreate);
    const uint32_t missesWarm = shaderStageCacheMisses;
    const double warmRoots = millisecondsOf(materialsCreateRootMaterials);
    const uint32_t warmCompiles = shaderStageCacheMisses - missesWarm;
    const double warm = warmResources + warmRoots;

    std::printf("materialsInit cold: %8.1f ms (%u stages compiled)\n", cold, coldCompiles);
    std::printf("materialsInit warm: %8.1f ms (%u stages compiled; textures %.1f ms, root materials %.1f ms)\n", warm,
                warmCompiles, warmResources, warmRoots);
    std::printf("warm / cold:        %8.1f %%\n", 100.0 * warm / cold);
    return 0;
}
