// The sample production's G-buffer and shadow-map draws, each alone, against
// the lean draw of the same triangles into the same targets (a plain
// four-target fill of the covered pixels; a depth-only draw into the shadow
// map), interleaved in one process, processor time of all threads around
// glFinish. Target: every draw within 2 x its floor. The profiler's two
// timestamp queries around each draw are timed apart, on the first draw:
// on llvmpipe each touches every tile of the target, which in a scene of
// one draw costs more than the draw. Needs a GL context (run under Xvfb
// without a display).
//
//   BENCH_ROUNDS=n   interleaved rounds measured (default 9)

#include "bench/support/bench_gl.h"
#include "bench/support/bench_project.h"
#include "bench/support/bench_timing.h"
#include "bench/support/floor_passes.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/profiler.h"
#include "renderer/deferred.h"
#include "renderer/graph_frame.h"

#include <cstdio>
#include <set>
#include <string>

int main()
{
    const int rounds = benchRounds(9);
    if (!benchOpenGL("gbuffer bench"))
        return 1;
    GlobalDemoContext context;
    if (!benchLoadProject("sample", &context))
        return 1;
    std::unique_ptr<BenchEvaluation> evaluation = benchEvaluateProject();
    BenchLeanDraws lean;
    benchCaptureLeanDraws(*evaluation, lean);

    benchPrintHeading("Sample production's G-buffer and shadow-map draws, each alone", rounds);
    gpuQuerySetBackend(benchSilentProfilerBackend());
    std::set<const RenderItemPass*> measured;
    for (const BenchLeanDraw& draw : lean.draws) {
        if (!measured.insert(draw.entry).second)
            continue;
        // Every slot of the item, as its draw makes them.
        std::vector<const BenchLeanDraw*> slots;
        for (const BenchLeanDraw& other : lean.draws) {
            if (other.entry == draw.entry)
                slots.push_back(&other);
        }
        const std::vector<RenderItemPass> entry = {*draw.entry};
        // Both start from cleared targets: a draw over its own depth would be
        // rejected early by a less-than test, and tested again by less-or-equal.
        const BenchRatio ratio = benchInterleave(
            [&] {
                for (const BenchLeanDraw* slot : slots)
                    benchLeanDraw(*slot);
            },
            [&] { execute_render_item_passes(entry, Timestep{}); }, rounds,
            [&] {
                GFXAPI::gpuPoolsAdvanceFrame();
                gpuQueryEndFrame();
                leanClear(*draw.target);
            });
        const bool shadow = draw.entry->pass == Renderer::Shadowmap;
        benchPrintRatio(draw.pass.c_str(), ratio,
                        shadow ? "lean depth-only draw of the same triangles"
                               : "lean four-target fill of the same triangles",
                        2.0);
    }

    // The same draw with the profiler's timestamps on and off.
    if (!lean.draws.empty()) {
        const std::vector<RenderItemPass> entry = {*lean.draws.front().entry};
        const auto draw = [&](const GpuQueryBackend& backend) {
            gpuQuerySetBackend(backend);
            execute_render_item_passes(entry, Timestep{});
            gpuQueryEndFrame();
        };
        const BenchRatio ratio =
            benchInterleave([&] { draw(benchSilentProfilerBackend()); }, [&] { draw(gpuQueryGLBackend()); }, rounds,
                            [&] {
                                GFXAPI::gpuPoolsAdvanceFrame();
                                leanClear(*lean.draws.front().target);
                            });
        benchPrintRatio((lean.draws.front().pass + " with its timestamps").c_str(), ratio, "the draw without them",
                        0.0);
    }
    gpuQuerySetBackend(gpuQueryGLBackend());
    return 0;
}
