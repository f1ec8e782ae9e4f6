#pragma once
// The editor windows and records that the editor frame draws and ui_init
// makes, but that other parts of the editor build. Each keeps its final
// signature; until its own code lands, the definition in panel_seams.cpp does
// nothing.
// Code that brings a real definition deletes the one here.

#include <cstdint>
#include <string>

struct ResourceManagerState;
struct GradientManagerState;

// ---- GPU timing ----
void DrawGpuQueriesWindow();

// ---- Resource and gradient managers ----
ResourceManagerState* ResourceManagerStateCreate();
void DrawResourceManagerWindow(ResourceManagerState* state);
GradientManagerState* GradientManagerStateCreate();
void DrawGradientManagerWindow(GradientManagerState* state);
