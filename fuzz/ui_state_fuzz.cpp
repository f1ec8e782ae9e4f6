// "ui_state.json": the renderer's view switches read at start-up and written
// again at close; what was written reads back as the same switches.

#include "app/shutdown.h"
#include "editor/ui_state.h"
#include "fuzz_components.h"
#include "fuzz_support.h"
#include "renderer/view_settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    freshFuzzProject();
    ShutdownCallbacks.clear();
    rendererViewSettings = {};
    fuzzWriteProjectFile("ui_state.json", fuzzText(data, size));
    ui_load_cvar_status();
    const RendererViewSettings loaded = rendererViewSettings;
    RunShutdownCallbacksForCurrentProject();
    ShutdownCallbacks.clear();

    rendererViewSettings = {true, -7, 99};
    ui_load_cvar_status();
    ShutdownCallbacks.clear();
    if (!(rendererViewSettings == loaded))
        std::abort();
    return 0;
}
