#pragma once
// The "Event log" window over the process-wide EventLog: "Clear", "Copy" (the
// lines shown, to the clipboard) and a "Filter" field ("error,-shader": the
// first comma-separated term found in a line decides; "-" excludes).

#include <imgui.h>

// The window's filter, kept between frames.
ImGuiTextFilter& eventLogFilter();

void DrawEventLog();
