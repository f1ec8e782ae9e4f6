/*
 * Noise value node: Compute samples the shared PerlinNoise instance at the phase vector times
 * frequency, adds Base, multiplies by Scale and optionally takes the absolute value.
 */
#include "components/scene/valuenoisefx.h"

#include "components/scene/perlin_noise.h"
#include "graph/cvar_register.h"

#include <cmath>

namespace {

constexpr int32_t kTypeId = 28;

}  // namespace

EngineComponent* valuenoisefx::create(const std::string& name)
{
    return new valuenoisefx(name);
}

valuenoisefx::valuenoisefx(const std::string& name) : ValueComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterFloat(&m_frequency, "Frequency", 1.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&m_scale, "Scale", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterVec3(&m_phase, "Phase", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterFloat(&m_base, "Base", 0.0f, -10.0f, 10.0f);
    CvarTreeRegisterBool(&m_absolute, "Absolute Value", 0.0f);
    EndParameters(true);
}

void valuenoisefx::Compute(float, std::array<float, 3>& values)
{
    const float frequency = m_frequency.value[0];
    const Vec3 phase = m_phase.GetVec3();
    // With Phase at its default (0,0,0), the sample point is the origin whatever the frequency, so
    // the output only changes when Phase, Base or Scale change.
    const float n = PerlinNoise::Instance().noise(frequency * phase.x, frequency * phase.y, frequency * phase.z);
    // Base is added before scaling: a noise value of 0.2 with Base 0.5 and Scale 2 gives 1.4.
    float v = (n + m_base.value[0]) * m_scale.value[0];
    if (m_absolute.GetBool())
        v = std::fabs(v);
    values = {v, v, v};
}
