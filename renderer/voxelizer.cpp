/*
 * Builds the voxel compute programs once and drives a voxelization component whose parameters live
 * in its own cvar tree and feed both the shared raytrace state and the voxel lighting settings.
 * Each frame, Update publishes the manual bounding box and queues its outline. RunStage then calls
 * voxelizationRender, which rasterises every surface into the voxel buffers with one indirect draw
 * per surface, copies them into levels 0 to 2 of the colour and occupancy grids, and downsamples
 * levels 3 and 4 by compute. voxelizationDebugRender draws the grid as instanced cubes from the
 * same shared state. voxelizerProgramsInit must succeed before a component can be created.
 */
#include "renderer/voxelizer.h"

#include "engine/api/buffer.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/cvar_register.h"
#include "graph/rebuild_request.h"
#include "graph/render_list.h"
#include "graph/shader_templates.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred_lights.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "renderer/software_rasteriser.h"
#include "renderer/wireframe.h"
#include "scene/camera.h"
#include "scene/global_resources.h"
#include "scene/material.h"

#include <glbinding/gl/gl.h>

#include <cstring>

using namespace gl;

namespace {

// Shared by every component; filled once by voxelizerProgramsInit and checked by the passes below
// through usable().
VoxelizerPrograms g_programs;
bool g_programsReady = false;

// Size of one GL DrawElementsIndirectCommand, which has five 32-bit fields, so the command of
// surface i starts at offset + 20 * i.
constexpr uint32_t kCommandBytes = 20;
// A unit cube drawn as a single triangle strip needs 14 vertices; the debug view emits one strip
// per instance.
constexpr uint32_t kCubeStripVertices = 14;

void pushDebugGroup(const char* name)
{
    // A length of -1 tells GL the name is null-terminated; each push here is matched by a
    // glPopDebugGroup, including on early returns.
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, name);
}

bool usable(const ShaderProgram* program)
{
    // A program counts only if it exists and reports no build error, so a failed compile skips its
    // pass instead of dispatching.
    return program && program->error == 0;
}

Matrix boxMatrix(const float* position, const float* scale)
{
    // Row-major placement: scale on the diagonal, translation in elements 3, 7 and 11. With
    // position (10,0,0) and scale 100, the unit box's corner at x = 0.5 lands at 10 + 50 = 60.
    Matrix m = Matrix::Identity();
    m.m[0] = scale[0];
    m.m[5] = scale[1];
    m.m[10] = scale[2];
    m.m[3] = position[0];
    m.m[7] = position[1];
    m.m[11] = position[2];
    return m;
}


// "TransformParamsBuffer" of the debug view.
struct DebugTransform {
    Matrix model;
    Matrix view;
    Matrix normalMatrix;
    Matrix modelView;
    Matrix modelViewInverseTranspose;
    Matrix projection;
    Matrix modelInverse;
    float cameraPosition[3] = {};
    float unused = 0.0f;
};
// Seven matrices plus the padded camera position come to 7 × 64 + 16 = 464 bytes, the size handed
// inline to TransformParamsBuffer.
static_assert(sizeof(DebugTransform) == 464);

}  // namespace

// ---- Programs ----

const VoxelizerPrograms& voxelizerPrograms()
{
    return g_programs;
}

bool voxelizerProgramsInit()
{
    // Once the programs are built, later components reuse them without compiling again.
    if (g_programsReady)
        return true;
    g_programs.copy = shaderBuildProgramComputeFromFile("shaders/materials/copy_voxel_color_to_texture.comp", {});
    g_programs.mips = shaderBuildProgramComputeFromFile("shaders/materials/voxel_texture_build_mips.comp", {});
    g_programs.bounce = shaderBuildProgramComputeFromFile("shaders/materials/raytrace_voxel_gi_bounce.comp", {});
    // Readiness needs the copy and bounce programs; the mips pass is guarded on its own by
    // usable() when it dispatches.
    g_programsReady = g_programs.copy && g_programs.bounce;
    return g_programsReady;
}

// ---- Component ----

EngineComponent* voxelizationfx::create(const std::string& name)
{
    // No component is created when the shared programs fail to build, so a voxelizer never exists
    // without them.
    if (!voxelizerProgramsInit())
        return nullptr;
    return new voxelizationfx(name);
}

