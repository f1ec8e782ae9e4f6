/*
 * Implements the scene player component, which builds a scene from the objects, lights and cameras
 * wired to its inputs and prepares it for rendering each frame. The constructor takes ownership of
 * the scene and its first camera, registers parameters into its own tree, adds the pins and output
 * records, and makes the shared line objects and background program once per process. gather()
 * rebuilds the scene's object, light and camera lists whenever an input changes or a configuration
 * loads. Update() then runs in a fixed order: ray-trace frame start, area-light volumes, camera
 * choice, transforms, shadow cameras, shadow-map clears, light list and material table. A
 * process-wide list of live players backs sceneplayerAnySceneHolds, and currentScenePlayer tracks
 * the latest one created or gathered.
 */
#include "renderer/sceneplayer.h"

#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/texture.h"
#include "engine/api/texture_clear.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/cvar_register.h"
#include "graph/output_payload.h"
#include "graph/project.h"
#include "renderer/deferred_lights.h"
#include "renderer/lightcomponent.h"
#include "renderer/voxelizer.h"
#include "renderer/raytrace_shared.h"
#include "renderer/raytracer.h"
#include "renderer/material_table.h"
#include "scene/camera.h"
#include "scene/geometry.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/object.h"
#include "scene/primitives.h"
#include "scene/scene.h"
#include "scene/wire_shapes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Set by the constructor and by every gather(); the destructor clears it only when it still points
// at the dying player.
sceneplayerfx* currentScenePlayer = nullptr;
// Stays null until buildBackgroundProgram runs from the first constructor, and stays null if that
// build fails.
ShaderProgram* sceneplayerBackgroundProgram = nullptr;

namespace {

// The type id this component is created and registered under, both in the EngineComponent base and
// in rendererComponentsRegister.
constexpr int32_t kTypeId = 0;
// Type ids given to GetComponentsByType in findLinkedComponents to find the ray tracer and the
// voxelizer.
constexpr int32_t kRaytracerTypeId = 4;
constexpr int32_t kVoxelizerTypeId = 5;
// Also defined in sceneplayer_stages.cpp; both values must stay equal, because both files pass it
// to sceneplayerOpaqueState.
constexpr int32_t kDepthLessEqual = 5;
// Choices of the "Blend Mode" enum; index 0 is the registered default.
constexpr const char* const kBlendModeNames[] = {"Additive", "Alpha Blend", nullptr};
constexpr const char* kOutputImageName = "Scene Output Color Depth";
// Paired by index with kOutputTexturePins, with outputs[1..4] and with m_textures:
// stageRenderBegin fills index 0 with depth, 1 with tags, 2 with colour and 3 with normals.
constexpr const char* const kOutputTextureNames[4] = {"Scene Output Depth", "Scene Output Tags",
                                                      "Scene Output Color", "Scene Output Normal"};
constexpr const char* const kOutputTexturePins[4] = {"txt depth", "txt tags", "txt color", "txt normal"};

// The vector is heap-allocated and never deleted, so a player destroyed late in process teardown
// can still erase itself from it.
std::vector<sceneplayerfx*>& livePlayers()
{
    static auto* players = new std::vector<sceneplayerfx*>;
    return *players;
}

SceneplayerLineObjects& lineObjects()
{
    static SceneplayerLineObjects objects;
    return objects;
}

// Wraps geometry in a new Object and sets the first slot's diffuse to all 1.0. A null geometry
// still yields an object, whose geometry drawWireframe checks before drawing.
Object* lineObject(Geometry* geometry)
{
    auto* object = new Object();
    object->geometry = geometry;
    if (geometry && !geometry->slots.empty()) {
        GeometrySlot& slot = *geometry->slots.front();
        std::fill(std::begin(slot.diffuse), std::end(slot.diffuse), 1.0f);
    }
    return object;
}

// Coordinates are three floats per vertex, read as v * 3 + axis below. The result is null when the
// geometry has no coordinate attribute.
float* coordsOf(Geometry* geometry)
{
    return reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, geomAttrCoords.name));
}

