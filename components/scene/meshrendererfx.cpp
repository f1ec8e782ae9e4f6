/*
 * Drives a mesh renderer component: the constructor registers transform, switch, animation-time
 * and "object" parameters, the materials branch, four inputs and the first material slots, which
 * the draw host then owns. The object comes from the "obj" link while one exists, else from the
 * named resource, and each change of it (rebuild, load, rename, resource replacement, link change)
 * resolves it again and resyncs the slots with its geometry. Each Update quietly re-resolves a
 * missing object, counts the vertex-modifier splice down, queues a render item and appends
 * material records; the item's Draw then runs the Geometry pass or the Deferred and Shadowmap
 * draws.
 */
#include "components/scene/meshrendererfx.h"

#include "components/scene/component_transform.h"
#include "engine/log.h"
#include "graph/cvar_register.h"
#include "graph/output_payload.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "renderer/instance_buffers.h"
#include "renderer/skinning.h"
#include "renderer/wireframe.h"
#include "scene/geometry.h"
#include "scene/object.h"

namespace {

constexpr int32_t kTypeId = 1;
// Slots made on construction and on Rebuild when there are none yet; Sync can then grow them to
// the geometry's slot count.
constexpr size_t kInitialMaterialSlots = 4;

}  // namespace

EngineComponent* meshrendererfx::create(const std::string& name)
{
    return new meshrendererfx(name);
}

meshrendererfx::meshrendererfx(const std::string& name) : EngineComponent(kTypeId, name)
{
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    // Registrations land in the current branch, so it is pointed at the component's own node
    // first; CvarTreePopBranch closes it again.
    cvarTreeCurrent = m_parameterNode.get();
    CvarTreeRegisterVec3(&m_scale, "scale", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_rotation, "rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_position, "position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterBool(&m_raytrace, "raytrace", 0.0f);
    CvarTreeRegisterBool(&m_voxelize, "voxelize", 0.0f);
    CvarTreeRegisterBool(&m_reflect, "reflect", 0.0f);
    CvarTreeRegisterBool(&m_shadowCast, "shadow cast", 1.0f);
    CvarTreeRegisterBool(&m_shadowReceive, "shadow receive", 1.0f);
    CvarTreeRegisterBool(&m_hidden, "hidden", 0.0f);
    CvarTreeRegisterFloat(&m_animationTime, "animation time", 0.0f, 0.0f, 1000.0f);
    CvarTreeRegisterResource(&m_objectName, "object", "", PinType::Object);
    // Only these seven can be keyframed; raytrace, reflect, animation time and object cannot.
    for (Cvar* keyframable :
         {&m_scale, &m_rotation, &m_position, &m_voxelize, &m_shadowCast, &m_shadowReceive, &m_hidden})
        keyframable->keyframable = 1;
    CvarTreePopBranch();
    m_parameterNode->owner = this;

    m_host.CreateMaterialsNode(this, m_parameterNode.get());

    m_objInput = AddInput("obj", {PinType::Object}, false);
    AddInput("target obj", {PinType::Component}, false);
    m_instInput = AddInput("inst", {PinType::Instances}, false);
    m_vmInput = AddInput("vm", {PinType::VertexModifier}, true);

    // Slots exist from the start, before any object is known, so their parameters can be loaded
    // and edited without one.
    m_host.EnsureSlots(kInitialMaterialSlots);
}

meshrendererfx::~meshrendererfx() = default;

CvarTreeNode* meshrendererfx::GetParameterTree()
{
    return m_parameterNode.get();
}

bool meshrendererfx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = &m_rotation;
    *scale = &m_scale;
    return true;
}

bool meshrendererfx::ObjectLinked() const
{
    return !m_objInput->connections.empty();
}

Object* meshrendererfx::ResolveObject(bool report) const
{
    const ResourceHead* record = nullptr;
    // A link wins over the name: while "obj" has any connection the name is ignored, and a payload
    // of another kind yields null, warned about only when report is set.
    if (ObjectLinked()) {
        record = static_cast<const ResourceHead*>(FirstLinkPayload(m_objInput));
        if (record && record->kind != PinType::Object) {
            if (report)
                LOG_WARNING_AT("ResourceManagerStorage::get_by_name_type",
                               "Resource <%s> found but with different type. Found: %d, requested: %d",
                               record->name.c_str(), record->kind, int32_t(PinType::Object));
            return nullptr;
        }
    } else if (report) {
        record = ResourceManagerStorage::get_by_name_type(m_objectName.text, PinType::Object);
    } else if (CurrentStorage) {
        record = CurrentStorage->Find(m_objectName.text);
        if (record && record->kind != PinType::Object)
            return nullptr;
    }
    // The head starts a resource record whose object pointer is the Object itself.
    return record ? static_cast<Object*>(static_cast<const ResourceRecord*>(record)->object) : nullptr;
}

