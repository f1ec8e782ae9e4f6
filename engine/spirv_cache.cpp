/*
 * Compiles a compute stage's GLSL to SPIR-V with glslang, caches each compile result on disk under
 * a hash of the text compiled, and reflects the module's buffers, images and samplers for the
 * program tables. spirvCompileCompute compiles twice: SPIRV-Cross turns the first module back into
 * GLSL with loose uniform bindings removed, and that text is compiled and reflected. A record that
 * cannot be read, decoded, validated or used counts as a miss; the text is then compiled afresh,
 * which rewrites the file. Failed compiles are cached too, with no words.
 */
#include "engine/spirv_cache.h"

#include "engine/data.h"
#include "engine/little_endian.h"
#include "engine/log.h"
#include "engine/murmurhash3.h"
#include "engine/own_file.h"

#include <fmt/format.h>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/libspirv.hpp>
#include <spirv_glsl.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace {

constexpr uint32_t kSpirvMagic = 0x07230203;
// Length of a module's header; a successful record must hold at least this many words.
constexpr size_t kSpirvHeaderWords = 5;
// Status, message length, the zero after the message and word count: 4 + 4 + 1 + 4.
constexpr size_t kCacheRecordFixedBytes = 13;
// No compute module comes near this; a larger file is not a cache record.
constexpr uint64_t kMaxCacheFileSize = 256ull << 20;

// Counts every spirvCompileGlsl call, including those that fail early.
uint32_t g_compileCount = 0;

// ---- Compilation ----

bool ensureGlslangInitialized()
{
    // Initialised on first use; the static keeps its first result, so a failed start is not
    // retried.
    static const bool initialized = glslang::InitializeProcess();
    return initialized;
}

std::string joinLogs(const char* first, const char* second)
{
    // Worked: "a" and "b" give "a\nb"; "a\n" and "b" give "a\nb"; an empty second log adds
    // nothing.
    std::string text = first ? first : "";
    if (second && *second) {
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += second;
    }
    return text;
}

// The cached record of a text, or a fresh compile written to the cache.
struct CachedCompile {
    SpirvResult result;
    bool fromCache = false;
};

CachedCompile compileThroughCache(const std::string& name, std::string_view text, bool bypassCache)
{
    CachedCompile compile;
    // The key is a hash of the exact text, so any change to the text gives another file.
    std::string fileName = spirvCacheFileName(text);
    if (!bypassCache && spirvCacheRead(fileName, compile.result)) {
        compile.fromCache = true;
        return compile;
    }
    compile.result = spirvCompileGlsl(name, text);
    // Written whatever the status, so a failing text is also answered from the cache next time.
    spirvCacheWrite(fileName, compile.result);
    return compile;
}

// Loose (non-opaque) uniforms keep no binding: glslang's automatic binding
// gives them one, which Mesa refuses when the module is specialised.
void unsetLooseUniformBindings(spirv_cross::CompilerGLSL& compiler,
                               const std::unordered_set<spirv_cross::VariableID>& variables)
{
    // Only UniformConstant variables are looked at; buffers and other storage classes keep their
    // bindings.
    for (spirv_cross::VariableID id : variables) {
        if (compiler.get_storage_class(id) != spv::StorageClassUniformConstant)
            continue;
        const spirv_cross::SPIRType& type = compiler.get_type_from_variable(id);
        switch (type.basetype) {
        case spirv_cross::SPIRType::Image:
        case spirv_cross::SPIRType::SampledImage:
        case spirv_cross::SPIRType::Sampler:
        case spirv_cross::SPIRType::AtomicCounter:
            break;
        default:
            compiler.unset_decoration(id, spv::DecorationBinding);
            break;
        }
    }
}

}  // namespace

std::optional<std::string> spirvRegenerateGlsl(const std::vector<uint32_t>& words, std::string& error)
{
    try {
        // SPIRV-Cross reports malformed input by throwing; the message goes to error and nothing
        // is returned.
        spirv_cross::CompilerGLSL compiler(words);
        auto active = compiler.get_active_interface_variables();
        unsetLooseUniformBindings(compiler, active);
        // Limits the output to the variables the entry point uses.
        compiler.set_enabled_interface_variables(std::move(active));
        return compiler.compile();
    } catch (const std::exception& exception) {
        error = exception.what();
        return std::nullopt;
    }
}

