/*
 * Registers strength, normal scale and a texture name. Each Update writes the 28 CPU bytes of the
 * block: the index of a new material-table entry holding the texture as albedo, the normal scale
 * and the strength. The record has no templates until the configuration has loaded. When no loaded
 * texture matches the name, the defaults written first remain: index 0, scale 1 and zero strength.
 */
#include "components/scene/vertexmodifierdisplacefx.h"

#include "graph/cvar_register.h"
#include "graph/resource_storage.h"
#include "renderer/material_table.h"

namespace {

constexpr int32_t kTypeId = 52;
// The CPU writes 28 bytes; the std140 block (and the bound range) is 32.
constexpr uint32_t kBlockSize = 28;
constexpr uint32_t kStoreSize = 32;

// The std140 layout that Update fills: materialIndex at 0, normal_scale at 4, two pad floats, then
// the strength vec3 at 16, which ends at byte 28.
constexpr const char* kDeclaration =
    "\n\nstruct {Name}Params\n{\n\tint materialIndex;\n\tfloat normal_scale;\n\tfloat _pad1;\n\tfloat "
    "_pad2;\n\tvec3 strength;\n};\n\nlayout (std140, row_major) uniform {Name}\n{\n\t{Name}Params "
    "{Name}_params;\n};\n\n";
// Samples the red channel at uv and one step of 1/256 along u and along v. Each position component
// moves along the normal by b times the matching strength component. The new normal comes from the
// two differences scaled by normal_scale. With no albedo sampler (-1), the position and normal are
// left as they are.
constexpr const char* kApply =
    "\n{\n\tvec2 uv = vtx_input.uv0;\n\tvec3 n = vtx_input.norm;\n\tvec3 p = vtx_input.pos;\n\n\tMaterialPropertiesGPU "
    "material = materials.material_properties[{Name}_params.materialIndex];\n\tif (material.albedo_sampler != "
    "-1)\n\t{\n\t\tfloat b_x = materialTextureBilinear(material.albedo_sampler, uv + vec2(1.0 / 256.0, "
    "0.0)).r;\n\t\tfloat b_y = materialTextureBilinear(material.albedo_sampler, uv + vec2(0.0, 1.0 / "
    "256.0)).r;\n\n\t\tfloat b = materialTextureBilinear(material.albedo_sampler, uv).r;\n\t\tp += n * b * "
    "{Name}_params.strength;\n\n\t\t// skew normal\n\t\tvec3 nx = vec3(1.0, 0.0, {Name}_params.normal_scale * "
    "(b_x - b));\n\t\tvec3 ny = vec3(0.0, 1.0, {Name}_params.normal_scale * (b_y - b));\n\t\t\n\t\tn = "
    "normalize(cross(nx, ny));\n\t\t\n\t}\n\n\tvtx_input.pos = p;\n\tvtx_input.norm = n;\n\n}\n";

}  // namespace

EngineComponent* vertexmodifierdisplacefx::create(const std::string& name)
{
    return new vertexmodifierdisplacefx(name);
}

vertexmodifierdisplacefx::vertexmodifierdisplacefx(const std::string& name) : VertexModifierComponent(kTypeId, name)
{
    BeginParameters();
    CvarTreeRegisterVec3(&m_strength, "Strength", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterFloat(&m_normalScale, "Normal Scale", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterResource(&m_texture, "Texture", "", PinType::Texture);
    EndParameters("vertexmodifierdisplacefx", kBlockSize, kStoreSize);
    SetRecord(1, m_block, "", "");
}

void vertexmodifierdisplacefx::OnConfigurationLoaded()
{
    SetRecord(1, m_block, kApply, kDeclaration);
}

void vertexmodifierdisplacefx::Update(RenderList&, const Timestep&)
{
    // Without a texture the displacement term is zero.
    PutInt(0, 0);
    PutFloat(4, 1.0f);
    PutVec3(16, {0.0f, 0.0f, 0.0f});
    // The texture name is resolved on every Update, so the block always follows whatever texture
    // currently carries that name.
    const auto* resource =
        static_cast<const ResourceRecord*>(ResourceManagerStorage::get_by_name_type(m_texture.text, PinType::Texture));
    if (resource && resource->object) {
        MaterialRecord record;
        record.albedoTexture = static_cast<GFXAPI::Texture*>(resource->object);
        // Each Update appends a new entry, and the index it returns goes to offset 0 for the
        // shader's materials lookup.
        PutInt(0, materialTableAppend(record));
        PutVec3(16, m_strength.GetVec3());
        PutFloat(4, m_normalScale.value[0]);
    }
    // Sends only the written bytes.
    Upload(kBlockSize);
}
