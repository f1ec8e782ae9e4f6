/*
 * Builds GL shader stages and programs from files or in-memory text, with a stage cache so the
 * same text, stage and defines compile once per process. Text goes through the include
 * preprocessor. compile_shader then looks the stage up by FNV-1a hash and full comparison, and on
 * a miss compileStage compiles it (compute through SPIR-V) and enters any error-free result into
 * the cache. The program builders attach the stages, link, fill uniform locations and reflect, and
 * the file builders register sources and includes for reload. All shared state lives in one
 * never-freed ShaderState, and released programs are kept there, so a released pointer stays good.
 */
#include "engine/shader.h"

#include "engine/event_log.h"
#include "engine/log.h"
#include "engine/shader_reflect.h"
#include "engine/shader_reload.h"
#include "engine/watch.h"

#include <fmt/format.h>
#include <glbinding/ProcAddress.h>
#include <glbinding/gl/gl.h>

#include <cstdio>
#include <initializer_list>
#include <optional>

using namespace gl;

// Counted on every compile_shader call; an empty source never enters the cache, so it always
// counts as a miss.
uint32_t shaderStageCacheHits = 0;
uint32_t shaderStageCacheMisses = 0;

namespace {

// The SPIR-V binary format passed to glShaderBinary, written as a number since the bindings do not
// name it.
constexpr GLenum kShaderBinaryFormatSpirV = GLenum(0x9551);
// GL 4.6 (GL_ARB_gl_spirv) is newer than the bindings: loaded by name.
using SpecializeShaderFn = void (*)(GLuint shader, const GLchar* entryPoint, GLuint constantCount,
                                    const GLuint* constantIndex, const GLuint* constantValue);
// Some drivers fail a compile or link without a word of explanation.
constexpr const char* kNoDriverLog = "(the driver gave no log)";

// One compiled stage under a source hash; entries sharing a hash are told apart by full source,
// stage and defines.
struct StageCacheEntry {
    std::string source;
    ShaderStage stage = ShaderStageFragment;  // the same text is another shader of another stage
    ShaderDefines defines;
    ShaderObject object;  // no source (the key holds it)
};

// Nothing here is ever deleted, in GL or as a program object: a stage built
// again (a node deleted and added back, a reload of unchanged text) is a
// cache hit without GL work, and every holder's pointer stays good.
struct ShaderState {
    // Source hash -> every error-free stage compiled from text with that hash; a vector, because
    // other stages, other defines or colliding text land in the same bucket.
    tsl::robin_map<uint64_t, std::vector<std::unique_ptr<StageCacheEntry>>> stageCache;
    // computeLinkCache: compute GL shader -> the GL program linked from it,
    // failed links included.
    tsl::robin_map<int32_t, GLuint> computeLinkCache;
    // GL shaders created and not deleted; only a failed SPIR-V specialization takes one back.
    size_t liveShaders = 0;
    // One per shaderBuildProgram call and one per new compute link-cache entry; nothing here
    // lowers it.
    size_t livePrograms = 0;
    // Taken by shaderProgramInit, so every new program, clones included, gets the next serial.
    int32_t nextSerial = 0;
    // Called by shaderProgramRelease with the program before anything else is done to it.
    ShaderProgramReleaseObserver releaseObserver = nullptr;
    // Owns every released program, so those objects are never freed.
    std::vector<std::unique_ptr<ShaderProgram>> released;
};

// Never destroyed: holders may still be released while statics go away.
ShaderState& state()
{
    static ShaderState* s = new ShaderState;
    return *s;
}

// The shader's info log, or empty when the driver reports no length.
std::string shaderInfoLog(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return {};
    // One byte more than the reported length and zero-filled, so the text ends in a NUL even if
    // the driver writes none.
    std::vector<char> buffer(size_t(length) + 1, 0);
    glGetShaderInfoLog(shader, length, nullptr, buffer.data());
    return buffer.data();
}

// Same as shaderInfoLog, for a program's link log.
std::string programInfoLog(GLuint program)
{
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return {};
    std::vector<char> buffer(size_t(length) + 1, 0);
    glGetProgramInfoLog(program, length, nullptr, buffer.data());
    return buffer.data();
}

// A value outside the listed stages falls back to the fragment type.
GLenum glShaderType(ShaderStage stage)
{
    switch (stage) {
    case ShaderStageFragment: return GL_FRAGMENT_SHADER;
    case ShaderStageVertex: return GL_VERTEX_SHADER;
    case ShaderStageGeometry: return GL_GEOMETRY_SHADER;
    case ShaderStageTessEvaluation: return GL_TESS_EVALUATION_SHADER;
    case ShaderStageTessControl: return GL_TESS_CONTROL_SHADER;
    case ShaderStageCompute: return GL_COMPUTE_SHADER;
    }
    return GL_FRAGMENT_SHADER;
}

// Makes a new UniformDeclInfo for each entry, so the cache and every object that takes a stage
// hold separate declarations, and a location or referenced flag set on one never reaches another;
// clearReferenced zeroes referenced on the copies.
std::vector<std::shared_ptr<UniformDeclInfo>> copyDeclarations(
    const std::vector<std::shared_ptr<UniformDeclInfo>>& declarations, bool clearReferenced)
{
    std::vector<std::shared_ptr<UniformDeclInfo>> copies;
    copies.reserve(declarations.size());
    for (const auto& declaration : declarations) {
        auto copy = std::make_shared<UniformDeclInfo>(*declaration);
        if (clearReferenced)
            copy->referenced = 0;
        copies.push_back(std::move(copy));
    }
    return copies;
}

// The hash only picks the bucket; the full comparison means a hash collision can never return
// another text's stage.
StageCacheEntry* findCachedStage(uint64_t hash, const std::string& source, ShaderStage stage,
                                 const ShaderDefines& defines)
{
    auto& cache = state().stageCache;
    auto it = cache.find(hash);
    if (it == cache.end())
        return nullptr;
    for (auto& entry : it->second) {
        if (entry->stage == stage && entry->source == source && entry->defines == defines)
            return entry.get();
    }
    return nullptr;
}

// Stores a copy of an error-free stage. The GL shader name is shared rather than duplicated,
// declarations are copied with their referenced flags as they stand, and includes and notes are
// not kept.
void insertCachedStage(uint64_t hash, const std::string& source, ShaderStage stage, const ShaderDefines& defines,
                       const ShaderObject& object)
{
    auto entry = std::make_unique<StageCacheEntry>();
    entry->source = source;
    entry->stage = stage;
    entry->defines = defines;
    ShaderObject& cached = entry->object;
    cached.glShader = object.glShader;
    cached.spirv = object.spirv;
    cached.origin = object.origin;
    cached.name = object.name;
    cached.reflection = object.reflection;
    cached.uniforms = copyDeclarations(object.uniforms, false);
    state().stageCache[hash].push_back(std::move(entry));
}

void attachStage(GLuint program, const ShaderObjectRef& stage)
{
    // A stage without source has no GL shader (-1): attaching it would only raise an error.
    if (stage && stage->glShader > 0)
        glAttachShader(program, GLuint(stage->glShader));
}

// Stage origin for link error messages; a missing stage prints as "none".
const char* originOrNone(const ShaderObjectRef& stage)
{
    return stage ? stage->origin.c_str() : "none";
}

// Looks up each stage's declared uniforms in the linked program; GL gives -1 for a name the linker
// did not keep.
void setUniformLocations(ShaderProgram* program, std::initializer_list<const ShaderObject*> stages)
{
    for (const ShaderObject* stage : stages) {
        if (!stage)
            continue;
        for (auto& declaration : stage->uniforms)
            declaration->location = glGetUniformLocation(GLuint(program->glProgram), declaration->name.c_str());
    }
}

// Every program made here starts from reset fields and a fresh serial.
ShaderProgram* newProgram()
{
    auto* program = new ShaderProgram;
    shaderProgramInit(*program);
    return program;
}

// Registers the program for reload on each stage's origin (when origins is set) and on every
// include; string-built programs pass false, since their origin is a "[text:...]" label, not a
// file.
void watchProgramFiles(ShaderProgram* program, std::initializer_list<const ShaderObject*> stages, bool origins)
{
    if (origins) {
        for (const ShaderObject* stage : stages) {
            if (stage)
                resRegister(stage->origin, program, shaderReloadCallback);
        }
    }
    for (const ShaderObject* stage : stages) {
        if (!stage)
            continue;
        for (const std::string& include : stage->includes)
            resRegister(include, program, shaderReloadCallback);
    }
}

}  // namespace