namespace {

SpirvAccessBinding accessBinding(const spirv_cross::Compiler& compiler, const spirv_cross::Resource& resource,
                                 uint32_t binding, bool isBlock)
{
    SpirvAccessBinding access;
    access.binding = binding;
    bool nonWritable = compiler.has_decoration(resource.id, spv::DecorationNonWritable);
    bool nonReadable = compiler.has_decoration(resource.id, spv::DecorationNonReadable);
    if (isBlock) {
        // "readonly buffer" decorates every member, not the variable.
        spirv_cross::Bitset members = compiler.get_buffer_block_flags(resource.id);
        nonWritable = nonWritable || members.get(spv::DecorationNonWritable);
        nonReadable = nonReadable || members.get(spv::DecorationNonReadable);
    }
    access.nonWritable = nonWritable ? 1 : 0;
    access.nonReadable = nonReadable ? 1 : 0;
    return access;
}

}  // namespace

bool spirvReflectModule(SpirvReflection& reflection, std::string& error)
{
    try {
        spirv_cross::CompilerGLSL compiler(reflection.words);
        spirv_cross::ShaderResources resources = compiler.get_shader_resources();
        // Automatic bindings start at 1 or 8, so 0 means "no binding".
        auto bindingOf = [&](const spirv_cross::Resource& resource) {
            return compiler.get_decoration(resource.id, spv::DecorationBinding);
        };
        for (const auto& resource : resources.storage_buffers) {
            // Resources at binding 0 are left out of every table.
            if (uint32_t binding = bindingOf(resource))
                reflection.storageBuffers[resource.name] = accessBinding(compiler, resource, binding, true);
        }
        for (const auto& resource : resources.uniform_buffers) {
            if (uint32_t binding = bindingOf(resource))
                reflection.uniformBuffers[resource.name] = binding;
        }
        for (const auto& resource : resources.storage_images) {
            if (uint32_t binding = bindingOf(resource))
                reflection.storageImages[resource.name] = accessBinding(compiler, resource, binding, false);
        }
        for (const auto& resource : resources.sampled_images) {
            uint32_t binding = bindingOf(resource);
            if (!binding)
                continue;
            const spirv_cross::SPIRType& type = compiler.get_type(resource.type_id);
            SpirvSamplerBinding sampler;
            sampler.binding = binding;
            // Only a one-dimensional array gives its length, and a runtime-sized one gives 0,
            // which reflectSpirv enters as one element; anything else reads 1.
            sampler.arraySize = type.array.size() == 1 ? type.array[0] : 1;
            if (resource.name.find("material_textures") != std::string::npos)
                LOG_WARNING("Compute shader samples the material texture array <%s>", resource.name.c_str());
            reflection.sampledImages[resource.name] = sampler;
        }
        return true;
    } catch (const std::exception& exception) {
        error = exception.what();
        return false;
    }
}

// ---- Cache files ----

std::string spirvCacheFileName(std::string_view text)
{
    uint64_t hash[2];
    // Texts longer than INT32_MAX bytes hash only their first INT32_MAX bytes, since the hash
    // takes an int32 length.
    int32_t length = text.size() > size_t(std::numeric_limits<int32_t>::max())
                         ? std::numeric_limits<int32_t>::max()
                         : int32_t(text.size());
    murmurHash3_x64_128(text.data(), length, hash);
    return spirvCacheFileNameForHash(hash[0], hash[1]);
}

std::string spirvCacheFileNameForHash(uint64_t first, uint64_t second)
{
    // Both halves print in lowercase hex without padding, so names vary in length: halves 0x1f and
    // 0xab give "1fab_COMP.spv".
    return fmt::format("{0:x}{1:x}_{2}.spv", first, second, "COMP");
}

bool spirvIsCacheFileName(std::string_view name)
{
    constexpr std::string_view kSuffix = "_COMP.spv";
    if (!name.ends_with(kSuffix))
        return false;
    const std::string_view hash = name.substr(0, name.size() - kSuffix.size());
    const auto lowercaseHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    // Accepts 2 to 32 lowercase hex digits before the suffix, the range spirvCacheFileNameForHash
    // can produce.
    return hash.size() >= 2 && hash.size() <= 32 && std::all_of(hash.begin(), hash.end(), lowercaseHex);
}

std::string spirvCacheFolder()
{
    return dataJoinPath("shaders_cache_ogl");
}

std::string spirvCacheEncode(const SpirvResult& result)
{
    std::string bytes;
    bytes.reserve(kCacheRecordFixedBytes + result.message.size() + 4 * result.words.size());
    // Every number is a little-endian u32. Worked: message "ok" with 5 words takes 13 + 2 + 20 =
    // 35 bytes.
    littleEndianAppendU32(bytes, result.status);
    littleEndianAppendU32(bytes, uint32_t(result.message.size()));
    bytes += result.message;
    bytes.push_back('\0');
    littleEndianAppendU32(bytes, uint32_t(result.words.size()));
    for (uint32_t word : result.words)
        littleEndianAppendU32(bytes, word);
    return bytes;
}

