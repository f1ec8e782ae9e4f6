// "variables.json": the project's parameters loaded into the root of the
// parameter tree and written back at close, an unreadable file left as it
// is. A save loads and writes again to the same bytes once it was loaded
// once: a name the file gives twice may leave an int with a fraction in the
// first save, which its declaration on the next load cuts.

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
    auto reload = [](const char* from, const char* to) {
        if (!CvarTreeLoad(from) || !CvarTreeSave(&cvarTreeRoot, to))
            std::abort();
        emptyRoot();
    };
    reload("projects/fuzz/saved.json", "projects/fuzz/again.json");
    reload("projects/fuzz/again.json", "projects/fuzz/third.json");
    if (readFuzzFile("projects/fuzz/third.json") != readFuzzFile("projects/fuzz/again.json"))
        std::abort();
    return 0;
}
