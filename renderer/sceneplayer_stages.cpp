// The scene player's part of a frame: the ordered pass-list entries it
// registers, and the work of each pipeline stage.

#include "renderer/sceneplayer.h"

#include "engine/api/buffer.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/texture_clear.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "engine/uniform_grammar.h"
#include "renderer/buffer_bindings.h"
#include "renderer/debug_group.h"
#include "renderer/deferred.h"
#include "renderer/deferred_composite.h"
#include "renderer/deferred_lights.h"
#include "renderer/deferred_params.h"
#include "renderer/deferred_programs.h"
#include "renderer/gtao.h"
#include "renderer/instance_buffers.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "renderer/raytracer.h"
#include "renderer/view_settings.h"
#include "renderer/voxel_lighting.h"
#include "renderer/voxelizer.h"
#include "renderer/wireframe.h"
#include "scene/geometry.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/object.h"
#include "scene/scene.h"

#include <glbinding/gl/gl.h>

#include <cstring>

using namespace gl;

namespace {

using GFXAPI::kSamplerNearestClamp;

// Depth-function values handed to sceneplayerOpaqueState. kDepthLessEqual must equal the constant
// of the same name in sceneplayer.cpp.
constexpr int32_t kDepthLess = 3;
constexpr int32_t kDepthLessEqual = 5;
using GFXAPI::kColorSlot0;
// Slot 1 of the deep framebuffer holds normals and material, and slot 2 metalness, roughness and
// tags. This follows the background bindings and the output textures stageRenderBegin fills.
constexpr int kColorSlot1 = kColorSlot0 + 1;
constexpr int kColorSlot2 = kColorSlot0 + 2;
// Seven 4x4 float matrices take 7 × 64 = 448 bytes; the camera position plus one padding float add
// 16, giving 464.
constexpr uint32_t kTransformParamsSize = 464;

// "RenderBackgroundParamsBuffer".
struct BackgroundParams {
    // Sixteen bytes of fog colour plus sixteen reserved give the 32 bytes the static_assert
    // checks.
    float fogColor[4];
    uint32_t reserved[4];
};
static_assert(sizeof(BackgroundParams) == 32);

// "TransformParamsBuffer" as the wireframes fill it.
struct TransformParams {
    float model[16];
    float view[16];
    float normalMatrix[16];
    float modelView[16];
    float modelViewInverse[16];
    float projection[16];
    float modelInverse[16];
    float cameraPosition[3];
    float unused;
};
static_assert(sizeof(TransformParams) == kTransformParamsSize);

void copyMatrix(float (&out)[16], const Matrix& m)
{
    std::memcpy(out, m.m, sizeof out);
}

// The TransformParams of one wireframe object.
TransformParams transformParamsMake(const Matrix& world, const Camera& camera)
{
    TransformParams p{};
    Matrix inverse;
    Matrix::AffineInverse(world, inverse);
    Matrix normal;
    // The normal matrix is the transpose of the model's affine inverse; the loop swaps the row and
    // column of each element.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            normal.m[4 * r + c] = inverse.m[4 * c + r];
    Matrix modelView;
    // modelView combines the world matrix with the camera's view, and its inverse comes from
    // RigidInverse.
    Matrix::Multiply(world, modelView, camera.view);
    Matrix modelViewInverse;
    Matrix::RigidInverse(modelView, modelViewInverse);
    copyMatrix(p.model, world);
    copyMatrix(p.view, camera.view);
    copyMatrix(p.normalMatrix, normal);
    copyMatrix(p.modelView, modelView);
    copyMatrix(p.modelViewInverse, modelViewInverse);
    copyMatrix(p.projection, camera.projection);
    copyMatrix(p.modelInverse, inverse);
    p.cameraPosition[0] = camera.position.x;
    p.cameraPosition[1] = camera.position.y;
    p.cameraPosition[2] = camera.position.z;
    return p;
}

GFXAPI::Buffer* transformParamsBuffer()
{
    // A single 464-byte buffer is created on first call and shared by every wireframe draw.
    // stageWireframe calls this before any draw, so creation happens outside a draw scope.
    static GFXAPI::Buffer* buffer = GFXAPI::bufCreate("TransformParams", kTransformParamsSize);
    return buffer;
}

bool wireframesShown()
{
    // Any non-zero bboxMode shows wireframes.
    return rendererViewSettings.bboxMode != 0;
}

void drawWireframe(Material* material, const WireframeItem& wireframe, Camera& camera, const Timestep& timestep)
{
    const SceneplayerLineObjects& objects = sceneplayerLineObjects();
    const WireframeRequest& request = wireframe.request;
    const Vec3& a = request.cornerA;
    const Vec3& b = request.cornerB;
    Matrix local = Matrix::Identity();
    Matrix scale = Matrix::Identity();
    // Equal corners keep the identity scale, so the shape is drawn at its own size. Otherwise the
    // diagonal holds cornerB - cornerA per axis.
    if (!(a.x == b.x && a.y == b.y && a.z == b.z)) {
        scale.m[0] = b.x - a.x;
        scale.m[5] = b.y - a.y;
        scale.m[10] = b.z - a.z;
    }
    // The cone is the default, so an unknown shape draws the cone with an identity local matrix.
    Object* object = objects.cone;
    switch (request.shape) {
    case WireframeCone:
        local = scale;
        break;
    case WireframeSphere:
        object = objects.sphere;
        local = scale;
        break;
    case WireframeBox: {
        object = objects.box;
        Matrix translation = Matrix::Identity();
        // The box is scaled, then moved to cornerA. With A = (1,0,0) and B = (3,2,2), the 0..1 box
        // becomes 0..2 on each axis and then spans x 1..3, y 0..2, z 0..2.
        translation.m[3] = a.x;
        translation.m[7] = a.y;
        translation.m[11] = a.z;
        Matrix::Multiply(scale, local, translation);
        break;
    }
    default:
        break;
    }
    if (!object || !object->geometry)
        return;
    // The object's world matrix is overwritten on every draw, because the shared line objects
    // serve every wireframe.
    Matrix::Multiply(local, object->world, request.transform);
    Geometry* geometry = object->geometry;
    if (geomIsDirty(geometry))
        geomUpload(geometry);
    // Geometry is still uploaded without a material; only the draw is skipped.
    if (!material)
        return;

    GFXAPI::DrawScope scope;
    if (!GFXAPI::drawScopeBegin(scope, material, MATERIAL_PASS_DEFERRED, GFXAPI::fbCurrent,
                                sceneplayerOpaqueState(kDepthLessEqual, true), timestep))
        return;
    GFXAPI::Buffer* transform = transformParamsBuffer();
    const TransformParams params = transformParamsMake(object->world, camera);
    // The shared transform buffer is refilled and uploaded before each object's draw, since every
    // wireframe binds the same buffer.
    std::memcpy(transform->cpu, &params, sizeof params);
    GFXAPI::bufUpload(transform);

    BufferBindings bindings = bufferBindingsStandard();
    bufferBindingsAddGeometryInfo(bindings, *geometry);
    bufferBindingsAddInstances(bindings, nullptr);
    bufferBindingsAdd(bindings, "TransformParamsBuffer", GFXAPI::bindingFromBuffer(transform));
    GFXAPI::drawScopeBindUniformBlocks(scope, bindings);
    // Every wireframe gets the same fixed colour, with materialId set to 1.
    const float colour[4] = {0.3f, 1.5f, 0.2f, 1.0f};
    const int32_t flatColour = 1;
    shaderSetUniformValue(scope.program, "colorDiffuse", UniformVec4, colour, sizeof colour);
    shaderSetUniformValue(scope.program, "materialId", UniformInt, &flatColour, sizeof flatColour);
    shaderSetBuiltinBuffersMask(geometry, scope.program);
    deferredBindMaterialTextures(*scope.program);
    deferredBindLightSamplers(*scope.program);
    // Draws all of the geometry's vertices as lines.
    GFXAPI::drawScopeDrawLines(scope, geometry, geometry->vertexCount);
    GFXAPI::drawScopeEnd(scope);
}

}  // namespace

