/*
 * Gives a transform-only component: position, rotation and scale are registered as keyframable
 * parameters, each edit copies all three into the geometry-less Object it owns and notifies
 * whatever hangs under its first output, and Update queues a render item that only draws the
 * wireframe box of its gizmo.
 */
#include "components/scene/nullcomponent.h"

#include "components/scene/component_transform.h"
#include "graph/cvar_register.h"
#include "renderer/wireframe.h"
#include "scene/object.h"

namespace {

constexpr int32_t kTypeId = 9;

}  // namespace

EngineComponent* nullcomponent::create(const std::string& name)
{
    return new nullcomponent(name);
}

nullcomponent::nullcomponent(const std::string& name)
    : EngineComponent(kTypeId, name), m_object(std::make_unique<Object>())
{
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_parameterNode.get();
    CvarTreeRegisterVec3(&m_position, "position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_rotation, "rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_scale, "scale", {1.0f, 1.0f, 1.0f});
    for (Cvar* parameter : {&m_position, &m_rotation, &m_scale})
        parameter->keyframable = 1;
    CvarTreePopBranch();
    m_parameterNode->owner = this;
}

nullcomponent::~nullcomponent() = default;

CvarTreeNode* nullcomponent::GetParameterTree()
{
    return m_parameterNode.get();
}

bool nullcomponent::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = &m_rotation;
    *scale = &m_scale;
    return true;
}

void nullcomponent::OnParameterChanged(Cvar*)
{
    m_object->position = m_position.GetVec3();
    m_object->rotation = m_rotation.GetVec3();
    m_object->scale = m_scale.GetVec3();
    // Whichever parameter changed, all three fields are rewritten; without outputs no one is
    // notified.
    if (!allOutputs.empty())
        NotifyInputChanged(allOutputs.front()->id);
}

void nullcomponent::OnSelected(bool selected)
{
    // Selection is mirrored on the object as 1 or 0.
    m_object->selected = selected ? 1 : 0;
}

void nullcomponent::Update(RenderList& renderList, const Timestep&)
{
    componentAppendRenderItem(
        renderList, this,
        [this](Camera* camera, const Matrix* matrix, Renderer::Pass, const Timestep&) {
            // The local transform is computed again from the current parameters when the item is
            // drawn, as well as when it is queued.
            const Matrix local = componentLocalTransform(m_position, m_rotation, &m_scale);
            wireframeSubmit(*this, camera, local, *matrix, kEmptyWireframeBox, WireframeBox);
        },
        componentLocalTransform(m_position, m_rotation, &m_scale));
}