voxelizationfx::voxelizationfx(const std::string& name_) : EngineComponent(kTypeId, name_)
{
    m_tree = std::make_unique<CvarTreeNode>(name, nullptr);
    // Registrations go to cvarTreeCurrent, so it points at this component's tree for the calls
    // below and is restored afterwards; without the restore, later registrations elsewhere would
    // land in this tree.
    CvarTreeNode* previous = cvarTreeCurrent;
    cvarTreeCurrent = m_tree.get();
    partitionMaterial = MaterialManager::createFromRoot("voxelization_partitioning");
    visualizationMaterial = MaterialManager::createFromRoot("voxelization_partitioning_visualize");
    if (visualizationMaterial)
        RebuildRequest::Set(visualizationMaterial->overrideRebuild, shader_templates::voxelizationfx_material_override);

    CvarTreeRegisterVec3(&position, "Position", {0.0f, 0.0f, 0.0f});
    // A 100-unit cube centred on Position by default; Update turns it into min and max corners.
    CvarTreeRegisterVec3(&scale, "Scale", {100.0f, 100.0f, 100.0f});
    CvarTreeRegisterBool(&automaticBounds, "Automatic Bounding Box", 1.0f);
    CvarTreeRegisterFloat(&traceMaxRange, "trace max range", 512.0f, 10.0f, 4096.0f);
    CvarTreeRegisterFloat(&smoothingPosition, "light smoothing position factor", 25.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&smoothingNormal, "light smoothing normaln factor", 1.0f, 0.0f, 5.0f);
    CvarTreeRegisterFloat(&smoothingColor, "light smoothing color factor", 1.0f, 0.0f, 5.0f);
    CvarTreeRegisterFloat(&lightFalloff, "light falloff", 0.01f, 0.001f, 0.1f);
    CvarTreeRegisterFloat(&occlusionFalloff, "occlusion falloff", 0.01f, 0.001f, 0.1f);
    CvarTreeRegisterFloat(&traceDistanceScale, "light trace distance scale", 1.0f, 0.1f, 5.0f);
    CvarTreeRegisterFloat(&reprojectionTolerance, "reprojection tolerance", 20.0f, 0.1f, 50.0f);
    CvarTreeRegisterMaterial(&materialRaytrace, "material_raytrace", partitionMaterial);
    // Below 1 the debug view is off; above 1.95 it switches the blend equation (see
    // voxelizationDebugRender).
    CvarTreeRegisterFloat(&renderDebug, "render_debug", 0.0f, 0.0f, 2.0f);
    CvarTreeRegisterBool(&renderDebugBounce, "render_debug_bounce", 0.0f);
    CvarTreeRegisterBool(&enabled, "enabled", 1.0f);
    CvarTreeRegisterBool(&diffuse, "diffuse", 1.0f);
    CvarTreeRegisterBool(&specular, "specular", 1.0f);
    // Only these six parameters are marked keyframable.
    for (Cvar* keyframed : {&position, &scale, &traceMaxRange, &enabled, &diffuse, &specular})
        keyframed->keyframable = 1;
    cvarTreeCurrent = previous;

    // The partition pass rasterises into this target; 256 × 256 matches one face of the 256^3
    // grid.
    framebuffer = GFXAPI::fbCreate("voxelization");
    if (framebuffer) {
        framebuffer->width = 256;
        framebuffer->height = 256;
    }
    m_tree->owner = this;
}

voxelizationfx::~voxelizationfx()
{
    materialDestroy(partitionMaterial);
    materialDestroy(visualizationMaterial);
}

bool voxelizationfx::GetTransformHandles(Cvar** translate, Cvar** rotate, Cvar** scaleHandle)
{
    if (translate)
        *translate = &position;
    if (rotate)
        *rotate = nullptr;
    if (scaleHandle)
        *scaleHandle = &scale;
    return true;
}