// The dirty flag makes the next geomUpload, or a geomIsDirty check, send the edited coordinates.
void markCoordsDirty(Geometry* geometry)
{
    if (GFXAPI::Buffer* coords = geomFindAttribute(geometry, geomAttrCoords.name))
        coords->dirty = 1;
}

// Made once per process and kept: every scene player draws with them.
void createLineObjects()
{
    SceneplayerLineObjects& objects = lineObjects();
    // A non-null cube means an earlier player already built all four objects.
    if (objects.cube)
        return;

    Geometry* cube = geomCreateCubeSplitFaces(1.0f, 1);
    // The cube gets an albedo attribute if it has none, filled with 1.0 for all three channels of
    // each vertex.
    if (geomFindAttributeIndex(cube, geomAttrAlbedo.name) < 0)
        geomAddAttribute(cube, geomAttrAlbedo);
    if (auto* albedo = reinterpret_cast<float*>(geomFindAttributeBuffer(cube, geomAttrAlbedo.name))) {
        std::fill(albedo, albedo + size_t(cube->vertexCount) * 3, 1.0f);
        geomFindAttribute(cube, geomAttrAlbedo.name)->dirty = 1;
    }
    // Bounds as min x,y,z in 0..2 and max x,y,z in 3..5. Dividing each coordinate by its axis
    // extent makes every side 1 long: bounds -1..1 (extent 2) become -0.5..0.5. An axis with zero
    // extent is left unscaled.
    float box[6] = {};
    geomComputeBounds(cube, box);
    if (float* coords = coordsOf(cube)) {
        for (uint32_t v = 0; v < cube->vertexCount; ++v) {
            for (int axis = 0; axis < 3; ++axis) {
                const float extent = box[3 + axis] - box[axis];
                if (extent > 0.0f)
                    coords[v * 3 + uint32_t(axis)] /= extent;
            }
        }
        markCoordsDirty(cube);
    }
    geomUpload(cube);
    objects.cube = lineObject(cube);

    // The cone's coordinates are doubled on every axis before upload.
    Geometry* cone = geomCreateWireCone();
    if (float* coords = coordsOf(cone)) {
        for (uint32_t i = 0; i < cone->vertexCount * 3; ++i)
            coords[i] *= 2.0f;
        markCoordsDirty(cone);
    }
    geomUpload(cone);
    objects.cone = lineObject(cone);

    Geometry* wireBox = geomCreateWireBox();
    // Every coordinate is shifted by 0.5. drawWireframe scales this box by cornerB - cornerA and
    // moves it to cornerA, which lands on the two corners only if the box spans 0..1 as the header
    // states.
    if (float* coords = coordsOf(wireBox)) {
        for (uint32_t i = 0; i < wireBox->vertexCount * 3; ++i)
            coords[i] += 0.5f;
        markCoordsDirty(wireBox);
    }
    objects.box = lineObject(wireBox);
    // The box and sphere are not uploaded here; drawWireframe uploads them on first use when
    // geomIsDirty reports them dirty.
    objects.sphere = lineObject(geomCreateWireSphere());
}

void buildBackgroundProgram()
{
    static bool built = false;
    if (built)
        return;
    // The flag is set before building, so a failed build is not retried by later players.
    built = true;
    sceneplayerBackgroundProgram =
        shaderBuildProgramComputeFromFile("shaders/deferred/basic_background_defered.comp", {});
}

// The name itself when the storage does not hold it yet, else the first free
// "<name> (<n>)".
std::string freeRecordName(const std::string& name)
{
    // With no storage every name counts as free.
    if (!CurrentStorage || !CurrentStorage->Find(name))
        return name;
    // Counts up from 2: if "Scene Output Depth" and "Scene Output Depth (2)" both exist, the
    // result is "Scene Output Depth (3)".
    for (int n = 2;; ++n) {
        std::string candidate = fmt::format("{0} ({1})", name, n);
        if (!CurrentStorage->Find(candidate))
            return candidate;
    }
}

}  // namespace

const SceneplayerLineObjects& sceneplayerLineObjects()
{
    return lineObjects();
}

