/*
 * Builds a mirrored copy of an object's geometry on the GPU. Rebuild sizes an empty geometry from
 * the source, and each Geometry pass Draw fills it with one compute dispatch per slot, using a
 * plane taken from the component's position and rotation. The source comes from the "obj" input
 * when one is connected, otherwise from the "Object" parameter by name. The mirror is offered on
 * the "obj" output through m_exportRecord, and is also put in resource storage while "Export" is
 * set. Draw produces nothing until a rebuild has made m_mirrorGeometry.
 */
#include "components/scene/geometrymirrorfx.h"

#include "components/scene/component_transform.h"
#include "engine/api/buffer.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/cvar_register.h"
#include "graph/output_payload.h"
#include "graph/project.h"
#include "graph/render_list.h"
#include "renderer/buffer_bindings.h"
#include "renderer/wireframe.h"
#include "scene/geometry.h"
#include "scene/global_resources.h"
#include "scene/object.h"

#include <glbinding/gl/gl.h>

#include <fmt/format.h>

#include <cmath>

using namespace gl;

namespace {

constexpr int32_t kTypeId = 66;
// The fixed workgroup count of each slot's dispatch.
constexpr uint32_t kGroupsPerSlot = 128;
constexpr const char* kProgramFile = "shaders/geometry/geometry_mirror.comp";
constexpr const char* const kMirroringTypes[] = {"Reflect", "Refract (not implemented)", nullptr};
constexpr const char* const kOverprovisioning[] = {"+25%", "+100%", "+200%", "+400%", nullptr};

// One compute program serves all instances; the flag makes only the first constructor try the
// build, so a failed build is not tried again.
ShaderProgram* g_program = nullptr;
bool g_programTried = false;

std::string exportName(const std::string& component)
{
    // For a component named "M" this gives "geometrymirrorfx/M/Object".
    return fmt::format("{0}/{1}/Object", "geometrymirrorfx", component);
}

}  // namespace

// Maps the "Geometry Overprovisioning" index to a size factor: 0 gives 1.25, 1 gives 2, 2 gives 3
// and 3 gives 5, matching the labels +25% to +400%; any value of 4 or more gives 1.
float geometryMirrorFactor(float overprovisioning)
{
    if (overprovisioning < 1.0f)
        return 1.25f;
    if (overprovisioning < 2.0f)
        return 2.0f;
    if (overprovisioning < 3.0f)
        return 3.0f;
    if (overprovisioning < 4.0f)
        return 5.0f;
    return 1.0f;
}

EngineComponent* geometrymirrorfx::create(const std::string& name)
{
    return new geometrymirrorfx(name);
}

geometrymirrorfx::geometrymirrorfx(const std::string& name) : EngineComponent(kTypeId, name)
{
    if (!g_programTried) {
        g_programTried = true;
        g_program = shaderBuildProgramComputeFromFile(kProgramFile, ShaderDefines{{"MAIN_MIRROR_GEOMETRY", "main"}});
    }
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_parameterNode.get();
    CvarTreeRegisterEnum(&m_mirroringType, "Mirroring Type", kMirroringTypes, 0);
    CvarTreeRegisterBool(&m_export, "Export", 0.0f);
    // The default index is 1, a factor of 2.
    CvarTreeRegisterEnum(&m_overprovisioning, "Geometry Overprovisioning", kOverprovisioning, 1);
    CvarTreeRegisterVec3(&m_position, "Position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_rotation, "Rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterResource(&m_object, "Object", "", PinType::Object);
    CvarTreePopBranch();
    m_parameterNode->owner = this;

    m_objOutput = AddOutput("obj", PinType::Object);
    m_objInput = AddInput("obj", {PinType::Object}, false);
    m_exportRecord.kind = PinType::Object;
    m_exportRecord.name = exportName(name);
}

geometrymirrorfx::~geometrymirrorfx()
{
    // The record is taken out of storage before the mirror it points to is freed.
    if (CurrentStorage)
        ResourceManagerStorage::Remove(CurrentStorage, &m_exportRecord);
    ReleaseMirror(m_mirrorGeometry, m_mirrorObject);
}

bool geometrymirrorfx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = &m_rotation;
    *scale = nullptr;
    return true;
}

Matrix geometrymirrorfx::PlaneMatrix() const
{
    Matrix p;
    // The same pose as the component transform, without scale.
    Matrix::FromEulerDegrees(p, m_rotation.value[0], m_rotation.value[1], m_rotation.value[2]);
    p.m[3] = m_position.value[0];
    p.m[7] = m_position.value[1];
    p.m[11] = m_position.value[2];
    return p;
}

