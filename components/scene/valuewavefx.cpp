/*
 * Wave value node: Compute turns frequency times time into a sine, triangle or sawtooth chosen by
 * the "type" enum, scales it and adds the base to each component.
 */
#include "components/scene/valuewavefx.h"

#include "graph/cvar_register.h"

#include <cmath>

namespace {

constexpr int32_t kTypeId = 25;
// Positions 0, 1 and 2 are the values Compute switches on.
constexpr const char* const kTypeNames[] = {"sine", "triangle", "sawtooth", nullptr};

}  // namespace

EngineComponent* valuewavefx::create(const std::string& name)
{
    return new valuewavefx(name);
}

valuewavefx::valuewavefx(const std::string& name) : ValueComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterFloat(&m_frequency, "frequency", 1.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&m_scale, "scale", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterVec3(&m_base, "base", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterEnum(&m_type, "type", kTypeNames, 0);
    EndParameters(true);
}

void valuewavefx::Compute(float time, std::array<float, 3>& values)
{
    const float phase = m_frequency.value[0] * time;
    const float type = m_type.value[0];
    float wave;
    // The stored type is truncated, so 1.7 selects the triangle.
    switch (type >= 0.0f && type < 3.0f ? int32_t(type) : 0) {
    case 1: {
        const float f = std::fmod(phase, 2.0f);
        // The triangle has a period of 2 phase units, rising from 0 to 1 and falling back: phase
        // 1.5 gives 0.5.
        wave = f <= 1.0f ? f : 2.0f - f;
        break;
    }
    case 2:
        // The sawtooth rises from 0 to 1 in each phase unit: phase 2.25 gives 0.25. The sine reads
        // the phase as radians, so its period differs from the other two.
        wave = std::fmod(phase, 1.0f);
        break;
    default:
        // A saved "type" outside the list is a sine too.
        wave = std::sin(phase);
        break;
    }
    const float v = wave * m_scale.value[0];
    const Vec3 base = m_base.GetVec3();
    values = {v + base.x, v + base.y, v + base.z};
}