// ---- Registration ----

void sceneplayerfx::appendStage(std::vector<RenderItemPass>& sequence, Renderer::Pass pass, Camera* camera)
{
    // One PassEntry per pass kind is kept and reused across frames, so the raw pointer stored in
    // the sequence stays valid while the player lives.
    std::unique_ptr<PassEntry>& stage = m_stages[size_t(pass)];
    if (!stage)
        stage = std::make_unique<PassEntry>();
    *stage = PassEntry{[this, pass](Camera* entryCamera, const Timestep& timestep) {
                           // The camera comes from the sequence entry when the stage runs, not
                           // from when the stage was registered.
                           runStage(pass, entryCamera, timestep);
                       },
                       this, {}};
    PassListEntry entry;
    entry.camera = camera;
    entry.passEntry = stage.get();
    entry.pass = pass;
    sequence.push_back(entry);
}

void sceneplayerfx::RegisterPasses(RenderList& renderList, std::vector<RenderItemPass>& sequence)
{
    Scene& scene = *m_scene;
    // After Update this is the controller's camera, which prepareLights made current.
    Camera* camera = scene.currentCamera;
    std::vector<RenderItem>& items = renderList.items;
    // An item's entry seen through the frame's camera.
    const auto seenByCamera = [camera](RenderItem& item, Renderer::Pass pass) {
        PassListEntry entry;
        // Without a camera the entries get identity view and projection.
        entry.view = camera ? camera->view : Matrix::Identity();
        entry.projection = camera ? camera->projection : Matrix::Identity();
        entry.camera = camera;
        entry.item = &item;
        entry.pass = pass;
        return entry;
    };

    appendStage(sequence, Renderer::RenderBegin, camera);

    // A light is placed by the last render item its component added; without
    // one it draws no shadow maps.
    std::vector<Light*> placed;
    for (Light* light : scene.lights) {
        const RenderItem* placing = nullptr;
        for (const RenderItem& item : items) {
            // The last item owned by the light's component wins. A light with no ownerComponent is
            // never placed and gets no shadow entries.
            if (light->ownerComponent && item.owner == light->ownerComponent)
                placing = &item;
        }
        if (!placing)
            continue;
        light->world = placing->matrix;
        // The light's view is the affine inverse of the placement matrix.
        Matrix::AffineInverse(light->world, light->view);
        placed.push_back(light);
    }

    for (RenderItem& item : items) {
        // Each item gets one geometry entry, then one shadow-map entry per placed light that does
        // not exclude it.
        sequence.push_back(seenByCamera(item, Renderer::Geometry));
        for (Light* light : placed) {
            // The whole text is one tag name.
            if (!light->excludedTags.empty() && item.owner && item.owner->HasTag(light->excludedTags))
                continue;
            PassListEntry shadow;
            shadow.view = light->view;
            // Only cascade 0's matrix is used as the shadow projection.
            shadow.projection = light->cascadeMatrices[0];
            shadow.camera = light;
            shadow.item = &item;
            shadow.pass = Renderer::Shadowmap;
            sequence.push_back(shadow);
        }
    }

    // Partitioning and voxelization come after every geometry and shadow entry.
    appendStage(sequence, Renderer::GeometryPartition, camera);
    appendStage(sequence, Renderer::Voxelization, camera);

    // The ray tracer's own items are drawn last.
    for (bool raytracerItems : {false, true}) {
        for (RenderItem& item : items) {
            if ((m_raytracer && item.owner == m_raytracer) != raytracerItems)
                continue;
            sequence.push_back(seenByCamera(item, Renderer::Deferred));
        }
    }

    // The order is fixed: occlusion and voxel lighting before background and fog, lighting after
    // the fog and voxel debug stages, then the wireframe before the composite. Shadow-map cleanup
    // comes last, so the depth textures from prepareLights stay held until every stage has run.
    for (Renderer::Pass pass :
         {Renderer::ScreenSpaceAmbientOcclusion, Renderer::VoxelLighting, Renderer::Background,
          Renderer::VolumetricFog, Renderer::VoxelizationDebug, Renderer::Lighting, Renderer::RenderEnd,
          Renderer::RenderWireframe, Renderer::Composite, Renderer::ShadowmapCleanup})
        appendStage(sequence, pass, camera);

    // The lights have just been placed.
    updateLightList();
}

