/*
 * Unit tests of postcustomfx that need no GL context. The rebuild countdown is simulated through
 * the static CountDown in buildFrames. Further tests cover the defaults after creation, which
 * parameter changes restart the countdown, the uniform block FillParams fills from the parameters
 * and texture slots, and the declared parameter list.
 */
#include "components/post/postcustomfx.h"

#include "declared_parameters.h"
#include "engine/api/texture.h"
#include "graph/shader_templates.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Frame numbers (from 1) at which the countdown builds, over `frames` frames;
// `editBefore` tells whether "program" is edited before that frame.
std::vector<int> buildFrames(int frames, int32_t countdown, const std::function<bool(int)>& editBefore)
{
    std::vector<int> built;
    // Starts false and becomes true after the first build, as for a component that has never
    // built.
    bool hasProgram = false;
    for (int frame = 1; frame <= frames; ++frame) {
        // An edit resets the count before CountDown runs on that frame, as OnParameterChanged does
        // between frames.
        if (editBefore(frame))
            countdown = postcustomfx::kRebuildDelay;
        // CountDown lowers the count it is passed and returns true on the frame a build is due; a
        // missing program makes it build regardless of the count.
        if (postcustomfx::CountDown(countdown, hasProgram)) {
            built.push_back(frame);
            hasProgram = true;
        }
    }
    return built;
}

}  // namespace

TEST(CustomPost, RebuildCountdown)
{
    struct Case {
        const char* what;
        int32_t start;
        std::function<bool(int)> edit;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"created: builds on the first frame, then idles", 1, [](int) { return false; }, {1}},
        // Typing on frames 2 to 30, after the first build.
        {"edits every frame: one build 50 frames after the last", 1,
         [](int frame) { return frame >= 2 && frame <= 30; }, {1, 79}},
        {"one edit", 1, [](int frame) { return frame == 10; }, {1, 59}},
        // No program yet: it is built whatever the count says.
        {"no program with a count running", 30, [](int) { return false; }, {1}},
    };
    // A single edit on frame 10 resets the count to 50, and the build comes on frame 59, the 50th
    // CountDown call counting from that frame. A start of 30 with no program still builds on frame
    // 1, and then never again.
    for (const Case& c : cases)
        EXPECT_EQ(buildFrames(200, c.start, c.edit), c.expected) << c.what;
}

TEST(CustomPost, DeclarationEditsAndBlock)
{
    std::unique_ptr<EngineComponent> component(postcustomfx::create("Custom"));
    auto* custom = static_cast<postcustomfx*>(component.get());
    EXPECT_EQ(custom->typeId, 38);
    EXPECT_EQ(custom->shaderProgram, nullptr);
    // No program and a count of 1, so the first frame builds, as in the "created" countdown case.
    EXPECT_EQ(custom->countdown, 1);
    EXPECT_EQ(custom->program.text, shader_templates::postcustomfx_program);
    EXPECT_EQ(custom->templateText.text, shader_templates::postcustomfx_template);
    EXPECT_TRUE(custom->templateText.labelOnly);
    EXPECT_TRUE(custom->program.textEditor);
    EXPECT_TRUE(custom->param1.keyframable);
    EXPECT_TRUE(custom->IsDependencyOnly());
    ASSERT_EQ(custom->outputs.size(), 1u);
    EXPECT_EQ(custom->outputs[0]->type, PinType::PostEffect);

    // Only "program" restarts the countdown, also with an unchanged text.
    custom->countdown = 0;
    custom->OnParameterChanged(&custom->param1);
    EXPECT_EQ(custom->countdown, 0);
    custom->OnParameterChanged(&custom->program);
    EXPECT_EQ(custom->countdown, 50);

    GFXAPI::Texture file, rendered;
    file.fromFile = true;
    // Slot 0 is a rendered texture, slot 1 is from a file and slot 2 is absent; only slot 1 gets a
    // flipY of 1.
    const GFXAPI::Texture* textures[3] = {&rendered, &file, nullptr};
    custom->param1.value[0] = 0.5f;
    // At 64 × 32 the block holds a resolution of (64, 32) and an inverse of (1/64, 1/32).
    const CustomPostprocessBlock block = custom->FillParams(64, 32, textures);
    EXPECT_EQ(block.resolution[0], 64.0f);
    EXPECT_EQ(block.inverseResolution[1], 1.0f / 32.0f);
    EXPECT_EQ(block.param1, 0.5f);
    EXPECT_EQ(block.param2, 1.0f);
    EXPECT_EQ(block.flipY[0], 0);
    EXPECT_EQ(block.flipY[1], 1);
    EXPECT_EQ(block.flipY[2], 0);
    // The padding fields are filled with zero.
    EXPECT_EQ(block.padding0, 0.0f);
    EXPECT_EQ(block.padding1, 0.0f);
    EXPECT_EQ(block.padding2, 0);
}

TEST(CustomPost, ParametersAsTheUserSeesThem)
{
    std::unique_ptr<EngineComponent> custom(postcustomfx::create("Custom"));
    using T = CvarType;
    const DeclaredParameter texture = {.name = "", .type = T::Resource, .resourceKind = 15};
    const DeclaredParameter param = {.name = "", .type = T::Float, .value = {1.0f}, .min = 0.0f, .max = 10.0f,
                                     .keyframable = true};
    expectDeclared(*custom, {
        declaredAs(param, "Param1"),
        declaredAs(param, "Param2"),
        declaredAs(texture, "Texture1"),
        declaredAs(texture, "Texture2"),
        declaredAs(texture, "Texture3"),
        {.name = "Template", .type = T::Text, .text = shader_templates::postcustomfx_template, .labelOnly = true},
        {.name = "program", .type = T::Text, .text = "\n{\n    outColor *= params.param1;\n}\n"},
    });
}