geometrymirrorfx::SlotParams geometrymirrorfx::PlaneParams(const Matrix& world)
{
    SlotParams params;
    // The normal is the world matrix's second column, and offset is that normal dotted with the
    // translation in elements 3, 7 and 11, so a point x on the plane satisfies n·x = offset; with
    // no rotation at (0, 2, 0) this gives n = (0, 1, 0) and an offset of 2.
    const Vec3 n = world.Column(1);
    params.normal[0] = n.x;
    params.normal[1] = n.y;
    params.normal[2] = n.z;
    params.offset = n.x * world.m[3] + n.y * world.m[7] + n.z * world.m[11];
    return params;
}

Object* geometrymirrorfx::SourceObject() const
{
    // A connected input takes precedence over the "Object" parameter, and a payload of any other
    // pin type yields no source instead of falling back to the parameter.
    if (!m_objInput->connections.empty()) {
        const void* payload = FindOutputPayload(m_objInput->connections.front());
        if (!payload || PayloadPinType(payload) != PinType::Object)
            return nullptr;
        return static_cast<Object*>(static_cast<const ResourceRecord*>(payload)->object);
    }
    if (m_object.text.empty())
        return nullptr;
    // Without a connection, the parameter's text is looked up in storage by name with the Object
    // type.
    ResourceHead* found = ResourceManagerStorage::get_by_name_type(m_object.text, PinType::Object);
    return found ? static_cast<Object*>(static_cast<ResourceRecord*>(found)->object) : nullptr;
}

void geometrymirrorfx::ReleaseMirror(Geometry* geometry, Object* object)
{
    geomReleaseGPU(geometry);
    delete object;
}

void geometrymirrorfx::Rebuild()
{
    // The output receives the record on every rebuild, even when no mirror results.
    m_objOutput->payload = &m_exportRecord;
    Object* source = SourceObject();
    const Geometry* sourceGeometry = source ? source->geometry : nullptr;
    // The replaced pair lives until every consumer has been told.
    Geometry* oldGeometry = m_mirrorGeometry;
    Object* oldObject = m_mirrorObject;
    // Clearing the members first means that a missing source leaves no mirror behind.
    m_mirrorGeometry = nullptr;
    m_mirrorObject = nullptr;

    if (sourceGeometry) {
        const float factor = geometryMirrorFactor(m_overprovisioning.value[0]);
        std::vector<GeometryAttribute> layout;
        // Albedo attributes are dropped from the mirror's layout; the other attributes keep the
        // source's order.
        for (const GeometryAttribute& attribute : sourceGeometry->attributes)
            if (attribute.semantic != GEOM_SEMANTIC_ALBEDO)
                layout.push_back(attribute);
        uint64_t triangles = 0;
        for (const auto& slot : sourceGeometry->slots)
            triangles += slot->triangleCount;
        // For example, 1000 source triangles at factor 2 give 6000 vertices, and each slot
        // reserves its own triangle count times the factor, capped at one billion.
        const float vertices = float(3 * triangles) * factor;
        // A geometry's counts are 32-bit: a source too large to mirror whole is cut.
        const uint32_t vertexCount = vertices >= 4.0e9f ? 4000000000u : uint32_t(vertices);
        m_mirrorGeometry = geomCreate(vertexCount, int32_t(sourceGeometry->slots.size()), layout);
        // Only slots that both geometries have get a reservation.
        for (size_t j = 0; j < sourceGeometry->slots.size() && j < m_mirrorGeometry->slots.size(); ++j) {
            const float count = float(sourceGeometry->slots[j]->triangleCount) * factor;
            geomReserveIndices(m_mirrorGeometry->slots[j].get(), count >= 1.0e9f ? 1000000000u : uint32_t(count));
        }
        geomUpload(m_mirrorGeometry);
        m_mirrorGeometry->infoBlockExternal = true;

        m_mirrorObject = new Object;
        m_mirrorObject->geometry = m_mirrorGeometry;
        float bounds[6] = {};
        // The bounds come from the freshly uploaded geometry, before any Draw has written into it.
        geomComputeBounds(m_mirrorGeometry, bounds);
        m_mirrorObject->boundsMin = {bounds[0], bounds[1], bounds[2]};
        m_mirrorObject->boundsMax = {bounds[3], bounds[4], bounds[5]};
        m_exportRecord.object = m_mirrorObject;
        // Storage holds the record only while "Export" is set; changing "Export" alone does not
        // rebuild, so the change takes effect at the next rebuild.
        if (CurrentStorage) {
            if (m_export.GetBool()) {
                m_exportRecord.name = exportName(name);
                ResourceManagerStorage::Insert(CurrentStorage, &m_exportRecord);
            } else {
                ResourceManagerStorage::Remove(CurrentStorage, &m_exportRecord);
            }
        }
    } else {
        if (CurrentStorage)
            ResourceManagerStorage::Remove(CurrentStorage, &m_exportRecord);
        m_exportRecord.object = nullptr;
    }
    NotifyInputChanged(m_objOutput->id);
    ReleaseMirror(oldGeometry, oldObject);
}