void meshrendererfx::Resync(bool copy)
{
    // Grow and copyMetalness are always set here, so slots are added up to the geometry's count
    // and take its metalness as well.
    m_host.Sync(m_object ? m_object->geometry : nullptr, copy, true, true);
}

void meshrendererfx::Rebuild()
{
    // Cleared first so the slots are ensured with no object held; then the object is resolved
    // again and its geometry's slot values copied into the slots.
    m_object = nullptr;
    m_host.EnsureSlots(kInitialMaterialSlots);
    m_object = ResolveObject();
    Resync(true);
}

void meshrendererfx::OnConfigurationLoaded()
{
    m_object = ResolveObject();
    // Without copy, the values just loaded stay in the slots; every slot material is rebuilt and a
    // countdown of 1 makes the next Update's Splice splice the vm blocks.
    Resync(false);
    m_host.RequestRebuildAll();
    m_host.vmRebuildCountdown = 1;
}

void meshrendererfx::OnParameterChanged(Cvar* parameter)
{
    // A rename only matters while no link overrides it.
    if (parameter == &m_objectName && !ObjectLinked()) {
        m_object = ResolveObject();
        Resync(true);
    }
    // Every parameter is passed on; the host decides whether it belongs to a slot.
    m_host.OnSlotParameterChanged(parameter);
}

bool meshrendererfx::VariableResourceReplaced(Cvar* reference, ResourceHead*, ResourceHead*)
{
    LOG_INFO_AT("meshrendererfx::VariableResourceReplaced", "Resource modified. Rebuilding materials");
    if (reference == &m_objectName && !ObjectLinked()) {
        m_object = ResolveObject();
        Resync(false);
    }
    size_t slot = 0;
    // Only a slot's "shader" resource starts the delayed splice and that slot's rebuild; true is
    // returned for every reference.
    if (m_host.Classify(reference, &slot) == MeshDrawHost::SlotParameter::Shader) {
        m_host.vmRebuildCountdown = 50;
        m_host.RequestRebuild(slot);
    }
    return true;
}

void meshrendererfx::OnInputChanged(int32_t pinId)
{
    if (pinId == m_objInput->id) {
        Rebuild();
        // The first output's downstream is told that the object changed.
        if (!allOutputs.empty())
            NotifyInputChanged(allOutputs.front()->id);
    } else if (pinId == m_vmInput->id) {
        // A vm link change delays the splice by 50 updates, like a shader edit.
        m_host.vmRebuildCountdown = 50;
    }
}

std::vector<int32_t> meshrendererfx::GetObjectIds()
{
    return m_host.ObjectIds();
}

Matrix meshrendererfx::LocalTransform() const
{
    return componentLocalTransform(m_position, m_rotation, &m_scale);
}

MeshRecordSwitches meshrendererfx::Switches() const
{
    return {m_raytrace.GetBool(), m_voxelize.GetBool(), m_reflect.GetBool(), m_shadowCast.GetBool(),
            m_shadowReceive.GetBool()};
}

void meshrendererfx::Update(RenderList& renderList, const Timestep&)
{
    if (!m_object) {
        // Every frame until it resolves: a wrong kind was reported when it was named.
        m_object = ResolveObject(false);
        if (m_object)
            Resync(false);
    }
    Geometry* geometry = m_object ? m_object->geometry : nullptr;
    m_host.Splice(geometry, m_vmInput);
    // The render item is queued even without geometry; Draw then returns at once.
    componentAppendRenderItem(
        renderList, this,
        [this](Camera* camera, const Matrix* matrix, Renderer::Pass pass, const Timestep& timestep) {
            Draw(camera, *matrix, pass, timestep);
        },
        LocalTransform());
    if (!geometry)
        return;
    // Dirty geometry is uploaded before its slots' records are appended.
    if (geomIsDirty(geometry))
        geomUpload(geometry);
    m_host.AppendMaterialRecords(geometry, Switches());
}

void meshrendererfx::Draw(Camera* camera, const Matrix& model, Renderer::Pass pass, const Timestep& timestep)
{
    if (!m_object || !m_object->geometry)
        return;
    InstanceBuffers* instances = instanceBuffersFromInput(m_instInput);
    // The Geometry pass skins the object at "animation time", submits its bounds box as a
    // wireframe and transforms its surfaces with default options; every other pass goes to the
    // surface draw.
    if (pass == Renderer::Geometry) {
        geomApplySkinning(m_object, m_animationTime.value[0]);
        const Vec3 corners[2] = {m_object->boundsMin, m_object->boundsMax};
        wireframeSubmit(*this, camera, LocalTransform(), model, corners, WireframeBox);
        m_host.TransformSurfaces(*this, "MeshRenderer", *m_object, instances, camera, model, Switches(), {});
        return;
    }
    // "hidden" hides the object as the primitive's does; it still casts shadows.
    m_host.DrawSurfacePass(*this, "MeshRenderer", *m_object->geometry, instances, camera, model, pass, timestep,
                           m_hidden, m_shadowCast, {});
}
