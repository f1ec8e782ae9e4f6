/*
 * Implements the ray tracer component: per-frame partitioning of the ray-traced surfaces into a
 * uniform grid, and the Deferred-pass tracing that reads that grid. Construction clones the
 * component's materials from root materials, makes the process-wide Fresnel and primitive-ID
 * targets once, and registers the cvars. Update queues a render item that calls raytracerDraw for
 * every pass. raytracerPartition clears the grid markers and rasterises every surface into them.
 * raytracerDraw then runs a Fresnel pass followed by a reflection pass that samples the Fresnel
 * result, so those two passes must stay in that order.
 */
#include "renderer/raytracer.h"

#include "engine/api/buffer.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/texture_clear.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "engine/timestep.h"
#include "graph/cvar_register.h"
#include "graph/render_list.h"
#include "graph/resource_storage.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred.h"
#include "renderer/deferred_lights.h"
#include "renderer/depth_passes.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "renderer/software_rasteriser.h"
#include "scene/camera.h"
#include "scene/global_resources.h"
#include "scene/material.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace gl;

// Cleared by the destructor when it points at the dying tracer's geometry, together with
// raytraceCurrentShared.
RaytraceGeometry* raytraceCurrentGeometry = nullptr;

namespace {

// Both targets are created together by the first constructor that finds g_fresnel null, and are
// never replaced afterwards.
GFXAPI::Texture* g_fresnel = nullptr;
GFXAPI::Texture* g_primitiveIds = nullptr;

// Resource kind used both to register the "envmap" cvar and to look the environment map up by name
// in raytracerDraw.
constexpr int32_t kEnvironmentMapKind = 2;
constexpr float kPi = 3.14159265358979f;

// Overwrites any existing define of the same name. A null material, or one without a deferred
// program, is left completely untouched, including its rebuild countdown.
void setDefines(Material* material, std::initializer_list<std::pair<const char*, std::string>> defines)
{
    if (!material || !material->deferredProgram)
        return;
    for (const auto& define : defines)
        material->deferredProgram->defines.insert_or_assign(std::string(define.first), define.second);
    material->overrideRebuild.countdown = 1;
}

// Returns null when no root material has that name, so every material pointer in the component may
// be null.
Material* newFromRoot(const char* rootName)
{
    Material* root = MaterialManager::findRootMaterial(rootName);
    return root ? Material::Clone(root) : nullptr;
}

}  // namespace

// Packs the camera into the "RTSetupBuffer" layout. The camera position is taken from elements 3,
// 7 and 11 of the world matrix.
RTSetupParams rtSetupParamsMake(const Camera& camera, bool halfResolution, float traceRange, float roughnessClamp,
                                uint32_t lightCount, float aspect)
{
    RTSetupParams p;
    p.projection = camera.projection;
    p.world = camera.world;
    p.cameraPosition[0] = camera.world.m[3];
    p.cameraPosition[1] = camera.world.m[7];
    p.cameraPosition[2] = camera.world.m[11];
    p.resolutionDivisor = halfResolution ? 2u : 1u;
    // Despite its name, this holds 2 tan(fov/2). For fov 90 it is 2 tan 45° = 2.0, and with aspect
    // 16/9 tanAspect becomes about 3.556.
    const float tanHalf = 2.0f * std::tan(camera.fov * kPi / 180.0f * 0.5f);
    p.tanAspect = tanHalf * aspect;
    p.tanFov = tanHalf;
    p.nearFar[0] = camera.nearPlane;
    p.nearFar[1] = camera.farPlane;
    // Precomputed depth-linearisation terms. For near 0.1 and far 1000 they are 200 and 999.9.
    p.nearFar[2] = 2.0f * camera.nearPlane * camera.farPlane;
    p.nearFar[3] = camera.farPlane - camera.nearPlane;
    p.traceRange = traceRange;
    p.roughnessClamp = roughnessClamp;
    p.lightCount = lightCount;
    return p;
}

