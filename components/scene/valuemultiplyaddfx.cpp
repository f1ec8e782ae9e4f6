/*
 * Multiply-add value node: Compute ignores time and rebuilds the output each frame from the three
 * vector parameters.
 */
#include "components/scene/valuemultiplyaddfx.h"

#include "graph/cvar_register.h"

#include <cmath>

namespace {

constexpr int32_t kTypeId = 29;

}  // namespace

EngineComponent* valuemultiplyaddfx::create(const std::string& name)
{
    return new valuemultiplyaddfx(name);
}

valuemultiplyaddfx::valuemultiplyaddfx(const std::string& name) : ValueComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterVec3(&m_multiplyA, "Multiply A", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_multiplyB, "Multiply B", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_add, "Add", {0.0f, 0.0f, 0.0f});
    for (Cvar* parameter : {&m_multiplyA, &m_multiplyB, &m_add})
        parameter->keyframable = 1;
    EndParameters(true);
}

void valuemultiplyaddfx::Compute(float, std::array<float, 3>& values)
{
    const Vec3 a = m_multiplyA.GetVec3();
    const Vec3 b = m_multiplyB.GetVec3();
    const Vec3 add = m_add.GetVec3();
    // Example: A (1,2,3), B (2,2,2) and Add (0,1,0) give (2,5,6). Since every default is zero, the
    // output starts at (0,0,0).
    values = {a.x * b.x + add.x, a.y * b.y + add.y, a.z * b.z + add.z};
}
