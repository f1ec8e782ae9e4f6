/*
 * Registers the noise modifier's parameters and marks the transform, shape and noise values as
 * keyframable. Update queues a render item at the modifier's own frame. Its callback, Draw,
 * receives the world matrix, fills the 472-byte block, uploads it and submits a sphere wireframe
 * sized by Radius. The record is stage 1 with no block until the configuration loads, then stage 0
 * with the block. Draw sets the record again on every call.
 */
#include "components/scene/vertexmodifiernoisefx.h"

#include "components/scene/component_transform.h"
#include "graph/cvar_register.h"
#include "renderer/wireframe.h"

namespace {

constexpr int32_t kTypeId = 48;
constexpr uint32_t kBlockSize = 472;
// A null-terminated choice list. The chosen index lands at offset 460.
constexpr const char* const kDisplacementModes[] = {"Along Normal", "Radial", nullptr};

constexpr const char* kApply = "\n\n{\n\tvertex_modifier_noise_apply({Name}_params, vtx_input);\n}\n\n";
// The included GLSL file defines VertexModifierNoiseParams, and the offsets used in Draw must
// match that struct's std140 layout.
constexpr const char* kDeclaration =
    "\n\n#include <shaders/vertex_modifiers/noise_modifier.glsl>\n\nlayout (std140, row_major) uniform "
    "{Name}\n{\n\tVertexModifierNoiseParams {Name}_params;\n};\n\n";

}  // namespace

EngineComponent* vertexmodifiernoisefx::create(const std::string& name)
{
    return new vertexmodifiernoisefx(name);
}

vertexmodifiernoisefx::vertexmodifiernoisefx(const std::string& name) : VertexModifierComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterVec3(&m_position, "Position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_rotation, "Rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_radius, "Radius", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterEnum(&m_displacementMode, "Displacement Mode", kDisplacementModes, 0);
    CvarTreeRegisterCurve(&m_falloff, "Falloff Curve", vertexModifierDefaultFalloff());
    CvarTreeRegisterBool(&m_inverseFalloff, "Inverse Falloff", 0.0f);
    CvarTreeRegisterBool(&m_relative, "Relative to Modifier", 1.0f);
    CvarTreeRegisterVec3(&m_strength, "Strength", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_noiseScale, "Noise Scale", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterFloat(&m_noiseBase, "Noise Base", 0.5f, 0.0f, 2.0f);
    CvarTreeRegisterVec3(&m_noisePhase, "Noise Phase 3D", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterFloat(&m_noisePhaseTime, "Noise Phase Time", 0.0f, -100.0f, 100.0f);
    CvarTreeRegisterBool(&m_absolute, "Absolute Noise Value", 0.0f);
    for (Cvar* parameter : {&m_position, &m_rotation, &m_radius, &m_strength, &m_noiseScale, &m_noisePhaseTime})
        parameter->keyframable = 1;
    EndParameters("vertexmodifiernoisefx", kBlockSize);
    // Until the configuration loads, the record has no block. OnConfigurationLoaded switches it to
    // stage 0 with m_block.
    SetRecord(1, nullptr, kApply, kDeclaration);
}

// Offers Position and Rotation as gizmo handles. The scale handle is null, so Radius is not edited
// through the gizmo.
bool vertexmodifiernoisefx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = &m_rotation;
    *scale = nullptr;
    return true;
}

void vertexmodifiernoisefx::OnConfigurationLoaded()
{
    SetRecord(0, m_block, kApply, kDeclaration);
}

void vertexmodifiernoisefx::Update(RenderList& renderList, const Timestep&)
{
    // The queued item carries the same T*R frame that Draw recomputes. Draw runs later, from the
    // item, with the world matrix the renderer supplies.
    componentAppendRenderItem(
        renderList, this,
        [this](Camera*, const Matrix* world, Renderer::Pass, const Timestep&) { Draw(*world); },
        vertexModifierMatrix(m_position, m_rotation));
}

void vertexmodifiernoisefx::Draw(const Matrix& world)
{
    const Matrix model = vertexModifierMatrix(m_position, m_rotation);
    // PutTransforms fills offsets 0 to 383. After that, each 16 bytes pack a vec3 and a scalar:
    // phase with time, scale with curve row, strength with inverse flag, position with relative,
    // radius with mode.
    PutTransforms(model, world);
    PutVec3(384, m_noisePhase.GetVec3());
    PutFloat(396, m_noisePhaseTime.value[0]);
    PutVec3(400, m_noiseScale.GetVec3());
    // Each Draw call takes its own curve row, so the row is written before every Upload rather
    // than cached.
    PutInt(412, vertexModifierCurveRow(m_falloff));
    PutVec3(416, m_strength.GetVec3());
    PutInt(428, vertexModifierFlag(m_inverseFalloff));
    PutVec3(432, m_position.GetVec3());
    PutInt(444, vertexModifierChoice(m_relative));
    PutVec3(448, m_radius.GetVec3());
    PutInt(460, vertexModifierChoice(m_displacementMode));
    PutFloat(464, m_noiseBase.value[0]);
    PutInt(468, vertexModifierFlag(m_absolute));
    Upload();
    // Keeps the record at stage 0 with the block after every upload.
    SetRecord(0, m_block, kApply, kDeclaration);
    const Vec3 radius = m_radius.GetVec3();
    // An extent of plus or minus radius on each axis, passed with the model and world matrices to
    // the sphere wireframe.
    const Vec3 box[2] = {{-radius.x, -radius.y, -radius.z}, {radius.x, radius.y, radius.z}};
    wireframeSubmit(*this, nullptr, model, world, box, WireframeSphere);
}