bool sceneplayerAnySceneHolds(const Light* light)
{
    // Compares pointers only, checking each live player's current light list, which gather() last
    // rebuilt.
    for (const sceneplayerfx* player : livePlayers()) {
        const Scene* scene = player->scene();
        if (scene && std::find(scene->lights.begin(), scene->lights.end(), light) != scene->lights.end())
            return true;
    }
    return false;
}

EngineComponent* sceneplayerfx::create(const std::string& name)
{
    Scene* scene = sceneCreate();
    Camera* camera = entCreateDefaultCamera(90.0f);
    // The aspect ratio comes from the fixed render size, not from any window.
    camera->aspect = float(GFXAPI::kRenderWidth) / float(GFXAPI::kRenderHeight);
    scene->cameras.push_back(camera);
    scene->currentCamera = camera;
    return createWithScene(name, scene);
}

sceneplayerfx* sceneplayerfx::createWithScene(const std::string& name, Scene* scene)
{
    // On failure it logs and returns null, and create() passes that null on.
    if (!scene || scene->cameras.empty() || !scene->cameras.front()) {
        LOG_ERROR("Scene player <%s> needs a scene with a camera", name.c_str());
        return nullptr;
    }
    return new sceneplayerfx(name, scene);
}

// m_scene and m_ownedCamera adopt the scene and its first camera; both are deleted with the
// player.
sceneplayerfx::sceneplayerfx(const std::string& name_, Scene* scene)
    : EngineComponent(kTypeId, name_), m_scene(scene), m_ownedCamera(scene->cameras.front())
{
    // Pointing cvarTreeCurrent at the new tree first makes the controller's parameters and every
    // CvarTreeRegister call below land in this player's tree.
    m_tree = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_tree.get();
    buildBackgroundProgram();
    createLineObjects();

    // Copies the "flat" root material. Without one, m_wireframeMaterial stays null and
    // drawWireframe uploads geometry but draws nothing.
    if (Material* root = MaterialManager::findRootMaterial("flat")) {
        m_wireframeMaterial = std::make_unique<Material>(root->name, root->kind, root->deferredProgram,
                                                         root->shadowProgram);
        m_wireframeMaterial->root = root;
    }

    // m_camera, the owned camera, is the one gather() puts back as camera 0 each time.
    m_camera = scene->cameras.front();
    AddCameraControllerParameters(m_controller, "controller");
    m_controller.source = m_camera;
    // The project's controller points at the newest player's controller; selectCamera sets this
    // again every frame.
    if (CurrentProject)
        CurrentProject->cameraController = &m_controller;

    CvarTreeRegisterText(&debugString, "debug_string", "");
    debugString.labelOnly = 1;
    // The maximum starts at the camera count and gather() lowers it to count - 1.
    CvarTreeRegisterFloat(&cameraIndex, "camera_idx", 0.0f, 0.0f, float(scene->cameras.size()));
    CvarTreeRegisterFloat(&fov, "fov", 45.0f, 5.0f, 120.0f);
    CvarTreeRegisterFloat(&nearPlane, "near", 0.01f, 0.01f, 10.0f);
    CvarTreeRegisterFloat(&farPlane, "far", 0.1f, 1.0f, 1000.0f);
    CvarTreeRegisterFloat(&time, "time", 0.0f, -5.0f, 30.0f);
    CvarTreeRegisterColor(&ambient, "ambient", {0.3f, 0.3f, 0.3f, 1.0f});
    CvarTreeRegisterColor(&fill, "fill", {0.1f, 0.1f, 0.1f, 1.0f});
    CvarTreeRegisterColor(&fogColor, "fog color", {0.0f, 0.0f, 0.0f, 1.0f});
    CvarTreeRegisterFloat(&fogRange, "fog range", 1000.0f, 10.0f, 10000.0f);
    CvarTreeRegisterFloat(&fogHeight, "fog height", 1000.0f, 10.0f, 10000.0f);
    CvarTreeRegisterFloat(&fogHeightDensity, "fog height density", 0.2f, 0.0f, 1.0f);
    CvarTreeRegisterResource(&envmap, "envmap", "env_texture::default", PinType::EnvironmentMap);
    CvarTreeRegisterFloat(&envmapIntensity, "envmap intensity", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&shadowSplit, "shadowsplit", 0.75f, 0.1f, 0.995f);
    CvarTreeRegisterBool(&ssr, "Screen Space Reflections", 0.0f);
    CvarTreeRegisterFloat(&ssrDepthThickness, "SSR Depth Thickness", 0.1f, 0.0f, 5.0f);
    CvarTreeRegisterFloat(&ssrStrength, "SSR Strength", 0.1f, 0.0f, 5.0f);
    CvarTreeRegisterBool(&ssao, "Screen Space Ambient Occlusion", 0.0f);
    CvarTreeRegisterFloat(&ssaoIntensity, "SSAO Intensity", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&ssaoBias, "SSAO Bias", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&ssaoRadius, "SSAO Radius", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&vxOcclusionStrength, "VX Occlusion Strength", 0.1f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&vxIlluminationStrength, "VX Illumination Strength", 0.1f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&rtStrength, "RT Strength", 1.0f, 0.0f, 10.0f);
    // Registrations between a push and a pop go into a sub-branch named by the push.
    CvarTreePushBranch("Volumetric Fog");
    CvarTreeRegisterFloat(&fogStrength, "Strength", 0.1f, 0.0f, 3.0f);
    CvarTreeRegisterFloat(&fogIntensity, "Intensity", 0.1f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&fogScattering, "Scattering", 10.0f, 0.0f, 50.0f);
    CvarTreeRegisterFloat(&fogSamplingMip, "Sampling Mip", 3.5f, 0.0f, 4.0f);
    CvarTreeRegisterFloat(&fogTraceStep, "Trace Step", 50.0f, 10.0f, 500.0f);
    CvarTreeRegisterVec3(&fogNoiseOffset, "Noise Offset", {0.0f, 0.0f, 0.0f});
    CvarTreePopBranch();
    CvarTreePushBranch("TAA");
    CvarTreeRegisterFloat(&taaBlendFactor, "New Frame Blend Factor", 0.25f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&taaClampGamma, "Neighborhood Clamp Gamma", 0.75f, 0.0f, 1.0f);
    CvarTreePopBranch();
    CvarTreePushBranch("Transparencies");
    CvarTreeRegisterEnum(&blendMode, "Blend Mode", kBlendModeNames, 0);
    CvarTreePopBranch();
    // These colours show no alpha control, though compositeInputs still copies all four floats.
    for (Cvar* colour : {&ambient, &fill, &fogColor})
        colour->hasAlpha = 0;
    // Only these parameters accept keyframes; the rest stay static.
    for (Cvar* keyframed : {&cameraIndex, &fov, &fogRange, &ssao, &ssaoIntensity, &ssaoRadius, &vxOcclusionStrength,
                            &vxIlluminationStrength, &rtStrength, &fogStrength, &fogIntensity, &fogNoiseOffset,
                            &blendMode})
        keyframed->keyframable = 1;
    m_tree->owner = this;

    // Outputs must be added before createOutputRecords, which expects "img" at outputs[0] and the
    // four texture pins at outputs[1..4].
    AddInput("fx", {PinType::Object, PinType::Light, PinType::Component}, true);
    AddInput("cmr", {PinType::Camera}, true);
    AddOutput("img", PinType::ImageBuffer);
    for (const char* pin : kOutputTexturePins)
        AddOutput(pin, PinType::Texture);
    createOutputRecords();

    // Links the first ray tracer and voxelizer before the player joins the live list and becomes
    // current.
    findLinkedComponents();
    livePlayers().push_back(this);
    currentScenePlayer = this;
}

