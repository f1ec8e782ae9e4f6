#pragma once
// Shader stages and programs: every stage compiles through one process-wide
// cache keyed by its preprocessed text and define set, compute stages go
// through SPIR-V, and programs link stages, keep the origins and defines that
// hot reload rebuilds them from, and hold the name-keyed tables through which
// uniforms and blocks are set. Main thread only.

#include "engine/shader_preprocess.h"
#include "engine/spirv_cache.h"
#include "engine/uniform_grammar.h"

#include <tsl/robin_map.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum ShaderStage : int32_t {
    ShaderStageFragment = 0,
    ShaderStageVertex = 1,
    ShaderStageGeometry = 2,
    ShaderStageTessEvaluation = 3,
    ShaderStageTessControl = 4,
    ShaderStageCompute = 5,  // compiled through SPIR-V
};

// One compiled stage, shared by a program and its clones; a stage lives while
// a program holds it.
struct ShaderObject {
    int32_t glShader = 0;  // -1 when the stage had no source text
    int32_t error = 0;
    uint8_t spirv = 0;
    ShaderStage stage = ShaderStageFragment;
    std::string origin;  // file path, or "[text:{0}]" for a source text
    std::string name;    // empty for a stage built from a file
    std::string source;  // preprocessed, before the version and define lines
    std::vector<std::string> includes;
    // Programs point into these records, so the list never changes after
    // compiling; shared so that a program can keep the records it pointed at.
    std::vector<std::shared_ptr<UniformDeclInfo>> uniforms;
    std::vector<std::string> notes;
    SpirvReflection reflection;  // empty unless `spirv`
    std::string defineText;  // the define lines compiled between version line and source
};
using ShaderObjectRef = std::shared_ptr<ShaderObject>;

ShaderObjectRef shaderObjectInit();

// Never nothing: failures show in the object's error flag.
// With the preprocessor's `lineMap` of the source, the compiler's messages
// name the lines the source came from.
ShaderObjectRef compile_shader(const std::string& name, const std::string& origin, const std::string& source,
                               ShaderStage stage, const std::vector<std::string>& includes,
                               const std::vector<std::string>& notes, const ShaderDefines& defines,
                               const ShaderLineMap* lineMap = nullptr);
ShaderObjectRef shaderBuildGenericFromString(const std::string& name, std::string_view text, ShaderStage stage,
                                             const ShaderDefines& defines);
// `path` is relative to the assets base folder.
ShaderObjectRef shaderBuildGenericFromFile(const std::string& path, ShaderStage stage, const ShaderDefines& defines);
// True when the GL compile of the shader failed; reports the compiler log,
// its locations moved by `relocate` when there is one.
bool shaderstatus(const std::string& name, const std::string& origin, uint32_t glShader,
                  const std::vector<std::string>& includes,
                  const std::function<std::string(const std::string&)>& relocate = nullptr);
// Declarations that start a line and fit on it; unreadable ones are left out.
std::vector<std::shared_ptr<UniformDeclInfo>> shaderScanUniformDeclarations(std::string_view text);

// The first "#version" anywhere in the source (comments included) through its
// line feed becomes the first string of the compiled text, and the directive
// itself is commented out in place; without one the version is 460.
struct ShaderVersionSplit {
    std::string versionLine;
    std::string source;
};
ShaderVersionSplit shaderSplitVersionLine(std::string_view source);

// ---- Stage cache ----

// Raised by every lookup; never reset.
extern uint32_t shaderStageCacheHits;
extern uint32_t shaderStageCacheMisses;
// Entries: one per stage that compiled, never removed, its GL shader never deleted.
size_t shaderStageCacheSize();
uint64_t shaderFnv1a64(std::string_view bytes);

// ---- Programs ----

struct ShaderBlockBinding {
    uint32_t binding = 0;
    int32_t index = -1;  // -1 for blocks taken from a SPIR-V reflection
    uint8_t referenced = 0;
    uint8_t readOnly = 0;
    uint8_t writeOnly = 0;
    std::string name;
};

