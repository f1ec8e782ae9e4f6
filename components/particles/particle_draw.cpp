/*
 * Builds the pieces the particle renderers share: the repeated mesh that lets one GL instance draw
 * 128 particles, the material slot created under a component's "materials" branch, the material
 * record for the frame, and the lookup of a linked container. A slot is created while the
 * component's parameter node is current, and its record is then appended with the renderer's
 * shadow and ribbon flags.
 */
#include "components/particles/particle_draw.h"

#include "components/particles/particlecontainerfx.h"
#include "engine/api/buffer.h"
#include "engine/shader_reload.h"
#include "graph/cvar_register.h"
#include "renderer/material_table.h"
#include "scene/geometry.h"
#include "scene/material.h"
#include "scene/primitives.h"

namespace {

void setColour(Cvar& cvar, float r, float g, float b, float a)
{
    cvar.value[0] = r;
    cvar.value[1] = g;
    cvar.value[2] = b;
    cvar.value[3] = a;
}

void writeInitialValues(MaterialOverrideParams& p)
{
    setColour(p.diffuse, 1.0f, 1.0f, 1.0f, 1.0f);
    setColour(p.emissive, 0.0f, 0.0f, 0.0f, 0.0f);
    p.transparency.value[0] = 0.0f;
    p.roughness.value[0] = 0.5f;
    p.metalness.value[0] = 0.0f;
    p.normalFactor.value[0] = 1.0f;
    p.emissiveFactor.value[0] = 1.0f;
    p.flat.value[0] = 0.0f;
    p.reflective.value[0] = 0.0f;
    p.ssr.value[0] = 0.0f;
    p.doublesided.value[0] = 0.0f;
    p.textureMappingMode.value[0] = 0.0f;
    p.triplanarScale.SetVec3({1.0f, 1.0f, 1.0f});
    p.visible.value[0] = 1.0f;
    p.temporalAccumulation.value[0] = 1.0f;
    p.shadowmapBias.value[0] = 0.0f;
    p.terminateRaytracing.value[0] = 0.0f;
}

Geometry* tetrahedron()
{
    MeshData mesh;
    mesh.points = {0.0f, 1.333f, 0.0f, 0.943f, 0.0f, 0.0f, -0.471f, 0.0f, 0.816f, -0.471f, 0.0f, -0.816f};
    mesh.pointCount = 4;
    mesh.triangles = {2, 1, 0, 3, 2, 0, 1, 3, 0, 1, 2, 3};
    mesh.triangleCount = 4;
    // With the mesh's own normals: the mean of the faces around each corner.
    Geometry* geometry = geomFromMeshData(mesh);
    // The coordinates are scaled in place after the mesh is built; a uniform scale keeps the
    // directions of the normals derived from the unscaled shape.
    float* coords = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXCoords"));
    for (uint32_t i = 0; i < geometry->vertexCount * 3; ++i)
        coords[i] *= 0.15f;
    // Albedo and normals are added only when geomFromMeshData has not already created them.
    if (geomFindAttributeIndex(geometry, "VTXAlbedo") < 0)
        geomAddAttribute(geometry, geomAttrAlbedo);
    if (geomFindAttributeIndex(geometry, "VTXNormals") < 0)
        geomAddAttribute(geometry, geomAttrNormals);
    return geometry;
}

}  // namespace

Geometry* particleMeshBuild(ParticleMesh mesh)
{
    Geometry* geometry = mesh == ParticleMesh::Tetrahedron ? tetrahedron() : geomCreateQuad(1.0f, 1.0f);
    // Appending a clone of the single mesh, rather than the growing geometry, adds exactly one
    // copy per step: 127 appends give 128 copies.
    GeometryPtr copy(geomClone(geometry));
    for (uint32_t i = 1; i < kParticleMeshCopies; ++i)
        geomAppend(geometry, copy.get());
    return geometry;
}

uint32_t particleMeshIndexCount(const Geometry& geometry)
{
    // Three indices per triangle of slot 0; a geometry without slots gives 0.
    return geometry.slots.empty() ? 0u : geometry.slots[0]->triangleCount * 3u;
}

uint32_t particleMeshInstances(int32_t capacity)
{
    // For example, capacity 1000 gives 7 instances (896 particles); zero or a negative capacity
    // gives 0.
    return capacity > 0 ? uint32_t(capacity) / kParticleMeshCopies : 0u;
}

ParticleMaterialSlot::~ParticleMaterialSlot()
{
    materialDestroy(material);
}

void particleMaterialSlotCreate(ParticleMaterialSlot& slot, const char* rootName)
{
    CvarTreeNode* node = cvarTreeCurrent;
    CvarTreeNode* branch = nullptr;
    // Scans every child, so when several branches are named "materials" the last one is reused.
    for (CvarTreeNode* child : node->children) {
        if (child->name == "materials")
            branch = child;
    }
    // A missing branch is pushed new; an existing one is made current directly.
    if (!branch)
        CvarTreePushBranch("materials");
    else
        cvarTreeCurrent = branch;
    slot.branch = cvarTreeCurrent;
    writeInitialValues(slot.params);
    slot.material = MaterialManager::createFromRoot(rootName);
    // The deferred program's files are registered only when both the material and its program
    // exist.
    if (slot.material && slot.material->deferredProgram)
        shaderRegisterProgramFiles(slot.material->deferredProgram);
    slot.params.materialPointer = slot.material;
    registerMaterialOverrideParams(slot.params);
    CvarTreePopBranch();
    CvarTreePopBranch();
}

int32_t particleMaterialRecordAppend(const ParticleMaterialSlot& slot, bool shadowCast, bool shadowReceive,
                                     bool ribbon)
{
    MaterialRecord record;
    materialResolveForObject(slot.params, record);
    // Whatever the override resolved, particle records never raytrace, voxelize or reflect; only
    // the shadow and ribbon flags come from the caller.
    record.raytrace = 0;
    record.voxelize = 0;
    record.reflect = 0;
    record.shadowCast = shadowCast ? 1 : 0;
    record.shadowReceive = shadowReceive ? 1 : 0;
    record.ribbon = ribbon ? 1 : 0;
    return materialTableAppend(record);
}

ParticleLink particleLinkFind(int32_t outputPinId)
{
    ParticleLink link;
    link.output = particleContainerOutputOfLink(outputPinId);
    if (link.output)
        link.container = link.output->container;
    // An output without a container is dropped, so callers get both or neither.
    if (!link.container)
        link.output = nullptr;
    return link;
}