sceneplayerfx::~sceneplayerfx()
{
    // Unlinks the player first, so sceneplayerAnySceneHolds no longer sees this scene.
    std::erase(livePlayers(), this);
    if (currentScenePlayer == this)
        currentScenePlayer = nullptr;
    CameraControllerRelease(m_controller);
    // The scene's lights belong to their components: let those go now.
    m_scene->lights.count = 0;
    lightFreeRetired();
}

void sceneplayerfx::createOutputRecords()
{
    // A second scene player of the project must not take over the first one's
    // records: its own get free names, and the user is told.
    const std::string imageName = freeRecordName(kOutputImageName);
    // The image name decides the warning. Each texture name is checked on its own, so its suffix
    // can differ from the image's.
    if (imageName != kOutputImageName)
        LOG_WARNING("Scene player <%s>: the project has another scene player; its outputs are named \"%s\" and so on",
                    name.c_str(), imageName.c_str());
    m_image = ResourceManagerStorage::AddImageBuffer(imageName);
    // A null image leaves outputs[0] without a payload. The texture outputs get their records even
    // when null.
    if (m_image) {
        m_image->hidden = true;
        outputs[0]->payload = m_image;
    }
    for (size_t i = 0; i < m_textures.size(); ++i) {
        m_textures[i] = ResourceManagerStorage::AddTexture(CurrentStorage, freeRecordName(kOutputTextureNames[i]),
                                                           nullptr);
        outputs[i + 1]->payload = m_textures[i];
    }
}

