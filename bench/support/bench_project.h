#pragma once
// A project of the demo loaded and rendered as the program does it, for the
// benchmarks that measure whole frames.

#include "app/app_state.h"
#include "bench/support/floor_passes.h"
#include "graph/render_list.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// The bundled demo's nine projects, in the timeline's order.
std::vector<std::string> benchProductionNames();

// Start-up as the program does it, up to the prewarm: every component family
// registered, the named projects made in order and loaded behind the loading
// screen, the frame context set and the timer reset. Needs benchOpenGL (or
// another context and assets folder) first.
void benchLoadProduction(const std::vector<std::string>& names);

// Registers the components, loads "projects/<name>" from the copy of the
// assets, makes it current and renders two frames (the programs its frames
// draw with are built, and the GPU profiler's table, two frames behind, is
// filled); false (with the reason printed) when it did not load. Needs
// benchOpenGL first.
bool benchLoadProject(const char* name, GlobalDemoContext* context);
// One frame at the next 1/60 s step: the per-frame pools advanced, the
// project's layers composited inside the profiler's "RenderFrame" scope,
// then glFinish.
void benchRenderFrame(const GlobalDemoContext& context);


namespace GFXAPI {
struct Framebuffer;
}

// The current project's graph evaluated once outside a frame, as the frame
// evaluates it: the render list and its ordered entries, kept for running
// single entries alone; the material table is filled and uploaded.
struct BenchEvaluation {
    RenderList list;
    std::vector<RenderItemPass> ordered;
};
std::unique_ptr<BenchEvaluation> benchEvaluateProject();

// One G-buffer or shadow-map draw of the evaluation in lean form: the same
// triangles and matrices, drawn with leanDrawInstances into the same targets.
struct BenchLeanDraw {
    std::string pass;  // the profiler scope of the draw: "PrimitiveFX:<name>:<pass>"
    const RenderItemPass* entry = nullptr;
    LeanMesh mesh;
    LeanMatrix clip{};
    gl::GLuint model = 0;  // a GL buffer holding the model matrix, filled at capture
    LeanTarget* target = nullptr;
    gl::GLenum cull = gl::GLenum(0);  // the face the draw culls, GL_NONE for none
};
struct BenchLeanDraws {
    std::vector<BenchLeanDraw> draws;  // one per drawn geometry slot, in the frame's order
    std::map<const GFXAPI::Framebuffer*, LeanTarget> targets;
};
// The "Deferred" draws into the G-buffer and the "Shadowmap" draws of the
// primitives (the components that offer the object they draw on an output)
// whose switches let them draw in the pass.
void benchCaptureLeanDraws(const BenchEvaluation& evaluation, BenchLeanDraws& out);
// leanDrawInstances of one captured draw.
void benchLeanDraw(const BenchLeanDraw& draw);
