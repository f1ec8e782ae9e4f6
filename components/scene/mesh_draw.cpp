/*
 * Helpers shared by the mesh-drawing components, and MeshDrawHost, which holds per-slot materials
 * for one mesh. Each slot owns a material and its override parameters, registered under the
 * "materials" branch. Sync matches the slots to a geometry's slots, copying colours and hiding
 * branches that have no source. Each frame, AppendMaterialRecords writes one material-table entry
 * per visible slot and keeps its index. DrawSlots and TransformSurfaces then use those indices for
 * the raster passes and for the ray-tracing surfaces. Splice applies vertex modifiers once a
 * countdown, set by OnSlotParameterChanged, reaches zero.
 */
#include "components/scene/mesh_draw.h"

#include "engine/api/buffer.h"
#include "engine/api/draw_scope.h"
#include "engine/api/render_state.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/graph_evaluation.h"
#include "graph/rebuild_request.h"
#include "graph/resource_storage.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred_lights.h"
#include "renderer/indirect_draw.h"
#include "renderer/instance_buffers.h"
#include "renderer/material_table.h"
#include "renderer/modifier_injection.h"
#include "renderer/raytrace_shared.h"
#include "scene/camera.h"
#include "scene/geometry.h"
#include "scene/material.h"
#include "scene/object.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstring>
#include <optional>

using namespace gl;

namespace {

// Stride of the indirect commands: command k sits at the allocation's offset plus k times this
// size.
constexpr uint32_t kCommandBytes = sizeof(DrawElementsIndirectCommand);

// The instance block of a renderer without instances: one instance, copied
// into the frame's constant buffer when bound.
GFXAPI::BufferBinding singleInstanceParams()
{
    // Static, so the CPU-data pointer stays valid after the function returns.
    static const int32_t kSingle[4] = {1, 3, 0, 1};
    return {GFXAPI::BUFFER_BINDING_CPU_DATA, kSingle, sizeof kSingle, 0};
}

Matrix transposed(const Matrix& m)
{
    Matrix t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[4 * r + c] = m.m[4 * c + r];
    return t;
}

void setColour(Cvar& cvar, float r, float g, float b, float a)
{
    cvar.value[0] = r;
    cvar.value[1] = g;
    cvar.value[2] = b;
    cvar.value[3] = a;
}

void writeNewSlotValues(MaterialOverrideParams& p)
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

// GL refuses a debug-group message longer than its limit.
void pushDebugGroup(const std::string& name)
{
    // Queried once, on first use, so a GL context must be current the first time a group is
    // pushed.
    static const GLint limit = [] {
        GLint value = 0;
        glGetIntegerv(GL_MAX_DEBUG_MESSAGE_LENGTH, &value);
        return value;
    }();
    // The length is passed explicitly, so no terminator is needed. With a limit of 256 a
    // 300-character name is cut to 255; a limit of 1 or less gives an empty label.
    const size_t length = limit > 1 ? std::min(name.size(), size_t(limit - 1)) : 0;
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, GLsizei(length), name.data());
}

}  // namespace

// ---- Records shared by the drawing components ----

TransformParams transformParamsMake(const Matrix& model, const Camera* camera)
{
    TransformParams params;
    params.model = model;
    // Without a camera, view and projection are identity and the camera position keeps its
    // default.
    params.view = camera ? camera->view : Matrix::Identity();
    params.projection = camera ? camera->projection : Matrix::Identity();
    Matrix::AffineInverse(model, params.modelInverse);
    // Normals are transformed by the transpose of the model's inverse.
    params.normalMatrix = transposed(params.modelInverse);
    Matrix::Multiply(model, params.modelView, params.view);
    Matrix rigid;
    Matrix::RigidInverse(params.modelView, rigid);
    params.modelViewInverseTranspose = transposed(rigid);
    if (camera) {
        params.cameraPosition[0] = camera->position.x;
        params.cameraPosition[1] = camera->position.y;
        params.cameraPosition[2] = camera->position.z;
    }
    return params;
}

int32_t componentTagsMask(const EngineComponent& component)
{
    uint32_t mask = 0;
    for (const std::string& tag : component.tags) {
        auto found = FrameTagMap.find(tag);
        if (found != FrameTagMap.end())
            mask |= 1u << (uint32_t(found->second) & 31u);
    }
    // Cast for the int uniform; a tag on bit 31 makes the value negative.
    return int32_t(mask);
}