void sceneplayerfx::findLinkedComponents()
{
    // Takes the first component of each type that GetComponentsByType returns, or null when there
    // is none. Wiring to this player plays no part.
    const std::vector<EngineComponent*> raytracers = GetComponentsByType(kRaytracerTypeId);
    const std::vector<EngineComponent*> voxelizers = GetComponentsByType(kVoxelizerTypeId);
    m_raytracer = raytracers.empty() ? nullptr : raytracers.front();
    m_voxelizer = voxelizers.empty() ? nullptr : voxelizers.front();
}

void sceneplayerfx::gather()
{
    Scene& scene = *m_scene;
    // Objects, lights and cameras are rebuilt from scratch, and the owned camera always returns as
    // camera 0.
    sceneArrayClear(scene.objects);
    sceneArrayClear(scene.lights);
    scene.cameras.clear();
    scene.cameras.push_back(m_camera);
    scene.currentCamera = m_camera;
    findLinkedComponents();

    if (InputPin* input = FindInput("fx")) {
        for (int32_t outputId : input->connections) {
            OutputPin* pin = FindOutputPin(outputId);
            if (!pin || !pin->payload)
                continue;
            // The payload's first int32 is read as its pin type before the payload is treated as a
            // ResourceRecord. Component payloads are skipped, as are records whose object is null.
            const int32_t kind = *static_cast<const int32_t*>(pin->payload);
            if (kind != PinType::Object && kind != PinType::Light)
                continue;
            void* object = static_cast<ResourceRecord*>(pin->payload)->object;
            if (!object)
                continue;
            if (kind == PinType::Object)
                sceneArrayAppend(scene.objects, static_cast<Object*>(object));
            else
                sceneArrayAppend(scene.lights, static_cast<Light*>(object));
        }
    }
    if (InputPin* input = FindInput("cmr")) {
        for (int32_t outputId : input->connections) {
            OutputPin* pin = FindOutputPin(outputId);
            if (!pin || !pin->payload || *static_cast<const int32_t*>(pin->payload) != PinType::Camera)
                continue;
            if (auto* camera = static_cast<Camera*>(static_cast<ResourceRecord*>(pin->payload)->object)) {
                // Each connected camera becomes current in turn, so the last one connected stays
                // current until selectCamera picks by index.
                scene.cameras.push_back(camera);
                scene.currentCamera = camera;
            }
        }
    }
    // With the owned camera plus two linked cameras the index runs 0..2.
    cameraIndex.max = float(scene.cameras.size()) - 1.0f;
    currentScenePlayer = this;
}

