/*
 * Colours particles from a named gradient resource through a 16-byte block holding the mode,
 * gradient texture row, randomness and blend factor. The gradient is looked up by name on every
 * WriteBlock, so a resource that is renamed or removed changes the row in the next frame. Update
 * only refreshes the block.
 */
#include "components/particles/particlemodifiercolorizefx.h"

#include "graph/cvar_register.h"
#include "graph/resource_storage.h"
#include "graph/shader_templates.h"

namespace {

constexpr int32_t kTypeId = 20;
constexpr uint32_t kBlockSize = 16;
constexpr const char* const kModes[] = {"Instance Based", "Noise Based", "Noise Based On Spawn", nullptr};

}  // namespace

EngineComponent* particlemodifiercolorizefx::create(const std::string& name)
{
    return new particlemodifiercolorizefx(name);
}

particlemodifiercolorizefx::particlemodifiercolorizefx(const std::string& name)
    : ParticleModifierComponent(kTypeId, name, "particlemodifiercolorizefx",
                                shader_templates::particlemodifiercolorizefx_apply,
                                shader_templates::particlemodifiercolorizefx_declaration)
{
    BeginParameters();
    CvarTreeRegisterEnum(&m_operationMode, "Operation Mode", kModes, 0);
    CvarTreeRegisterFloat(&m_randomness, "Randomness", 0.1f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&m_blendFromPrevious, "Blend From Previous", 1.0f, 0.0f, 1.0f);
    CvarTreeRegisterResource(&m_gradient, "Color Gradient", "", PinType::Gradient);
    EndParameters(kBlockSize);
}

void particlemodifiercolorizefx::WriteBlock(const Timestep&)
{
    // The row stays -1 when no name is set, no resource matches, or the resource holds no
    // gradient.
    int32_t row = -1;
    if (!m_gradient.text.empty()) {
        auto* record = static_cast<GradientRecord*>(
            ResourceManagerStorage::get_by_name_type(m_gradient.text, PinType::Gradient));
        if (record && record->gradient)
            row = record->gradient->textureRow;
    }
    // The index follows kModes: 0 for instance based, 1 for noise, 2 for noise on spawn.
    PutInt(0, particleChoice(m_operationMode));
    PutInt(4, row);
    PutFloat(8, m_randomness.value[0]);
    PutFloat(12, m_blendFromPrevious.value[0]);
}

void particlemodifiercolorizefx::Update(RenderList&, const Timestep& timestep)
{
    UpdateBlock(timestep);
}
