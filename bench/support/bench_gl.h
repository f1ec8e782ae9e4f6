#pragma once
// The GL side every graphics benchmark shares: the hidden context with a
// copy of the source tree's assets, plain GL programs from text, and the GPU
// profiler's stamps taken as processor time after glFinish (llvmpipe's timer
// queries measure only command recording).

#include <glbinding/gl/types.h>


struct GpuQueryBackend;

// Quiet log, a copy of the source tree's "assets/" (benchAssetsCopy) as the
// assets base folder, a hidden GL context and the per-frame buffer pools.
// Prints why and answers false when there is no context (run under Xvfb
// without a display).
bool benchOpenGL(const char* title);

// Programs from GLSL text; 0 (with the compiler's log printed) on failure.
gl::GLuint benchProgram(const char* vertex, const char* fragment);
gl::GLuint benchComputeProgram(const char* compute);
// A vertex stage that covers the screen with one triangle of three vertices.
extern const char* const kBenchFullScreenVertex;
// GLSL: `vec3 benchDecodeNormal(uint word)`, the unit normal of a G-buffer
// normal word (two 12-bit octahedral coordinates), for text after "#version".
extern const char* const kBenchDecodeNormal;

// For gpuQuerySetBackend: each stamp is glFinish and then the processor time
// of all threads, so a profiler scope's elapsed time is what its work costs
// on this machine.
const GpuQueryBackend& benchFinishProfilerBackend();
// For gpuQuerySetBackend: issues no query. On llvmpipe a timestamp query
// touches every tile of the bound target, a fixed cost of the profiler's
// scopes that a benchmark of one draw times apart from the draw.
const GpuQueryBackend& benchSilentProfilerBackend();

// For gpuQuerySetBackend: each stamp reads the samples passed since the
// stamp before, so a profiler scope's "elapsed nanoseconds" are the samples
// its draws passed (compute work passes none). For an unmeasured frame.
const GpuQueryBackend& benchSamplesProfilerBackend();
// Ends the query benchSamplesProfilerBackend keeps running between stamps
// (before another backend is set or a samples query begins).
void benchSamplesProfilerStop();
