/*
 * Registers the texture-displacement parameters and splits the work in two. Update queues a render
 * item at the modifier's frame and resolves the named texture into a material-table entry. It
 * keeps the entry's index and whether the texture came from a file. Draw is called back with the
 * world matrix. It writes those stored values with the other parameters into the 496-byte block,
 * uploads it, sets the stage-0 record and submits a sphere wireframe. The index stays 0 when no
 * loaded texture matched.
 */
#include "components/scene/vertexmodifiertexturedisplacefx.h"

#include "components/scene/component_transform.h"
#include "engine/api/texture.h"
#include "graph/cvar_register.h"
#include "graph/resource_storage.h"
#include "renderer/material_table.h"
#include "renderer/wireframe.h"

namespace {

constexpr int32_t kTypeId = 53;
constexpr uint32_t kBlockSize = 496;
constexpr const char* const kDisplacementModes[] = {"Along Normal", "Radial", nullptr};
constexpr const char* const kClampModes[] = {"Clamp UV", "Wrap UV", nullptr};
// The default index 2 is "Plane XY". The chosen index is written at offset 464.
constexpr const char* const kMappingPlanes[] = {"Plane YZ", "Plane XZ", "Plane XY", nullptr};

// The apply template only forwards to the included GLSL function, and the parameter layout comes
// from the included file's struct.
constexpr const char* kApply = "\n\n{\n\tvertex_modifier_texture_displace_apply({Name}_params, vtx_input);\n}\n\n";
constexpr const char* kDeclaration =
    "\n\n#include <shaders/vertex_modifiers/texture_displace_modifier.glsl>\n\nlayout (std140, row_major) "
    "uniform {Name}\n{\n\tVertexModifierTextureDisplaceParams {Name}_params;\n};\n\n";

}  // namespace

EngineComponent* vertexmodifiertexturedisplacefx::create(const std::string& name)
{
    return new vertexmodifiertexturedisplacefx(name);
}

vertexmodifiertexturedisplacefx::vertexmodifiertexturedisplacefx(const std::string& name)
    : VertexModifierComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterVec3(&m_position, "Position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_rotation, "Rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec2(&m_scale, "Scale", {1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_radius, "Radius", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterEnum(&m_displacementMode, "Displacement Mode", kDisplacementModes, 0);
    CvarTreeRegisterEnum(&m_clampMode, "Texture Clamp Mode", kClampModes, 0);
    CvarTreeRegisterEnum(&m_mappingPlane, "UV Mapping Plane", kMappingPlanes, 2);
    CvarTreeRegisterCurve(&m_falloff, "Falloff Curve", vertexModifierDefaultFalloff());
    CvarTreeRegisterBool(&m_inverseFalloff, "Inverse Falloff", 0.0f);
    CvarTreeRegisterVec3(&m_strength, "Strength", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterFloat(&m_noiseBase, "Noise Base", 0.5f, 0.0f, 2.0f);
    CvarTreeRegisterBool(&m_absolute, "Absolute Value", 0.0f);
    CvarTreeRegisterBool(&m_radialMapping, "Radial Mapping", 0.0f);
    CvarTreeRegisterBool(&m_smooth, "Smooth Displacement", 0.0f);
    CvarTreeRegisterResource(&m_texture, "Texture", "", PinType::Texture);
    for (Cvar* parameter : {&m_position, &m_rotation, &m_scale, &m_radius, &m_strength})
        parameter->keyframable = 1;
    EndParameters("vertexmodifiertexturedisplacefx", kBlockSize);
    // Until the configuration loads, the record has no block. OnConfigurationLoaded and every Draw
    // set stage 0 with m_block.
    SetRecord(1, nullptr, kApply, kDeclaration);
}

// Only Position and Rotation are gizmo handles. The vec2 Scale is not offered as a scale handle.
bool vertexmodifiertexturedisplacefx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = &m_rotation;
    *scale = nullptr;
    return true;
}

void vertexmodifiertexturedisplacefx::OnConfigurationLoaded()
{
    SetRecord(0, m_block, kApply, kDeclaration);
}

void vertexmodifiertexturedisplacefx::Update(RenderList& renderList, const Timestep&)
{
    componentAppendRenderItem(
        renderList, this,
        [this](Camera*, const Matrix* world, Renderer::Pass, const Timestep&) { Draw(*world); },
        vertexModifierMatrix(m_position, m_rotation));

    // Reset before the lookup, so that a missing or unloaded texture yields index 0 rather than
    // the previous frame's entry.
    m_materialIndex = 0;
    const auto* resource =
        static_cast<const ResourceRecord*>(ResourceManagerStorage::get_by_name_type(m_texture.text, PinType::Texture));
    if (!resource || !resource->object)
        return;
    auto* texture = static_cast<GFXAPI::Texture*>(resource->object);
    MaterialRecord record;
    record.albedoTexture = texture;
    // A new entry is added on every Update that finds the texture. The shader reads the texture as
    // that entry's albedo.
    m_materialIndex = materialTableAppend(record);
    // Stored as 0 or 1 for offset 480. It is assigned only when a texture resolves.
    m_textureFromFile = texture->fromFile ? 1 : 0;
}

void vertexmodifiertexturedisplacefx::Draw(const Matrix& world)
{
    const Matrix model = vertexModifierMatrix(m_position, m_rotation);
    PutTransforms(model, world);
    // Offsets 384 to 447 pack a vec3 and a scalar per 16 bytes: strength with noise base, UV scale
    // (z is 0) with the inverse flag, position with the displacement mode, and radius with the
    // absolute flag.
    PutVec3(384, m_strength.GetVec3());
    PutFloat(396, m_noiseBase.value[0]);
    PutVec3(400, {m_scale.value[0], m_scale.value[1], 0.0f});
    PutInt(412, vertexModifierFlag(m_inverseFalloff));
    PutVec3(416, m_position.GetVec3());
    PutInt(428, vertexModifierChoice(m_displacementMode));
    PutVec3(432, m_radius.GetVec3());
    PutInt(444, vertexModifierFlag(m_absolute));
    // From offset 448 the fields are single ints: curve row, material index, radial flag, smooth
    // flag and the plane index.
    PutInt(448, vertexModifierCurveRow(m_falloff));
    PutInt(452, m_materialIndex);
    PutInt(456, vertexModifierFlag(m_radialMapping));
    PutInt(460, vertexModifierFlag(m_smooth));
    PutInt(464, vertexModifierChoice(m_mappingPlane));
    // Offsets 468 to 479 are not written by Draw. Offsets 480 to 495 hold the from-file flag, two
    // zero ints and 1.0.
    PutInt(480, m_textureFromFile);
    PutInt(484, 0);
    PutInt(488, 0);
    PutFloat(492, 1.0f);
    Upload();
    SetRecord(0, m_block, kApply, kDeclaration);
    const Vec3 radius = m_radius.GetVec3();
    // An extent of plus or minus radius per axis in the modifier's frame, drawn as a sphere
    // wireframe.
    const Vec3 box[2] = {{-radius.x, -radius.y, -radius.z}, {radius.x, radius.y, radius.z}};
    wireframeSubmit(*this, nullptr, model, world, box, WireframeSphere);
}
