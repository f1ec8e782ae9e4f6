/*
 * Checks the raymarch component's program defines, its rename notes, the byte layout of the
 * parameter block it builds for a camera, the state of a freshly made component, and the refusal
 * of shader paths outside the assets folder. Each test builds its component through the type table
 * with a flat root material in place, so material slots can be made without GL.
 */
#include "components/scene/raymarchproceduralfx.h"

#include "renderer/material_table.h"
#include "scene/camera.h"
#include "scene_component_fixtures.h"
#include "support/log_capture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class RaymarchTest : public SceneComponentTest {
protected:
    RaymarchTest() { ensureFlatRoot(); }

    // Made through the type-table factory for kTypeId, so it has the child and entity pins and is
    // owned by the fixture's project.
    raymarchproceduralfx* raymarcher(const std::string& name = "March")
    {
        return static_cast<raymarchproceduralfx*>(make(raymarchproceduralfx::kTypeId, name));
    }
};

}  // namespace

TEST_F(RaymarchTest, UserDefineLinesFollowTheFixedOnesAndOutputDepthComesLast)
{
    struct Case {
        bool deferred;
        const char* lines;
        bool outputDepth;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // In the second case, a user DEFERRED_PASS 0 overrides the fixed 1 and the blank line is
    // skipped. Leading spaces and a third word are dropped, and the appended RAYMARCH_OUTPUT_DEPTH
    // 1 overwrites the user's 0. A bare name such as USE_FOG gets 1, and a repeated name keeps its
    // later value (STEPS 16).
    const Case cases[] = {
        {true, "STEPS 64\nUSE_FOG", true,
         {{"DEFERRED_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}, {"STEPS", "64"}, {"USE_FOG", "1"},
          {"RAYMARCH_OUTPUT_DEPTH", "1"}}},
        {true, "DEFERRED_PASS 0\n\n  EXTRA  2  ignored\nRAYMARCH_OUTPUT_DEPTH 0\r\n", true,
         {{"DEFERRED_PASS", "0"}, {"MATERIAL_PROPERTIES_BINDING", "1"}, {"EXTRA", "2"},
          {"RAYMARCH_OUTPUT_DEPTH", "1"}}},
        // A tab ends a word as a carriage return does: the name replaces the fixed define.
        {true, "DEFERRED_PASS\t 0\nSTEPS 8\t\t\r", false,
         {{"DEFERRED_PASS", "0"}, {"MATERIAL_PROPERTIES_BINDING", "1"}, {"STEPS", "8"}}},
        {false, "STEPS 8\nSTEPS 16", false,
         {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}, {"STEPS", "16"}}},
        {false, "", false, {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}}},
    };
    for (const Case& c : cases) {
        const ShaderDefines defines = raymarchProgramDefines(c.deferred, c.lines, c.outputDepth);
        // Comparing sizes as well catches extra entries, such as one made from a blank line.
        EXPECT_EQ(defines.size(), c.expected.size()) << c.lines;
        for (const auto& [name, value] : c.expected) {
            auto it = defines.find(name);
            ASSERT_NE(it, defines.end()) << name << " in " << c.lines;
            EXPECT_EQ(it->second, value) << name << " in " << c.lines;
        }
    }
}

TEST_F(RaymarchTest, RenameNotesRelabelTheComponentsOwnParameters)
{
    raymarchproceduralfx* march = raymarcher();
    march->param3.label = "kept";
    // Only rename lines that name a parameter change it. The name matches without regard to case
    // (param2), and the label is the rest of the line with inner and trailing spaces kept. A
    // rename with no label keeps the old one, and other verbs or unknown names are ignored.
    raymarchApplyNotes({" rename Param1 Sphere  radius ", " rename param2 Speed", " rename Param3", " other Param4 x y",
                        " rename Nothing Here at all"},
                       march->GetParameterTree());
    EXPECT_EQ(march->param1.label, "Sphere  radius ");
    EXPECT_EQ(march->param2.label, "Speed");
    EXPECT_EQ(march->param3.label, "kept");
    EXPECT_EQ(march->param4.label, "");
}