void voxelizationfx::Update(RenderList& renderList, const Timestep&)
{
    // Boolean cvars hold floats; above 0.5 counts as on.
    const bool automatic = automaticBounds.value[0] > 0.5f;
    if (RaytraceSharedState* shared = raytraceCurrentShared) {
        shared->voxelizerAutomaticBounds = automatic ? 1 : 0;
        for (int c = 0; c < 3; ++c) {
            // Slots 2 and 3 receive the manual box's min and max, so position 0 with scale 100
            // gives -50 and +50 on each axis. They are written even in automatic mode, and the
            // flag tells readers which bounds apply.
            shared->corners[2][c] = position.value[c] - scale.value[c] * 0.5f;
            shared->corners[3][c] = position.value[c] + scale.value[c] * 0.5f;
        }
    }
    // In automatic mode the manual box is not outlined.
    if (automatic)
        return;
    // The item's callback rereads position and scale when it runs; wireframeSubmit keeps the
    // outline only while the component is selected.
    renderList.items.emplace_back(
        [this](Camera* camera, const Matrix* matrix, Renderer::Pass, const Timestep&) {
            static const Vec3 kUnitBox[2] = {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
            wireframeSubmit(*this, camera, boxMatrix(position.value, scale.value), *matrix, kUnitBox, WireframeBox);
        },
        this, boxMatrix(position.value, scale.value));
}

void voxelizationfx::RunStage(RaytraceSharedState* shared, const Timestep& timestep)
{
    // Cleared first, so a disabled component or a missing shared state reports that no
    // voxelization ran this frame.
    settings.enabled = false;
    if (enabled.value[0] > 0.5f && shared) {
        ProfileScope scope("VXPartition", false);
        voxelizationRender(*this, *shared, timestep);
        settings.enabled = true;
    }
    // Parameters are copied even when the render was skipped, so the settings always carry the
    // current values.
    settings.lightSmoothingPosition = smoothingPosition.value[0];
    settings.lightSmoothingNormal = smoothingNormal.value[0];
    settings.lightSmoothingColor = smoothingColor.value[0];
    settings.lightFalloff = lightFalloff.value[0];
    settings.occlusionFalloff = occlusionFalloff.value[0];
    settings.lightTraceDistanceScale = traceDistanceScale.value[0];
    settings.reprojectionTolerance = reprojectionTolerance.value[0];
    settings.traceMaxRange = traceMaxRange.value[0];
    settings.diffuse = diffuse.value[0] > 0.5f;
    settings.specular = specular.value[0] > 0.5f;
}

// ---- Passes ----

void voxelizationRender(voxelizationfx& voxelizer, RaytraceSharedState& shared, const Timestep& timestep)
{
    pushDebugGroup("VX Partitioning");
    // With no surfaces the copy and mip passes are skipped as well, but the debug group pushed
    // above must still be popped.
    if (shared.surfaceCount == 0) {
        glPopDebugGroup();
        return;
    }
    // One 20-byte command per surface, so 12 surfaces take 240 bytes from the pool. A failed
    // allocation skips the geometry draw but not the copy and mip passes.
    const GFXAPI::BufferRange commands =
        GFXAPI::gpuPoolAlloc(GFXAPI::indirectCommandPool, kCommandBytes * shared.surfaceCount);
    if (commands.buffer) {
        pushDebugGroup("GenerateDrawElementsIndirectVoxelize");
        // Writes one command per surface before the draws below read them.
        transformGenerateDrawCommands(shared, commands, false, true);
        glPopDebugGroup();
    }

    if (commands.buffer) {
        ProfileScope scope("VXPartition:GeometryRender", false);
        GFXAPI::RenderState state = GFXAPI::renderStateTop();
        // No culling, no depth test or depth writes, and conservative rasterisation: every
        // triangle touching a texel yields a fragment, whichever way it faces and whatever lies in
        // front of it.
        state.cullMode = GFXAPI::CULL_NONE;
        state.clipDepthMode = 1;
        state.depthTest = 0;
        state.depthWrite = 0;
        state.conservativeRaster = 1;
        GFXAPI::DrawScope draw;
        ShaderProgram* program =
            voxelizer.partitionMaterial ? voxelizer.partitionMaterial->GetProgram(MATERIAL_PASS_DEFERRED) : nullptr;
        if (program && GFXAPI::drawScopeBeginProgram(draw, program, voxelizer.framebuffer,
                                                     state, timestep)) {
            deferredBindLightSamplers(*draw.program);
            const uint32_t lightCount = uint32_t(deferredLightList.size());
            BufferBindings bindings = bufferBindingsStandard();
            bufferBindingsAddTransformedLit(bindings, shared);
            bufferBindingsAddInline(bindings, "VoxelizationDispatchParamsBuffer", &lightCount, sizeof lightCount);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, shared.transformedIndices->glName);
            glBindBuffer(GL_DRAW_INDIRECT_BUFFER, commands.buffer->glName);
            // One indirect draw per surface. The first word of PartitionGeometryDrawParamsBuffer
            // carries the surface index i, and the command read at offset + 20 * i draws that
            // surface's indices.
            for (uint32_t i = 0; i < shared.surfaceCount; ++i) {
                const uint32_t drawParams[4] = {i, 0, 0, 0};
                bufferBindingsAddInline(bindings, "PartitionGeometryDrawParamsBuffer", drawParams, sizeof drawParams);
                // Blocks, material textures and samplers are bound again on every iteration
                // because the draw-params block changes per surface.
                GFXAPI::bindUniformBlocks(draw.program, bindings);
                deferredBindMaterialTextures(*draw.program);
                deferredBindLightSamplers(*draw.program);
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, shared.transformedIndices->glName);
                glBindBuffer(GL_DRAW_INDIRECT_BUFFER, commands.buffer->glName);
                glDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_INT,
                                       reinterpret_cast<const void*>(uintptr_t(commands.offset + kCommandBytes * i)));
            }
            // Makes the voxel buffer writes of all draws visible to the copy pass.
            glMemoryBarrier(GL_ALL_BARRIER_BITS);
            GFXAPI::drawScopeEnd(draw);
        }
    }

    using GFXAPI::TextureBinding;
    if (usable(g_programs.copy)) {
        ProfileScope scope("VXPartition:CopyToTexture", false);
        shaderUseWithGlobalResources(g_programs.copy, timestep);
        // Ensures earlier writes are complete before the compute shader reads the voxel buffers.
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        GFXAPI::TextureBindings textures;
        const char* const colorNames[3] = {"imTarget0Color", "imTarget1Color", "imTarget2Color"};
        const char* const occupancyNames[3] = {"imTarget0Occupancy", "imTarget1Occupancy", "imTarget2Occupancy"};
        // One dispatch writes mip levels 0 to 2 of both grids as images from the two voxel
        // buffers.
        for (int level = 0; level < 3; ++level) {
            textures[colorNames[level]] = TextureBinding::initLevel(shared.voxelColorGrid, level);
            textures[occupancyNames[level]] = TextureBinding::initLevel(shared.voxelOccupancyGrid, level);
        }
        GFXAPI::bindTextures(g_programs.copy, textures);
        BufferBindings buffers;
        buffers["ColorInputData"] = GFXAPI::bindingFromBuffer(shared.voxelColors);
        buffers["OcclusionInputData"] = GFXAPI::bindingFromBuffer(shared.voxelOcclusion);
        GFXAPI::bindUniformBlocks(g_programs.copy, buffers);
        glDispatchCompute(16, 16, 32);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
    }

    if (usable(g_programs.mips)) {
        ProfileScope scope("VXPartition:Downsample", false);
        shaderUseWithGlobalResources(g_programs.mips, timestep);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        GFXAPI::TextureBindings textures;
        // Reads level 2 and writes levels 3 and 4, so the grids end with five levels, 0 to 4.
        textures["imSourceColor"] = TextureBinding::initLevel(shared.voxelColorGrid, 2);
        textures["imTarget0Color"] = TextureBinding::initLevel(shared.voxelColorGrid, 3);
        textures["imTarget1Color"] = TextureBinding::initLevel(shared.voxelColorGrid, 4);
        textures["imSourceOccupancy"] = TextureBinding::initLevel(shared.voxelOccupancyGrid, 2);
        textures["imTarget0Occupancy"] = TextureBinding::initLevel(shared.voxelOccupancyGrid, 3);
        textures["imTarget1Occupancy"] = TextureBinding::initLevel(shared.voxelOccupancyGrid, 4);
        GFXAPI::bindTextures(g_programs.mips, textures);
        glDispatchCompute(4, 4, 8);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
    }
    // Unbinds the program and clears the cached current program, so later code does not assume a
    // program is still bound.
    glUseProgram(0);
    currentShaderProgram = nullptr;
    glPopDebugGroup();
}