// ---- Stages ----

void sceneplayerfx::runStage(Renderer::Pass pass, Camera* camera, const Timestep& timestep)
{
    const char* label = PassName(pass);
    // The debug group and profile scope are named after the pass and cover the whole stage.
    DebugGroup group(label);
    ProfileScope scope(label, false);
    switch (pass) {
    case Renderer::RenderBegin:
        stageRenderBegin(camera);
        break;
    case Renderer::ScreenSpaceAmbientOcclusion:
        stageAmbientOcclusion();
        break;
    case Renderer::VoxelLighting:
        // The SSR parameter is copied into the deferred global before the voxel lighting stage
        // runs.
        deferredScreenSpaceReflections = ssr.GetBool();
        stageVoxelLighting();
        break;
    case Renderer::VolumetricFog:
        stageVolumetricFog();
        break;
    case Renderer::Background:
        stageBackground();
        break;
    case Renderer::Lighting:
        stageLighting();
        break;
    case Renderer::GeometryPartition:
        // Partitioning needs both a ray tracer and shared ray-trace state.
        if (auto* tracer = dynamic_cast<raytracerfx*>(m_raytracer); tracer && raytraceCurrentShared)
            raytracerPartition(*tracer, *raytraceCurrentShared, timestep);
        break;
    case Renderer::Voxelization:
        stageVoxelization(timestep);
        break;
    case Renderer::VoxelizationDebug:
        stageVoxelizationDebug(camera);
        break;
    case Renderer::RenderWireframe:
        stageWireframe(timestep);
        break;
    case Renderer::Composite:
        DeferredComposite(compositeInputs());
        break;
    case Renderer::ShadowmapCleanup:
        stageShadowmapCleanup();
        break;
    // Passes without stage work here, such as geometry, shadow-map, deferred and RenderEnd
    // entries, do nothing in this switch.
    default:
        break;
    }
}

