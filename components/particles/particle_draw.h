#pragma once
// What the particle renderers share: the material slot made from a particle
// root material with its "Material Override" group, the built-in meshes of
// 128 copies, the frame's material record, and the lookup of the containers
// linked to "particles".

#include "components/scene/mesh_draw.h"
#include "engine/timestep.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "renderer/material_override.h"

#include <cstdint>
#include <memory>
#include <string>

struct Geometry;
struct Material;
struct ParticleContainerOutput;

// Copies of the mesh in the built-in geometry: one GL instance draws this
// many particles.
constexpr uint32_t kParticleMeshCopies = 128;

enum class ParticleMesh { Tetrahedron, Quad };

// The mesh (a tetrahedron scaled by 0.15 with its normals and a zero-filled
// "VTXAlbedo", or geomCreateQuad's unit quad, whose first corner (-0.5, 0.5)
// has UV (0, 0)) appended to itself into 128 copies; the copies are not
// uploaded (geomCreateQuad uploads its one quad).
Geometry* particleMeshBuild(ParticleMesh mesh);
// Indices of one copy's worth times the copies: what one GL instance draws.
uint32_t particleMeshIndexCount(const Geometry& geometry);
// Whole GL instances of 128 copies: capacity / 128, rounded toward zero.
uint32_t particleMeshInstances(int32_t capacity);

// The material slot of a particle renderer.
struct ParticleMaterialSlot {
    ParticleMaterialSlot() = default;
    ParticleMaterialSlot(const ParticleMaterialSlot&) = delete;
    ParticleMaterialSlot& operator=(const ParticleMaterialSlot&) = delete;
    ~ParticleMaterialSlot();

    MaterialOverrideParams params;
    Material* material = nullptr;  // null when the root material is missing
    CvarTreeNode* branch = nullptr;  // "materials"
};

// Into the current branch (the component's node): the "materials" branch with
// the slot's initial values, its material from the root and its "Material
// Override" group; pops back out of "materials" and out of the node.
void particleMaterialSlotCreate(ParticleMaterialSlot& slot, const char* rootName);
// The frame's record of the slot; answers its index in the material table.
int32_t particleMaterialRecordAppend(const ParticleMaterialSlot& slot, bool shadowCast, bool shadowReceive,
                                     bool ribbon);

// The output behind a "particles" link and its container, both non-null, or nothing.
struct ParticleLink {
    ParticleContainerOutput* output = nullptr;
    class particlecontainerfx* container = nullptr;
};
ParticleLink particleLinkFind(int32_t outputPinId);