uint32_t voxelizationDebugLevel(bool software)
{
    // With a 256 side, level 3 draws 32^3 = 32,768 cubes instead of 16,777,216.
    return software ? 3u : 0u;
}

void voxelizationDebugRender(voxelizationfx& voxelizer, Camera& camera, RaytraceSharedState& shared)
{
    const float mode = voxelizer.renderDebug.value[0];
    if (mode < 1.0f)
        return;
    // 16.7 million cubes stall a software rasteriser for seconds: it draws
    // the grid of a coarser level instead.
    const uint32_t level = voxelizationDebugLevel(rendererSoftwareRasteriser());
    if (level != 0) {
        // The static flag limits the warning to once per process.
        static bool warned = false;
        if (!warned) {
            warned = true;
            LOG_WARNING("Voxel debug view drawn at mip level %u on a software rasteriser", level);
        }
    }
    GFXAPI::RenderState state;
    state.cullMode = GFXAPI::CULL_NONE;
    // A mode near 2 selects blend equation 1; this is the only difference between modes 1 and 2.
    state.blendEquation = mode > 1.95f ? 1 : 0;
    state.blendSrc = 1;
    state.blendDst = 1;
    state.depthFunc = 5;
    state.depthTest = 1;
    state.depthWrite = 1;
    GFXAPI::DrawScope draw;
    // If the material cannot start a draw scope, nothing is drawn and there is no scope to end.
    if (!GFXAPI::drawScopeBegin(draw, voxelizer.visualizationMaterial, MATERIAL_PASS_DEFERRED, GFXAPI::fbCurrent,
                                state, Timestep{}))
        return;
    // With no surfaces the scope is still opened and closed, but nothing is drawn.
    if (shared.surfaceCount > 0) {
        ProfileScope scope("VX:Debug Render", false);
        pushDebugGroup("VX Debug Visualization");
        ShaderProgram* program = draw.program;
        // Near 0.1 and far 1000 give {0.1, 1000, 200, 999.9}.
        const float nearFar[4] = {camera.nearPlane, camera.farPlane, 2.0f * camera.nearPlane * camera.farPlane,
                                  camera.farPlane - camera.nearPlane};
        const int32_t one = 1;
        const int32_t levelUniform = int32_t(level);
        shaderSetUniformValue(program, "vNearFarPlane", UniformVec4, nearFar, sizeof nearFar);
        shaderSetUniformValue(program, "materialId", UniformInt, &one, sizeof one);
        shaderSetUniformValue(program, "materialIndex", UniformInt, &voxelizer.materialIndex,
                              sizeof voxelizer.materialIndex);
        shaderSetUniformValue(program, "voxelLevel", UniformInt, &levelUniform, sizeof levelUniform);
        using GFXAPI::TextureBinding;
        GFXAPI::Texture* colors =
            voxelizer.renderDebugBounce.value[0] >= 0.5f ? shared.voxelBounceGrid : shared.voxelColorGrid;
        GFXAPI::TextureBindings textures;
        // Each grid is bound twice, with nearest and with trilinear clamped samplers, over all its
        // mip levels.
        textures["s_voxel_colors"] = TextureBinding::initSampledAllLevels(colors, GFXAPI::kSamplerNearestClamp);
        textures["s_voxel_colors_filtered"] =
            TextureBinding::initSampledAllLevels(colors, GFXAPI::kSamplerTrilinearClamp);
        textures["s_voxel_occupancy"] =
            TextureBinding::initSampledAllLevels(shared.voxelOccupancyGrid, GFXAPI::kSamplerNearestClamp);
        textures["s_voxel_occupancy_filtered"] =
            TextureBinding::initSampledAllLevels(shared.voxelOccupancyGrid, GFXAPI::kSamplerTrilinearClamp);
        GFXAPI::bindTextures(program, textures);

        DebugTransform transform;
        // The cubes are already in world space, so model and its derived matrices are identity and
        // modelView is the view alone.
        transform.model = Matrix::Identity();
        transform.view = camera.view;
        transform.normalMatrix = Matrix::Identity();
        transform.modelView = camera.view;
        transform.modelViewInverseTranspose = Matrix::Identity();
        transform.projection = camera.projection;
        transform.modelInverse = Matrix::Identity();
        // The camera position is the translation column of its world matrix: elements 3, 7 and 11.
        std::memcpy(transform.cameraPosition, &camera.world.m[3], sizeof(float));
        transform.cameraPosition[1] = camera.world.m[7];
        transform.cameraPosition[2] = camera.world.m[11];
        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddTransformedLit(bindings, shared);
        bufferBindingsAddInline(bindings, "TransformParamsBuffer", &transform, sizeof transform);
        GFXAPI::bindUniformBlocks(program, bindings);
        deferredBindLightSamplers(*program);
        deferredBindMaterialTextures(*program);
        // One instance per voxel of the chosen level: 256 >> 3 = 32 gives 32,768 instances of the
        // 14-vertex strip.
        const uint32_t side = kVoxelGridSize >> level;
        glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, GLsizei(kCubeStripVertices), GLsizei(side * side * side));
        glPopDebugGroup();
    }
    // Closes the scope opened above, whether or not anything was drawn.
    GFXAPI::drawScopeEnd(draw);
}