TEST_F(RaymarchTest, BlockCarriesTheParametersAndTheCamerasClipPlanes)
{
    raymarchproceduralfx* march = raymarcher();
    march->functionScale.SetVec3({2.0f, 3.0f, 4.0f});
    march->functionOrigin.SetVec3({5.0f, 6.0f, 7.0f});
    march->param1.value[0] = 1.5f;
    march->param4.value[0] = -2.0f;
    march->showBoundingBox.value[0] = 1.0f;
    march->traceInside.value[0] = 1.0f;
    march->clampToVolume.value[0] = 0.0f;
    Camera camera;
    camera.nearPlane = 0.1f;
    camera.farPlane = 1000.0f;
    const RaymarchParams params = march->MakeParams(&camera);
    uint8_t bytes[96];
    // The block's first 96 bytes are read back by offset as raw 4-byte floats and ints, so these
    // checks pin the layout and not just the field values.
    std::memcpy(bytes, &params, sizeof bytes);
    auto f = [&](size_t offset) {
        float v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    };
    auto i = [&](size_t offset) {
        int32_t v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    };
    // Scale sits at offsets 0 to 8, the bounding-box flag at 12, the origin from 16,
    // clamp-to-volume at 28 and the four parameters from 32 to 44.
    EXPECT_EQ(f(0), 2.0f);
    EXPECT_EQ(f(8), 4.0f);
    EXPECT_EQ(i(12), 1);
    EXPECT_EQ(f(16), 5.0f);
    EXPECT_EQ(i(28), 0);
    EXPECT_EQ(f(32), 1.5f);
    EXPECT_EQ(f(44), -2.0f);
    EXPECT_EQ(i(48), 0);
    EXPECT_EQ(i(52), 0);  // no "Texture1"
    EXPECT_EQ(i(56), 0);
    EXPECT_EQ(i(60), -1);  // no "Gradient1"
    EXPECT_FLOAT_EQ(f(64), 0.1f);
    EXPECT_FLOAT_EQ(f(68), 1000.0f);
    EXPECT_FLOAT_EQ(f(72), 200.0f);
    EXPECT_FLOAT_EQ(f(76), 999.9f);
    EXPECT_EQ(i(80), 1);
}

TEST_F(RaymarchTest, ANewRaymarcherHasOneShownSlotAndWithoutParentDrawsNothing)
{
    raymarchproceduralfx* march = raymarcher("Loose");
    CvarTreeNode* materials = materialsBranch(march);
    ASSERT_NE(materials, nullptr);
    ASSERT_EQ(materials->children.size(), raymarchproceduralfx::kMaterialSlots);
    EXPECT_TRUE(materials->children[0]->visible);
    EXPECT_EQ(materials->children[0]->label, "Unnamed");
    for (size_t i = 1; i < materials->children.size(); ++i)
        EXPECT_FALSE(materials->children[i]->visible) << i;
    EXPECT_EQ(march->FindInput("inst")->name, "inst");
    EXPECT_EQ(march->deferredProgram(), nullptr);

    materialTableReset();
    RenderList list;
    // With no parent linked, the update adds no render items, yet the test expects one material
    // table entry after the reset.
    march->Update(list, Timestep{});
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(materialTableCount, 1);
}

TEST_F(RaymarchTest, PathsOutsideTheAssetsFolderAreRefusedWithAnError)
{
    raymarchproceduralfx* march = raymarcher();
    // An absolute path, a parent escape, an escape after descending and an empty path are each
    // refused with a logged error naming the path. Neither program is built for any of them.
    for (const char* path : {"/etc/passwd", "../outside.fsh", "shaders/../../outside.fsh", ""}) {
        LogCapture log;
        march->path.text = path;
        march->OnParameterChanged(&march->path);
        EXPECT_TRUE(log.contains("shader path <" + std::string(path) + "> refused")) << log.dump();
        EXPECT_EQ(march->deferredProgram(), nullptr);
        EXPECT_EQ(march->shadowProgram(), nullptr);
    }
}
