// "graph.json": components made by type key, ids translated, links and parent
// ids restored, parameters loaded, the graph resolved and saved again.

#include "fuzz_components.h"
#include "fuzz_support.h"
#include "graph/graph_manager.h"

#include <filesystem>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFolder();
    registerFuzzComponents();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    freshFuzzProject();
    // Copies kept beside an unreadable file are not the next input's business.
    std::error_code ignored;
    std::filesystem::remove_all(fuzzFolder() + "projects/fuzz", ignored);
    fuzzWrite("projects/fuzz/graph.json", fuzzText(data, size));
    if (GraphManager::Load("projects/fuzz/graph.json"))
        GraphManager::Save(fuzzFolder() + "projects/fuzz/saved.json");
    freshFuzzProject();
    return 0;
}
