/*
 * Drives a geometry-surface particle emitter through a 96-byte parameter block. WriteBlock fills
 * the block from the cvars and from the object ids the linked source reports. RefreshSurfaces
 * rewrites the surface fields later in the same frame. The two share m_hasSurfaces, m_pendingSent
 * and m_framePending, so the pending count at offset 84 is uploaded at most once per frame. Update
 * passes the timestep to UpdateBlock and, when "Area Constrained" is on, queues a wireframe sphere
 * for the region.
 */
#include "components/particles/particleemittergeometryfx.h"

#include "components/scene/component_transform.h"
#include "graph/cvar_register.h"
#include "graph/shader_templates.h"
#include "renderer/wireframe.h"

#include <vector>

namespace {

constexpr int32_t kTypeId = 13;
// The last field is the id count at offset 92, so the block ends at 92 + 4 = 96.
constexpr uint32_t kBlockSize = 96;
// The null entry ends the list; the chosen index goes to offset 28 through particleChoice.
constexpr const char* const kFalloffs[] = {"Linear", "Quadratic", "Smoothstep", nullptr};

}  // namespace

EngineComponent* particleemittergeometryfx::create(const std::string& name)
{
    return new particleemittergeometryfx(name);
}

particleemittergeometryfx::particleemittergeometryfx(const std::string& name)
    : ParticleNodeComponent(kTypeId, name, "particleemittergeometryfx",
                            shader_templates::particleemittergeometryfx_apply,
                            shader_templates::particleemittergeometryfx_declaration, true)
{
    BeginParameters();
    CvarTreeRegisterBool(&m_areaConstrained, "Area Constrained", 0.0f);
    CvarTreeRegisterVec3(&m_position, "Position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_radius, "Radius", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterEnum(&m_falloff, "Falloff", kFalloffs, 0);
    CvarTreeRegisterBool(&m_inverseFalloff, "Inverse Falloff", 0.0f);
    CvarTreeRegisterFloat(&m_emissionRate, "emission rate", 50.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&m_lifetime, "lifetime", 0.0f, 0.0f, 10000.0f);
    CvarTreeRegisterFloat(&m_lifetimeRandomness, "lifetime randomness", 0.0f, 0.0f, 1.0f);
    CvarTreeRegisterColor(&m_color, "color", {1.0f, 1.0f, 1.0f, 1.0f});
    CvarTreeRegisterFloat(&m_seed, "seed", 50.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&m_surfaceDistance, "surface distance", 0.0f, 0.0f, 100.0f);
    // Only position, radius and emission rate are made keyframable here.
    m_position.keyframable = 1;
    m_radius.keyframable = 1;
    m_emissionRate.keyframable = 1;
    EndParameters(kBlockSize);
    m_entityInput = AddInput("fx_ent", {PinType::Component}, false);
}

// Position and radius act as handles with no rotation; the result follows "Area Constrained"
// rather than being fixed.
bool particleemittergeometryfx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = nullptr;
    *scale = &m_radius;
    return m_areaConstrained.GetBool();
}

EngineComponent* particleemittergeometryfx::Source() const
{
    // Only the first connection counts, so a second link on "fx_ent" is ignored.
    if (!m_entityInput || m_entityInput->connections.empty())
        return nullptr;
    return FindComponentByPinId(m_entityInput->connections.front());
}

void particleemittergeometryfx::RefreshSurfaces()
{
    EngineComponent* source = Source();
    // With no source, the list is empty and the surface count written below is 0.
    const std::vector<int32_t> ids = source ? source->GetObjectIds() : std::vector<int32_t>{};
    // Without surfaces this frame nothing is emitted, whatever is pending.
    PutInt(88, ids.empty() ? 0 : ids.front());
    PutInt(92, int32_t(ids.size()));
    // Later frames read this in WriteBlock to decide whether the emission fraction carries over.
    m_hasSurfaces = !ids.empty();
    if (m_hasSurfaces && !m_pendingSent) {
        // Surfaces that first appeared after `Update` emit in this frame
        // already; a second container's refresh sends nothing again.
        m_pendingSent = true;
        PutInt(84, m_framePending);
        // 84 + 12 covers the pending count, the first id and the id count in one upload.
        UploadBlockRange(84, 12);
        return;
    }
    // Only the two surface ints (88 + 8) are sent, so offset 84 keeps what WriteBlock or an
    // earlier refresh put there.
    UploadBlockRange(88, 8);
}

void particleemittergeometryfx::WriteBlock(const Timestep& timestep)
{
    EngineComponent* source = Source();
    const std::vector<int32_t> ids = source ? source->GetObjectIds() : std::vector<int32_t>{};
    PutInt(0, particleFlag(m_areaConstrained));
    PutVec3(16, m_position.GetVec3());
    PutInt(28, particleChoice(m_falloff));
    PutVec3(32, m_radius.GetVec3());
    PutInt(44, particleFlag(m_inverseFalloff));
    PutVec4(48, m_color.value);
    PutFloat(64, m_lifetime.value[0]);
    PutFloat(68, m_lifetimeRandomness.value[0]);
    // This is the fractional emission per frame; for example 0.016 s at 50 per second gives 0.8.
    PutFloat(72, timestep.delta * m_emissionRate.value[0]);
    PutFloat(76, m_seed.value[0]);
    PutFloat(80, m_surfaceDistance.value[0]);
    // The last frame's fraction is carried only if it had surfaces: nothing
    // waits to burst out when a source is linked.
    double carry = m_hasSurfaces ? m_carryAfter : 0.0;
    // Whatever `carry` holds after this call is kept as the fraction for the next frame.
    m_framePending = particleEmissionPending(carry, timestep.delta, m_emissionRate.value[0]);
    m_carryAfter = carry;
    m_hasSurfaces = !ids.empty();
    // When surfaces already exist here, the pending count goes out with this block and
    // RefreshSurfaces will not send it again.
    m_pendingSent = m_hasSurfaces;
    PutInt(84, m_hasSurfaces ? m_framePending : 0);
    // Without surfaces, offsets 88 and 92 are left for RefreshSurfaces to fill.
    if (!m_hasSurfaces)
        return;
    PutInt(88, ids.front());
    PutInt(92, int32_t(ids.size()));
}

void particleemittergeometryfx::Update(RenderList& renderList, const Timestep& timestep)
{
    UpdateBlock(timestep);
    if (!m_areaConstrained.GetBool())
        return;
    // The region has no rotation: it is scaled by radius and moved to position.
    const Matrix region = particleTransform(m_position.GetVec3(), nullptr, m_radius.GetVec3());
    componentAppendRenderItem(
        renderList, this,
        [this, region](Camera* camera, const Matrix* world, Renderer::Pass, const Timestep&) {
            wireframeSubmit(*this, camera, region, *world, kEmptyWireframeBox, WireframeSphere);
        },
        region);
}
