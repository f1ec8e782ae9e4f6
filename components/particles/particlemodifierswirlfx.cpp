/*
 * Swirls particles in a region around an axis through an 80-byte block. The block holds position,
 * the texture row of the falloff curve, radius, inverse flag, angular velocity in radians, both
 * randomness values, frame delta, axis and scale. The axis is derived from the "Angle" Euler
 * rotation, and the velocity is converted from degrees. Update refreshes the block and draws the
 * region gizmo.
 */
#include "components/particles/particlemodifierswirlfx.h"

#include "components/scene/vertex_modifier.h"
#include "graph/cvar_register.h"
#include "graph/shader_templates.h"

namespace {

constexpr int32_t kTypeId = 24;
// Scale at offset 64 ends at 76, and the block is padded to 80.
constexpr uint32_t kBlockSize = 80;

}  // namespace

EngineComponent* particlemodifierswirlfx::create(const std::string& name)
{
    return new particlemodifierswirlfx(name);
}

particlemodifierswirlfx::particlemodifierswirlfx(const std::string& name)
    : ParticleModifierComponent(kTypeId, name, "particlemodifierswirlfx", shader_templates::particlemodifierswirlfx_apply,
                                shader_templates::particlemodifierswirlfx_declaration)
{
    BeginParameters();
    CvarTreeRegisterVec3(&m_position, "Position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_radius, "Radius", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterCurve(&m_falloffCurve, "Falloff Curve", vertexModifierDefaultFalloff());
    CvarTreeRegisterBool(&m_inverseFalloff, "Inverse Falloff", 0.0f);
    CvarTreeRegisterVec3(&m_scale, "Scale", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_angle, "Angle", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterFloat(&m_angleRandomness, "Angle Randomness", 0.0f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&m_velocity, "Velocity", 1.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&m_velocityRandomness, "Velocity Randomness", 1.0f, 0.0f, 1.0f);
    // These six cvars can be keyframed; falloff curve, inverse flag and scale cannot.
    for (Cvar* cvar : {&m_position, &m_radius, &m_angle, &m_angleRandomness, &m_velocity, &m_velocityRandomness})
        cvar->keyframable = 1;
    EndParameters(kBlockSize);
}

bool particlemodifierswirlfx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = nullptr;
    *scale = &m_radius;
    return true;
}

void particlemodifierswirlfx::WriteBlock(const Timestep& timestep)
{
    PutVec3(0, m_position.GetVec3());
    // The falloff comes from a curve row shared with vertex modifiers, not from a fixed enum like
    // the other modifiers use.
    PutInt(12, vertexModifierCurveRow(m_falloffCurve));
    PutVec3(16, m_radius.GetVec3());
    PutInt(28, particleFlag(m_inverseFalloff));
    // Degrees per second become radians; for example a velocity of 90 writes about 1.5708.
    PutFloat(32, float(double(m_velocity.value[0]) * 3.14159265358979323846 / 180.0));
    PutFloat(36, m_velocityRandomness.value[0]);
    PutFloat(40, timestep.delta);
    PutFloat(44, m_angleRandomness.value[0]);
    // The rotation of "Angle" applied to +z: the third column.
    Matrix rotation;
    Matrix::FromEulerDegrees(rotation, m_angle.value[0], m_angle.value[1], m_angle.value[2]);
    // With "Angle" at (0, 0, 0) the rotation is the identity and the axis is (0, 0, 1); a 90
    // degree angle about x turns it to lie along the y axis.
    PutVec3(48, rotation.Column(2));
    PutVec3(64, m_scale.GetVec3());
}

void particlemodifierswirlfx::Update(RenderList& renderList, const Timestep& timestep)
{
    UpdateBlock(timestep);
    AppendRegionGizmo(renderList, m_position, m_radius);
}