uint32_t raytraceFaceListCapacity(uint64_t faceListBytes)
{
    // Word 0 is the counter and each node takes 8 bytes. 8004 bytes give (8004 - 4) / 8 = 1000
    // nodes, and anything of 4 bytes or less gives 0. The result is clamped so a huge buffer
    // cannot overflow uint32_t.
    return faceListBytes <= 4 ? 0u : uint32_t(std::min<uint64_t>((faceListBytes - 4) / 8, UINT32_MAX));
}

uint32_t raytracerBounceCount(float maxBounces)
{
    // The negated comparison also sends NaN to 2. Values 1 and 2.9 give 2, 3.7 truncates to 3, and
    // 5 gives 4.
    if (!(maxBounces >= 2.0f))
        return 2;
    return maxBounces >= 4.0f ? 4u : uint32_t(maxBounces);
}

GFXAPI::Texture* raytraceFresnelTexture()
{
    return g_fresnel;
}

GFXAPI::Texture* raytracePrimitiveIdTexture()
{
    return g_primitiveIds;
}

// ---- Component ----

EngineComponent* raytracerfx::create(const std::string& name)
{
    // No component is made when the shared programs fail to build. create returns null in that
    // case.
    if (!raytracerProgramsInit())
        return nullptr;
    return new raytracerfx(name);
}

raytracerfx::raytracerfx(std::string name_) : EngineComponent(kTypeId, std::move(name_))
{
    // Cvars registered below land in cvarTreeCurrent, so it is pointed at this component's tree
    // and restored at the end.
    m_tree = std::make_unique<CvarTreeNode>(name, nullptr);
    CvarTreeNode* previous = cvarTreeCurrent;
    cvarTreeCurrent = m_tree.get();
    raytraceMaterial = newFromRoot("raytrace_simple");
    // Starts as the plain surface material. OnConfigurationLoaded replaces it with a clone of
    // raytraceMaterial carrying the glass defines.
    glassMaterial = newFromRoot("raytrace_simple");
    visualizeMaterial = newFromRoot("raytrace_partitioning_visualize");
    partitionMaterial = newFromRoot("raytrace_partitioning");
    framebuffer = GFXAPI::fbCreate("raytracer_raytrace");
    // The first ray tracer makes the process-wide targets, named after it,
    // and the shared record; later ones share them.
    if (!g_fresnel) {
        g_fresnel = GFXAPI::txtCreateTarget("raytrace_fresnel", GFXAPI::kRenderWidth, GFXAPI::kRenderHeight,
                                            GFXAPI::RGBA16F);
        // Only g_fresnel is checked, so both targets depend on the first tracer. The primitive-ID
        // target keeps that first tracer's name.
        g_primitiveIds = GFXAPI::txtCreateTarget(name + ":PrimitiveIDTagMask", GFXAPI::kRenderWidth,
                                                 GFXAPI::kRenderHeight, GFXAPI::RG32UI);
    }
    shared = raytraceSharedStateGet();
    // Black: rays that miss add nothing unless an environment map is named.
    fallbackEnvMap = GFXAPI::txtCreate("FallbackEnvMap", GFXAPI::TEXTURE_CUBE, 2, 2, GFXAPI::RGBA16F);
    if (fallbackEnvMap)
        glClearTexImage(fallbackEnvMap->glName, 0, GL_RGBA, GL_FLOAT, nullptr);

    CvarTreeRegisterFloat(&scale, "scale", 1.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&gridSize, "grid size", 0.25f, 0.0f, 10.0f);
    CvarTreeRegisterBool(&reflections, "reflections", 1.0f);
    CvarTreeRegisterBool(&transparencies, "transparencies", 1.0f);
    CvarTreeRegisterFloat(&traceRange, "trace range", 1000.0f, 50.0f, 5000.0f);
    CvarTreeRegisterFloat(&roughnessClamp, "roughness clamp", 0.0f, 0.0f, 1.0f);
    // Read back as a float and reduced to 2..4 by raytracerBounceCount, whatever value is stored
    // here.
    CvarTreeRegisterInt(&maxBounces, "max bounces", 4);
    CvarTreeRegisterMaterial(&materialRaytrace, "material_raytrace", raytraceMaterial);
    envmapName = "env_texture::default";
    CvarTreeRegisterResource(&envmap, "envmap", envmapName, kEnvironmentMapKind);
    CvarTreeRegisterFloat(&renderDebug, "render_debug", 0.0f, 0.0f, 2.0f);
    CvarTreeRegisterBool(&renderDebugBounce, "render_debug_bounce", 0.0f);
    CvarTreeRegisterFloat(&voxelizationMethod, "voxelization_method", 2.0f, 0.0f, 2.0f);
    CvarTreeRegisterFloat(&info, "info", 0.0f, 0.0f, 0.0f);
    CvarTreeRegisterBool(&primaryRayFresnel, "primary ray fresnel", 1.0f);
    CvarTreeRegisterBool(&halfResolution, "half resolution", 0.0f);
    CvarTreeRegisterBool(&enabled, "enabled", 1.0f);
    // The info cvar is a display label only, with a 0..0 range.
    info.labelOnly = 1;
    primaryRayFresnel.keyframable = 1;
    halfResolution.keyframable = 1;
    cvarTreeCurrent = previous;
    // Set after the tree is built, so the owner link exists once registration is complete.
    m_tree->owner = this;
}

