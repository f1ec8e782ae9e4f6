#pragma once
// "Raytracer": traced reflections. Once a frame every surface submitted with
// the ray-trace flag is inserted into a uniform grid over the surfaces'
// bounding box (the partition); in the Deferred pass two full-screen passes
// trace rays through that grid for the pixels whose material is ray traced:
// a primary-ray Fresnel pass into "raytrace_fresnel" and a reflection pass of
// up to four bounces into the current set's ray-trace target.

#include "graph/component.h"
#include "graph/cvar.h"
#include "engine/matrix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct Camera;
struct Material;
struct RaytraceSharedState;
struct Timestep;

namespace GFXAPI {
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

struct RaytraceGeometry {
    uint64_t count = 0;  // geometry appended this frame
};

// The record of the current project's first ray tracer while its graph is
// evaluated; null when the project has none.
extern RaytraceGeometry* raytraceCurrentGeometry;

// "RTSetupBuffer" (196 bytes; the block is uploaded padded to 208).
struct RTSetupParams {
    Matrix projection;          // 0
    Matrix world;               // 64
    float cameraPosition[3] = {};  // 128
    uint32_t resolutionDivisor = 1;  // 140
    float tanAspect = 0.0f;        // 144: 2 tan(fov / 2) x aspect
    float tanFov = 0.0f;           // 148: 2 tan(fov / 2)
    uint32_t reserved152[2] = {};
    float nearFar[4] = {};         // 160: near, far, 2 near far, far - near
    float traceRange = 0.0f;       // 176
    float roughnessClamp = 0.0f;   // 180
    uint32_t lightCount = 0;       // 184
    uint32_t reserved188[2] = {};
};
static_assert(sizeof(RTSetupParams) == 196);

// `aspect` is the render target's width / height (16:9 at the fixed render size).
RTSetupParams rtSetupParamsMake(const Camera& camera, bool halfResolution, float traceRange, float roughnessClamp,
                                uint32_t lightCount, float aspect);

// Grid of the partition: cells of level 0 of "GridMarkers" (each holds the
// head of its face list, node + 1, 0 when empty); level 2 marks 4^3 blocks
// that hold any face.
constexpr uint32_t kRaytraceGridX = 64;
constexpr uint32_t kRaytraceGridY = 64;
constexpr uint32_t kRaytraceGridZ = 128;
// "GeometryIndicesList": word 0 counts the nodes asked for this frame, node n
// is words 1 + 2n (face, next node + 1).
uint32_t raytraceFaceListCapacity(uint64_t faceListBytes);

class raytracerfx : public EngineComponent {
public:
    static constexpr int32_t kTypeId = 4;
    // Null when the programs cannot be built.
    static EngineComponent* create(const std::string& name);
    explicit raytracerfx(std::string name);
    ~raytracerfx() override;

    CvarTreeNode* GetParameterTree() override { return m_tree.get(); }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    bool IsDependencyOnly() override { return false; }

    RaytraceGeometry geometry;

    std::map<uint32_t, Material*> bounceMaterials;
    Material* raytraceMaterial = nullptr;
    Material* glassMaterial = nullptr;
    Material* visualizeMaterial = nullptr;
    Material* partitionMaterial = nullptr;
    GFXAPI::Texture* fallbackEnvMap = nullptr;  // "FallbackEnvMap"
    GFXAPI::Framebuffer* framebuffer = nullptr;  // "raytracer_raytrace"
    RaytraceSharedState* shared = nullptr;

    Cvar scale;
    Cvar gridSize;
    Cvar reflections;
    Cvar transparencies;
    Cvar traceRange;
    Cvar roughnessClamp;
    Cvar maxBounces;
    Cvar materialRaytrace;
    Cvar envmap;
    Cvar renderDebug;
    Cvar renderDebugBounce;
    Cvar voxelizationMethod;
    Cvar info;
    Cvar primaryRayFresnel;
    Cvar halfResolution;
    Cvar enabled;
    std::string envmapName;

    // Faces dropped by the last partition whose count was read back (the
    // partition reads the previous frame's count before it clears it).
    uint32_t droppedFaces = 0;
    bool partitionPending = false;
    bool glassConfigured = false;  // the glass material is the tracing variant  // a partition ran whose count is not read yet

private:
    std::unique_ptr<CvarTreeNode> m_tree;
};

// Process-wide textures, made by the first ray tracer's factory.
GFXAPI::Texture* raytraceFresnelTexture();        // "raytrace_fresnel"
GFXAPI::Texture* raytracePrimitiveIdTexture();    // "{first ray tracer}:PrimitiveIDTagMask"

// The bounce material for n bounces, made on first request (null without the
// ray-trace material).
Material* raytracerMaterialForBounces(raytracerfx& tracer, uint32_t bounces);
// "max bounces" as the reflection pass uses it: truncated, clamped to 2..4.
uint32_t raytracerBounceCount(float maxBounces);

void raytracerPartition(raytracerfx& tracer, RaytraceSharedState& shared, const Timestep& timestep);
void raytracerDraw(raytracerfx& tracer, Camera* camera, const Matrix* matrix, int32_t pass, const Timestep& timestep);
