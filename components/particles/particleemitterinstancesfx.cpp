/*
 * Emits particles at linked instance positions through a 64-byte block. WriteBlock attaches the
 * instance buffers from "inst" as extra bindings, writes the emitter parameters, and shifts the
 * seed by a frame counter that all instances emitters share. Emission happens only while the
 * linked instances have both a transform and a colour buffer. Update refreshes the block and
 * queues an empty render callback owned by this component.
 */
#include "components/particles/particleemitterinstancesfx.h"

#include "graph/cvar_register.h"
#include "graph/output_payload.h"
#include "graph/render_list.h"
#include "graph/shader_templates.h"
#include "renderer/instance_buffers.h"

namespace {

constexpr int32_t kTypeId = 14;
// The last field is the pending count at offset 56, so the block ends at 60 and is padded to 64.
constexpr uint32_t kBlockSize = 64;

InstanceBuffers* linkedInstances(const InputPin* input)
{
    void* payload = FirstLinkPayload(input);
    // Anything other than an Instances payload counts as no link.
    if (!payload || PayloadPinType(payload) != PinType::Instances)
        return nullptr;
    return static_cast<InstanceOutput*>(payload)->instances;
}

}  // namespace

// Each WriteBlock post-increments the counter, so no two writes see the same value.
uint32_t particleEmitterFrameCounter = 1;

EngineComponent* particleemitterinstancesfx::create(const std::string& name)
{
    return new particleemitterinstancesfx(name);
}

particleemitterinstancesfx::particleemitterinstancesfx(const std::string& name)
    : ParticleNodeComponent(kTypeId, name, "particleemitterinstancesfx",
                            shader_templates::particleemitterinstancesfx_apply,
                            shader_templates::particleemitterinstancesfx_declaration, true)
{
    BeginParameters();
    CvarTreeRegisterFloat(&m_emissionRate, "emission rate", 500.0f, 0.0f, 10000.0f);
    CvarTreeRegisterVec3(&m_size, "size", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterFloat(&m_lifetime, "lifetime", 10.0f, 0.0f, 10000.0f);
    CvarTreeRegisterFloat(&m_lifetimeRandomness, "lifetime randomness", 0.2f, 0.0f, 1.0f);
    CvarTreeRegisterVec3(&m_positionRandomness, "position randomness", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterColor(&m_color, "color", {1.0f, 1.0f, 1.0f, 1.0f});
    CvarTreeRegisterFloat(&m_seed, "seed", 50.0f, 0.0f, 100.0f);
    m_emissionRate.keyframable = 1;
    m_color.keyframable = 1;
    m_color.hasAlpha = 0;
    EndParameters(kBlockSize);
    m_instInput = AddInput("inst", {PinType::Instances}, false);
    RefreshRecord();
}

void particleemitterinstancesfx::WriteBlock(const Timestep& timestep)
{
    // Bindings are cleared every frame, so an unlinked or incomplete source leaves no stale
    // buffers bound.
    m_record.extraBindings.clear();
    InstanceBuffers* instances = linkedInstances(m_instInput);
    if (instances && instances->transforms && instances->colors) {
        m_record.extraBindings["InstanceTransformBuffer{Name}"] = GFXAPI::bindingFromBuffer(instances->transforms);
        m_record.extraBindings["InstanceColorBuffer{Name}"] = GFXAPI::bindingFromBuffer(instances->colors);
        m_record.extraBindings["InstanceParamsBuffer{Name}"] = instances->paramsBinding;
    } else {
        // A source without transform or colour buffers is treated as unlinked.
        instances = nullptr;
    }
    const float counter = float(particleEmitterFrameCounter++);
    PutVec4(0, m_color.value);
    const Vec3 size = m_size.GetVec3();
    // The full size becomes half-extents; for example a size of 2 writes 1.
    PutVec3(16, {size.x * 0.5f, size.y * 0.5f, size.z * 0.5f});
    PutFloat(28, m_lifetime.value[0]);
    PutVec3(32, m_positionRandomness.GetVec3());
    PutFloat(44, m_lifetimeRandomness.value[0]);
    PutFloat(48, timestep.delta * m_emissionRate.value[0]);
    // For example, a seed of 50 with the counter at 7 writes 57, and the next emitter's write sees
    // 8.
    PutFloat(52, m_seed.value[0] + counter);
    const int32_t pending = particleEmissionPending(m_carry, timestep.delta, m_emissionRate.value[0]);
    if (!instances)
        m_carry = 0.0;
    PutInt(56, instances ? pending : 0);
}

void particleemitterinstancesfx::Update(RenderList& renderList, const Timestep& timestep)
{
    UpdateBlock(timestep);
    PassEntry entry;
    entry.callback = [](Camera*, const Timestep&) {};
    entry.owner = this;
    renderList.functions.push_back(std::move(entry));
}