void geometrymirrorfx::OnParameterChanged(Cvar* parameter)
{
    // Only a new source or factor resizes the mirror; position and rotation are read every frame.
    if (parameter == &m_object || parameter == &m_overprovisioning)
        Rebuild();
}

void geometrymirrorfx::OnRenamed()
{
    // Renames the storage entry to the new export name and tells the consumers of "obj".
    ResourceManagerStorage::Rename(&m_exportRecord, exportName(name));
    NotifyInputChanged(m_objOutput->id);
}

void geometrymirrorfx::Update(RenderList& renderList, const Timestep&)
{
    componentAppendRenderItem(
        renderList, this,
        [this](Camera*, const Matrix* world, Renderer::Pass pass, const Timestep& timestep) {
            Draw(*world, pass, timestep);
        },
        PlaneMatrix());
}

void geometrymirrorfx::Draw(const Matrix& world, int32_t pass, const Timestep& timestep)
{
    // Generation runs only in the Geometry pass, and only after a rebuild has made a mirror.
    if (pass != Renderer::Geometry || !m_mirrorGeometry)
        return;
    // The source is resolved again on each draw, so a source changed since the last rebuild is
    // still read, up to the mirror's slot count.
    Object* source = SourceObject();
    Geometry* sourceGeometry = source ? source->geometry : nullptr;
    if (!sourceGeometry)
        return;
    // Counts this draw's dispatches; together with m_lastParams it records what the most recent
    // draw did.
    m_lastDispatches = 0;
    const std::string group = fmt::format("{0}:Generate", name);
    // The debug group is pushed even when the program cannot be used, and it is popped on every
    // path.
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, group.c_str());
    if (g_program && g_program->error == 0) {
        glUseProgram(GLuint(g_program->glProgram));
        currentShaderProgram = g_program;
        shaderBindGlobalResources(g_program, timestep);
        ProfileScope scope(fmt::format("{0}:{1}", "geometrymirrorfx", name).c_str());
        // Each geometry is uploaded when dirty, and the source also when it has no info buffer,
        // which its bindings need.
        if (geomIsDirty(sourceGeometry) || !sourceGeometry->infoBuffer)
            geomUpload(sourceGeometry);
        if (geomIsDirty(m_mirrorGeometry))
            geomUpload(m_mirrorGeometry);
        // GL takes an integer internal format only with an integer format.
        const uint32_t zero[4] = {};
        // The mirror's info buffer is reset to zero at every draw, before the dispatches write it.
        glClearNamedBufferData(geomInfoBuffer(m_mirrorGeometry)->glName, GL_RGBA32I, GL_RGBA_INTEGER,
                               GL_UNSIGNED_INT, zero);
        SlotParams params = PlaneParams(world);
        // Fields shared by all slots are set once, while the capacity and the slot index change
        // with each dispatch.
        params.vertexCount = m_mirrorGeometry->vertexCount;
        params.slotCount = uint32_t(sourceGeometry->slots.size());
        for (size_t i = 0; i < sourceGeometry->slots.size(); ++i) {
            const GeometrySlot* in = sourceGeometry->slots[i].get();
            // A slot without indices, or one the mirror has no slot for
            // (the source changed without a rebuild), is left out.
            if (!in->indexBuffer || !in->indexBuffer->glName || i >= m_mirrorGeometry->slots.size())
                continue;
            const GeometrySlot* out = m_mirrorGeometry->slots[i].get();
            if (!out->indexBuffer || !out->indexBuffer->glName)
                continue;
            params.triangleCapacity = out->triangleCapacity;
            params.slot = uint32_t(i);
            BufferBindings bindings = bufferBindingsStandard();
            geometryInformationBufferSetup(*sourceGeometry, bindings, "In");
            geometryInformationBufferSetup(*m_mirrorGeometry, bindings, "Out");
            // The binding points at params, which each iteration rewrites, so it is bound again
            // for every slot.
            bindings["GeometryMirrorParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &params, sizeof params, 0};
            bindings["InIndexBuffer"] = GFXAPI::bindingFromBuffer(in->indexBuffer);
            bindings["OutIndexBuffer"] = GFXAPI::bindingFromBuffer(out->indexBuffer);
            GFXAPI::bindUniformBlocks(g_program, bindings);
            glDispatchCompute(kGroupsPerSlot, 1, 1);
            ++m_lastDispatches;
            // After the loop, m_lastParams holds the values of the last slot dispatched.
            m_lastParams = params;
        }
        // One barrier after all slots makes the compute writes visible to the work that follows.
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
    }
    glPopDebugGroup();
    // A 2 by 2 square in the plane's local XZ at y = 0, drawn at the plane's pose as the mirror's
    // gizmo.
    const Vec3 box[2] = {{-1.0f, 0.0f, -1.0f}, {1.0f, 0.0f, 1.0f}};
    wireframeSubmit(*this, nullptr, PlaneMatrix(), world, box, WireframeBox);
}
