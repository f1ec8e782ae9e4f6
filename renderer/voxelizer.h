#pragma once
// "Voxelizer": rasterises every surface submitted for voxelization into the
// shared voxel buffers once per frame, copies them into the 256^3 colour and
// occupancy grids with five mip levels, and carries the settings the voxel
// lighting and fog passes read. A debug view draws the grid as cubes.

#include "graph/component.h"
#include "graph/cvar.h"
#include "renderer/sceneplayer.h"

#include <cstdint>
#include <memory>
#include <string>

struct Camera;
struct Material;
struct RaytraceSharedState;
struct ShaderProgram;
struct Timestep;

namespace GFXAPI {
struct Framebuffer;
}

struct VoxelizerPrograms {
    ShaderProgram* copy = nullptr;
    ShaderProgram* mips = nullptr;
    ShaderProgram* bounce = nullptr;
};
const VoxelizerPrograms& voxelizerPrograms();
bool voxelizerProgramsInit();

class voxelizationfx : public EngineComponent {
public:
    static constexpr int32_t kTypeId = 5;
    // Null when the programs cannot be built.
    static EngineComponent* create(const std::string& name);
    ~voxelizationfx() override;

    CvarTreeNode* GetParameterTree() override { return m_tree.get(); }
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void Update(RenderList& renderList, const Timestep& timestep) override;
    bool IsDependencyOnly() override { return false; }
    bool ReservedPredicate() override { return false; }

    // The Voxelization stage: the settings' enabled flag is cleared, the
    // render runs when "enabled", then the parameters are copied in.
    void RunStage(RaytraceSharedState* shared, const Timestep& timestep);

    VoxelLightingSettings settings;
    Material* partitionMaterial = nullptr;
    Material* visualizationMaterial = nullptr;
    GFXAPI::Framebuffer* framebuffer = nullptr;  // "voxelization"

    Cvar position;
    Cvar scale;
    Cvar automaticBounds;
    Cvar traceMaxRange;
    Cvar smoothingPosition;
    Cvar smoothingNormal;
    Cvar smoothingColor;
    Cvar lightFalloff;
    Cvar occlusionFalloff;
    Cvar traceDistanceScale;
    Cvar reprojectionTolerance;
    Cvar materialRaytrace;
    Cvar renderDebug;
    Cvar renderDebugBounce;
    Cvar enabled;
    Cvar diffuse;
    Cvar specular;

    int32_t materialIndex = 0;

private:
    explicit voxelizationfx(const std::string& name);
    std::unique_ptr<CvarTreeNode> m_tree;
};

void voxelizationRender(voxelizationfx& voxelizer, RaytraceSharedState& shared, const Timestep& timestep);
// Instances the debug view draws: the whole grid, or on a software
// rasteriser the grid of mip level 3, 32^3 cubes (a warning says so once).
uint32_t voxelizationDebugLevel(bool softwareRasteriser);
void voxelizationDebugRender(voxelizationfx& voxelizer, Camera& camera, RaytraceSharedState& shared);