raytracerfx::~raytracerfx()
{
    // Renderers must not go on transforming for a ray tracer that is gone.
    if (raytraceCurrentGeometry == &geometry) {
        raytraceCurrentGeometry = nullptr;
        raytraceCurrentShared = nullptr;
    }
    // Bounce materials are owned through the map and destroyed here, as are the four cloned
    // materials and the fallback map. The shared textures and record are not touched here.
    for (auto& entry : bounceMaterials)
        materialDestroy(entry.second);
    for (Material* material : {raytraceMaterial, glassMaterial, visualizeMaterial, partitionMaterial})
        materialDestroy(material);
    if (fallbackEnvMap)
        GFXAPI::txtDestroy(fallbackEnvMap);
}

void raytracerfx::OnConfigurationLoaded()
{
    // Pre-creates the 2, 3 and 4 bounce variants. Cached entries are reused, so calling this again
    // does not clone them twice.
    for (uint32_t bounces : {2u, 3u, 4u})
        raytracerMaterialForBounces(*this, bounces);
    // Without the ray-trace material, glassConfigured stays false. raytracerDraw will therefore
    // call this again on every drawn frame.
    if (!raytraceMaterial)
        return;
    // Destroys the root clone made by the constructor before replacing it, so that clone does not
    // leak.
    materialDestroy(glassMaterial);
    glassMaterial = Material::Clone(raytraceMaterial);
    setDefines(glassMaterial, {{"PROXY_PASS_STENCIL_PRIMID", "1"}, {"GLASS_REFLECTION_PASS", "1"}});
    glassConfigured = true;
}

void raytracerfx::Update(RenderList& renderList, const Timestep&)
{
    // The item captures this, so it must not outlive the component. The identity matrix is ignored
    // by raytracerDraw.
    renderList.items.emplace_back(
        [this](Camera* camera, const Matrix* matrix, Renderer::Pass pass, const Timestep& timestep) {
            raytracerDraw(*this, camera, matrix, int32_t(pass), timestep);
        },
        this, Matrix::Identity());
}