void sceneplayerfx::selectCamera()
{
    Scene& scene = *m_scene;
    // Floors the index, clamps negatives to 0, caps the float at 1e9 so the int64 conversion
    // cannot overflow, then limits it to the last camera. For example, 2.7 with two cameras floors
    // to 2 and selects camera 1.
    const float wanted = std::floor(cameraIndex.value[0]);
    const int64_t last = int64_t(scene.cameras.size()) - 1;
    const int64_t index = wanted < 0.0f ? 0 : std::min<int64_t>(int64_t(std::min(wanted, 1e9f)), last);
    scene.currentCamera = scene.cameras[size_t(index)];
    m_controller.source = scene.currentCamera;
    sceneUpdateAnimation(&scene, time.value[0]);
    // Only camera 0, the owned one, takes the near, far and fov parameters; linked cameras keep
    // their own.
    if (index == 0) {
        scene.currentCamera->farPlane = farPlane.value[0];
        scene.currentCamera->nearPlane = nearPlane.value[0];
        scene.currentCamera->fov = fov.value[0];
    }
    scene.currentCamera->cascadeSplitWeight = shadowSplit.value[0];
    if (CurrentProject)
        CurrentProject->cameraController = &m_controller;
    debugString.text = fmt::format("Camera:{0}", scene.currentCamera->name);
}

void sceneplayerfx::Update(RenderList& renderList, const Timestep&)
{
    Scene& scene = *m_scene;
    // Publishing the shared ray-trace state first lets the partition, voxel and fog stages use
    // this player's state for the frame.
    if (auto* tracer = dynamic_cast<raytracerfx*>(m_raytracer); tracer && tracer->shared) {
        raytraceCurrentShared = tracer->shared;
        raytraceSharedBeginFrame(*tracer->shared);
    }
    const SceneplayerLineObjects& objects = lineObjects();
    for (Light* light : scene.lights) {
        // Area lights use the shared cube as their volume; the cube is re-uploaded first if it was
        // edited.
        if (light->area) {
            if (objects.cube && geomIsDirty(objects.cube->geometry))
                geomUpload(objects.cube->geometry);
            light->volumeObject = objects.cube;
        } else {
            light->volumeObject = nullptr;
        }
    }
    // Camera choice and animation come before transforms, so the shadow cameras follow this
    // frame's poses.
    selectCamera();
    sceneUpdateTransforms(scene);
    m_controller.Update();
    sceneUpdateShadowCameras(scene, m_controller.camera);
    prepareLights();
    // Adds a render item owned by this player whose draw does nothing, at the identity matrix.
    renderList.items.emplace_back([](Camera*, const Matrix*, Renderer::Pass, const Timestep&) {}, this,
                                  Matrix::Identity());
}

void sceneplayerfx::prepareLights()
{
    Scene& scene = *m_scene;
    // Repeats Update's transform and controller steps, then makes the controller's camera current.
    sceneUpdateTransforms(scene);
    m_controller.Update();
    sceneUpdateShadowCameras(scene, m_controller.camera);
    scene.currentCamera = m_controller.camera;

    for (Light* light : scene.lights) {
        if (light->shadowcasting) {
            // Cascades are capped at kMaxShadowCascades. Each one gets a cached depth texture of
            // the light's shadow-map size, cleared to 1.0 with depth writes on and the depth test
            // off. stageShadowmapCleanup releases these at the end of the frame.
            const uint32_t cascades = std::min<uint32_t>(light->cascadeCount, kMaxShadowCascades);
            for (uint32_t c = 0; c < cascades; ++c) {
                GFXAPI::Framebuffer* framebuffer = entLightShadowFramebuffer(*light, c);
                GFXAPI::Texture* depth =
                    GFXAPI::txtGetCached(light->shadowMapWidth, light->shadowMapHeight, GFXAPI::DEPTH_COMPONENT32F);
                if (!framebuffer || !depth)
                    continue;
                GFXAPI::fbAttachTexture(framebuffer, 0, depth);
                GFXAPI::renderStatePush(sceneplayerOpaqueState(kDepthLessEqual, false));
                GFXAPI::txtClearDepthStencil(depth, 1.0f);
                GFXAPI::renderStatePop();
            }
        }
    }
    updateLightList();
    // A debug material record is appended on each call, and its index is stored for the
    // voxelizer's debug view before the table is uploaded.
    if (auto* voxelizer = dynamic_cast<voxelizationfx*>(m_voxelizer)) {
        // The record the voxelizer's debug view draws its cubes with: flat,
        // dim grey, lit by nothing.
        MaterialRecord debug;
        std::fill(debug.diffuse, debug.diffuse + 3, 0.1f);
        std::fill(debug.emissive, debug.emissive + 3, 0.1f);
        debug.flat = 1;
        voxelizer->materialIndex = materialTableAppend(debug);
    }
    materialTableUpload();
    if (auto* tracer = dynamic_cast<raytracerfx*>(m_raytracer)) {
        // Reports the shared state's surface count, or 0 without shared state, next to the
        // material table size.
        const uint32_t surfaces = tracer->shared ? tracer->shared->surfaceCount : 0u;
        tracer->info.text = fmt::format("entities:{} materials:{}", surfaces, materialTableCount);
    }
}

