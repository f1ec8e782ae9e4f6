#pragma once
// What the mesh renderer and the primitive component share: material slots
// (override parameters in a "Material {i}" branch each, a private material
// made from "flat"), their synchronisation with a geometry's slots, the
// frame's material records, the vertex-modifier splice, and the Deferred and
// Shadowmap draws of every slot through GPU-built indirect commands.

#include "engine/matrix.h"
#include "engine/timestep.h"
#include "graph/render_list.h"
#include "renderer/material_override.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class EngineComponent;
class CvarTreeNode;
struct Camera;
struct Cvar;
struct Geometry;
struct InputPin;
struct InstanceBuffers;
struct Material;
struct Object;

namespace GFXAPI {
struct Buffer;
}

// "TransformParamsBuffer": 464 bytes, matrices row by row.
struct TransformParams {
    Matrix model;                      // M
    Matrix view;                       // V
    Matrix normalMatrix;               // transpose(inverse(M))
    Matrix modelView;                  // V M
    Matrix modelViewInverseTranspose;  // transpose(rigid inverse(V M))
    Matrix projection;                 // P
    Matrix modelInverse;               // inverse(M)
    float cameraPosition[3] = {};
    float unused = 0.0f;
};
static_assert(sizeof(TransformParams) == 464);
// Without a camera, view and projection are the identity.
TransformParams transformParamsMake(const Matrix& model, const Camera* camera);

// The component's tag mask: bit (index AND 31) of each of its tags' indices
// in this frame's tag map.
int32_t componentTagsMask(const EngineComponent& component);

// The component's switches that every material record carries.
struct MeshRecordSwitches {
    bool raytrace = false;
    bool voxelize = false;
    bool reflect = false;
    bool shadowCast = true;
    bool shadowReceive = true;
};

struct MeshMaterialSlot {
    MeshMaterialSlot() = default;
    MeshMaterialSlot(const MeshMaterialSlot&) = delete;
    MeshMaterialSlot& operator=(const MeshMaterialSlot&) = delete;
    ~MeshMaterialSlot();

    MaterialOverrideParams params;
    // The slot's own material; it draws with it whatever "material" names,
    // since splices and override rebuilds rewrite the material's programs.
    Material* material = nullptr;
    CvarTreeNode* branch = nullptr;  // "Material {i}"
};

constexpr size_t kMeshMaxSlots = 256;

class MeshDrawHost {
public:
    MeshDrawHost();
    MeshDrawHost(const MeshDrawHost&) = delete;
    MeshDrawHost& operator=(const MeshDrawHost&) = delete;

    // Finds or makes the branch "materials" of the component's node; the
    // root is the current branch afterwards.
    void CreateMaterialsNode(EngineComponent* owner, CvarTreeNode* parameterNode);
    // Makes `count` slots when there are none, with the new-slot values as
    // their defaults; then gives every slot without one a material and
    // declares its branch; prunes what the file held beyond.
    void EnsureSlots(size_t count);
    // Labels and shows the branches of the geometry's slots (and copies the
    // geometry slots' colours, transparency, roughness and, when asked,
    // metalness); hides the others. With `grow`, first adds slots up to the
    // geometry's count, starting at the new-slot values.
    void Sync(const Geometry* geometry, bool copy, bool copyMetalness, bool grow);

    // What a parameter is to the slots.
    enum class SlotParameter { None, Shader, Override };
    SlotParameter Classify(const Cvar* parameter, size_t* slot) const;
    // The slot's override text: its "shader", or the linked material node's
    // when "Material Override" names one that overrides the shader.
    std::string OverrideText(size_t slot) const;
    void RequestRebuild(size_t slot);
    void RequestRebuildAll();
    // An edit of a slot's "shader" splices again in 50 updates, one of its
    // "Material Override" in the next; both rebuild the slot's material.
    void OnSlotParameterChanged(const Cvar* parameter);

    // One record per slot the geometry does not hide; their indices go to
    // slotMaterialIndex.
    void AppendMaterialRecords(const Geometry* geometry, const MeshRecordSwitches& switches);
    // Counts the pending splice down; when it runs out, splices the "vm"
    // links' blocks into the slot materials. True when it spliced.
    bool Splice(const Geometry* geometry, const InputPin* vm);

    struct DrawOptions {
        // The slot's "visible" parameter decides (the mesh renderer) or not
        // (the primitive).
        bool honourVisible = true;
        // A GL debug group around the draws, named as the profile scope.
        bool debugGroup = true;
    };
    // The Deferred draw (unless `hidden` is above 0.5) or the Shadowmap draw
    // (while `shadowCast` is at least 0.5) of every drawable slot under the
    // profile scope "{label}:{component}:{pass}"; other passes draw nothing.
    void DrawSurfacePass(EngineComponent& owner, const char* label, Geometry& geometry, InstanceBuffers* instances,
                         Camera* camera, const Matrix& model, Renderer::Pass pass, const Timestep& timestep,
                         const Cvar& hidden, const Cvar& shadowCast, const DrawOptions& options);
    void DrawSlots(EngineComponent& owner, const char* label, Geometry& geometry, InstanceBuffers* instances,
                   Camera* camera, const Matrix& model, Renderer::Pass pass, const Timestep& timestep,
                   const DrawOptions& options);

    struct SurfaceOptions {
        // Surfaces are submitted only after slot 0's geometry-pass program
        // transformed the vertices (the mesh renderer), or also without one
        // (the primitive); without a program no vertices are transformed.
        bool needVertices = true;
        // GL debug groups around the two steps (the primitive's own group covers them).
        bool debugGroups = true;
        // One profile scope per slot's surface instead of one for all.
        bool scopePerSlot = false;
    };
    // The Geometry pass, while a shared record is current (otherwise
    // objectId keeps the last one's surfaces): objectId is reset to -1; when
    // a switch asks for it (ray trace, reflect, voxelize), the object is
    // transformed into the frame's shared buffers under the profile scope
    // "{label}:{component}:GEOM:Geometry" and every drawable slot submitted
    // as a surface ("...:SURF:..."), its number kept in objectId.
    void TransformSurfaces(EngineComponent& owner, const char* label, Object& object, InstanceBuffers* instances,
                           Camera* camera, const Matrix& model, const MeshRecordSwitches& switches,
                           const SurfaceOptions& options);

    // The ids of the Geometry pass's surfaces, -1 entries left out.
    std::vector<int32_t> ObjectIds() const;

    int32_t vmRebuildCountdown = 0;
    std::vector<GFXAPI::Buffer*> vmBuffers;
    std::vector<std::unique_ptr<MeshMaterialSlot>> slots;
    CvarTreeNode* materialsNode = nullptr;
    int32_t slotMaterialIndex[kMeshMaxSlots] = {};
    int32_t objectId[kMeshMaxSlots];  // -1: no surface

private:
    void declareSlot(size_t slot);
    MeshMaterialSlot& addSlot();

    EngineComponent* m_owner = nullptr;
};

// RAII GL debug group.
class GLDebugGroup {
public:
    explicit GLDebugGroup(const std::string& name);
    ~GLDebugGroup();
    GLDebugGroup(const GLDebugGroup&) = delete;
    GLDebugGroup& operator=(const GLDebugGroup&) = delete;
};
