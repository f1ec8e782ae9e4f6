/*
 * Registers the twist parameters. Update queues a render item at the modifier's T*R frame. Draw is
 * called back with the world matrix and writes the transforms, axis, angle in radians, position,
 * blend mode, radius, curve row and inverse flag into the 436-byte block. It then uploads the
 * block, sets the stage-0 record and submits a sphere wireframe sized by Radius. Before the
 * configuration loads, the record is stage 1 with no block.
 */
#include "components/scene/vertexmodifiertwistfx.h"

#include "components/scene/component_transform.h"
#include "graph/cvar_register.h"
#include "renderer/wireframe.h"

namespace {

constexpr int32_t kTypeId = 49;
constexpr uint32_t kBlockSize = 436;
// Draw does not pass this index through vertexModifierChoice. Any stored value of 1 or more
// becomes 1.
constexpr const char* const kBlendModes[] = {"Blend Angle", "Blend Transformed Position", nullptr};

constexpr const char* kApply = "\n\n{\n\tvertex_modifier_twist_apply({Name}_params, vtx_input);\n}\n\n";
constexpr const char* kDeclaration =
    "\n\n#include <shaders/vertex_modifiers/twist_modifier.glsl>\n\nlayout (std140, row_major) uniform "
    "{Name}\n{\n\tVertexModifierTwistParams {Name}_params;\n};\n\n";

}  // namespace

EngineComponent* vertexmodifiertwistfx::create(const std::string& name)
{
    return new vertexmodifiertwistfx(name);
}

vertexmodifiertwistfx::vertexmodifiertwistfx(const std::string& name) : VertexModifierComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterVec3(&m_position, "Position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_rotation, "Rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_radius, "Radius", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterEnum(&m_blendMode, "Blend Mode", kBlendModes, 0);
    CvarTreeRegisterCurve(&m_falloff, "Falloff Curve", vertexModifierDefaultFalloff());
    CvarTreeRegisterBool(&m_inverseFalloff, "Inverse Falloff", 0.0f);
    CvarTreeRegisterVec3(&m_axis, "Twist Axis", {0.0f, 0.0f, 1.0f});
    CvarTreeRegisterFloat(&m_angle, "Angle", 0.0f, -10.0f, 10.0f);
    EndParameters("vertexmodifiertwistfx", kBlockSize);
    SetRecord(1, nullptr, kApply, kDeclaration);
}

// Position and Radius are the gizmo handles. Rotation has no handle, but it still enters
// vertexModifierMatrix.
bool vertexmodifiertwistfx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = nullptr;
    *scale = &m_radius;
    return true;
}

void vertexmodifiertwistfx::OnConfigurationLoaded()
{
    SetRecord(0, m_block, kApply, kDeclaration);
}

void vertexmodifiertwistfx::Update(RenderList& renderList, const Timestep&)
{
    componentAppendRenderItem(
        renderList, this,
        [this](Camera*, const Matrix* world, Renderer::Pass, const Timestep&) { Draw(*world); },
        vertexModifierMatrix(m_position, m_rotation));
}

void vertexmodifiertwistfx::Draw(const Matrix& world)
{
    const Matrix model = vertexModifierMatrix(m_position, m_rotation);
    PutTransforms(model, world);
    PutVec3(384, m_axis.GetVec3());
    // Degrees over 180 in single precision, times pi in double.
    const float halfTurns = m_angle.value[0] / 180.0f;
    // For example, Angle 9 gives 0.05 half turns, which becomes about 0.1571 radians. The
    // parameter's range of -10 to 10 maps to about ±0.1745 radians.
    PutFloat(396, float(double(halfTurns) * 3.14159265358979323846));
    PutVec3(400, m_position.GetVec3());
    // Any stored value below 1 selects "Blend Angle", and anything from 1 up selects "Blend
    // Transformed Position".
    PutInt(412, m_blendMode.value[0] >= 1.0f ? 1 : 0);
    PutVec3(416, m_radius.GetVec3());
    // The curve row and inverse flag are the last two ints, so the block ends at 436.
    PutInt(428, vertexModifierCurveRow(m_falloff));
    PutInt(432, vertexModifierFlag(m_inverseFalloff));
    Upload();
    SetRecord(0, m_block, kApply, kDeclaration);
    const Vec3 radius = m_radius.GetVec3();
    const Vec3 box[2] = {{-radius.x, -radius.y, -radius.z}, {radius.x, radius.y, radius.z}};
    // An extent of plus or minus radius on each axis, drawn as a sphere in the modifier's frame.
    wireframeSubmit(*this, nullptr, model, world, box, WireframeSphere);
}
