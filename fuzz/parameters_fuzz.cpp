// Parameter trees as JSON ("variables.json", the "variables" of graph files,
// material exports): loaded into a branch of their own and written back.

#include "fuzz_support.h"
#include "graph/cvar.h"
#include "graph/cvar_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFolder();
    CvarTreeNode branch("fuzz", nullptr);
    if (CvarTreeLoadFromJson(fuzzText(data, size), 2, &branch))
        (void)CvarTreeToJson(&branch);
    return 0;
}
