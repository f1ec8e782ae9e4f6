// Uniform declarations: one line through the grammar, and a whole text
// through the line scan that feeds it.

#include "engine/shader.h"
#include "engine/uniform_grammar.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFolder();
    const std::string_view text = fuzzText(data, size);
    UniformDeclInfo info;
    (void)ReadUniformDeclaration(text, info);
    (void)shaderScanUniformDeclarations(text);
    return 0;
}