Material* raytracerMaterialForBounces(raytracerfx& tracer, uint32_t bounces)
{
    // Materials are cached per bounce count. A failed clone is not stored, so a later call retries
    // it.
    auto found = tracer.bounceMaterials.find(bounces);
    if (found != tracer.bounceMaterials.end())
        return found->second;
    Material* material = Material::Clone(tracer.raytraceMaterial);
    if (!material)
        return nullptr;
    // PROXY_PASS_STENCIL_PRIMID is set on every bounce variant, matching the glass variant. Only
    // MAX_BOUNCES differs between them.
    setDefines(material, {{"PROXY_PASS_STENCIL_PRIMID", "1"}, {"MAX_BOUNCES", std::to_string(bounces)}});
    tracer.bounceMaterials[bounces] = material;
    return material;
}

// ---- Passes ----

namespace {

// Size of one indirect elements draw command: five 32-bit words.
constexpr uint32_t kCommandBytes = 20;

void pushDebugGroup(const char* name)
{
    // A length of -1 tells GL that the name is null-terminated.
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, name);
}

bool usable(const ShaderProgram* program)
{
    // A program counts as usable only when it exists and its error field is zero.
    return program && program->error == 0;
}

// The previous partition's node count: what went past the face lists was
// dropped there, and is reported once for that frame.
void reportDroppedFaces(raytracerfx& tracer, RaytraceSharedState& shared)
{
    // Runs only after a partition actually drew. Otherwise droppedFaces keeps the last value that
    // was read.
    if (!tracer.partitionPending || !shared.faceLists)
        return;
    tracer.partitionPending = false;
    uint32_t asked = 0;
    // Synchronous readback of word 0, the node count asked for by the previous partition.
    glGetNamedBufferSubData(shared.faceLists->glName, 0, sizeof asked, &asked);
    const uint32_t capacity = raytraceFaceListCapacity(shared.faceLists->size);
    // For example, 1200 asked against a capacity of 1000 gives 200 dropped, which is logged once
    // for that partition.
    tracer.droppedFaces = asked > capacity ? asked - capacity : 0;
    if (tracer.droppedFaces > 0)
        LOG_WARNING("Raytracer: %u face entries past the grid's face lists (%u) were dropped", tracer.droppedFaces,
                    capacity);
}

}  // namespace

