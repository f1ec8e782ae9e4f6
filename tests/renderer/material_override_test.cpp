/*
 * Tests for the material override parameters. The first test pins the exact default shader text
 * that a new slot's shader parameter holds. The others declare a fresh parameter set into a
 * private tree node, by swapping cvarTreeCurrent around registerMaterialOverrideParams, and
 * inspect what was declared. They check declaration order, default values and ranges, which
 * parameters are keyframable, and that values written before registration survive it, including a
 * mapping mode of any float.
 */
#include "renderer/material_override.h"

#include "graph/cvar_register.h"
#include "graph/shader_templates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include <string>
#include <vector>

// The text opens with two newlines and then six "#if 0" blocks. Each block defines one
// MATERIAL_OVERRIDE_ macro and a function that returns its input unchanged or a neutral value.
TEST(MaterialOverride, DefaultShaderTextHasSixDisabledBlocks)
{
    const std::string text(shader_templates::material_override_shader);
    EXPECT_EQ(text.size(), 1246u);
    EXPECT_EQ(text.substr(0, 8), "\n\n#if 0\n");
    const std::string albedo =
        "#if 0\n#define MATERIAL_OVERRIDE_ALBEDO\nvec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, "
        "vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn albedo;\n}\n#endif\n\n";
    EXPECT_EQ(text.substr(2, albedo.size()), albedo);
    const std::string last =
        "bool getMaterialDiscard(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, "
        "vec3 localNormal)\n{\n\treturn false;\n}\n#endif\n\n\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    size_t blocks = 0;
    // The search resumes one past each hit, so each "#if 0\n" is counted exactly once.
    for (size_t at = text.find("#if 0\n"); at != std::string::npos; at = text.find("#if 0\n", at + 1))
        ++blocks;
    EXPECT_EQ(blocks, 6u);
    for (const char* suffix : {"ALBEDO", "EMISSIVE", "ROUGHNESS", "METALNESS", "NORMAL", "DISCARD"})
        EXPECT_NE(text.find(std::string("#define MATERIAL_OVERRIDE_") + suffix + "\n"), std::string::npos) << suffix;
    // At least one block, a scalar override, returns a plain 1.0 by default.
    EXPECT_NE(text.find("{\n\treturn 1.0;\n}\n"), std::string::npos);
}

TEST(MaterialOverride, FreshParamsDeclareInInspectorOrder)
{
    CvarTreeNode branch("slot", nullptr);
    // Registration declares into whatever cvarTreeCurrent points at. The previous node is restored
    // so later declarations don't land in this stack branch.
    CvarTreeNode* previous = cvarTreeCurrent;
    cvarTreeCurrent = &branch;
    MaterialOverrideParams params;
    registerMaterialOverrideParams(params);
    cvarTreeCurrent = previous;

    std::vector<std::string> names;
    for (const Cvar* cvar : branch.cvars)
        names.push_back(cvar->name);
    // Names are compared exactly as declared, spelling included, in inspector order.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Material Override", "texture mapping mode", "diffuse", "emmisive", "transparency",
                         "roughness", "metalness", "normal factor", "emissive factor", "temporal accumulation factor",
                         "triplanar mapping scale", "shadowmap bias", "flat", "doublesided", "reflective", "ssr",
                         "terminate raytracing", "visible", "material", "albedo texture", "emissive texture",
                         "metalic roughness texture", "normal texture", "shader"}));

    EXPECT_EQ(params.shader.text, std::string(shader_templates::material_override_shader));
    EXPECT_EQ(params.shader.type, CvarType::Text);
    // Every parameter except the shader starts at zero with empty text. This includes visible and
    // the factors, whose neutral values come from the material table instead.
    for (const Cvar* cvar : branch.cvars) {
        if (cvar == &params.shader)
            continue;
        SCOPED_TRACE(cvar->name);
        EXPECT_EQ(cvar->value[0], 0.0f);
        EXPECT_EQ(cvar->value[1], 0.0f);
        EXPECT_TRUE(cvar->text.empty());
    }
    // The resource types follow the lookup log checked in the material table tests, where 15 is a
    // texture and 17 a material resource.
    EXPECT_EQ(params.materialOverride.resourceType, 17);
    EXPECT_EQ(params.albedoTexture.resourceType, 15);
    EXPECT_EQ(params.shadowmapBias.min, -0.01f);
    EXPECT_EQ(params.shadowmapBias.max, 0.01f);
    EXPECT_EQ(params.materialPointer, nullptr);
    EXPECT_EQ(params.textureMappingMode.type, CvarType::Enum);
    EXPECT_EQ(std::string(CvarEnumChoice(&params.textureMappingMode)), "Planar");
    EXPECT_EQ(params.diffuse.hasAlpha, 0);
    EXPECT_EQ(params.emissive.hasAlpha, 0);
    EXPECT_EQ(params.triplanarScale.fineStep, 1);
    std::vector<std::string> keyframable;
    for (const Cvar* cvar : branch.cvars)
        if (cvar->keyframable)
            keyframable.push_back(cvar->name);
    EXPECT_EQ(keyframable, (std::vector<std::string>{"diffuse", "emmisive", "transparency", "roughness", "metalness",
                                                      "normal factor", "emissive factor"}));
}

// The owner's mapping mode is the declared default: from a file it may be
// any float.
TEST(MaterialOverride, AMappingModeOfAnyValueDeclaresOneOfTheChoices)
{
    // NaN, infinities and values past the int range must not stop the parameter from being
    // declared as an enum.
    const float inf = std::numeric_limits<float>::infinity();
    for (float value : {std::nanf(""), inf, -inf, 3e9f, -3e9f, 1e38f}) {
        CvarTreeNode branch("slot", nullptr);
        CvarTreeNode* previous = cvarTreeCurrent;
        cvarTreeCurrent = &branch;
        MaterialOverrideParams params;
        params.textureMappingMode.value[0] = value;
        registerMaterialOverrideParams(params);
        cvarTreeCurrent = previous;
        EXPECT_EQ(params.textureMappingMode.type, CvarType::Enum) << value;
    }
}

// Registration keeps values already written to the parameters, so an owner can set its defaults
// first. Mapping mode 1 reads back as the TriPlanar choice.
TEST(MaterialOverride, OwnerDefaultsWrittenBeforeDeclaringAreKept)
{
    CvarTreeNode branch("slot", nullptr);
    CvarTreeNode* previous = cvarTreeCurrent;
    cvarTreeCurrent = &branch;
    MaterialOverrideParams params;
    params.diffuse.value[0] = 1.0f;
    params.roughness.value[0] = 0.5f;
    params.visible.value[0] = 1.0f;
    params.triplanarScale.value[2] = 3.0f;
    params.albedoTexture.text = "bricks";
    params.textureMappingMode.value[0] = 1.0f;
    registerMaterialOverrideParams(params);
    cvarTreeCurrent = previous;

    EXPECT_EQ(params.diffuse.value[0], 1.0f);
    EXPECT_EQ(params.roughness.value[0], 0.5f);
    EXPECT_TRUE(params.visible.GetBool());
    EXPECT_EQ(params.triplanarScale.value[2], 3.0f);
    EXPECT_EQ(params.albedoTexture.text, "bricks");
    EXPECT_EQ(std::string(CvarEnumChoice(&params.textureMappingMode)), "TriPlanar");
}