GLDebugGroup::GLDebugGroup(const std::string& name)
{
    pushDebugGroup(name);
}

GLDebugGroup::~GLDebugGroup()
{
    glPopDebugGroup();
}

MeshMaterialSlot::~MeshMaterialSlot()
{
    materialDestroy(material);
}

// ---- Material slots ----

MeshDrawHost::MeshDrawHost()
{
    // -1 marks a slot with no ray-tracing surface; ObjectIds leaves these out.
    std::fill(std::begin(objectId), std::end(objectId), -1);
}

void MeshDrawHost::CreateMaterialsNode(EngineComponent* owner, CvarTreeNode* parameterNode)
{
    m_owner = owner;
    cvarTreeCurrent = parameterNode;
    CvarTreePushBranch("materials");
    materialsNode = cvarTreeCurrent;
    CvarTreePopBranch();
    CvarTreePopBranch();
}

MeshMaterialSlot& MeshDrawHost::addSlot()
{
    // Slots are held through unique_ptr so their Cvars keep their addresses when the vector grows;
    // the tree refers to them by address.
    return *slots.emplace_back(std::make_unique<MeshMaterialSlot>());
}

void MeshDrawHost::declareSlot(size_t slot)
{
    MeshMaterialSlot& s = *slots[slot];
    // The material is made once per slot and kept when the slot is declared again; the slot's
    // destructor frees it.
    if (!s.material)
        s.material = MaterialManager::createFromRoot("flat");
    s.params.materialPointer = s.material;
    cvarTreeCurrent = materialsNode;
    CvarTreePushBranch(fmt::format("Material {0}", slot));
    s.branch = cvarTreeCurrent;
    registerMaterialOverrideParams(s.params);
    s.branch->owner = m_owner;
    CvarTreePopBranch();
    // Current tree set back to the root after the slot's branch is registered.
    cvarTreeCurrent = &cvarTreeRoot;
}

void MeshDrawHost::EnsureSlots(size_t count)
{
    // Defaults are written only when no slots exist yet. Slots already present keep their values
    // and are only declared again.
    if (slots.empty()) {
        for (size_t i = 0; i < count; ++i)
            writeNewSlotValues(addSlot().params);
    }
    for (size_t i = 0; i < slots.size(); ++i)
        declareSlot(i);
    CvarTreePrune(materialsNode);
}

void MeshDrawHost::Sync(const Geometry* geometry, bool copy, bool copyMetalness, bool grow)
{
    if (!geometry)
        return;
    // Geometry slots past kMeshMaxSlots are never mirrored.
    const size_t count = std::min(geometry->slots.size(), kMeshMaxSlots);
    // Growing only adds slots; extra host slots stay and are handled by the loop below.
    if (grow) {
        while (slots.size() < count) {
            addSlot();
            declareSlot(slots.size() - 1);
            writeNewSlotValues(slots.back()->params);
        }
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        MeshMaterialSlot& s = *slots[i];
        const GeometrySlot* source = i < count ? geometry->slots[i].get() : nullptr;
        if (source && copy) {
            MaterialOverrideParams& p = s.params;
            setColour(p.diffuse, source->diffuse[0], source->diffuse[1], source->diffuse[2], source->diffuse[3]);
            setColour(p.emissive, source->emissive[0], source->emissive[1], source->emissive[2], source->emissive[3]);
            p.transparency.value[0] = source->transparency;
            p.roughness.value[0] = source->roughness;
            if (copyMetalness)
                p.metalness.value[0] = source->metalness;
        }
        if (s.branch) {
            // A slot with no geometry counterpart is neither saved nor shown, and its label is
            // cleared.
            s.branch->save = source ? 1 : 0;
            s.branch->visible = source ? 1 : 0;
            s.branch->label = source ? source->name : std::string();
        }
    }
}

