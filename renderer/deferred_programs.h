#pragma once
// The shader programs and fixed GPU objects of the deferred renderer: the
// full-screen programs (over "shaders/basic_defered.vsh"), the compute
// programs, the deferred plane that carries each screen corner's view ray,
// and the two shared arrays every surface reads (lights and materials).
// Built once at start-up, kept for the run; hot reload rebuilds the programs
// in place. Main thread only.

#include "engine/shader_preprocess.h"

#include <cstdint>
#include <string>
#include <string_view>

struct Geometry;
struct ShaderProgram;
struct UniformDeclInfo;

namespace GFXAPI {
struct Buffer;
}

constexpr uint32_t kLightPropertiesBufferSize = 0x2E00;     // 16 light records of 736 bytes
constexpr uint32_t kMaterialPropertiesBufferSize = 0xC000;  // 512 material records of 96 bytes

struct DeferredPrograms {
    ShaderProgram* light = nullptr;        // "shaders/deferred/basic_multilight_defered.fsh"
    ShaderProgram* linearize = nullptr;    // "shaders/deferred/linearize_depth.fsh"
    ShaderProgram* downsample = nullptr;   // "shaders/deferred/downsample_depth.fsh"
    ShaderProgram* composite = nullptr;    // "shaders/deferred/composite.fsh", a compute stage
    ShaderProgram* resolve = nullptr;      // "shaders/deferred/taa_resolve.comp"
    ShaderProgram* stencilCopy = nullptr;  // "shaders/deferred/copy_rt_to_stencil.fsh"
    // A quad whose "VTXDeferredProjectionPlane" holds the corner view rays.
    Geometry* plane = nullptr;
    GFXAPI::Buffer* lightProperties = nullptr;     // "LightProperties"
    GFXAPI::Buffer* materialProperties = nullptr;  // "MaterialProperties"
};
extern DeferredPrograms deferredPrograms;

// Once per process; later calls return at once.
void deferredLoadPrograms();

// False: the material draws and the post effects that have variants use
// their full programs whatever they draw (the benchmark's comparison).
extern bool deferredProgramVariants;

// A program of these files and defines, built on first use and kept to the
// end (never destroyed: programs live until the process ends). A failed
// build is kept too, for hot reload to mend.
ShaderProgram* deferredProgramVariant(const std::string& vertex, const std::string& fragment,
                                      const std::string& geometry, const ShaderDefines& defines);

// True when the program exists and its last build succeeded; otherwise the
// caller skips its pass without a word (the shader system has reported the
// failed build).
bool deferredProgramUsable(const ShaderProgram* program);

// A sampler array of a program whose elements use units base .. base + size - 1.
struct SamplerArray {
    UniformDeclInfo* declaration = nullptr;
    int32_t base = 0;
    int32_t size = 0;
};
// False when the program has no active array of that name. Otherwise every
// element is pointed at its own unit (uploaded when the program is current),
// so no element is left on a unit that another sampler type uses.
bool deferredSamplerArray(ShaderProgram& program, std::string_view name, SamplerArray& out);
