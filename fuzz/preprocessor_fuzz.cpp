// Shader sources through the preprocessor: "#include" of files that include
// each other (and one that includes itself), "#inline" of code blocks that
// paste blocks, "#note" lines; then the input's text read as compiler
// messages about what came out.

#include "engine/shader_preprocess.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzFolder();
    fuzzWrite("shaders/common.glsl", "const float kOne = 1.0;\n#note rename Gain Strength\n");
    fuzzWrite("shaders/a.glsl", "#include \"b.glsl\"\nfloat a;\n#include <shaders/common.glsl>\n");
    fuzzWrite("shaders/b.glsl", "#inline <INLINE_BLOCK>\nfloat b;\n");
    fuzzWrite("shaders/self.glsl", "#include \"self.glsl\"\n");
    fuzzWrite("shaders/fan.glsl", "#include \"a.glsl\"\n#include \"a.glsl\"\n#include \"a.glsl\"\n#include \"fan.glsl\"\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ShaderDefines defines{
        {"QUALITY", "2"},
        {"INLINE_BLOCK", "float block;\n#inline <INLINE_INNER>\n#include \"common.glsl\"\n"},
        {"INLINE_INNER", "#note inner\nfloat inner;\n"},
        {"INLINE_LOOP", "#inline <INLINE_LOOP>\n"},
    };
    std::vector<std::string> includes;
    std::vector<std::string> notes;
    PreprocessResult result = shaderPreprocessInclude(fuzzText(data, size), "shaders/main.fsh", defines, includes, notes);
    (void)shaderErrorLegend("", "shaders/main.fsh", includes);
    (void)shaderRelocateMessages(fuzzText(data, size), "#version 460\n#define QUALITY 2\n", result.text,
                                 result.lineMap);
    return 0;
}