MeshDrawHost::SlotParameter MeshDrawHost::Classify(const Cvar* parameter, size_t* slot) const
{
    // Searches each slot's shader and override Cvars; the first match gives the slot and kind.
    for (size_t i = 0; i < slots.size(); ++i) {
        if (parameter == &slots[i]->params.shader) {
            *slot = i;
            return SlotParameter::Shader;
        }
        if (parameter == &slots[i]->params.materialOverride) {
            *slot = i;
            return SlotParameter::Override;
        }
    }
    return SlotParameter::None;
}

std::string MeshDrawHost::OverrideText(size_t slot) const
{
    const MaterialOverrideParams& p = slots[slot]->params;
    if (!p.materialOverride.text.empty()) {
        auto* record = static_cast<MaterialResourceRecord*>(
            ResourceManagerStorage::get_by_name_type(p.materialOverride.text, PinType::Material));
        // A named record replaces the slot's own shader text only when that record has its shader
        // override on. An empty or unknown name falls back to the slot's text.
        if (record && record->overrideShader && record->overrideParams)
            return record->overrideParams->shader.text;
    }
    return p.shader.text;
}

void MeshDrawHost::RequestRebuild(size_t slot)
{
    if (Material* material = slots[slot]->material)
        RebuildRequest::Set(material->overrideRebuild, OverrideText(slot));
}

void MeshDrawHost::RequestRebuildAll()
{
    for (size_t i = 0; i < slots.size(); ++i)
        RequestRebuild(i);
}

void MeshDrawHost::OnSlotParameterChanged(const Cvar* parameter)
{
    size_t slot = 0;
    switch (Classify(parameter, &slot)) {
    case SlotParameter::Shader:
        // A shader edit waits 50 frames before Splice reapplies vertex modifiers; an override
        // change waits one.
        vmRebuildCountdown = 50;
        RequestRebuild(slot);
        break;
    case SlotParameter::Override:
        vmRebuildCountdown = 1;
        RequestRebuild(slot);
        break;
    case SlotParameter::None:
        break;
    }
}

// ---- Per frame ----

void MeshDrawHost::AppendMaterialRecords(const Geometry* geometry, const MeshRecordSwitches& switches)
{
    if (!geometry)
        return;
    const size_t count = std::min(geometry->slots.size(), slots.size());
    for (size_t i = 0; i < count; ++i) {
        // Hidden slots get no entry and keep whatever index they held before.
        if (geometry->slots[i]->hidden)
            continue;
        MaterialRecord record;
        materialResolveForObject(slots[i]->params, record);
        record.raytrace = switches.raytrace;
        record.voxelize = switches.voxelize;
        record.reflect = switches.reflect;
        record.shadowCast = switches.shadowCast;
        record.shadowReceive = switches.shadowReceive;
        // Read in the same frame by DrawSlots and TransformSurfaces as the slot's material index.
        slotMaterialIndex[i] = materialTableAppend(record);
    }
}

bool MeshDrawHost::Splice(const Geometry* geometry, const InputPin* vm)
{
    if (!geometry || vmRebuildCountdown <= 0)
        return false;
    // True only on the call where the countdown reaches zero: a countdown of 50 fires on the 50th
    // call.
    if (--vmRebuildCountdown != 0)
        return false;
    const VertexModifierBlocks blocks = vertexModifierBlocksGather(vm, vmBuffers);
    const size_t count = std::min(geometry->slots.size(), slots.size());
    for (size_t i = 0; i < count; ++i)
        vertexModifiersApply(slots[i]->material, blocks);
    return true;
}

void MeshDrawHost::DrawSurfacePass(EngineComponent& owner, const char* label, Geometry& geometry,
                                   InstanceBuffers* instances, Camera* camera, const Matrix& model,
                                   Renderer::Pass pass, const Timestep& timestep, const Cvar& hidden,
                                   const Cvar& shadowCast, const DrawOptions& options)
{
    // Hiding suppresses only the Deferred pass and turning shadow casting off suppresses only the
    // Shadowmap pass. Every other pass draws nothing here.
    if (pass == Renderer::Deferred && hidden.value[0] > 0.5f)
        return;
    if (pass == Renderer::Shadowmap && shadowCast.value[0] < 0.5f)
        return;
    if (pass == Renderer::Deferred || pass == Renderer::Shadowmap)
        DrawSlots(owner, label, geometry, instances, camera, model, pass, timestep, options);
}

