/*
 * Builds the deferred renderer's shader programs, its plane geometry and its two property buffers,
 * and prepares sampler arrays for binding. deferredLoadPrograms fills the shared deferredPrograms
 * record in one pass and also loads the fog, ambient occlusion and voxel lighting programs.
 * deferredProgramVariant keeps every build in a cache keyed by file names and defines.
 * deferredSamplerArray writes consecutive texture units into a program's sampler array uniform.
 */
#include "renderer/deferred_programs.h"

#include "renderer/voxel_lighting.h"

#include "engine/api/buffer.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "renderer/deferred.h"
#include "renderer/deferred_lights.h"
#include "renderer/gtao.h"
#include "scene/geometry.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace gl;

DeferredPrograms deferredPrograms;
bool deferredProgramVariants = true;

ShaderProgram* deferredProgramVariant(const std::string& vertex, const std::string& fragment,
                                      const std::string& geometry, const ShaderDefines& defines)
{
    // The cache is allocated with new and is never destroyed, so it stays usable during static
    // destruction; the reference is bound on the first call only.
    static auto& built = *new std::map<std::string, ShaderProgram*>;
    // The defines in name order: the map's own order depends on its history.
    std::vector<std::pair<std::string, std::string>> sorted(defines.begin(), defines.end());
    std::sort(sorted.begin(), sorted.end());
    // Example: vertex "a.vsh", fragment "b.fsh", no geometry, defines {B=1, A=2} give the key
    // "a.vsh|b.fsh||A=2|B=1".
    std::string key = vertex + "|" + fragment + "|" + geometry;
    for (const auto& [name, value] : sorted)
        key += "|" + name + "=" + value;
    auto found = built.find(key);
    // Whatever the build returns is stored under the key, so each combination is built at most
    // once.
    if (found == built.end())
        found = built.emplace(key, shaderBuildProgramFromFiles(vertex, fragment, "", "", geometry, defines)).first;
    return found->second;
}

namespace {

constexpr const char* kDeferredVertex = "shaders/basic_defered.vsh";

// Makes every deferredLoadPrograms call after the first return without rebuilding anything.
bool g_loaded = false;


ShaderProgram* fullScreenProgram(const char* fragment)
{
    // Empty names stand for the unused stages, and the build has no defines.
    return shaderBuildProgramFromFiles(kDeferredVertex, fragment, "", "", "", {});
}

}  // namespace

void deferredLoadPrograms()
{
    if (g_loaded)
        return;
    DeferredPrograms& p = deferredPrograms;
    // The three-float "VTXDeferredProjectionPlane" attribute is added before geomUpload, so the
    // uploaded vertex layout includes it.
    if (!p.plane) {
        p.plane = geomCreateQuad(1.0f, 1.0f);
        GeometryAttribute rays;
        rays.semantic = GEOM_SEMANTIC_CUSTOM;
        rays.componentType = GEOM_COMPONENT_FLOAT;
        rays.componentCount = 3;
        rays.name = "VTXDeferredProjectionPlane";
        geomAddAttribute(p.plane, rays);
        geomUpload(p.plane);
    }
    p.light = fullScreenProgram("shaders/deferred/basic_multilight_defered.fsh");
    p.linearize = fullScreenProgram("shaders/deferred/linearize_depth.fsh");
    p.downsample = fullScreenProgram("shaders/deferred/downsample_depth.fsh");
    p.composite = shaderBuildProgramComputeFromFile("shaders/deferred/composite.fsh", {});
    p.resolve = shaderBuildProgramComputeFromFile("shaders/deferred/taa_resolve.comp", {});
    p.stencilCopy = fullScreenProgram("shaders/deferred/copy_rt_to_stencil.fsh");
    volumetricFogLoadPrograms();
    gtaoLoadPrograms();
    voxelLightingLoadPrograms();

    p.lightProperties = GFXAPI::bufCreate("LightProperties", kLightPropertiesBufferSize);
    deferredLightList.clear();
    // shrink_to_fit releases the old list's storage as well as its entries.
    deferredLightList.shrink_to_fit();
    p.materialProperties = GFXAPI::bufCreate("MaterialProperties", kMaterialPropertiesBufferSize);
    g_loaded = true;
}

bool deferredProgramUsable(const ShaderProgram* program)
{
    return program && program->error == 0;
}

bool deferredSamplerArray(ShaderProgram& program, std::string_view name, SamplerArray& out)
{
    auto it = program.uniforms.find(std::string(name));
    // A location of -1 means the array is not active in the linked program.
    if (it == program.uniforms.end() || !it->second || it->second->location == -1)
        return false;
    UniformDeclInfo* array = it->second;
    out.declaration = array;
    out.base = 0;
    // The base unit is the first int held in the declaration's value bytes; if fewer bytes are
    // stored, the base stays 0.
    if (array->values.size() >= sizeof out.base)
        std::memcpy(&out.base, array->values.data(), sizeof out.base);
    // A declared count of 0 is treated as one element.
    out.size = std::max(array->count, 1);
    // SPIR-V arrays have their bindings fixed in the module.
    if (program.spirv)
        return true;
    // A variant may leave only the first elements active: the locations past
    // them belong to other uniforms.
    const std::string first = std::string(name) + "[0]";
    const GLuint index = glGetProgramResourceIndex(GLuint(program.glProgram), GL_UNIFORM, first.c_str());
    if (index != GL_INVALID_INDEX) {
        const GLenum property = GL_ARRAY_SIZE;
        GLint active = 0;
        glGetProgramResourceiv(GLuint(program.glProgram), GL_UNIFORM, index, 1, &property, 1, nullptr, &active);
        // Example: declared 8 and GL reports 3 active, so size becomes 3; a report of 0 still
        // gives 1.
        out.size = std::clamp(active, 1, out.size);
    }
    const size_t bytes = size_t(out.size) * sizeof(int32_t);
    // The value storage grows to size ints, and the new bytes are zero.
    if (array->values.size() < bytes)
        array->values.resize(bytes, 0);
    for (int32_t i = 0; i < out.size; ++i) {
        // Example: base 4 and size 3 give elements 0, 1 and 2 the units 4, 5 and 6.
        const int32_t unit = out.base + i;
        std::memcpy(array->values.data() + size_t(i) * sizeof unit, &unit, sizeof unit);
        // GL uniform writes go to the current program, so for any other program only the stored
        // values change here.
        if (&program == currentShaderProgram)
            shaderUpdateGLUniformValueArray(&program, array, i);
    }
    return true;
}
