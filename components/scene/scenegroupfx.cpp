/*
 * A group node with only a scale, rotation and position: it puts its local transform on the render
 * list and, when drawn, submits a wireframe sphere marker. The constructor builds its parameter
 * tree, which is read through GetParameterTree, and GetTransformHandles hands out all three
 * vectors.
 */
#include "components/scene/scenegroupfx.h"

#include "components/scene/component_transform.h"
#include "graph/cvar_register.h"
#include "renderer/wireframe.h"

namespace {

constexpr int32_t kTypeId = 62;

}  // namespace

EngineComponent* scenegroupfx::create(const std::string& name)
{
    return new scenegroupfx(name);
}

scenegroupfx::scenegroupfx(const std::string& name) : EngineComponent(kTypeId, name)
{
    // cvarTreeCurrent is the node the registration calls below add to, so it must point here
    // first; CvarTreePopBranch leaves the branch afterwards.
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_parameterNode.get();
    CvarTreeRegisterVec3(&m_scale, "scale", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_rotation, "rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_position, "position", {0.0f, 0.0f, 0.0f});
    for (Cvar* parameter : {&m_scale, &m_rotation, &m_position})
        parameter->keyframable = 1;
    CvarTreePopBranch();
    m_parameterNode->owner = this;
}

CvarTreeNode* scenegroupfx::GetParameterTree()
{
    return m_parameterNode.get();
}

bool scenegroupfx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = &m_rotation;
    *scale = &m_scale;
    return true;
}

void scenegroupfx::Update(RenderList& renderList, const Timestep&)
{
    componentAppendRenderItem(
        renderList, this,
        [this](Camera*, const Matrix* matrix, Renderer::Pass, const Timestep&) {
            // Recomputed at draw time from the current parameters rather than captured when the
            // item was queued.
            const Matrix local = componentLocalTransform(m_position, m_rotation, &m_scale);
            wireframeSubmit(*this, nullptr, local, *matrix, kEmptyWireframeBox, WireframeSphere);
        },
        componentLocalTransform(m_position, m_rotation, &m_scale));
}
