/*
 * Emits particles inside or on a sphere or cube through a 128-byte block. The 64-byte emitter
 * matrix sits at offset 0, followed by colour, half size, perimeter flag, primitive index,
 * lifetime, randomness, per-frame emission, seed and pending count. EmitterTransform builds the
 * matrix from position, rotation and radius. Both WriteBlock and the wireframe drawn in Update use
 * it.
 */
#include "components/particles/particleemitterprimitivefx.h"

#include "components/scene/component_transform.h"
#include "graph/cvar_register.h"
#include "graph/shader_templates.h"
#include "renderer/wireframe.h"

namespace {

constexpr int32_t kTypeId = 12;
// The pending count at offset 116 ends at 120, and the block is padded to 128.
constexpr uint32_t kBlockSize = 128;
constexpr const char* const kPrimitives[] = {"Sphere", "Cube", nullptr};

}  // namespace

EngineComponent* particleemitterprimitivefx::create(const std::string& name)
{
    return new particleemitterprimitivefx(name);
}

particleemitterprimitivefx::particleemitterprimitivefx(const std::string& name)
    : ParticleNodeComponent(kTypeId, name, "particleemitterprimitivefx",
                            shader_templates::particleemitterprimitivefx_apply,
                            shader_templates::particleemitterprimitivefx_declaration, true)
{
    BeginParameters();
    CvarTreeRegisterVec3(&m_radius, "radius", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_rotation, "rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_position, "position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterFloat(&m_emissionRate, "emission rate", 500.0f, 0.0f, 10000.0f);
    CvarTreeRegisterVec3(&m_size, "size", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterEnum(&m_primitive, "primitive", kPrimitives, 0);
    CvarTreeRegisterFloat(&m_lifetime, "lifetime", 10.0f, 0.0f, 10000.0f);
    CvarTreeRegisterFloat(&m_lifetimeRandomness, "lifetime randomness", 0.2f, 0.0f, 1.0f);
    CvarTreeRegisterColor(&m_color, "color", {1.0f, 1.0f, 1.0f, 1.0f});
    CvarTreeRegisterFloat(&m_seed, "seed", 50.0f, 0.0f, 100.0f);
    CvarTreeRegisterBool(&m_perimeterOnly, "perimeter only", 0.0f);
    m_color.hasAlpha = 0;
    EndParameters(kBlockSize);
}

bool particleemitterprimitivefx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = &m_rotation;
    *scale = &m_radius;
    // Unlike the geometry emitter, this returns true whatever the parameters are.
    return true;
}

Matrix particleemitterprimitivefx::EmitterTransform() const
{
    const Vec3 rotation = m_rotation.GetVec3();
    return particleTransform(m_position.GetVec3(), &rotation, m_radius.GetVec3());
}

void particleemitterprimitivefx::WriteBlock(const Timestep& timestep)
{
    PutMatrix(0, EmitterTransform());
    PutVec4(64, m_color.value);
    const Vec3 size = m_size.GetVec3();
    // The size is halved into extents; a size of 1 writes 0.5.
    PutVec3(80, {size.x * 0.5f, size.y * 0.5f, size.z * 0.5f});
    PutInt(92, particleFlag(m_perimeterOnly));
    PutInt(96, particleChoice(m_primitive));
    PutFloat(100, m_lifetime.value[0]);
    PutFloat(104, m_lifetimeRandomness.value[0]);
    PutFloat(108, timestep.delta * m_emissionRate.value[0]);
    PutFloat(112, m_seed.value[0]);
    // Here the carry is never reset, so the emission fraction keeps accumulating across frames.
    PutInt(116, particleEmissionPending(m_carry, timestep.delta, m_emissionRate.value[0]));
}

void particleemitterprimitivefx::Update(RenderList& renderList, const Timestep& timestep)
{
    UpdateBlock(timestep);
    // An index of 1 or more ("Cube") selects the box; 0 selects the sphere.
    const bool cube = m_primitive.value[0] >= 1.0f;
    componentAppendRenderItem(
        renderList, this,
        [this, cube](Camera*, const Matrix* world, Renderer::Pass, const Timestep&) {
            // The unit cube's corners are scaled and placed by EmitterTransform, so a radius of 1
            // draws a box of side 1.
            static const Vec3 kCube[2] = {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
            wireframeSubmit(*this, nullptr, EmitterTransform(), *world, cube ? kCube : kEmptyWireframeBox,
                            cube ? WireframeBox : WireframeSphere);
        },
        EmitterTransform());
}