void sceneplayerfx::stageRenderBegin(Camera* camera)
{
    GBufferSet* set = currentGBufferSet;
    // The deferred camera is set even when no G-buffer set exists.
    if (camera)
        deferredSetCamera(*camera);
    if (!set)
        return;
    // parity selects the current half of the set's double-buffered textures.
    GFXAPI::Texture* colour = set->finalComposite[set->parity];
    GFXAPI::Texture* depth = set->depth[set->parity];
    if (m_image) {
        m_image->color = colour;
        m_image->depth = depth;
        // The image's own camera, when it has one, receives a copy of the frame camera and becomes
        // its active camera.
        if (m_image->camera && camera) {
            Camera::CopyFrom(*m_image->camera, *camera);
            m_image->activeCamera = m_image->camera;
        }
    }
    // Fills the output records in kOutputTextureNames order: depth, slot 2 tags, composite colour
    // and slot 1 normals.
    m_textures[0]->object = depth;
    m_textures[1]->object = GFXAPI::fbAttachedTexture(set->deferredDeep, kColorSlot2);
    m_textures[2]->object = colour;
    m_textures[3]->object = GFXAPI::fbAttachedTexture(set->deferredDeep, kColorSlot1);
}

void sceneplayerfx::stageAmbientOcclusion()
{
    GBufferSet* set = currentGBufferSet;
    if (!set)
        return;
    GFXAPI::Texture* target = GFXAPI::fbColorTexture(set->deferredHbao);
    if (ssao.GetBool()) {
        // The GTAO pass takes only the radius parameter; intensity reaches the composite through
        // compositeInputs.
        RenderGTAO(set->deferredDeep, target, ssaoRadius.value[0]);
        return;
    }
    // Without the ambient-occlusion pass the target reads as no occlusion.
    GFXAPI::txtClearColorMipF(target, GFXAPI::clearColorMake(1.0f, 1.0f, 1.0f, 1.0f));
}