struct ShaderTessellation {
    ShaderObjectRef evaluation;
    ShaderObjectRef control;
};

struct ShaderProgram {
    ShaderDefines defines;
    ShaderObjectRef vertex;
    ShaderObjectRef fragment;
    ShaderObjectRef compute;
    ShaderObjectRef geometry;
    ShaderObjectRef tessEvaluation;  // both set, or neither
    ShaderObjectRef tessControl;
    int32_t glProgram = 0;
    int32_t error = 0;
    int32_t firstUpload = 0;
    int32_t nextTextureUnit = 0;
    int32_t nextImageUnit = 0;
    // Declarations owned by the stages, or by `ownedUniforms`.
    tsl::robin_map<std::string, UniformDeclInfo*> uniforms;
    tsl::robin_map<std::string, std::shared_ptr<ShaderBlockBinding>> storageBlocks;
    tsl::robin_map<std::string, std::shared_ptr<ShaderBlockBinding>> uniformBlocks;
    int32_t serial = 0;
    uint8_t spirv = 0;
    std::string name;
    // Placeholders and SPIR-V declarations; shared with clones, whose tables point at them too.
    std::vector<std::shared_ptr<UniformDeclInfo>> ownedUniforms;
    // Every declaration the uniform table pointed at before a reflection or a
    // reload replaced it. A declaration pointer a caller keeps therefore stays
    // valid for the whole run; after a reload it no longer reaches the GL
    // (look the name up again for the new one).
    std::vector<std::shared_ptr<UniformDeclInfo>> retiredUniforms;
};

// Clears the program and gives it the next serial.
void shaderProgramInit(ShaderProgram& program);

// Builders return a new program, also when compiling or linking failed (see
// the error flag); release it with shaderProgramRelease.
ShaderProgram* shaderBuildProgram(ShaderObjectRef vertex, ShaderObjectRef fragment,
                                  const ShaderTessellation* tessellation, ShaderObjectRef geometry);
// Nothing without a stage. Programs of the same compute GL shader share one GL program.
ShaderProgram* shaderBuildProgramCompute(ShaderObjectRef compute);
// An empty path is a stage not wanted (the vertex stage is always built).
// The program watches its files for hot reload.
ShaderProgram* shaderBuildProgramFromFiles(const std::string& vertexPath, const std::string& fragmentPath,
                                           const std::string& tessControlPath,
                                           const std::string& tessEvaluationPath, const std::string& geometryPath,
                                           const ShaderDefines& defines);
ShaderProgram* shaderBuildProgramVsFs(const std::string& vertexPath, const std::string& fragmentPath,
                                      const ShaderDefines& defines);
ShaderProgram* shaderBuildProgramFromStrings(const std::string& name, std::string_view vertexText,
                                             std::string_view fragmentText, const ShaderDefines& defines);
ShaderProgram* shaderBuildProgramComputeFromFile(const std::string& path, const ShaderDefines& defines);
// Shares the stages, the GL program and the uniform values; not watched.
ShaderProgram* shaderProgramClone(const ShaderProgram* program);

// Hands back a program its holder no longer uses: its watches end. The
// object, its GL program and its stages are kept for the whole run (a clone or
// a later build of the same stages uses them). Null is ignored.
void shaderProgramRelease(ShaderProgram* program);

// Told of every program shaderProgramRelease hands back, so that what other
// layers keep per program for drawing can go. One observer.
using ShaderProgramReleaseObserver = void (*)(const ShaderProgram* program);
void shaderSetReleaseObserver(ShaderProgramReleaseObserver observer);

// GL programs and shaders made by this module: none is ever deleted, but a
// compute shader that the driver refused to specialise.
size_t shaderLiveGLProgramCount();
size_t shaderLiveGLShaderCount();