void raytracerPartition(raytracerfx& tracer, RaytraceSharedState& shared, const Timestep& timestep)
{
    ProfileScope scope("Raytracer:Partition", false);
    // Must run before the markers are cleared and the surfaces are re-rasterised, while the
    // previous frame's count is still in the buffer.
    reportDroppedFaces(tracer, shared);
    {
        ProfileScope clear("Raytracer:Partition:Clear", false);
        const uint32_t zero[4] = {};
        // Levels 0 and 2 are the only levels the partition draws use; both start from zero each
        // frame.
        GFXAPI::txtClearColorMipI(shared.gridMarkers, 0, zero);
        GFXAPI::txtClearColorMipI(shared.gridMarkers, 2, zero);
    }
    const PartitionGeometryPrograms& programs = partitionGeometryPrograms();
    if (usable(programs.finalise)) {
        ProfileScope box("Raytracer:Partition:BoundingBox", false);
        transformFinaliseBoundingBoxes(shared);
    }
    if (usable(programs.initialise)) {
        ProfileScope initialise("Raytracer:Partition:Initialize", false);
        shaderUseWithGlobalResources(programs.initialise, timestep);
        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddTransformed(bindings, shared);
        GFXAPI::bindUniformBlocks(programs.initialise, bindings);
        // The barrier after the dispatch makes its writes visible to the draws below.
        glDispatchCompute(32, 32, 32);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        glUseProgram(0);
        currentShaderProgram = nullptr;
    }

    // The push here is matched by fbPop at the end, and the debug group by glPopDebugGroup, on
    // every path, including when nothing is drawn.
    GFXAPI::fbPush();
    GFXAPI::fbCurrent = shared.partitionFramebuffer;
    GFXAPI::setcurrent(shared.partitionFramebuffer);
    pushDebugGroup("raytracerfxPartitionGeometryBuffer");
    if (shared.surfaceCount > 0) {
        ProfileScope render("Raytracer:Partition:Render", false);
        // One command slot per surface. If the pool returns no buffer, nothing is drawn and
        // partitionPending stays false.
        const GFXAPI::BufferRange commands =
            GFXAPI::gpuPoolAlloc(GFXAPI::indirectCommandPool, kCommandBytes * shared.surfaceCount);
        if (commands.buffer) {
            pushDebugGroup("GenerateDrawElementsIndirectRaytrace");
            transformGenerateDrawCommands(shared, commands, true, false);
            glPopDebugGroup();

            GFXAPI::RenderState state;
            state.cullMode = GFXAPI::CULL_NONE;
            state.clipDepthMode = 1;
            state.depthTest = 0;
            state.depthWrite = 0;
            state.blendEquation = 0;
            // Conservative rasterisation is on when voxelization_method is 2 or more, which is the
            // default. It keeps thin triangles from missing cells they touch.
            state.conservativeRaster = tracer.voxelizationMethod.value[0] >= 2.0f ? 1 : 0;
            using GFXAPI::TextureBinding;
            for (uint32_t i = 0; i < shared.surfaceCount; ++i) {
                GFXAPI::DrawScope draw;
                // On failure the remaining surfaces are skipped, but partitionPending is still set
                // below, so the count is read back next frame.
                if (!GFXAPI::drawScopeBegin(draw, tracer.partitionMaterial, MATERIAL_PASS_DEFERRED,
                                            shared.partitionFramebuffer, state, timestep))
                    break;
                BufferBindings bindings = bufferBindingsStandard();
                bufferBindingsAddTransformed(bindings, shared);
                // Surface index for the shader. The matching command is fetched at commands.offset
                // + 20 i, so surface 3 starts 60 bytes in.
                const uint32_t drawParams[4] = {i, 0, 0, 0};
                bufferBindingsAddInline(bindings, "PartitionGeometryDrawParamsBuffer", drawParams, sizeof drawParams);
                GFXAPI::bindUniformBlocks(draw.program, bindings);
                GFXAPI::TextureBindings textures;
                textures["imGridMarkers0"] = TextureBinding::initLevel(shared.gridMarkers, 0);
                textures["imGridMarkers2"] = TextureBinding::initLevel(shared.gridMarkers, 2);
                GFXAPI::bindTextures(draw.program, textures);
                deferredBindMaterialTextures(*draw.program);
                deferredBindLightSamplers(*draw.program);
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, shared.transformedIndices->glName);
                glBindBuffer(GL_DRAW_INDIRECT_BUFFER, commands.buffer->glName);
                glDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_INT,
                                       reinterpret_cast<const void*>(uintptr_t(commands.offset + kCommandBytes * i)));
                GFXAPI::drawScopeEnd(draw);
            }
            // Makes the grid image and buffer writes visible to the tracing passes that read them
            // later.
            glMemoryBarrier(GL_ALL_BARRIER_BITS);
            tracer.partitionPending = true;
        }
    }
    glPopDebugGroup();
    GFXAPI::fbPop();
}

