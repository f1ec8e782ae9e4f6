#pragma once
// "Shadowmap Capture": a light that lights nothing (intensity and colour 0)
// but casts shadows, offered on "light" to the scene players linked to it.
// Once per frame, after the passes, its shadow depth is copied into a depth
// texture of its own ("smap") and turned into a single-channel mask
// ("smask": 1 where something was drawn into the shadow map, else 0).

#include "graph/component.h"
#include "graph/cvar.h"
#include "engine/matrix.h"
#include "graph/resource_storage.h"

#include <cstdint>
#include <memory>
#include <string>

struct Light;
struct Timestep;
struct ShaderProgram;

namespace GFXAPI {
struct Texture;
}

// "resolution" truncated toward zero and clamped to 1..8192.
uint32_t shadowmapCaptureResolution(float value);
// Work groups of the mask dispatch over a side of that many texels: one per
// 8, rounded up so that the last partial tile is covered.
uint32_t shadowmapCaptureGroups(uint32_t side);

// "shaders/deferred/copy_depth_to_mask.comp", built by the first capture that
// finds it missing; null (or failed) until then.
ShaderProgram* shadowmapCaptureProgram();

class shadowmapcapturefx : public EngineComponent {
public:
    static constexpr int32_t kTypeId = 7;

    static EngineComponent* create(const std::string& name);
    explicit shadowmapcapturefx(const std::string& name);
    ~shadowmapcapturefx() override;

    // A new light from "type" and "resolution", and a mask of the new size.
    void CreateLight();
    // Copies the parameters into the current light.
    void ApplyParameters();
    // translation * rotation * scale; a spot capture's scale spans its
    // frustum (width and height at the far plane, and the far distance).
    Matrix& ComputeMatrix(Matrix& out) const;
    // translation * rotation: where the capture's light stands.
    Matrix& RigidMatrix(Matrix& out) const;
    // Takes this frame's shadow depth and makes the mask from it.
    void ConvertToMask(const Timestep& timestep);

    CvarTreeNode* GetParameterTree() override { return m_tree.get(); }
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void RegisterPasses(RenderList&, std::vector<RenderItemPass>&) override {}
    void OnParameterChanged(Cvar* parameter) override;
    void OnSelected(bool selected) override;
    bool IsDependencyOnly() override { return true; }

    Light* light() const { return m_light.get(); }
    const ResourceRecord& lightRecord() const { return m_lightRecord; }
    ResourceRecord* depthRecord() const { return m_depthRecord; }
    ResourceRecord* maskRecord() const { return m_maskRecord; }
    GFXAPI::Texture* mask() const { return m_mask; }
    // The matrix the renderer last handed to the item that places the light
    // (its parents' frames included); the identity before any.
    const Matrix& world() const { return m_world; }
    // Work groups of the last mask dispatch (0 x 0 before any).
    uint32_t lastGroupsX() const { return m_groupsX; }
    uint32_t lastGroupsY() const { return m_groupsY; }

    Cvar type;
    Cvar resolution;
    Cvar culling;
    Cvar position;
    Cvar rotation;
    Cvar dimensions;
    Cvar nearPlane;
    Cvar farPlane;
    Cvar fov;
    Cvar excludedTags;

private:
    void submitWireframe(const Matrix* matrix);
    void createTextures(uint32_t side);

    std::unique_ptr<CvarTreeNode> m_tree;
    std::unique_ptr<Light> m_light;
    ResourceRecord m_lightRecord;
    ResourceRecord* m_depthRecord = nullptr;
    ResourceRecord* m_maskRecord = nullptr;
    GFXAPI::Texture* m_mask = nullptr;
    // This frame's shadow depth, copied: the scene player's shadow texture
    // goes back to the texture cache at the end of the frame.
    GFXAPI::Texture* m_depth = nullptr;
    uint32_t m_groupsX = 0;
    uint32_t m_groupsY = 0;
    Matrix m_world = Matrix::Identity();
};
