#pragma once
// The shader preprocessor: expands "#include" (another shader file), "#inline"
// (a code block from the build's define set) and "#note" (remarks components
// read back), frames pasted files with "#line" directives, and leaves every
// other directive to the GLSL compiler.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tsl/robin_map.h>

// Define name -> value text. Names containing "INLINE_" carry whole GLSL code
// blocks, pasted by "#inline <NAME>".
using ShaderDefines = tsl::robin_map<std::string, std::string>;

// Where a line of preprocessed text came from.
struct ShaderLineOrigin {
    int32_t source = 0;  // 0: the stage's own text, n: include file n (the legend's numbers), -1: a line of ours
    int32_t block = -1;  // the innermost inline block holding the line (in ShaderLineMap::blocks), -1 for none
    int32_t line = 0;    // from 1, in the block when there is one, else in the source
};

struct ShaderLineMap {
    std::vector<ShaderLineOrigin> lines;  // one per line of the text
    std::vector<std::string> blocks;      // names of the inline blocks pasted
};

struct PreprocessResult {
    std::string text;
    std::vector<std::string> messages;  // why the run failed, innermost first
    bool succeeded = false;
    ShaderLineMap lineMap;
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
// "#define DUMP_PREPROCESSED 1". `lineMap`, when given, receives where each
// line came from.
std::optional<std::string> shaderLoadPreprocessInclude(const std::string& path, const ShaderDefines& defines,
                                                       std::vector<std::string>& includes,
                                                       std::vector<std::string>& notes,
                                                       ShaderLineMap* lineMap = nullptr);

// The compiler's messages about a stage given `prefix` (its version and
// define lines) followed by the preprocessed `text`, with each location moved to
// the line it came from: "0:56(1): error: x" about line 5 of an inline block
// INLINE_X reads "INLINE_X:5(1): error: x"; a line of the stage's own text or
// of include file n reads "0:" or "n:" and its own line number. Messages in
// other forms, or about lines of ours, stay as they are.
std::string shaderRelocateMessages(std::string_view messages, std::string_view prefix, std::string_view text,
                                   const ShaderLineMap& lineMap);

// "#define NAME VALUE\n" per entry; "#define NAME 1\n" for code blocks.
std::string shaderBuildDefines(const ShaderDefines& defines);

// Maps the source-string numbers of "#line" directives to file names:
// "0:{name}:{origin}\n", then "{n}:{include path}\n" per pasted file.
std::string shaderErrorLegend(std::string_view name, std::string_view origin,
                              const std::vector<std::string>& includes);

// Everything before the last "/", or empty.
std::string shaderPathFolder(std::string_view path);
