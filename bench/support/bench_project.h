#pragma once
// A project of the demo loaded and rendered as the program does it, for the
// benchmarks that measure whole frames.

#include "app/app_state.h"

// Registers the components, loads "projects/<name>" from the source tree's
// assets and makes it current; false (with the reason printed) when it did
// not load. Needs benchOpenGL first.
bool benchLoadProject(const char* name, GlobalDemoContext* context);
// One frame at the next 1/60 s step: the per-frame pools advanced, the
// project's layers composited inside the profiler's "RenderFrame" scope,
// then glFinish.
void benchRenderFrame(const GlobalDemoContext& context);
