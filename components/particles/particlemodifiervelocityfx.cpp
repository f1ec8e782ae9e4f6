/*
 * Registers the velocity modifier's parameters and packs them into its fixed-size parameter block.
 * The constructor registers position, radius, falloff, inverse flag and velocity between
 * BeginParameters and EndParameters(kBlockSize). WriteBlock writes each value at a fixed byte
 * offset and adds the frame delta at the end. Update refreshes the block, then adds a region gizmo
 * built from position and radius.
 */
#include "components/particles/particlemodifiervelocityfx.h"

#include "graph/cvar_register.h"
#include "graph/shader_templates.h"

namespace {

constexpr int32_t kTypeId = 19;
// 48 bytes: vec3 position at 0, falloff int at 12, vec3 radius at 16, inverse flag at 28, vec3
// velocity at 32 and the delta float at 44, so 44 + 4 = 48.
constexpr uint32_t kBlockSize = 48;
// The null entry ends the list; index 0, "Linear", is the default given at registration.
constexpr const char* const kFalloffs[] = {"Linear", "Quadratic", "Smoothstep", nullptr};

}  // namespace

EngineComponent* particlemodifiervelocityfx::create(const std::string& name)
{
    return new particlemodifiervelocityfx(name);
}

particlemodifiervelocityfx::particlemodifiervelocityfx(const std::string& name)
    : ParticleModifierComponent(kTypeId, name, "particlemodifiervelocityfx",
                                shader_templates::particlemodifiervelocityfx_apply,
                                shader_templates::particlemodifiervelocityfx_declaration)
{
    BeginParameters();
    CvarTreeRegisterVec3(&m_position, "Position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_radius, "Radius", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterEnum(&m_falloff, "Falloff", kFalloffs, 0);
    CvarTreeRegisterBool(&m_inverseFalloff, "Inverse Falloff", 0.0f);
    CvarTreeRegisterVec3(&m_velocity, "Velocity", {0.0f, 0.0f, 0.0f});
    EndParameters(kBlockSize);
}

// The handles move the position and use the radius as scale; rotation stays null, so no rotation
// handle is offered.
bool particlemodifiervelocityfx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = nullptr;
    *scale = &m_radius;
    return true;
}

void particlemodifiervelocityfx::WriteBlock(const Timestep& timestep)
{
    PutVec3(0, m_position.GetVec3());
    PutInt(12, particleChoice(m_falloff));
    PutVec3(16, m_radius.GetVec3());
    PutInt(28, particleFlag(m_inverseFalloff));
    PutVec3(32, m_velocity.GetVec3());
    PutFloat(44, timestep.delta);
}

void particlemodifiervelocityfx::Update(RenderList& renderList, const Timestep& timestep)
{
    UpdateBlock(timestep);
    AppendRegionGizmo(renderList, m_position, m_radius);
}
