#pragma once
// "Sceneplayer": the root of every rendered project. It gathers the objects
// and lights offered on its "fx" input and the cameras on "cmr" into its
// scene, renders through its camera controller, holds every setting of the
// deferred pipeline as parameters, prepares the scene each frame (animation,
// transforms, shadow maps, light array, material table) and registers the
// frame's pipeline stages in order. Its outputs carry the rendered image and
// the G-buffer textures of the frame.

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/render_list.h"
#include "engine/api/render_state.h"
#include "graph/resource_storage.h"
#include "renderer/camera_controller.h"
#include "renderer/deferred_composite.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Camera;
struct Light;
struct Material;
struct Object;
struct Scene;
struct ShaderProgram;

// An entry of the frame's ordered sequence, as the scene player lays it out.
using PassListEntry = RenderItemPass;

// What the voxel lighting and volumetric fog passes read: the voxelizer's
// smoothing, falloff and tracing settings, the scene player's fog settings
// and the voxelizer's switches.
struct VoxelLightingSettings {
    float lightSmoothingPosition = 5.0f;
    float lightSmoothingNormal = 1.0f;
    float lightSmoothingColor = 1.0f;
    float lightFalloff = 1.0f;
    float occlusionFalloff = 1.0f;
    float lightTraceDistanceScale = 1.0f;
    float reprojectionTolerance = 20.0f;
    float traceMaxRange = 4096.0f;
    float scattering = 1.0f;
    float traceStep = 100.0f;
    float samplingMip = 3.5f;
    bool fogEnabled = true;
    float noiseOffset[3] = {};
    bool enabled = true;
    bool diffuse = true;
    bool specular = true;
};

class sceneplayerfx : public EngineComponent {
public:
    // Over a new scene with one default camera at the render size's aspect.
    static EngineComponent* create(const std::string& name);
    // Over `scene`, which must hold a camera; the scene player owns the scene
    // and its camera 0 from here on.
    static sceneplayerfx* createWithScene(const std::string& name, Scene* scene);
    ~sceneplayerfx() override;

    CvarTreeNode* GetParameterTree() override { return m_tree.get(); }
    bool GetTransformHandles(Cvar**, Cvar**, Cvar**) override { return true; }
    void OnInputConnected(int32_t) override { gather(); }
    void OnInputDisconnected(int32_t) override { gather(); }
    void OnInputChanged(int32_t) override { gather(); }
    void OnConfigurationLoaded() override { gather(); }
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void RegisterPasses(RenderList& renderList, std::vector<RenderItemPass>& sequence) override;
    bool IsDependencyOnly() override { return false; }
    void Rebuild() override {}
    void OnParameterChanged(Cvar*) override {}
    void OnSelected(bool) override {}
    void OnRenamed() override {}

    Scene* scene() const { return m_scene.get(); }
    CameraController& controller() { return m_controller; }
    EngineComponent* linkedRaytracer() const { return m_raytracer; }
    EngineComponent* linkedVoxelizer() const { return m_voxelizer; }
    ImageBuffer* outputImage() const { return m_image; }
    // "Scene Output Depth", "Scene Output Tags", "Scene Output Color", "Scene Output Normal".
    ResourceRecord* outputTexture(int index) const { return m_textures[size_t(index)]; }
    Material* wireframeMaterial() const { return m_wireframeMaterial.get(); }

    CompositeInputs compositeInputs() const;
    // The voxelizer's record completed with this scene player's fog settings.
    VoxelLightingSettings voxelLightingSettings(const VoxelLightingSettings& voxelizer) const;

    // Parameters, in declaration order (the controller's come first).
    Cvar debugString;
    Cvar cameraIndex;
    Cvar fov;
    Cvar nearPlane;
    Cvar farPlane;
    Cvar time;
    Cvar ambient;
    Cvar fill;
    Cvar fogColor;
    Cvar fogRange;
    Cvar fogHeight;
    Cvar fogHeightDensity;
    Cvar envmap;
    Cvar envmapIntensity;
    Cvar shadowSplit;
    Cvar ssr;
    Cvar ssrDepthThickness;
    Cvar ssrStrength;
    Cvar ssao;
    Cvar ssaoIntensity;
    Cvar ssaoBias;
    Cvar ssaoRadius;
    Cvar vxOcclusionStrength;
    Cvar vxIlluminationStrength;
    Cvar rtStrength;
    Cvar fogStrength;
    Cvar fogIntensity;
    Cvar fogScattering;
    Cvar fogSamplingMip;
    Cvar fogTraceStep;
    Cvar fogNoiseOffset;
    Cvar taaBlendFactor;
    Cvar taaClampGamma;
    Cvar blendMode;

private:
    sceneplayerfx(const std::string& name, Scene* scene);
    // Fills the scene from the linked outputs.
    void gather();
    void findLinkedComponents();
    void selectCamera();
    void prepareLights();
    // The frame's light list: the scene's lights with an intensity above 0.
    void updateLightList() const;
    void createOutputRecords();
    void runStage(Renderer::Pass pass, Camera* camera, const Timestep& timestep);
    void appendStage(std::vector<RenderItemPass>& sequence, Renderer::Pass pass, Camera* camera);

    // The stages.
    void stageRenderBegin(Camera* camera);
    void stageAmbientOcclusion();
    void stageBackground();
    void stageLighting();
    void stageVoxelization(const Timestep& timestep);
    void stageVoxelizationDebug(Camera* camera);
    void stageVoxelLighting();
    void stageVolumetricFog();
    void stageWireframe(const Timestep& timestep);
    void stageShadowmapCleanup();

    std::unique_ptr<Material> m_wireframeMaterial;
    std::unique_ptr<Scene> m_scene;
    std::unique_ptr<Camera> m_ownedCamera;
    Camera* m_camera = nullptr;
    EngineComponent* m_voxelizer = nullptr;
    EngineComponent* m_raytracer = nullptr;
    std::unique_ptr<CvarTreeNode> m_tree;
    CameraController m_controller;
    ImageBuffer* m_image = nullptr;
    std::array<ResourceRecord*, 4> m_textures = {};
    // One record per stage kind, owned by this scene player.
    std::array<std::unique_ptr<PassEntry>, Renderer::kPassCount> m_stages;
};

// The scene player most recently created or gathered; null when none.
extern sceneplayerfx* currentScenePlayer;

// True when the scene of any scene player alive lists the light.
bool sceneplayerAnySceneHolds(const Light* light);

// "shaders/deferred/basic_background_defered.comp", built by the first scene
// player; null when that build failed.
extern ShaderProgram* sceneplayerBackgroundProgram;

// The default line objects the wireframes are drawn with; made by the first
// scene player.
struct SceneplayerLineObjects {
    Object* cube = nullptr;  // a unit cube, also the volume of area lights
    Object* cone = nullptr;
    Object* box = nullptr;  // spans 0..1
    Object* sphere = nullptr;
};
const SceneplayerLineObjects& sceneplayerLineObjects();

// The opaque state of the scene player's own draws and clears: front faces
// culled, no blending or stencil, depth writes on.
GFXAPI::RenderState sceneplayerOpaqueState(int32_t depthFunc, bool depthTest);

// Registers the scene player's and the light's factories in the type table.
void rendererComponentsRegister();
