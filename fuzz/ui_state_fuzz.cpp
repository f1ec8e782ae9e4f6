// "ui_state.json": the renderer's view switches read at start-up and written
// again at close; what was written reads back as the same switches, and a
// file that could not be read is left byte for byte as it was.

#include "app/shutdown.h"
#include "editor/ui_state.h"
#include "fuzz_components.h"
#include "fuzz_support.h"
#include "graph/held_files.h"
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
    heldFilesClear();
    rendererViewSettings = {};
    fuzzWriteProjectFile("ui_state.json", fuzzText(data, size));
    ui_load_cvar_status();
    const RendererViewSettings loaded = rendererViewSettings;
    RunShutdownCallbacksForCurrentProject();
    ShutdownCallbacks.clear();
    if (heldFileIsHeld(fuzzFolder() + "projects/fuzz/ui_state.json")) {
        const DataBuffer kept = dataLoadFile("projects/fuzz/ui_state.json");
        if (!kept || kept.view() != fuzzText(data, size))
            std::abort();
        return 0;
    }

    rendererViewSettings = {true, -7, 99};
    ui_load_cvar_status();
    ShutdownCallbacks.clear();
    if (!(rendererViewSettings == loaded))
        std::abort();
    return 0;
}