void MeshDrawHost::DrawSlots(EngineComponent& owner, const char* label, Geometry& geometry,
                             InstanceBuffers* instances, Camera* camera, const Matrix& model, Renderer::Pass pass,
                             const Timestep& timestep, const DrawOptions& options)
{
    const std::string scopeName = fmt::format("{0}:{1}:{2}", label, owner.name, PassName(pass));
    ProfileScope scope(scopeName.c_str());
    std::optional<GLDebugGroup> group;
    if (options.debugGroup)
        group.emplace(scopeName);

    // The upload comes first, so the info buffer and index buffers used below are current.
    if (geomIsDirty(&geometry))
        geomUpload(&geometry);
    const TransformParams transform = transformParamsMake(model, camera);

    // One command per geometry slot, built on the GPU from the slot's
    // triangle count.
    const uint32_t slotCount = uint32_t(std::min(geometry.slots.size(), kMeshMaxSlots));
    const GFXAPI::BufferRange commands = GFXAPI::gpuPoolAlloc(GFXAPI::indirectCommandPool, kCommandBytes * slotCount);
    // Nothing is drawn when the pool cannot supply the commands.
    if (!commands.buffer)
        return;
    const GFXAPI::BufferBinding instanceParams = instances ? instances->paramsBinding : singleInstanceParams();
    const GFXAPI::BufferBinding destination{GFXAPI::BUFFER_BINDING_RANGE, commands.buffer, commands.size,
                                            commands.offset};
    GFXAPI::Buffer* info = geomInfoBuffer(&geometry);
    // Each command is built from the slot's entry in the geometry info buffer and the instance
    // count, which is either the instance set's or the single instance above.
    for (uint32_t i = 0; i < slotCount; ++i)
        indirectBuildDrawElements(destination, i, instanceParams, info, 4 + i);

    // The same blocks serve every slot of the call; the transform is copied
    // into the frame's constant pool once for all of them.
    const GFXAPI::BufferRange transformRange = GFXAPI::constBufferAlloc(&transform, sizeof transform);
    if (!transformRange.buffer)
        return;
    BufferBindings bindings = bufferBindingsStandard();
    bufferBindingsAddGeometryInfo(bindings, geometry);
    bufferBindingsAddInstances(bindings, instances);
    bufferBindingsAddVertexModifiers(bindings, vmBuffers);
    bindings["TransformParamsBuffer"] = {GFXAPI::BUFFER_BINDING_RANGE, transformRange.buffer, transformRange.size,
                                         transformRange.offset};
    const int32_t tags = componentTagsMask(owner);

    // Bounded by both counts, since the host may have fewer slots than the geometry.
    for (uint32_t k = 0; k < slotCount && k < slots.size(); ++k) {
        const GeometrySlot& slot = *geometry.slots[k];
        Material* material = slots[k]->material;
        if (slot.hidden || slot.triangleCount == 0 || !slot.indexBuffer || !material)
            continue;
        const int32_t index = slotMaterialIndex[k];
        // The table lookups are guarded. An index outside the table skips the visibility and
        // double-sided checks, but the slot is still drawn with that index as its uniform.
        const bool indexValid = index >= 0 && index < kMaterialTableSize;
        if (options.honourVisible && indexValid && !materialTable[index].visible)
            continue;
        GFXAPI::RenderState state = GFXAPI::renderStateTop();
        if (indexValid && materialTable[index].doublesided)
            state.cullMode = GFXAPI::CULL_NONE;
        GFXAPI::DrawScope draw;
        // A material with no program for this pass skips the slot.
        if (!GFXAPI::drawScopeBegin(draw, material, pass, GFXAPI::fbCurrent, state, timestep))
            continue;
        ShaderProgram* program = draw.program;
        GFXAPI::bindUniformBlocks(program, bindings);
        shaderSetUniformValue(program, "materialIndex", UniformInt, &index, sizeof index);
        shaderSetUniformValue(program, "componentTags", UniformInt, &tags, sizeof tags);
        shaderSetBuiltinBuffersMask(&geometry, program);
        deferredBindMaterialTextures(*program);
        deferredBindLightSamplers(*program);
        // The index buffer changes per slot, while all slots share the one indirect buffer.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, slot.indexBuffer->glName);
        glBindBuffer(GL_DRAW_INDIRECT_BUFFER, commands.buffer->glName);
        glDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_INT,
                               reinterpret_cast<const void*>(uintptr_t(commands.offset + kCommandBytes * k)));
        GFXAPI::drawScopeEnd(draw);
    }
}

