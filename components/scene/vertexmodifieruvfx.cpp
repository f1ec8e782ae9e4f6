/*
 * Registers the UV modifier's parameters. On each draw it builds a 4x4 UV matrix from scale, Euler
 * rotation and shift, followed by an override flag and an override mode, in a 72-byte block. The
 * Stage parameter sets the record's stage both when the configuration loads and on every draw.
 * Changing Stage notifies the vm output so that hosts splice again. Update queues the flat gizmo
 * frame. Draw, called with the world matrix, uploads the block and draws a unit box through the
 * gizmo matrix.
 */
#include "components/scene/vertexmodifieruvfx.h"

#include "components/scene/component_transform.h"
#include "engine/api/buffer.h"
#include "graph/cvar_register.h"
#include "renderer/wireframe.h"

namespace {

constexpr int32_t kTypeId = 51;
constexpr uint32_t kBlockSize = 72;
// Indices 0 and 1 are used directly as the record's stage. The default is 1.
constexpr const char* const kStages[] = {"Local Space", "World Space", nullptr};
constexpr const char* const kOverrideModes[] = {"X-Y Plane", "Y-Z Plane", "X-Z Plane", "Radial", nullptr};

constexpr const char* kApply = "\n\n{\n\tvertex_modifier_uv_apply({Name}_params, vtx_input);\n}\n\n";
constexpr const char* kDeclaration =
    "\n\n#include <shaders/vertex_modifiers/uv_modifier.glsl>\n\nlayout (std140, row_major) uniform "
    "{Name}\n{\n\tVertexModifierUVParams {Name}_params;\n};\n\n";

// A unit box that GizmoMatrix scales to the Scale extent and flattens in z.
const Vec3 kGizmoBox[2] = {{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};

}  // namespace

EngineComponent* vertexmodifieruvfx::create(const std::string& name)
{
    return new vertexmodifieruvfx(name);
}

vertexmodifieruvfx::vertexmodifieruvfx(const std::string& name) : VertexModifierComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterVec3(&m_position, "Position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterEnum(&m_stage, "Stage", kStages, 1);
    CvarTreeRegisterVec2(&m_shift, "Shift", {0.0f, 0.0f});
    CvarTreeRegisterVec2(&m_scale, "Scale", {1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_rotation, "Rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterBool(&m_overrideOriginal, "Override Original", 0.0f);
    CvarTreeRegisterEnum(&m_overrideMode, "Override Mode", kOverrideModes, 0);
    EndParameters("vertexmodifieruvfx", kBlockSize);
    // The record has the block but no templates until OnConfigurationLoaded.
    SetRecord(1, m_block, "", "");
}

// Offers all three handles. Scale here is the vec2 UV scale.
bool vertexmodifieruvfx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = &m_rotation;
    *scale = &m_scale;
    return true;
}

int32_t vertexmodifieruvfx::Stage() const
{
    return vertexModifierChoice(m_stage);
}

Matrix vertexmodifieruvfx::GizmoMatrix() const
{
    Matrix rotation;
    Matrix::FromEulerDegrees(rotation, m_rotation.value[0], m_rotation.value[1], m_rotation.value[2]);
    Matrix scale = Matrix::Identity();
    scale.m[0] = m_scale.value[0];
    scale.m[5] = m_scale.value[1];
    scale.m[10] = 0.0f;  // a vec2 has no third component
    Matrix gizmo;
    Matrix::Multiply(scale, gizmo, rotation);
    // Elements 3, 7 and 11 form the translation column. They are set after the multiply, so
    // Position is neither rotated nor scaled.
    gizmo.m[3] = m_position.value[0];
    gizmo.m[7] = m_position.value[1];
    gizmo.m[11] = m_position.value[2];
    return gizmo;
}

void vertexmodifieruvfx::OnConfigurationLoaded()
{
    SetRecord(Stage(), m_block, kApply, kDeclaration);
}

void vertexmodifieruvfx::OnParameterChanged(Cvar* parameter)
{
    // The stage is refreshed on any parameter change, so the record always follows the current
    // Stage choice.
    m_record.stage = Stage();
    // The apply template moves to the host's other transform block.
    if (parameter == &m_stage)
        NotifyInputChanged(m_vmOutput->id);
}

void vertexmodifieruvfx::Update(RenderList& renderList, const Timestep&)
{
    componentAppendRenderItem(
        renderList, this,
        [this](Camera*, const Matrix* world, Renderer::Pass, const Timestep&) { Draw(*world); }, GizmoMatrix());
}

void vertexmodifieruvfx::Draw(const Matrix& world)
{
    // Scale first, then the rotation, then the shift.
    Matrix rotation;
    Matrix::FromEulerDegrees(rotation, m_rotation.value[0], m_rotation.value[1], m_rotation.value[2]);
    // The z scale stays 1 here, unlike the 0 that GizmoMatrix uses.
    Matrix scale = Matrix::Identity();
    scale.m[0] = m_scale.value[0];
    scale.m[5] = m_scale.value[1];
    Matrix uv;
    Matrix::Multiply(scale, uv, rotation);
    // The shift is added to the translation column after the multiply, so it is neither scaled nor
    // rotated. For example, Shift (0.25, 0) moves every UV by 0.25 in u at any Scale.
    uv.m[3] += m_shift.value[0];
    uv.m[7] += m_shift.value[1];
    PutMatrix(0, uv);
    // Draw writes only byte 64 of this int. Bytes 65 to 67 are left as they are.
    m_block->cpu[64] = uint8_t(vertexModifierFlag(m_overrideOriginal));
    PutInt(68, vertexModifierChoice(m_overrideMode));
    Upload();
    SetRecord(Stage(), m_block, kApply, kDeclaration);
    // Drawn through GizmoMatrix rather than the UV matrix, so the box shows Position and ignores
    // Shift.
    wireframeSubmit(*this, nullptr, GizmoMatrix(), world, kGizmoBox, WireframeBox);
}
