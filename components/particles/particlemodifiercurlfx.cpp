/*
 * Stirs particles in a falloff region with curl noise through a 64-byte block. The block holds
 * position, falloff choice, radius, inverse flag, strength, noise speed, noise scale and the frame
 * delta. Position and radius double as the transform handles. Update refreshes the block and
 * appends a region gizmo from the same two cvars.
 */
#include "components/particles/particlemodifiercurlfx.h"

#include "graph/cvar_register.h"
#include "graph/shader_templates.h"

namespace {

constexpr int32_t kTypeId = 21;
// The frame delta at offset 60 ends exactly at 64.
constexpr uint32_t kBlockSize = 64;
constexpr const char* const kFalloffs[] = {"Linear", "Quadratic", "Smoothstep", nullptr};

}  // namespace

EngineComponent* particlemodifiercurlfx::create(const std::string& name)
{
    return new particlemodifiercurlfx(name);
}

particlemodifiercurlfx::particlemodifiercurlfx(const std::string& name)
    : ParticleModifierComponent(kTypeId, name, "particlemodifiercurlfx", shader_templates::particlemodifiercurlfx_apply,
                                shader_templates::particlemodifiercurlfx_declaration)
{
    BeginParameters();
    CvarTreeRegisterVec3(&m_position, "Position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_radius, "Radius", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterEnum(&m_falloff, "Falloff", kFalloffs, 0);
    CvarTreeRegisterBool(&m_inverseFalloff, "Inverse Falloff", 0.0f);
    // With a scale of 0.001 the noise varies over about a thousand world units.
    CvarTreeRegisterVec3(&m_noiseScale, "noise scale", {0.001f, 0.001f, 0.001f});
    CvarTreeRegisterFloat(&m_noiseSpeed, "noise speed", 0.01f, 0.0f, 1.0f);
    CvarTreeRegisterVec3(&m_strength, "strength", {1.0f, 1.0f, 1.0f});
    EndParameters(kBlockSize);
}

bool particlemodifiercurlfx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = nullptr;
    *scale = &m_radius;
    return true;
}

void particlemodifiercurlfx::WriteBlock(const Timestep& timestep)
{
    PutVec3(0, m_position.GetVec3());
    PutInt(12, particleChoice(m_falloff));
    PutVec3(16, m_radius.GetVec3());
    PutInt(28, particleFlag(m_inverseFalloff));
    PutVec3(32, m_strength.GetVec3());
    PutFloat(44, m_noiseSpeed.value[0]);
    PutVec3(48, m_noiseScale.GetVec3());
    // The raw delta is passed on, so the strength of the stirring is per second rather than per
    // frame.
    PutFloat(60, timestep.delta);
}

void particlemodifiercurlfx::Update(RenderList& renderList, const Timestep& timestep)
{
    UpdateBlock(timestep);
    AppendRegionGizmo(renderList, m_position, m_radius);
}
