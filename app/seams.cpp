#include "app/seams.h"

bool SetupWindow()
{
    return false;
}

void RunFrameLoop() {}

void deferredInit() {}

void indirectBuildersInit() {}

GlobalDemoContext setup_global_ctx(uint32_t width, uint32_t height)
{
    return {width, height};
}

GlobalDemoContext fx_setup_ctx(uint32_t width, uint32_t height)
{
    return {width, height};
}

void PresentLoadingScreen(float) {}

void RenderFrame(const GlobalDemoContext&, float) {}

void StartMusic() {}

void RegisterVariablesShutdownCallback() {}
