/*
 * Kills particles in a falloff region where noise crosses the kill range, through a 48-byte block.
 * The block holds position, falloff choice, radius, inverse flag, noise scale and kill range.
 * Nothing in it depends on time, so WriteBlock ignores the timestep. Position and radius serve as
 * both handles and gizmo, and they are the only keyframable cvars.
 */
#include "components/particles/particlemodifiernoisekillfx.h"

#include "graph/cvar_register.h"
#include "graph/shader_templates.h"

namespace {

constexpr int32_t kTypeId = 22;
// The kill range at offset 44 ends at 48.
constexpr uint32_t kBlockSize = 48;
constexpr const char* const kFalloffs[] = {"Linear", "Quadratic", "Smoothstep", nullptr};

}  // namespace

EngineComponent* particlemodifiernoisekillfx::create(const std::string& name)
{
    return new particlemodifiernoisekillfx(name);
}

particlemodifiernoisekillfx::particlemodifiernoisekillfx(const std::string& name)
    : ParticleModifierComponent(kTypeId, name, "particlemodifiernoisekillfx",
                                shader_templates::particlemodifiernoisekillfx_apply,
                                shader_templates::particlemodifiernoisekillfx_declaration)
{
    BeginParameters();
    CvarTreeRegisterVec3(&m_position, "Position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_radius, "Radius", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterEnum(&m_falloff, "Falloff", kFalloffs, 0);
    CvarTreeRegisterBool(&m_inverseFalloff, "Inverse Falloff", 0.0f);
    CvarTreeRegisterVec3(&m_noiseScale, "noise scale", {0.001f, 0.001f, 0.001f});
    // The range is clamped to [0, 1]; the default is 0.5.
    CvarTreeRegisterFloat(&m_noiseKillRange, "noise kill range", 0.5f, 0.0f, 1.0f);
    m_position.keyframable = 1;
    m_radius.keyframable = 1;
    EndParameters(kBlockSize);
}

bool particlemodifiernoisekillfx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = nullptr;
    *scale = &m_radius;
    return true;
}

void particlemodifiernoisekillfx::WriteBlock(const Timestep&)
{
    PutVec3(0, m_position.GetVec3());
    PutInt(12, particleChoice(m_falloff));
    PutVec3(16, m_radius.GetVec3());
    PutInt(28, particleFlag(m_inverseFalloff));
    PutVec3(32, m_noiseScale.GetVec3());
    // No time value is written, so the kill pattern stays fixed unless the region or the scale
    // moves.
    PutFloat(44, m_noiseKillRange.value[0]);
}

void particlemodifiernoisekillfx::Update(RenderList& renderList, const Timestep& timestep)
{
    UpdateBlock(timestep);
    AppendRegionGizmo(renderList, m_position, m_radius);
}
