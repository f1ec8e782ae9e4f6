#pragma once
// The shader preprocessor: expands "#include" (another shader file), "#inline"
// (a code block from the build's define set) and "#note" (remarks components
// read back), frames pasted files with "#line" directives, and leaves every
// other directive to the GLSL compiler.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tsl/robin_map.h>

// Define name -> value text. Names containing "INLINE_" carry whole GLSL code
// blocks, pasted by "#inline <NAME>".
using ShaderDefines = tsl::robin_map<std::string, std::string>;

struct PreprocessResult {
    std::string text;
    std::vector<std::string> messages;  // why the run failed, innermost first
    bool succeeded = false;
};

// Lines longer than this are reported and cut.
constexpr size_t kShaderLineBufferSize = 8192;
// Nesting of pasted files and blocks; deeper nesting fails the stage.
constexpr int kShaderMaxIncludeDepth = 64;
// Bounds of one stage, far above any real shader: files that include each
// other in a fan (no cycle) would otherwise build gigabytes of text.
constexpr size_t kShaderMaxPreprocessedBytes = size_t(16) << 20;
constexpr int kShaderMaxIncludesPerStage = 4096;

// `text` ends at its first zero byte. `filePath` is the text's origin: a path
// relative to the assets folder (quoted includes resolve against its folder)
// or a "[text:{0}]" label. Pasted file paths are appended to `includes` in the
// order their processing completes; "#note" texts to `notes`.
PreprocessResult shaderPreprocessInclude(std::string_view text, const std::string& filePath,
                                         const ShaderDefines& defines, std::vector<std::string>& includes,
                                         std::vector<std::string>& notes);

// Loads and preprocesses a shader file (relative to the assets folder). Reports
// failures to the log and the event log and answers nothing then. Writes the
// result to "{name}.pp" in the working folder when the text holds
// "#define DUMP_PREPROCESSED 1".
std::optional<std::string> shaderLoadPreprocessInclude(const std::string& path, const ShaderDefines& defines,
                                                       std::vector<std::string>& includes,
                                                       std::vector<std::string>& notes);

// "#define NAME VALUE\n" per entry; "#define NAME 1\n" for code blocks.
std::string shaderBuildDefines(const ShaderDefines& defines);

// Maps the source-string numbers of "#line" directives to file names:
// "0:{name}:{origin}\n", then "{n}:{include path}\n" per pasted file.
std::string shaderErrorLegend(std::string_view name, std::string_view origin,
                              const std::vector<std::string>& includes);

// Everything before the last "/", or empty.
std::string shaderPathFolder(std::string_view path);
