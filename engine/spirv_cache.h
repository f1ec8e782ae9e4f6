#pragma once
// Compute stages go GLSL -> SPIR-V -> GLSL (SPIRV-Cross, keeping only what the
// entry point uses) -> SPIR-V, and are reflected from the final module. Each
// GLSL -> SPIR-V compile is cached on disk in "shaders_cache_ogl" under the
// assets folder, keyed by the MurmurHash3 of the compiled text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tsl/robin_map.h>

// Compilation status of one compile, as stored in a cache file.
enum SpirvStatus : uint32_t {
    SpirvSuccess = 0,
    SpirvInvalidStage = 1,
    SpirvCompilationError = 2,
    SpirvInternalError = 3,
    SpirvNullResultObject = 4,
};

// One GLSL -> SPIR-V compile: memory form of a cache file.
struct SpirvResult {
    std::vector<uint32_t> words;  // empty after a failed compile
    std::string message;          // compiler errors and warnings
    uint32_t status = SpirvSuccess;
};

struct SpirvAccessBinding {
    uint32_t binding = 0;
    uint8_t nonWritable = 0;
    uint8_t nonReadable = 0;
};

struct SpirvSamplerBinding {
    uint32_t binding = 0;
    uint32_t arraySize = 1;  // length of a one-dimensional array, else 1
};

struct SpirvReflection {
    tsl::robin_map<std::string, SpirvAccessBinding> storageImages;
    tsl::robin_map<std::string, SpirvSamplerBinding> sampledImages;
    tsl::robin_map<std::string, SpirvAccessBinding> storageBuffers;
    tsl::robin_map<std::string, uint32_t> uniformBuffers;
    std::vector<std::string> messages;  // reported by the caller when `words` is empty
    std::vector<uint32_t> words;        // the final module; empty when the stage failed
};

// Compiles the whole text of a compute stage (version line, defines, source).
// `name` shows only in compiler messages. Failure shows as empty `words` with
// the compiler's text in `messages`.
SpirvReflection spirvCompileCompute(const std::string& name, const std::string& source);

// What is made of a module, from a compile or from the cache: its GLSL
// restricted to the interface the entry point uses (the text of the second
// compile), and the reflection of its resources into `reflection`, whose
// `words` hold the module. Nothing, or false, with the cross-compiler's error
// for a module it refuses.
std::optional<std::string> spirvRegenerateGlsl(const std::vector<uint32_t>& words, std::string& error);
bool spirvReflectModule(SpirvReflection& reflection, std::string& error);

// One GLSL -> SPIR-V compile with the settings of every compute stage:
// automatic bindings (bases: samplers and textures 8, uniform and storage
// buffers and images 1), automatic locations, OpenGL environment, the macro
// SPIRV_ENABLED=1, entry point "main", no debug information.
SpirvResult spirvCompileGlsl(const std::string& name, std::string_view source);
// Number of spirvCompileGlsl calls in this process.
uint32_t spirvCompileCount();

// "{h1:x}{h2:x}_COMP.spv" of the text's hash: both halves in lowercase
// hexadecimal without leading zeros, nothing between them.
std::string spirvCacheFileName(std::string_view text);
std::string spirvCacheFileNameForHash(uint64_t first, uint64_t second);
// True for a name of that form (2 to 32 lowercase hexadecimal digits, then
// "_COMP.spv").
bool spirvIsCacheFileName(std::string_view name);
// The cache folder, "shaders_cache_ogl" under the assets base folder.
std::string spirvCacheFolder();

// Cache file layout (little-endian): status u32, message length n u32, the
// message and one zero byte, word count w u32, w words.
std::string spirvCacheEncode(const SpirvResult& result);
// False when the bytes do not hold exactly one well-formed record.
bool spirvCacheDecode(std::string_view bytes, SpirvResult& result);

// True when the SPIR-V validator accepts the module for the OpenGL target;
// otherwise `error` (when given) says why.
bool spirvValidateModule(const std::vector<uint32_t>& words, std::string* error);

// True after filling `result` from the named file of the cache folder. A file
// that cannot be opened (missing, unreadable, a folder, a loop of links, or a
// pipe, socket or device, which is not opened) answers false silently; a
// damaged one (a record that does not decode, or a module the validator
// refuses) is reported and answers false, so the text is compiled again and
// the file rewritten.
bool spirvCacheRead(const std::string& fileName, SpirvResult& result);
// Creates the folder when needed and writes the file whole (temporary +
// rename); a link of the file's name is replaced, never written through.
void spirvCacheWrite(const std::string& fileName, const SpirvResult& result);