void sceneplayerfx::stageBackground()
{
    GBufferSet* set = currentGBufferSet;
    if (!set || !set->deferredDeep)
        return;
    // Only the fog colour is filled in; the reserved words stay zero.
    BackgroundParams params{};
    std::memcpy(params.fogColor, fogColor.value, sizeof params.fogColor);
    BufferBindings buffers = bufferBindingsStandard();
    bufferBindingsAddInline(buffers, "RenderBackgroundParamsBuffer", &params, sizeof params);

    // The environment map is looked up by the envmap parameter's text.
    GFXAPI::Texture* environment = deferredEnvMapNamed(envmap.text);

    GFXAPI::Framebuffer* deep = set->deferredDeep;
    using GFXAPI::TextureBinding;
    GFXAPI::TextureBindings textures;
    textures["sEnviromentMap"] = TextureBinding::initSampledAllLevels(environment, GFXAPI::kSamplerTrilinearClamp);
    textures["imNormalMaterial"] = TextureBinding::initLevel(GFXAPI::fbAttachedTexture(deep, kColorSlot1), 0);
    textures["imMetalnessRoughnessMaterialTags"] =
        TextureBinding::initLevel(GFXAPI::fbAttachedTexture(deep, kColorSlot2), 0);
    textures["sTextureDepth"] = TextureBinding::initSampled(set->depth[set->parity], kSamplerNearestClamp);
    textures["imTarget"] = TextureBinding::initLevel(GFXAPI::fbColorTexture(deep), 0);

    ShaderProgram* program = sceneplayerBackgroundProgram;
    // All bindings are built before the check, but nothing is dispatched when the shared
    // background program is missing or failed.
    if (!program || program->error)
        return;
    DebugGroup group("RenderBackground::EnvMap");
    GFXAPI::renderStatePush(deferredPassRenderState());
    deferredDispatch(program, GFXAPI::fbGetWidth(deep), GFXAPI::fbGetHeight(deep), GFXAPI::kRenderWidth / 8,
                     GFXAPI::kRenderHeight / 8, textures, buffers);
    GFXAPI::renderStatePop();
}

void sceneplayerfx::stageLighting()
{
    GBufferSet* set = currentGBufferSet;
    if (set)
        deferredRenderLights(envmap.text, envmapIntensity.value[0], rtStrength.value[0], set->deferredDeep);
}

void sceneplayerfx::stageVoxelization(const Timestep& timestep)
{
    // Nothing runs without a voxelizer.
    if (auto* voxelizer = dynamic_cast<voxelizationfx*>(m_voxelizer))
        voxelizer->RunStage(raytraceCurrentShared, timestep);
}

// Without a voxelizer the set's voxel-lighting and fog targets read as zero,
// no light and no fog: what an earlier frame or another project left there
// (the sets are shared by the projects drawn in turn) would reach the composite.
void sceneplayerfx::stageVoxelLighting()
{
    auto* voxelizer = dynamic_cast<voxelizationfx*>(m_voxelizer);
    GBufferSet* set = currentGBufferSet;
    // The voxel pass needs both a voxelizer and shared ray-trace state; otherwise the target is
    // cleared.
    if (voxelizer && raytraceCurrentShared)
        RenderVoxelizationLighting(m_scene.get(), set ? set->deferredDeep : nullptr, *raytraceCurrentShared,
                                   voxelLightingSettings(voxelizer->settings));
    else if (set)
        GFXAPI::txtClearColorMipF(set->voxelLightingTexture[set->parity], GFXAPI::ClearColor{});
}

