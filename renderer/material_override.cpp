/*
 * Declares one material override parameter set into the current inspector branch, each parameter
 * taking its holder's present value as its default, and then sets display and animation attributes
 * on some of them. The registrations run first because they set up each Cvar; the attribute writes
 * after them would otherwise be overwritten or land on unregistered values.
 */
#include "renderer/material_override.h"

#include "graph/cvar.h"
#include "graph/cvar_register.h"
#include "graph/shader_templates.h"

#include <string>

namespace {

// Null-terminated label list. The enum's stored value is the label index: 0 "Planar", 1
// "TriPlanar".
constexpr const char* kTextureMappingModes[] = {"Planar", "TriPlanar", nullptr};

// Copies all four components, so the colour default carries alpha even though the alpha is hidden
// afterwards.
std::array<float, 4> colourOf(const Cvar& cvar)
{
    return {cvar.value[0], cvar.value[1], cvar.value[2], cvar.value[3]};
}

}  // namespace

void registerMaterialOverrideParams(MaterialOverrideParams& p)
{
    CvarTreeRegisterResource(&p.materialOverride, "Material Override", std::string(p.materialOverride.text), 17);
    // The stored value is converted into the index range 0..1 of the two labels, with 0 as the
    // fallback.
    CvarTreeRegisterEnum(&p.textureMappingMode, "texture mapping mode", kTextureMappingModes,
                         CvarToInt(p.textureMappingMode.value[0], 0, 1, 0));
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
    // The pointer is handed to the registration, then read back from the Cvar. This way
    // materialPointer follows whatever material the registration settled on.
    CvarTreeRegisterMaterial(&p.material, "material", p.materialPointer);
    p.materialPointer = p.material.material;
    CvarTreeRegisterResource(&p.albedoTexture, "albedo texture", std::string(p.albedoTexture.text), 15);
    CvarTreeRegisterResource(&p.emissiveTexture, "emissive texture", std::string(p.emissiveTexture.text), 15);
    CvarTreeRegisterResource(&p.metallicRoughnessTexture, "metalic roughness texture",
                             std::string(p.metallicRoughnessTexture.text), 15);
    CvarTreeRegisterResource(&p.normalTexture, "normal texture", std::string(p.normalTexture.text), 15);
    CvarTreeRegisterText(&p.shader, "shader", shader_templates::material_override_shader);

    // Cleared after registration so that diffuse and emissive are shown as three-component
    // colours.
    p.diffuse.hasAlpha = 0;
    p.emissive.hasAlpha = 0;
    // Only these seven parameters can be keyframed. The switches, textures, scale and bias cannot.
    for (Cvar* keyframable : {&p.diffuse, &p.emissive, &p.emissiveFactor, &p.roughness, &p.metalness, &p.normalFactor,
                              &p.transparency})
        keyframable->keyframable = 1;
    p.triplanarScale.fineStep = 1;
}