bool spirvCacheDecode(std::string_view bytes, SpirvResult& result)
{
    if (bytes.size() < kCacheRecordFixedBytes)
        return false;
    uint32_t status = littleEndianReadU32(bytes, 0);
    uint64_t messageLength = littleEndianReadU32(bytes, 4);
    // The length must leave room for the fixed bytes, and the byte after the message must be zero;
    // in the 35-byte example 2 <= 22 and byte 10 is zero.
    if (messageLength > bytes.size() - kCacheRecordFixedBytes || bytes[8 + messageLength] != '\0')
        return false;
    uint64_t wordCount = littleEndianReadU32(bytes, 9 + messageLength);
    // The words must fill the rest exactly: 35 - 13 - 2 = 20 = 4 * 5. The 64-bit count keeps 4 *
    // wordCount from wrapping.
    if (bytes.size() - kCacheRecordFixedBytes - messageLength != 4 * wordCount)
        return false;
    size_t wordsOffset = kCacheRecordFixedBytes + messageLength;
    // A success must hold a full header starting with the SPIR-V magic number; any other status
    // must carry no words.
    if (status == SpirvSuccess) {
        if (wordCount < kSpirvHeaderWords || littleEndianReadU32(bytes, wordsOffset) != kSpirvMagic)
            return false;
    } else if (wordCount != 0) {
        return false;
    }

    // result is written only after every check passed, so a rejected record leaves it as it was.
    result.status = status;
    result.message.assign(bytes.substr(8, messageLength));
    result.words.resize(wordCount);
    for (size_t i = 0; i < wordCount; ++i)
        result.words[i] = littleEndianReadU32(bytes, wordsOffset + 4 * i);
    return true;
}

bool spirvValidateModule(const std::vector<uint32_t>& words, std::string* error)
{
    // The environment the compiler targets: OpenGL 4.5 with GL_ARB_gl_spirv.
    spvtools::SpirvTools tools(SPV_ENV_OPENGL_4_5);
    std::string first;
    // Only the validator's first message is kept, with the word index it names.
    tools.SetMessageConsumer([&first](spv_message_level_t, const char*, const spv_position_t& position,
                                      const char* message) {
        if (first.empty())
            first = fmt::format("word {0}: {1}", position.index, message ? message : "");
    });
    bool valid = tools.Validate(words.data(), words.size());
    // error may be null; without any message it reads "invalid module".
    if (!valid && error)
        *error = first.empty() ? std::string("invalid module") : first;
    return valid;
}

