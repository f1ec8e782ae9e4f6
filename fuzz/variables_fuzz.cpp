// "variables.json": the project's parameters loaded into the root of the
// parameter tree and written back at close, an unreadable file left as it
// is. What was written loads and writes again to the same bytes.

#include "fuzz_support.h"
#include "graph/cvar.h"
#include "graph/cvar_json.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readFuzzFile(const std::string& relative)
{
    std::ifstream file(fuzzFolder() + relative, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The next load starts from an empty root again.
void emptyRoot()
{
    CvarTreePrune(&cvarTreeRoot);
    cvarTreeCurrent = &cvarTreeRoot;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzWriteProjectFile("variables.json", fuzzText(data, size));
    const bool loaded = CvarTreeLoad("projects/fuzz/variables.json");
    const bool saved = CvarTreeSave(&cvarTreeRoot, "projects/fuzz/saved.json");
    emptyRoot();
    if (!loaded || !saved)
        return 0;
    const std::string first = readFuzzFile("projects/fuzz/saved.json");
    if (!CvarTreeLoad("projects/fuzz/saved.json") || !CvarTreeSave(&cvarTreeRoot, "projects/fuzz/again.json"))
        std::abort();
    emptyRoot();
    if (readFuzzFile("projects/fuzz/again.json") != first)
        std::abort();
    return 0;
}