namespace {

// "TransformParamsBuffer" of the full-screen passes and the debug grid.
struct ScreenTransform {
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
// Seven 64-byte matrices (448 bytes) plus 12 bytes of position and 4 of padding make 464.
static_assert(sizeof(ScreenTransform) == 464);

ScreenTransform screenTransform(const Camera& camera)
{
    ScreenTransform t;
    // The model is identity, so modelView equals the view and the inverse-type matrices stay
    // identity.
    t.model = Matrix::Identity();
    t.view = camera.view;
    t.normalMatrix = Matrix::Identity();
    t.modelView = camera.view;
    t.modelViewInverseTranspose = Matrix::Identity();
    t.projection = camera.projection;
    t.modelInverse = Matrix::Identity();
    t.cameraPosition[0] = camera.world.m[3];
    t.cameraPosition[1] = camera.world.m[7];
    t.cameraPosition[2] = camera.world.m[11];
    return t;
}

// The grid view draws the full count the debug mode asks for only on a
// hardware rasteriser; a software one gets one instance per grid cell.
void drawDebugGrid(raytracerfx& tracer, Camera& camera, int32_t pass, const Timestep& timestep)
{
    RaytraceSharedState* shared = tracer.shared;
    if (!tracer.visualizeMaterial || !shared)
        return;
    ShaderProgram* program = tracer.visualizeMaterial->GetProgram(pass);
    if (!program)
        return;
    // The program is bound before the surface check, so it stays current even when nothing is
    // drawn.
    shaderUseWithGlobalResources(program, timestep);
    if (shared->surfaceCount == 0)
        return;
    const float nearFar[4] = {camera.nearPlane, camera.farPlane, 2.0f * camera.nearPlane * camera.farPlane,
                              camera.farPlane - camera.nearPlane};
    shaderSetUniformValue(program, "vNearFarPlane", UniformVec4, nearFar, sizeof nearFar);
    using GFXAPI::TextureBinding;
    GFXAPI::Texture* colors =
        tracer.renderDebugBounce.value[0] >= 0.5f ? shared->voxelBounceGrid : shared->voxelColorGrid;
    GFXAPI::TextureBindings textures;
    textures["s_voxel_colors"] = TextureBinding::initSampledAllLevels(colors, GFXAPI::kSamplerNearestClamp);
    textures["s_voxel_colors_filtered"] = TextureBinding::initSampledAllLevels(colors, GFXAPI::kSamplerTrilinearClamp);
    textures["imGridMarkers0"] = TextureBinding::initLevel(shared->gridMarkers, 0);
    GFXAPI::bindTextures(program, textures);
    const ScreenTransform transform = screenTransform(camera);
    BufferBindings bindings = bufferBindingsStandard();
    bufferBindingsAddTransformed(bindings, *shared);
    bufferBindingsAddInline(bindings, "TransformParamsBuffer", &transform, sizeof transform);
    GFXAPI::bindUniformBlocks(program, bindings);
    GFXAPI::RenderState state = GFXAPI::renderStateTop();
    // A render_debug value above 1.95 (range 0..2) sets all three blend fields to 1; lower values
    // keep the inherited blend state.
    if (tracer.renderDebug.value[0] > 1.95f) {
        state.blendEquation = 1;
        state.blendSrc = 1;
        state.blendDst = 1;
    }
    GFXAPI::renderStatePush(state);
    // 16.7 million instances stall a software rasteriser for seconds: one
    // per grid cell there (a warning says so once).
    uint32_t instances = 16777216u;
    if (rendererSoftwareRasteriser()) {
        // 64 × 64 × 128 gives 524288 instances.
        instances = kRaytraceGridX * kRaytraceGridY * kRaytraceGridZ;
        // Function-local static, so the warning appears once per process, not once per tracer.
        static bool warned = false;
        if (!warned) {
            warned = true;
            LOG_WARNING("Raytracer grid view capped at %u cubes on a software rasteriser", instances);
        }
    }
    glBindVertexArray(GFXAPI::vertexArrayForProgram(program));
    // Each instance is a 14-vertex triangle strip.
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 14, GLsizei(instances));
    GFXAPI::renderStatePop();
}

}  // namespace

