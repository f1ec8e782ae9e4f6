// Builds one compute stage in a process of its own, the way a fresh run of the
// program does, and prints what the cache served:
//   spirv_probe <assets folder> <stage file>
#include "engine/data.h"
#include "engine/log.h"
#include "engine/spirv_cache.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    logSetConsole(false);
    dataSetBasePath(argv[1]);
    DataBuffer source = dataLoadFile(argv[2]);
    if (!source)
        return 3;
    SpirvReflection reflection = spirvCompileCompute(argv[2], std::string(source.view()));
    std::printf("compiles=%u words=%zu\n", spirvCompileCount(), reflection.words.size());
    for (const std::string& message : reflection.messages)
        std::printf("message=<%s>\n", message.c_str());
    for (const auto& [name, binding] : reflection.storageBuffers)
        std::printf("buffer=%s:%u\n", name.c_str(), binding.binding);
    return 0;
}
