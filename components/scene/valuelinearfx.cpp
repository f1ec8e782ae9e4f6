/*
 * Linear ramp value node: Compute multiplies time by frequency, wraps the result when wrap is
 * positive, scales it and adds the base to each component.
 */
#include "components/scene/valuelinearfx.h"

#include "graph/cvar_register.h"

#include <cmath>

namespace {

constexpr int32_t kTypeId = 26;

}  // namespace

EngineComponent* valuelinearfx::create(const std::string& name)
{
    return new valuelinearfx(name);
}

valuelinearfx::valuelinearfx(const std::string& name) : ValueComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterVec3(&m_base, "base", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterFloat(&m_frequency, "frequency", 1.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&m_scale, "scale", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&m_wrap, "wrap ar", 0.0f, 0.0f, 100.0f);
    m_base.keyframable = 1;
    m_scale.keyframable = 1;
    EndParameters(true);
}

void valuelinearfx::Compute(float time, std::array<float, 3>& values)
{
    float phase = m_frequency.value[0] * time;
    // A wrap of 0 turns wrapping off. Example: frequency 2, time 3.5 and wrap 3 give phase 7,
    // which wraps to 1; scale 1 and base (0,0,0) then yield (1,1,1).
    if (m_wrap.value[0] > 0.0f)
        phase = std::fmod(phase, m_wrap.value[0]);
    const float v = phase * m_scale.value[0];
    const Vec3 base = m_base.GetVec3();
    values = {v + base.x, v + base.y, v + base.z};
}