void raytracerDraw(raytracerfx& tracer, Camera* camera, const Matrix*, int32_t pass, const Timestep& timestep)
{
    if (tracer.enabled.value[0] < 0.5f || !camera)
        return;
    // The name is refreshed from the cvar on every call. A missing record or object falls back to
    // the black cube.
    tracer.envmapName = tracer.envmap.text;
    auto* record = static_cast<ResourceRecord*>(
        ResourceManagerStorage::get_by_name_type(tracer.envmapName, kEnvironmentMapKind));
    GFXAPI::Texture* environment =
        record && record->object ? static_cast<GFXAPI::Texture*>(record->object) : tracer.fallbackEnvMap;
    // The debug grid draws in both Deferred and Shadowmap; tracing below runs only in Deferred.
    if (pass != Renderer::Deferred && pass != Renderer::Shadowmap)
        return;
    if (tracer.renderDebug.value[0] >= 1.0f) {
        drawDebugGrid(tracer, *camera, pass, timestep);
        return;
    }
    GBufferSet* set = currentGBufferSet;
    RaytraceSharedState* shared = tracer.shared;
    if (pass != Renderer::Deferred || !set || !shared || !set->deferredDeep)
        return;
    const uint32_t parity = set->parity;
    GFXAPI::Texture* albedo = GFXAPI::fbAttachedTexture(set->deferredDeep, GFXAPI::kColorSlot0);
    GFXAPI::Texture* normals = GFXAPI::fbAttachedTexture(set->deferredDeep, GFXAPI::kColorSlot0 + 1);
    GFXAPI::Texture* tags = GFXAPI::fbAttachedTexture(set->deferredDeep, GFXAPI::kColorSlot0 + 2);
    // Any missing G-buffer attachment, depth level, shared target or environment skips the pass
    // entirely.
    if (!albedo || !normals || !tags || !set->materialTags || !set->depth[parity] || !set->depthHalf[parity] ||
        !g_fresnel || !g_primitiveIds || !environment)
        return;

    // A ray tracer made for a new project gets no configuration-loaded call:
    // its glass material would still be the surface program.
    if (!tracer.glassConfigured)
        tracer.OnConfigurationLoaded();
    const uint32_t bounces = raytracerBounceCount(tracer.maxBounces.value[0]);
    // Both steps run before tracing: the half-resolution depth must be current, and the stencil
    // test below reads the copied material property.
    deferredDownsampleDepth();
    CopyRTMaterialPropertyToStencil();
    const bool half = tracer.halfResolution.value[0] >= 0.5f;
    GFXAPI::Texture* depth = half ? set->depthHalf[parity] : set->depth[parity];

    struct Iteration {
        const char* name;
        Material* material;
        GFXAPI::Texture* target;
    };
    // The order is required. The reflection pass samples g_fresnel, written by the first
    // iteration.
    const Iteration iterations[2] = {
        {"RT", tracer.glassMaterial, g_fresnel},
        {"RTReflections", raytracerMaterialForBounces(tracer, bounces), set->raytraceTexture[parity]},
    };
    for (const Iteration& iteration : iterations) {
        // A missing material, program or target skips that iteration only.
        ShaderProgram* program = iteration.material ? iteration.material->GetProgram(MATERIAL_PASS_DEFERRED) : nullptr;
        if (!program || !iteration.target)
            continue;
        const std::string label = std::string("Raytracer:Deferred ") + iteration.name;
        pushDebugGroup(label.c_str());
        const std::string profileLabel = std::string("Raytracer:Render:Deferred ") + iteration.name;
        ProfileScope profile(profileLabel.c_str(), false);
        shaderUseWithGlobalResources(program, timestep);
        // Nothing to trace against: the targets keep what the frame's clear left.
        if (shared->surfaceCount > 0) {
            GFXAPI::fbPush();
            // Slots 1 to 3 are detached so that only the iteration's target receives colour.
            for (int slot = 1; slot <= 3; ++slot)
                GFXAPI::fbAttachTexture(tracer.framebuffer, GFXAPI::kColorSlot0 + slot, nullptr);
            GFXAPI::fbAttachTexture(tracer.framebuffer, GFXAPI::kColorSlot0, iteration.target);
            GFXAPI::fbAttachTexture(tracer.framebuffer, GFXAPI::kDepthSlot, depth);
            // The same depth texture serves as both depth and stencil attachment.
            GFXAPI::fbAttachTexture(tracer.framebuffer, GFXAPI::kStencilSlot, depth);
            GFXAPI::fbCurrent = tracer.framebuffer;
            GFXAPI::setcurrent(tracer.framebuffer);
            const uint32_t width = GFXAPI::fbGetWidth(tracer.framebuffer);
            const uint32_t height = GFXAPI::fbGetHeight(tracer.framebuffer);
            if (GFXAPI::Framebuffer* traced = set->raytrace[parity]) {
                // Limits the set's ray-trace framebuffer viewport to the size of the one traced
                // into.
                traced->viewportLimitWidth = width;
                traced->viewportLimitHeight = height;
            }

            using GFXAPI::TextureBinding;
            GFXAPI::TextureBindings textures;
            textures["s_reflection"] = TextureBinding::initSampledAllLevels(environment, 0);
            textures["s_grid_marker"] =
                TextureBinding::initSampledAllLevels(shared->gridMarkers, GFXAPI::kSamplerNearestClamp);
            textures["sTextureDepth"] = TextureBinding::initSampled(depth, GFXAPI::kSamplerNearestClamp);
            textures["imPrimitiveId"] = TextureBinding::initLevel(g_primitiveIds, 0);
            textures["imNormalMaterial"] = TextureBinding::initLevel(normals, 0);
            textures["imMetalnessRoughnessMaterialTags"] = TextureBinding::initLevel(tags, 0);
            textures["imAlbedo"] = TextureBinding::initLevel(albedo, 0);
            // Only the reflection pass gets the Fresnel result as a sampler. The Fresnel pass
            // writes that texture, so it is not bound there.
            if (iteration.target != g_fresnel)
                textures["sFresnelReflection"] = TextureBinding::initSampled(g_fresnel, GFXAPI::kSamplerNearestClamp);
            GFXAPI::bindTextures(program, textures);

            struct {
                RTSetupParams params;
                // 196 bytes of parameters plus 12 of padding make the 208-byte block.
                uint8_t padding[12];
            } setup{};
            setup.params = rtSetupParamsMake(*camera, half, tracer.traceRange.value[0],
                                             tracer.roughnessClamp.value[0], uint32_t(deferredLightList.size()),
                                             float(GFXAPI::kRenderWidth) / float(GFXAPI::kRenderHeight));
            const ScreenTransform transform = screenTransform(*camera);
            BufferBindings bindings = bufferBindingsStandard();
            bufferBindingsAddTransformed(bindings, *shared);
            bufferBindingsAddInline(bindings, "RTSetupBuffer", &setup, sizeof setup);
            bufferBindingsAddInline(bindings, "TransformParamsBuffer", &transform, sizeof transform);
            GFXAPI::bindUniformBlocks(program, bindings);
            deferredBindLightSamplers(*program);
            deferredBindMaterialTextures(*program);

            GFXAPI::RenderState state = GFXAPI::renderStateTop();
            state.depthTest = 0;
            state.depthWrite = 0;
            // The stencil test reads bit 0 against reference 1 and never writes, so it limits
            // shading to stencil-marked pixels without changing the mask.
            state.stencilTest = 1;
            state.stencilFunc = 6;
            state.stencilRef = 1;
            state.stencilReadMask = 1;
            state.stencilWrite = 0;
            GFXAPI::renderStatePush(state);
            // With primary ray fresnel off, the Fresnel target is cleared instead of traced. The
            // reflection pass then still samples the cleared texture.
            if (iteration.target == g_fresnel && tracer.primaryRayFresnel.value[0] < 0.5f) {
                GFXAPI::txtClearColorMipF(g_fresnel, GFXAPI::ClearColor{});
            } else {
                compositeFB(tracer.framebuffer, program, timestep, {});
            }
            GFXAPI::renderStatePop();
            GFXAPI::fbPop();
        }
        glPopDebugGroup();
    }
    // Unbinds whatever shaderUseWithGlobalResources left current in the loop, and resets the
    // tracked program to match.
    glUseProgram(0);
    currentShaderProgram = nullptr;
}