void sceneplayerfx::stageVolumetricFog()
{
    auto* voxelizer = dynamic_cast<voxelizationfx*>(m_voxelizer);
    GBufferSet* set = currentGBufferSet;
    // The fog pass has the same requirements as voxel lighting, plus the history reset below.
    if (voxelizer && raytraceCurrentShared)
        RenderVolumetricFog(m_scene.get(), set ? set->deferredDeep : nullptr, *raytraceCurrentShared,
                            voxelLightingSettings(voxelizer->settings));
    else if (set) {
        GFXAPI::txtClearColorMipF(set->volumetricFogTexture[set->parity], GFXAPI::ClearColor{});
        // Not the fog pass's: a later frame's fog does not take it as history.
        set->fogFrame[set->parity] = 0;
    }
}

void sceneplayerfx::stageVoxelizationDebug(Camera* camera)
{
    auto* voxelizer = dynamic_cast<voxelizationfx*>(m_voxelizer);
    GBufferSet* set = currentGBufferSet;
    // Runs only with a voxelizer, shared ray-trace state, a camera and a deep framebuffer.
    if (!voxelizer || !raytraceCurrentShared || !camera || !set || !set->deferredDeep)
        return;
    // Draws into the deep framebuffer and restores the previous framebuffer with fbPop.
    GFXAPI::fbPush();
    GFXAPI::fbCurrent = set->deferredDeep;
    GFXAPI::setcurrent(set->deferredDeep);
    voxelizationDebugRender(*voxelizer, *camera, *raytraceCurrentShared);
    GFXAPI::fbPop();
}

void sceneplayerfx::stageWireframe(const Timestep& timestep)
{
    ProfileScope scope("UI: Wireframe", false);
    Scene& scene = *m_scene;
    // Transforms and the controller are refreshed again, so the wireframes use the controller's
    // current camera.
    sceneUpdateTransforms(scene);
    m_controller.Update();
    scene.currentCamera = m_controller.camera;

    // Wireframes use a strict less-than depth test.
    GFXAPI::renderStatePush(sceneplayerOpaqueState(kDepthLess, true));
    GFXAPI::fbPush();
    GFXAPI::Framebuffer* target = deferredTargets().wireframe;
    GFXAPI::fbCurrent = target;
    GFXAPI::setcurrent(target);
    // The wireframe target is cleared to transparent black and depth 1.0 every frame, even when
    // wireframes are hidden.
    if (target) {
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // Creates the shared transform buffer on the first frame, before any draw scope is open.
    transformParamsBuffer();
    if (target && wireframesShown()) {
        const std::vector<WireframeItem> wireframes = wireframeCollect();
        { DebugGroup custom("Wireframe Rendering: Custom wireframes"); }
        DebugGroup group("Wireframe Rendering: Lights and Entities");
        // Every collected wireframe is drawn with the controller's camera and the flat wireframe
        // material.
        for (const WireframeItem& wireframe : wireframes)
            drawWireframe(m_wireframeMaterial.get(), wireframe, *m_controller.camera, timestep);
    }
    GFXAPI::fbPop();
    GFXAPI::renderStatePop();
}

void sceneplayerfx::stageShadowmapCleanup()
{
    for (Light* light : m_scene->lights) {
        if (!light->shadowcasting)
            continue;
        // Uses the same cascade cap as prepareLights, returning each cascade's cached depth
        // texture.
        const uint32_t cascades = std::min<uint32_t>(light->cascadeCount, kMaxShadowCascades);
        for (uint32_t c = 0; c < cascades; ++c)
            GFXAPI::txtReleaseCached(GFXAPI::fbDepthTexture(light->shadowFramebuffers[c]));
    }
}