void MeshDrawHost::TransformSurfaces(EngineComponent& owner, const char* label, Object& object,
                                     InstanceBuffers* instances, Camera* camera, const Matrix& model,
                                     const MeshRecordSwitches& switches, const SurfaceOptions& options)
{
    RaytraceSharedState* shared = raytraceCurrentShared;
    Geometry* geometry = object.geometry;
    if (!shared || !geometry)
        return;
    if (geomIsDirty(geometry))
        geomUpload(geometry);
    // Cleared before the switch check, so a frame with ray tracing, reflection and voxelization
    // all off leaves ObjectIds empty.
    std::fill(std::begin(objectId), std::end(objectId), -1);
    if (!(switches.raytrace || switches.reflect || switches.voxelize))
        return;

    const char* pass = PassName(Renderer::Geometry);
    bool transformed = false;
    {
        const std::string name = fmt::format("{0}:{1}:GEOM:{2}", label, owner.name, pass);
        ProfileScope scope(name.c_str());
        std::optional<GLDebugGroup> group;
        if (options.debugGroups)
            group.emplace(name);
        // Every slot material carries the same vertex modifiers: slot 0's transforms.
        Material* material = slots.empty() ? nullptr : slots[0]->material;
        ShaderProgram* program = material ? material->GetProgram(MATERIAL_PASS_GEOMETRY) : nullptr;
        if (program) {
            const TransformParams transform = transformParamsMake(model, camera);
            const GFXAPI::BufferRange transformRange = GFXAPI::constBufferAlloc(&transform, sizeof transform);
            BufferBindings bindings = bufferBindingsStandard();
            bufferBindingsAddGeometryInfo(bindings, *geometry);
            bufferBindingsAddInstances(bindings, instances);
            bufferBindingsAddVertexModifiers(bindings, vmBuffers);
            if (transformRange.buffer)
                bindings["TransformParamsBuffer"] = {GFXAPI::BUFFER_BINDING_RANGE, transformRange.buffer,
                                                     transformRange.size, transformRange.offset};
            transformGeometryVertices(program, bindings, object, *shared, instances);
            // Set only when slot 0 has a geometry-pass program.
            transformed = true;
        }
    }

    const std::string name = fmt::format("{0}:{1}:SURF:{2}", label, owner.name, pass);
    std::optional<GLDebugGroup> group;
    if (options.debugGroups)
        group.emplace(name);
    // When the surfaces need transformed vertices and none were made, no surfaces are added and
    // every id stays -1.
    if (options.needVertices && !transformed)
        return;
    std::optional<ProfileScope> scope;
    // Either one profiling scope covers the whole loop or each slot opens its own under the same
    // name.
    if (!options.scopePerSlot)
        scope.emplace(name.c_str());
    // Reflection needs the same ray-tracing surfaces as ray tracing itself.
    const bool raytrace = switches.raytrace || switches.reflect;
    const size_t count = std::min({geometry->slots.size(), slots.size(), kMeshMaxSlots});
    for (size_t k = 0; k < count; ++k) {
        std::optional<ProfileScope> slotScope;
        if (options.scopePerSlot)
            slotScope.emplace(name.c_str());
        const GeometrySlot& slot = *geometry->slots[k];
        if (slot.hidden || slot.triangleCount == 0)
            continue;
        const uint32_t surface = transformGeometryIndices(object, uint32_t(k), *shared, slotMaterialIndex[k],
                                                          instances, switches.voxelize, raytrace);
        // UINT32_MAX means no surface was made; it is stored as -1.
        objectId[k] = surface == UINT32_MAX ? -1 : int32_t(surface);
    }
}

std::vector<int32_t> MeshDrawHost::ObjectIds() const
{
    std::vector<int32_t> ids;
    for (int32_t id : objectId) {
        // Slot positions are not kept: ids {-1, 7, -1, 9} come back as {7, 9}.
        if (id != -1)
            ids.push_back(id);
    }
    return ids;
}