void sceneplayerfx::updateLightList() const
{
    std::vector<Light*> lit;
    for (Light* light : m_scene->lights) {
        // Lights with zero or negative intensity are left out of the deferred light list.
        if (light->intensity > 0.0f)
            lit.push_back(light);
    }
    deferredUpdateLights(lit);
}

CompositeInputs sceneplayerfx::compositeInputs() const
{
    CompositeInputs inputs;
    std::memcpy(inputs.ambient, ambient.value, sizeof inputs.ambient);
    std::memcpy(inputs.fill, fill.value, sizeof inputs.fill);
    std::memcpy(inputs.fogColor, fogColor.value, sizeof inputs.fogColor);
    inputs.fogRange = fogRange.value[0];
    inputs.fogHeight = fogHeight.value[0];
    inputs.fogHeightDensity = fogHeightDensity.value[0];
    inputs.voxelOcclusionStrength = vxOcclusionStrength.value[0];
    inputs.voxelIlluminationStrength = vxIlluminationStrength.value[0];
    inputs.ssrStrength = ssrStrength.value[0];
    inputs.ssaoIntensity = ssaoIntensity.value[0];
    inputs.fogStrength = fogStrength.value[0];
    inputs.fogIntensity = fogIntensity.value[0];
    inputs.newFrameBlendFactor = taaBlendFactor.value[0];
    inputs.neighborhoodClampGamma = taaClampGamma.value[0];
    // The enum's float value goes through CvarToInt with bounds 0 and 2 and fallback 0.
    inputs.blendMode = CvarToInt(blendMode.value[0], 0, 2, 0);
    return inputs;
}

VoxelLightingSettings sceneplayerfx::voxelLightingSettings(const VoxelLightingSettings& voxelizer) const
{
    // The voxelizer's smoothing, falloff, tracing and switch fields pass through unchanged; only
    // the fog fields are replaced. Fog is enabled only when its strength is above 0.
    VoxelLightingSettings settings = voxelizer;
    settings.scattering = fogScattering.value[0];
    settings.traceStep = fogTraceStep.value[0];
    settings.samplingMip = fogSamplingMip.value[0];
    settings.fogEnabled = fogStrength.value[0] > 0.0f;
    std::memcpy(settings.noiseOffset, fogNoiseOffset.value, sizeof settings.noiseOffset);
    return settings;
}

GFXAPI::RenderState sceneplayerOpaqueState(int32_t depthFunc, bool depthTest)
{
    GFXAPI::RenderState state;
    state.cullMode = GFXAPI::CULL_FRONT;
    state.depthFunc = depthFunc;
    state.blendEquation = 0;
    state.depthWrite = 1;
    // Shadow clears pass false here and wireframes pass true; depth writes stay on either way.
    state.depthTest = depthTest ? 1 : 0;
    state.stencilTest = 0;
    return state;
}

void rendererComponentsRegister()
{
    // Each factory is registered under its component's type id, this player's being kTypeId.
    ComponentTypeSetFactory(kTypeId, sceneplayerfx::create);
    ComponentTypeSetFactory(lightcomponent::kTypeId, lightcomponent::create);
    ComponentTypeSetFactory(voxelizationfx::kTypeId, voxelizationfx::create);
    ComponentTypeSetFactory(raytracerfx::kTypeId, raytracerfx::create);
}