bool spirvCacheRead(const std::string& fileName, SpirvResult& result)
{
    std::string path = fmt::format("{0}/{1}", spirvCacheFolder(), fileName);
    // A file that cannot be opened is a miss, whatever the reason; a pipe is
    // not opened at all: it would hold the build until a writer came.
    std::string why;
    const int fd = ownFileOpen(path, O_RDONLY, &why);
    // If fdopen fails the descriptor is still open and is closed by hand; once it succeeds the
    // FILE owns it and fclose closes both.
    FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> closer(file, std::fclose);

    struct stat status {};
    std::string bytes;
    // A directory, a file over kMaxCacheFileSize, a failed fstat or a short read counts as
    // damaged.
    bool readWhole = fstat(fileno(file), &status) == 0 && !S_ISDIR(status.st_mode) &&
                     uint64_t(status.st_size) <= kMaxCacheFileSize;
    if (readWhole) {
        bytes.resize(size_t(status.st_size));
        readWhole = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    if (!readWhole || !spirvCacheDecode(bytes, result)) {
        LOG_WARNING("Ignoring damaged shader cache file <%s>", path.c_str());
        result = SpirvResult{};
        return false;
    }
    // A record can be intact around a damaged module; the cross-compiler
    // trusts what it is given, so nothing unvalidated reaches it.
    std::string invalid;
    // Failure records carry no module and skip validation.
    if (result.status == SpirvSuccess && !spirvValidateModule(result.words, &invalid)) {
        LOG_WARNING("Ignoring damaged shader cache file <%s>: %s", path.c_str(), invalid.c_str());
        // Reset because decoding already filled it.
        result = SpirvResult{};
        return false;
    }
    return true;
}

void spirvCacheWrite(const std::string& fileName, const SpirvResult& result)
{
    std::string folder = spirvCacheFolder();
    std::error_code error;
    // An existing folder is no error; the error_code form reports failure instead of throwing.
    std::filesystem::create_directories(folder, error);
    if (error) {
        // Said once a run: every shader compiled would say it again.
        static std::mutex saidLock;
        static std::set<std::string> said;
        std::lock_guard lock(saidLock);
        // One message per folder per run, across threads.
        if (said.insert(folder).second)
            LOG_ERROR("Failed to create shader cache folder <%s>: %s", folder.c_str(), error.message().c_str());
        return;
    }
    dataWriteFileAtomic(fmt::format("{0}/{1}", folder, fileName), spirvCacheEncode(result), DataLink::Replace);
}

// ---- Compilation ----

uint32_t spirvCompileCount()
{
    return g_compileCount;
}

SpirvResult spirvCompileGlsl(const std::string& name, std::string_view source)
{
    ++g_compileCount;
    SpirvResult result;
    // A text longer than int cannot be passed as a glslang length, so it fails as an internal
    // error without compiling.
    if (!ensureGlslangInitialized() || source.size() > size_t(std::numeric_limits<int>::max())) {
        result.status = SpirvInternalError;
        result.message = "The GLSL compiler cannot take this stage";
        return result;
    }

    glslang::TShader shader(EShLangCompute);
    const char* strings[] = {source.data()};
    const int lengths[] = {int(source.size())};
    const char* names[] = {name.c_str()};
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
    // Lets the text tell this path from the GL compiler's with #ifdef SPIRV_ENABLED.
    shader.setPreamble("#define SPIRV_ENABLED 1\n");
    shader.setEntryPoint("main");
    shader.setSourceEntryPoint("main");
    shader.setEnvInput(glslang::EShSourceGlsl, EShLangCompute, glslang::EShClientOpenGL, 100);
    shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    // Automatic bindings start at 8 for samplers and textures and at 1 for blocks and images,
    // which is why reflection reads binding 0 as none.
    shader.setAutoMapBindings(true);
    shader.setAutoMapLocations(true);
    shader.setShiftBinding(glslang::EResSampler, 8);
    shader.setShiftBinding(glslang::EResTexture, 8);
    shader.setShiftBinding(glslang::EResUbo, 1);
    shader.setShiftBinding(glslang::EResSsbo, 1);
    shader.setShiftBinding(glslang::EResImage, 1);

    const EShMessages messages = EShMsgSpvRules;
    // 110 is only assumed for a text without a #version line, since forcing is off.
    if (!shader.parse(GetDefaultResources(), 110, ENoProfile, false, false, messages)) {
        result.status = SpirvCompilationError;
        result.message = joinLogs(shader.getInfoLog(), shader.getInfoDebugLog());
        return result;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    // mapIO applies the automatic bindings and locations set above.
    if (!program.link(messages) || !program.mapIO()) {
        result.status = SpirvCompilationError;
        result.message = joinLogs(shader.getInfoLog(), program.getInfoLog());
        return result;
    }

    glslang::SpvOptions options;
    options.generateDebugInfo = false;  // Mesa refuses modules with debug information
    options.disableOptimizer = true;
    options.validate = false;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(EShLangCompute), result.words, &logger, &options);
    // Even a success carries the info log and the builder's messages.
    result.message = joinLogs(shader.getInfoLog(), logger.getAllMessages().c_str());
    // No words after a clean parse and link counts as an internal error.
    result.status = result.words.empty() ? SpirvInternalError : SpirvSuccess;
    return result;
}

SpirvReflection spirvCompileCompute(const std::string& name, const std::string& source)
{
    SpirvReflection reflection;
    std::string error;

    // A record that decodes but whose module SPIRV-Cross refuses comes from a
    // damaged file: the text is compiled once more and the file rewritten.
    CachedCompile first = compileThroughCache(name, source, false);
    std::optional<std::string> regenerated;
    // Worked: a cached module SPIRV-Cross throws on is compiled again with the cache bypassed,
    // which also rewrites the file; a fresh compile that fails the same way ends the loop, so it
    // runs at most twice.
    for (;;) {
        if (first.result.status != SpirvSuccess) {
            // A failed compile reports only its compiler message.
            reflection.messages.push_back(first.result.message);
            return reflection;
        }
        regenerated = spirvRegenerateGlsl(first.result.words, error);
        if (regenerated || !first.fromCache)
            break;
        first = compileThroughCache(name, source, true);
    }
    if (!regenerated) {
        reflection.messages.push_back("SPIRV-Cross: " + error);
        return reflection;
    }

    // The regenerated text has its own cache record, keyed by its own hash.
    CachedCompile second = compileThroughCache(name, *regenerated, false);
    for (;;) {
        // Reset on each pass so a retry keeps nothing of the attempt before.
        reflection = SpirvReflection{};
        // The second compile's message is kept even on success.
        reflection.messages.push_back(second.result.message);
        if (second.result.status != SpirvSuccess)
            return reflection;
        reflection.words = second.result.words;
        if (spirvReflectModule(reflection, error))
            return reflection;
        // Only a record read from the cache earns a retry; a fresh module that cannot be reflected
        // ends in the SPIRV-Cross error below.
        if (!second.fromCache)
            break;
        second = compileThroughCache(name, *regenerated, true);
    }
    reflection = SpirvReflection{};
    reflection.messages.push_back("SPIRV-Cross: " + error);
    return reflection;
}
