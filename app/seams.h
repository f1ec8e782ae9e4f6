#pragma once
// Entry points that start-up calls into subsystems still to be built (window
// and frame loop, renderer, project loading, frame compositor, sequencer window
// and music, project variables). Each keeps its final signature and does the least
// start-up needs; the subsystem's own code replaces it.

#include "app/app_state.h"

#include <cstdint>

bool SetupWindow();
void RunFrameLoop();
void deferredInit();
void indirectBuildersInit();
GlobalDemoContext setup_global_ctx(uint32_t width, uint32_t height);
GlobalDemoContext fx_setup_ctx(uint32_t width, uint32_t height);
void PresentLoadingScreen(float progress);
void RenderFrame(const GlobalDemoContext& context, float time);
void StartMusic();
void RegisterVariablesShutdownCallback();
