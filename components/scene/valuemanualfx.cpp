/*
 * Manual value node: the output is the vector parameter with the scalar added to every component,
 * and time is ignored.
 */
#include "components/scene/valuemanualfx.h"

#include "graph/cvar_register.h"

#include <cmath>

namespace {

constexpr int32_t kTypeId = 27;

}  // namespace

EngineComponent* valuemanualfx::create(const std::string& name)
{
    return new valuemanualfx(name);
}

valuemanualfx::valuemanualfx(const std::string& name) : ValueComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterFloat(&m_value1, "value 1", 0.0f, 0.0f, 1000.0f);
    CvarTreeRegisterVec3(&m_value3, "value 3", {0.0f, 0.0f, 0.0f});
    m_value1.keyframable = 1;
    m_value3.keyframable = 1;
    EndParameters(false);
}

void valuemanualfx::Compute(float, std::array<float, 3>& values)
{
    // Example: "value 1" of 2 and "value 3" of (1,0,-1) give (3,2,1).
    const float offset = m_value1.value[0];
    const Vec3 v = m_value3.GetVec3();
    values = {v.x + offset, v.y + offset, v.z + offset};
}
