#include "renderer/material_override.h"

#include "graph/cvar_register.h"

#include <string>

namespace {

constexpr const char* kTextureMappingModes[] = {"Planar", "TriPlanar", nullptr};

std::array<float, 4> colourOf(const Cvar& cvar)
{
    return {cvar.value[0], cvar.value[1], cvar.value[2], cvar.value[3]};
}

}  // namespace

const std::string_view kMaterialOverrideTemplate =
    "\n\n"
    "#if 0\n"
    "#define MATERIAL_OVERRIDE_ALBEDO\n"
    "vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords, vec3 localCoords, "
    "vec3 worldNormal, vec3 localNormal)\n"
    "{\n"
    "\treturn albedo;\n"
    "}\n"
    "#endif\n"
    "\n"
    "#if 0\n"
    "#define MATERIAL_OVERRIDE_EMISSIVE\n"
    "vec3 getMaterialEmissive(MaterialPropertiesGPU material, vec3 emissive, vec3 worldCoords, vec3 localCoords, "
    "vec3 worldNormal, vec3 localNormal)\n"
    "{\n"
    "\treturn emissive;\n"
    "}\n"
    "#endif\n"
    "\n"
    "#if 0\n"
    "#define MATERIAL_OVERRIDE_ROUGHNESS\n"
    "float getMaterialRoughness(MaterialPropertiesGPU material, float roughness, vec3 worldCoords, vec3 localCoords, "
    "vec3 worldNormal, vec3 localNormal)\n"
    "{\n"
    "\treturn roughness;\n"
    "}\n"
    "#endif\n"
    "\n"
    "#if 0\n"
    "#define MATERIAL_OVERRIDE_METALNESS\n"
    "float getMaterialMetalness(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, "
    "vec3 worldNormal, vec3 localNormal)\n"
    "{\n"
    "\treturn 1.0;\n"
    "}\n"
    "#endif\n"
    "\n"
    "#if 0\n"
    "#define MATERIAL_OVERRIDE_NORMAL\n"
    "vec3 getMaterialNormal(MaterialPropertiesGPU material, vec3 normal, vec3 worldCoords, vec3 localCoords, "
    "vec3 worldNormal, vec3 localNormal)\n"
    "{\n"
    "\treturn normal;\n"
    "}\n"
    "#endif\n"
    "\n"
    "#if 0\n"
    "#define MATERIAL_OVERRIDE_DISCARD\n"
    "bool getMaterialDiscard(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, "
    "vec3 worldNormal, vec3 localNormal)\n"
    "{\n"
    "\treturn false;\n"
    "}\n"
    "#endif\n"
    "\n"
    "\n";

void registerMaterialOverrideParams(MaterialOverrideParams& p)
{
    CvarTreeRegisterResource(&p.materialOverride, "Material Override", std::string(p.materialOverride.text), 17);
    CvarTreeRegisterEnum(&p.textureMappingMode, "texture mapping mode", kTextureMappingModes,
                         int32_t(p.textureMappingMode.value[0]));
    CvarTreeRegisterColor(&p.diffuse, "diffuse", colourOf(p.diffuse));
    CvarTreeRegisterColor(&p.emissive, "emmisive", colourOf(p.emissive));
    CvarTreeRegisterFloat(&p.transparency, "transparency", p.transparency.value[0], 0.0f, 1.0f);
    CvarTreeRegisterFloat(&p.roughness, "roughness", p.roughness.value[0], 0.0f, 1.0f);
    CvarTreeRegisterFloat(&p.metalness, "metalness", p.metalness.value[0], 0.0f, 1.0f);
    CvarTreeRegisterFloat(&p.normalFactor, "normal factor", p.normalFactor.value[0], 0.0f, 1.0f);
    CvarTreeRegisterFloat(&p.emissiveFactor, "emissive factor", p.emissiveFactor.value[0], 0.0f, 1.0f);
    CvarTreeRegisterFloat(&p.temporalAccumulation, "temporal accumulation factor", p.temporalAccumulation.value[0],
                          0.0f, 1.0f);
    CvarTreeRegisterVec3(&p.triplanarScale, "triplanar mapping scale",
                         {p.triplanarScale.value[0], p.triplanarScale.value[1], p.triplanarScale.value[2]});
    CvarTreeRegisterFloat(&p.shadowmapBias, "shadowmap bias", p.shadowmapBias.value[0], -0.01f, 0.01f);
    CvarTreeRegisterBool(&p.flat, "flat", p.flat.value[0]);
    CvarTreeRegisterBool(&p.doublesided, "doublesided", p.doublesided.value[0]);
    CvarTreeRegisterBool(&p.reflective, "reflective", p.reflective.value[0]);
    CvarTreeRegisterBool(&p.ssr, "ssr", p.ssr.value[0]);
    CvarTreeRegisterBool(&p.terminateRaytracing, "terminate raytracing", p.terminateRaytracing.value[0]);
    CvarTreeRegisterBool(&p.visible, "visible", p.visible.value[0]);
    CvarTreeRegisterMaterial(&p.material, "material", p.materialPointer);
    p.materialPointer = p.material.material;
    CvarTreeRegisterResource(&p.albedoTexture, "albedo texture", std::string(p.albedoTexture.text), 15);
    CvarTreeRegisterResource(&p.emissiveTexture, "emissive texture", std::string(p.emissiveTexture.text), 15);
    CvarTreeRegisterResource(&p.metallicRoughnessTexture, "metalic roughness texture",
                             std::string(p.metallicRoughnessTexture.text), 15);
    CvarTreeRegisterResource(&p.normalTexture, "normal texture", std::string(p.normalTexture.text), 15);
    CvarTreeRegisterText(&p.shader, "shader", kMaterialOverrideTemplate);

    p.diffuse.hasAlpha = 0;
    p.emissive.hasAlpha = 0;
    for (Cvar* keyframable : {&p.diffuse, &p.emissive, &p.emissiveFactor, &p.roughness, &p.metalness, &p.normalFactor,
                              &p.transparency})
        keyframable->keyframable = 1;
    p.triplanarScale.fineStep = 1;
}
