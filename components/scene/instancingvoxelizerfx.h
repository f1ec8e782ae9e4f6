#pragma once
// "InstancingVoxelizer": instances where the voxelizer's grids are occupied.
// Each frame, in the Geometry pass, a compute program walks a box of
// "Resolution" cells (its own boundary or the voxel box), samples occupancy
// and colour, and writes up to "Max Instances" instances into the "inst" set.
// The grids it reads are the previous frame's: the Voxelization stage runs
// after the Geometry pass, so the instances lag one frame behind.

#include "graph/component.h"
#include "graph/cvar.h"
#include "renderer/instance_buffers.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

struct Camera;
struct RaytraceSharedState;

// "InstancingGeneratorParamsBuffer" of the voxel generator.
struct InstancingVoxelizerParams {
    float colorLod;
    float occupancyLod;
    float threshold;
    int32_t fromVoxelizer;
    int32_t resolution[3];
    int32_t reserved0;
    float boundaryMin[3];
    int32_t reserved1;
    float boundaryDimensions[3];
    int32_t reserved2;
    float baseScale[3];
    int32_t reserved3;
    float scaleFactor[3];
    int32_t reserved4;
};
static_assert(sizeof(InstancingVoxelizerParams) == 96);

// Cells per axis: the whole part, at least 1 (NaN and negatives give 1),
// at most kInstancingVoxelizerMaxResolution.
constexpr int32_t kInstancingVoxelizerMaxResolution = 512;
int32_t instancingVoxelizerResolution(float value);
// The instance count "Max Instances" asks for: at least 1, at most
// kInstanceMaxCount (lowered with the warning of instanceCountClamp).
uint32_t instancingVoxelizerMaxInstances(float value);

class instancingvoxelizerfx : public EngineComponent {
public:
    static constexpr int32_t kTypeId = 34;
    static EngineComponent* create(const std::string& name);
    ~instancingvoxelizerfx() override;

    CvarTreeNode* GetParameterTree() override { return m_tree.get(); }
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnInputConnected(int32_t pinId) override { OnInputChanged(pinId); }
    void OnInputDisconnected(int32_t) override {}
    void OnInputChanged(int32_t pinId) override;
    void Update(RenderList& renderList, const Timestep& timestep) override;

    InstancingVoxelizerParams Params() const;
    // The Geometry pass's work: nothing in other passes, but on a frame whose
    // shared grids another project's frame (or none) left, where it waits
    // for the Deferred pass, after this frame's voxelization.
    void Generate(Camera* camera, const Matrix& world, int32_t pass, const Timestep& timestep);

    Cvar sampleColor;
    Cvar boundaryFromVoxelizer;
    Cvar boundaryPosition;
    Cvar boundaryDimensions;
    Cvar colorLod;
    Cvar occupancyLod;
    Cvar occupancyThreshold;
    Cvar baseScale;
    Cvar scaleFactor;
    Cvar resolution;
    Cvar maxInstances;

    InstanceBuffers* instances = nullptr;
    // Groups of the last dispatch (x, y); 0 when none ran.
    std::array<uint32_t, 2> lastGroups = {};

private:
    explicit instancingvoxelizerfx(const std::string& name);
    Matrix BoundaryMatrix() const;

    std::unique_ptr<CvarTreeNode> m_tree;
    InputPin* m_modifierInput = nullptr;
    OutputPin* m_output = nullptr;
    InstanceOutput m_payload;
    InstanceModifierChain m_chain;
    bool m_afterVoxelization = false;
};