// ---- Stages ----

uint64_t shaderFnv1a64(std::string_view bytes)
{
    // 64-bit FNV-1a: start from the offset basis, then for each byte xor it in and multiply by the
    // FNV prime.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Counts entries, not buckets, since several stages can share one hash.
size_t shaderStageCacheSize()
{
    size_t count = 0;
    for (const auto& [hash, entries] : state().stageCache)
        count += entries.size();
    return count;
}

ShaderObjectRef shaderObjectInit()
{
    return std::make_shared<ShaderObject>();
}

// Takes the #version directive out so the defines can be placed after it, as GLSL wants the
// directive before any other code.
ShaderVersionSplit shaderSplitVersionLine(std::string_view source)
{
    ShaderVersionSplit split;
    split.source = std::string(source);
    size_t at = source.find("#version");
    if (at == std::string_view::npos) {
        // No directive: 460 is assumed and the source is left unchanged.
        split.versionLine = "#version 460\n";
        return split;
    }
    size_t end = source.find('\n', at);
    if (end == std::string_view::npos) {
        // The defines follow on the next string: the directive needs its own line.
        split.versionLine = std::string(source.substr(at)) + "\n";
    } else {
        // The kept line includes its newline.
        split.versionLine = std::string(source.substr(at, end - at + 1));
    }
    // Overwrites "#v" with "//", so "#version 450" becomes "//ersion 450": a comment of the same
    // length, keeping every offset and line of the source where it was for the line map.
    split.source[at] = '/';
    split.source[at + 1] = '/';
    return split;
}

// Scans line by line and parses each uniform declaration with ReadUniformDeclaration; text after
// the last line feed is never examined.
std::vector<std::shared_ptr<UniformDeclInfo>> shaderScanUniformDeclarations(std::string_view text)
{
    // Only the first 511 characters of a line are looked at.
    constexpr size_t kExaminedLength = 511;
    std::vector<std::shared_ptr<UniformDeclInfo>> declarations;
    size_t position = 0;
    while (position < text.size()) {
        size_t lineFeed = text.find('\n', position);
        if (lineFeed == std::string_view::npos)
            break;
        std::string_view line = text.substr(position, lineFeed - position);
        position = lineFeed + 1;
        if (position < text.size() && text[position] == '\r')
            ++position;
        if (line.empty())
            continue;
        // The last character is normally the declaration's ";" or a carriage return.
        line.remove_suffix(1);
        line = line.substr(0, kExaminedLength);
        // Everything from the first ';' is dropped, and one ';' is added back for the parser.
        // Example: "uniform float t; // x" loses its last character, is cut to "uniform float t",
        // and is parsed as "uniform float t;".
        line = line.substr(0, line.find(';'));
        bool declaration = false;
        // A layout line counts when it mentions uniform anywhere, as in "layout(binding = 0)
        // uniform sampler2D s"; any other line must start with "uniform", so an indented
        // declaration is not taken.
        if (line.starts_with("layout"))
            declaration = line.find("uniform") != std::string_view::npos;
        else
            declaration = line.starts_with("uniform");
        if (!declaration)
            continue;
        std::string statement = std::string(line) + ";";
        auto info = std::make_shared<UniformDeclInfo>();
        if (ReadUniformDeclaration(statement, *info))
            declarations.push_back(std::move(info));
    }
    return declarations;
}

// Reports a compile result to the log and the event log with the error legend, and returns true
// when the compile failed.
bool shaderstatus(const std::string& name, const std::string& origin, uint32_t glShader,
                  const std::vector<std::string>& includes,
                  const std::function<std::string(const std::string&)>& relocate)
{
    GLint compiled = 0;
    glGetShaderiv(GLuint(glShader), GL_COMPILE_STATUS, &compiled);
    std::string log = shaderInfoLog(GLuint(glShader));
    // A failed compile with no log gets the placeholder, which is not relocated; any other log
    // goes through relocate when one is given.
    if (log.empty() && !compiled)
        log = kNoDriverLog;
    else if (relocate)
        log = relocate(log);
    if (!log.empty()) {
        // Also after a successful compile: warnings come this way.
        LOG_INFO("Could not compile shader:%s", log.c_str());
        EventLog::AddLog("%s", shaderErrorLegend(name, origin, includes).c_str());
        EventLog::AddLog("%s", log.c_str());
    }
    return !compiled;
}

namespace {

// The GL part of a stage the stage cache does not hold: compiled (compute
// through SPIR-V), and entered into the cache when it compiled.
// With the preprocessor's line map, the compiler's messages name the lines
// the source came from.
void compileStage(ShaderObject& object, uint64_t hash, const ShaderDefines& defines, const ShaderLineMap* lineMap)
{
    GLuint shader = glCreateShader(glShaderType(object.stage));
    ++state().liveShaders;
    // The split comes from the raw source, so the driver receives the version line, then the
    // define text, then the source with its directive commented out.
    ShaderVersionSplit split = shaderSplitVersionLine(object.source);
    const std::string& name = object.name;
    const std::string& origin = object.origin;
    // The version line and the defines come first: the compiler's line
    // numbers are not the source's.
    auto relocate = [&](const std::string& messages) {
        // Relocation needs the exact prefix the compiler saw before the source: the version line
        // followed by the define text.
        return lineMap ? shaderRelocateMessages(messages, split.versionLine + object.defineText, split.source, *lineMap)
                       : messages;
    };

    // Compute bypasses glShaderSource: it is compiled to SPIR-V words by spirvCompileCompute,
    // loaded with glShaderBinary, and marked spirv for the link step.
    if (object.stage == ShaderStageCompute) {
        object.spirv = 1;
        object.reflection = spirvCompileCompute(name, split.versionLine + object.defineText + split.source);
        const std::vector<uint32_t>& words = object.reflection.words;
        // No words means the SPIR-V front end failed; the messages are relocated one by one, and
        // the GL shader name is still stored below, with error 1, so the stage is not cached.
        if (words.empty()) {
            object.error = 1;
            EventLog::AddLog("%s", shaderErrorLegend(name, origin, object.includes).c_str());
            for (const std::string& message : object.reflection.messages)
                EventLog::AddLog("%s", relocate(message).c_str());
        } else {
            glShaderBinary(1, &shader, kShaderBinaryFormatSpirV, words.data(), GLsizei(words.size() * 4));
            // Looked up once per process; when it is missing, compiled stays 0 and every SPIR-V
            // compute stage fails below.
            static auto specialize =
                reinterpret_cast<SpecializeShaderFn>(glbinding::getProcAddress("glSpecializeShaderARB"));
            GLint compiled = 0;
            if (specialize) {
                // Entry point "main" with no specialization constants.
                specialize(shader, "main", 0, nullptr, nullptr);
                glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
            }
            if (!compiled) {
                object.error = 1;
                std::string log = shaderInfoLog(shader);
                std::printf("error:%s\n", log.empty() ? kNoDriverLog : log.c_str());
                // Deleted at once, and its name with it: GL may hand the name
                // out again, and the compute link cache is keyed by it.
                glDeleteShader(shader);
                --state().liveShaders;
                // -1 makes attachStage skip this stage.
                object.glShader = -1;
                return;
            }
        }
    } else {
        // Up to three strings: the version line, the define text when not empty, and the source.
        const char* strings[3];
        GLsizei count = 0;
        strings[count++] = split.versionLine.c_str();
        if (!object.defineText.empty())
            strings[count++] = object.defineText.c_str();
        strings[count++] = split.source.c_str();
        glShaderSource(shader, count, strings, nullptr);
        LOG_INFO_AT("compile_shader", "Compiling shader <%s> from <%s>", name.c_str(), origin.c_str());
        glCompileShader(shader);
        object.error = shaderstatus(name, origin, shader, object.includes, relocate) ? 1 : 0;
    }

    // Reached after every GLSL compile, failed or not, and after an empty SPIR-V result; only an
    // error-free stage enters the cache.
    object.glShader = int32_t(shader);
    if (object.error == 0)
        insertCachedStage(hash, object.source, object.stage, defines, object);
}

// Fills a new object from a cache entry: the GL shader name is shared, and the uniforms are fresh
// copies with referenced cleared, so this object starts its own use.
void takeCachedStage(ShaderObject& object, const StageCacheEntry& cached)
{
    // The include list and notes stay the caller's: the same text pasted
    // from other files (another folder) must watch those files.
    const ShaderObject& from = cached.object;
    object.glShader = from.glShader;
    object.error = 0;
    object.spirv = from.spirv;
    object.reflection = from.reflection;
    object.uniforms = copyDeclarations(from.uniforms, true);
}

}  // namespace

// Builds one stage object. Origin, name, source, includes, notes, stage and define text are set
// before anything can fail, so error messages and reload watching work for a failed stage too.
ShaderObjectRef compile_shader(const std::string& name, const std::string& origin, const std::string& source,
                               ShaderStage stage, const std::vector<std::string>& includes,
                               const std::vector<std::string>& notes, const ShaderDefines& defines,
                               const ShaderLineMap* lineMap)
{
    ShaderObjectRef object = shaderObjectInit();
    object->origin = origin;
    object->name = name;
    object->source = source;
    object->includes = includes;
    object->notes = notes;
    object->stage = stage;
    // Built before the lookup because compileStage hands it to the driver; the cache compares the
    // defines themselves, not this text.
    object->defineText = shaderBuildDefines(defines);

    // The lookup comes before the empty check, so the counters see every call.
    uint64_t hash = shaderFnv1a64(source);
    StageCacheEntry* cached = findCachedStage(hash, source, stage, defines);
    if (cached)
        ++shaderStageCacheHits;
    else
        ++shaderStageCacheMisses;

    // Empty source (nothing from the preprocessor or loader) is an error stage with no GL shader,
    // and never reaches the cache.
    if (source.empty()) {
        object->error = 1;
        object->glShader = -1;
        return object;
    }
    if (cached) {
        takeCachedStage(*object, *cached);
        return object;
    }
    // Before the stage cache copies them.
    object->uniforms = shaderScanUniformDeclarations(shaderSplitVersionLine(source).source);
    // The uniforms are scanned without the version line and stored on the object before
    // compileStage copies it into the cache.
    compileStage(*object, hash, defines, lineMap);
    return object;
}

// Preprocesses in-memory text under the label "[text:name]". On failure each message is logged and
// the text is cleared, so compile_shader yields an error stage instead of compiling partial text.
ShaderObjectRef shaderBuildGenericFromString(const std::string& name, std::string_view text, ShaderStage stage,
                                             const ShaderDefines& defines)
{
    std::string label = fmt::format("[text:{0}]", name);
    std::vector<std::string> includes;
    std::vector<std::string> notes;
    PreprocessResult result = shaderPreprocessInclude(text, label, defines, includes, notes);
    if (!result.succeeded) {
        std::string message = fmt::format("Failed to preprocess: <{0}>", name);
        LOG_ERROR("%s", message.c_str());
        EventLog::AddLogLine("%s", message.c_str());
        for (const std::string& line : result.messages) {
            LOG_ERROR("  %s", line.c_str());
            EventLog::AddLogLine("%s", line.c_str());
        }
        result.text.clear();
    }
    return compile_shader(name, label, result.text, stage, includes, notes, defines, &result.lineMap);
}

// A file the loader gives nothing for becomes an empty source, hence an error stage; the stage
// gets an empty name and the path as its origin.
ShaderObjectRef shaderBuildGenericFromFile(const std::string& path, ShaderStage stage, const ShaderDefines& defines)
{
    std::vector<std::string> includes;
    std::vector<std::string> notes;
    ShaderLineMap lineMap;
    std::optional<std::string> text = shaderLoadPreprocessInclude(path, defines, includes, notes, &lineMap);
    return compile_shader(std::string(), path, text ? *text : std::string(), stage, includes, notes, defines,
                          &lineMap);
}

// ---- Programs ----

void shaderProgramInit(ShaderProgram& program)
{
    // Resets every field before taking a serial, so a reused ShaderProgram also gets a new serial.
    program = ShaderProgram{};
    program.serial = state().nextSerial++;
}

// Creates and links a GL program even when vertex or fragment is missing, in which case nothing is
// attached. Each stage's error is ORed into program->error, and a failed link adds 1.
ShaderProgram* shaderBuildProgram(ShaderObjectRef vertex, ShaderObjectRef fragment,
                                  const ShaderTessellation* tessellation, ShaderObjectRef geometry)
{
    ShaderProgram* program = newProgram();
    program->vertex = std::move(vertex);
    program->fragment = std::move(fragment);
    // Tessellation counts only with both stages; with one, neither is kept or attached.
    bool tessellated = tessellation && tessellation->evaluation && tessellation->control;
    if (tessellated) {
        program->tessEvaluation = tessellation->evaluation;
        program->tessControl = tessellation->control;
    }
    program->geometry = std::move(geometry);
    GLuint glProgram = glCreateProgram();
    program->glProgram = int32_t(glProgram);
    ++state().livePrograms;

    if (program->vertex && program->fragment) {
        program->error = program->vertex->error | program->fragment->error;
        attachStage(glProgram, program->vertex);
        attachStage(glProgram, program->fragment);
        if (tessellated) {
            program->error |= program->tessControl->error;
            program->error |= program->tessEvaluation->error;
            attachStage(glProgram, program->tessControl);
            attachStage(glProgram, program->tessEvaluation);
        }
        if (program->geometry) {
            program->error |= program->geometry->error;
            attachStage(glProgram, program->geometry);
        }
    }

    glLinkProgram(glProgram);
    GLint linked = 0;
    glGetProgramiv(glProgram, GL_LINK_STATUS, &linked);
    if (linked) {
        // On success every stage present gets its uniform locations from this GL program before
        // shaderReflectProgram runs.
        setUniformLocations(program, {program->vertex.get(), program->fragment.get(), program->geometry.get(),
                                      program->tessControl.get(), program->tessEvaluation.get()});
        shaderReflectProgram(program);
        return program;
    }
    // A failed link still returns the program, so the caller can watch its files and rebuild it.
    std::string log = programInfoLog(glProgram);
    std::string message = fmt::format("Could not link program vs:{0} fs:{1} gs:{2} : {3}", originOrNone(program->vertex),
                                      originOrNone(program->fragment), originOrNone(program->geometry),
                                      log.empty() ? kNoDriverLog : log);
    LOG_INFO("%s", message.c_str());
    EventLog::AddLog("%s", message.c_str());
    program->error |= 1;
    return program;
}

// Links a compute program, reusing the GL program of any earlier link of the same GL shader name.
// Programs built from one cached stage therefore share a GL program, and a failed link is kept and
// reported again on each build.
ShaderProgram* shaderBuildProgramCompute(ShaderObjectRef compute)
{
    if (!compute)
        return nullptr;
    ShaderState& s = state();
    ShaderProgram* program = newProgram();
    program->compute = std::move(compute);
    const ShaderObject& stage = *program->compute;

    // Keyed by GL shader name: stages taken from the stage cache share that name and link only
    // once.
    auto cached = s.computeLinkCache.find(stage.glShader);
    if (cached == s.computeLinkCache.end()) {
        GLuint glProgram = glCreateProgram();
        ++s.livePrograms;
        attachStage(glProgram, program->compute);
        glLinkProgram(glProgram);
        cached = s.computeLinkCache.emplace(stage.glShader, glProgram).first;
    }
    program->glProgram = int32_t(cached->second);
    program->error = stage.error;
    program->spirv = stage.spirv;

    GLint linked = 0;
    // The status is read back from the GL program on every build, cached or not.
    glGetProgramiv(GLuint(program->glProgram), GL_LINK_STATUS, &linked);
    if (linked) {
        setUniformLocations(program, {&stage});
        shaderReflectProgram(program);
        return program;
    }
    std::string log = programInfoLog(GLuint(program->glProgram));
    std::string message =
        fmt::format("Could not link program cs:{0} : {1}", stage.origin, log.empty() ? kNoDriverLog : log);
    LOG_INFO("%s", message.c_str());
    EventLog::AddLog("%s", message.c_str());
    program->error |= 1;
    return program;
}

// Builds each stage that has a path (the vertex stage always), links them, then watches every
// stage file and include.
ShaderProgram* shaderBuildProgramFromFiles(const std::string& vertexPath, const std::string& fragmentPath,
                                           const std::string& tessControlPath,
                                           const std::string& tessEvaluationPath, const std::string& geometryPath,
                                           const ShaderDefines& defines)
{
    ShaderObjectRef vertex = shaderBuildGenericFromFile(vertexPath, ShaderStageVertex, defines);
    ShaderObjectRef fragment;
    if (!fragmentPath.empty())
        fragment = shaderBuildGenericFromFile(fragmentPath, ShaderStageFragment, defines);
    ShaderTessellation tessellation;
    // Both tessellation paths are needed; with only one, neither file is loaded.
    bool tessellated = !tessControlPath.empty() && !tessEvaluationPath.empty();
    if (tessellated) {
        tessellation.control = shaderBuildGenericFromFile(tessControlPath, ShaderStageTessControl, defines);
        tessellation.evaluation = shaderBuildGenericFromFile(tessEvaluationPath, ShaderStageTessEvaluation, defines);
    }
    ShaderObjectRef geometry;
    if (!geometryPath.empty())
        geometry = shaderBuildGenericFromFile(geometryPath, ShaderStageGeometry, defines);

    ShaderProgram* program = shaderBuildProgram(vertex, fragment, tessellated ? &tessellation : nullptr, geometry);
    // Also after a failure, so that repairing a file rebuilds the program.
    watchProgramFiles(program,
                      {program->vertex.get(), program->fragment.get(), program->geometry.get(),
                       program->tessControl.get(), program->tessEvaluation.get()},
                      true);
    program->defines = defines;
    return program;
}

ShaderProgram* shaderBuildProgramVsFs(const std::string& vertexPath, const std::string& fragmentPath,
                                      const ShaderDefines& defines)
{
    // Vertex and fragment only, with no tessellation or geometry.
    return shaderBuildProgramFromFiles(vertexPath, fragmentPath, std::string(), std::string(), std::string(),
                                       defines);
}

// Both stages get the same name; only includes are watched, since the origins are labels rather
// than files.
ShaderProgram* shaderBuildProgramFromStrings(const std::string& name, std::string_view vertexText,
                                             std::string_view fragmentText, const ShaderDefines& defines)
{
    ShaderObjectRef vertex = shaderBuildGenericFromString(name, vertexText, ShaderStageVertex, defines);
    ShaderObjectRef fragment = shaderBuildGenericFromString(name, fragmentText, ShaderStageFragment, defines);
    ShaderProgram* program = shaderBuildProgram(vertex, fragment, nullptr, nullptr);
    watchProgramFiles(program, {program->vertex.get(), program->fragment.get()}, false);
    program->defines = defines;
    return program;
}

ShaderProgram* shaderBuildProgramComputeFromFile(const std::string& path, const ShaderDefines& defines)
{
    ShaderProgram* program =
        shaderBuildProgramCompute(shaderBuildGenericFromFile(path, ShaderStageCompute, defines));
    // Watched after a failed build too, so a repaired file rebuilds it.
    watchProgramFiles(program, {program->compute.get()}, true);
    program->defines = defines;
    return program;
}

// A new program with a new serial that shares the source's stage objects and GL program name;
// error, spirv and any field not copied here keep their reset values.
ShaderProgram* shaderProgramClone(const ShaderProgram* source)
{
    if (!source)
        return nullptr;
    ShaderProgram* program = newProgram();
    program->vertex = source->vertex;
    program->fragment = source->fragment;
    program->tessEvaluation = source->tessEvaluation;
    program->tessControl = source->tessControl;
    program->geometry = source->geometry;
    program->compute = source->compute;
    program->glProgram = source->glProgram;
    program->nextTextureUnit = source->nextTextureUnit;
    program->nextImageUnit = source->nextImageUnit;
    program->name = source->name;
    program->defines = source->defines;
    program->uniforms = source->uniforms;
    program->storageBlocks = source->storageBlocks;
    program->uniformBlocks = source->uniformBlocks;
    program->ownedUniforms = source->ownedUniforms;
    return program;
}

void shaderSetReleaseObserver(ShaderProgramReleaseObserver observer)
{
    // One observer at a time; nullptr turns it off.
    state().releaseObserver = observer;
}

// Tells the observer, drops the program's reload registrations and clears currentShaderProgram
// when it points here; the object itself is moved into the released list.
void shaderProgramRelease(ShaderProgram* program)
{
    if (!program)
        return;
    if (state().releaseObserver)
        state().releaseObserver(program);
    resUnregisterKey(program, shaderReloadCallback);
    if (currentShaderProgram == program)
        currentShaderProgram = nullptr;
    // Kept, with its GL program and stages: a pointer someone still holds
    // stays good, and the next build of the same stages is a cache hit.
    state().released.emplace_back(program);
}

// GL programs created in this process; clones and reuses of a compute link add none.
size_t shaderLiveGLProgramCount()
{
    return state().livePrograms;
}

// GL shaders created and not deleted.
size_t shaderLiveGLShaderCount()
{
    return state().liveShaders;
}
