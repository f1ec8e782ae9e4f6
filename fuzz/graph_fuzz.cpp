// "graph.json": components made by type key, ids translated, links and parent
// ids restored, parameters loaded, the graph resolved and saved again.

#include "fuzz_components.h"
#include "fuzz_support.h"
#include "graph/graph_manager.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFolder();
    registerFuzzComponents();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    freshFuzzProject();
    fuzzWriteProjectFile("graph.json", fuzzText(data, size));
    if (GraphManager::Load("projects/fuzz/graph.json"))
        GraphManager::Save(fuzzFolder() + "projects/fuzz/saved.json");
    freshFuzzProject();
    return 0;
}
