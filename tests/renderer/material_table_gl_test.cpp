#include "renderer/material_table.h"

#include "deferred_fixture.h"
#include "engine/shader.h"
#include "scene/material.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kUntextured = "MATERIAL_UNTEXTURED";

class MaterialVariantGLTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        static const bool built = (materialsCreateRootMaterials(), true);
        (void)built;
        texture = GFXAPI::txtCreate("variant test texture", GFXAPI::TEXTURE_2D, 4, 4, GFXAPI::RGBA8);
        materialTableReset();
    }
    void TearDown() override
    {
        deferredProgramVariants = true;
        materialTableReset();
        materialTableUpload();
        GFXAPI::txtDestroy(texture);
        DeferredTest::TearDown();
    }

    static ShaderProgram* rootProgram(const char* root, int32_t pass)
    {
        return MaterialManager::findRootMaterial(root)->GetProgram(pass);
    }

    GFXAPI::Texture* texture = nullptr;
};

}  // namespace

TEST_F(MaterialVariantGLTest, OnlyAnUploadedRecordWithoutTexturesTakesTheUntexturedVariant)
{
    struct Case {
        const char* what;
        GFXAPI::Texture* MaterialRecord::*slot;  // null: no texture
    };
    const Case cases[] = {
        {"no texture", nullptr},
        {"albedo", &MaterialRecord::albedoTexture},
        {"emissive", &MaterialRecord::emissiveTexture},
        {"normal", &MaterialRecord::normalTexture},
        {"metallic roughness", &MaterialRecord::metallicRoughnessTexture},
    };
    // An earlier frame's table left records without textures past this one's.
    for (int i = 0; i < 8; ++i)
        materialTableAppend(MaterialRecord{});
    materialTableUpload();
    materialTableReset();
    std::vector<int32_t> indices;
    for (const Case& c : cases) {
        MaterialRecord record;
        if (c.slot)
            record.*c.slot = texture;
        indices.push_back(materialTableAppend(record));
    }
    materialTableUpload();
    // Appended after the upload: the table on the GPU does not hold it.
    const int32_t late = materialTableAppend(MaterialRecord{});

    // A shadow map's program keeps reading the table: it needs the bias only.
    ShaderProgram* shadow = rootProgram("flat", MATERIAL_PASS_SHADOWMAP);
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(materialProgramForRecord(shadow, indices[0]), shadow);
    for (const char* root : {"flat", "flat_cube_instancing"}) {
        SCOPED_TRACE(root);
        ShaderProgram* base = rootProgram(root, MATERIAL_PASS_DEFERRED);
        ASSERT_NE(base, nullptr);
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].what);
            ShaderProgram* chosen = materialProgramForRecord(base, indices[i]);
            ASSERT_NE(chosen, nullptr);
            if (!cases[i].slot) {
                ASSERT_NE(chosen, base);
                EXPECT_EQ(chosen->error, 0);
                // The base program's defines and the variant's.
                ShaderDefines expected = base->defines;
                expected[kUntextured] = "1";
                EXPECT_EQ(chosen->defines, expected);
                EXPECT_EQ(materialProgramForRecord(base, indices[i]), chosen);
                // A variant is not varied again.
                EXPECT_EQ(materialProgramForRecord(chosen, indices[i]), chosen);
            } else {
                EXPECT_EQ(chosen, base);
            }
        }
        EXPECT_EQ(materialProgramForRecord(base, late), base);
        EXPECT_EQ(materialProgramForRecord(base, -1), base);
        deferredProgramVariants = false;
        EXPECT_EQ(materialProgramForRecord(base, indices[0]), base);
        deferredProgramVariants = true;
    }
    // Another root over the same fragment stage has the variant too; a
    // program whose fragment stage is no material's has none.
    ShaderProgram* cube = rootProgram("cubemap", MATERIAL_PASS_DEFERRED);
    ASSERT_NE(cube, nullptr);
    EXPECT_NE(materialProgramForRecord(cube, indices[0]), cube);
    ASSERT_NE(deferredPrograms.light, nullptr);
    EXPECT_EQ(materialProgramForRecord(deferredPrograms.light, indices[0]), deferredPrograms.light);
    EXPECT_EQ(materialProgramForRecord(nullptr, indices[0]), nullptr);
}
