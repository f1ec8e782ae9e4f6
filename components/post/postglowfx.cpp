/*
 * Builds a glow in two stages. A chain of blur passes, planned by PlanBlur from the "Passes"
 * count, draws at half the source's size into two work textures that the component keeps. The
 * first pass reads the source and applies the threshold, and the rest ping-pong between the two
 * textures. A merge pass then draws into dst from the source and the last pass's target, using the
 * last blur block with dst's size put in. PassCount, WorkSize, PlanBlur, BlurParams and
 * MergeParams are static and touch no GPU state; failing programs, missing work textures or a draw
 * scope that will not begin make the effect copy src to dst.
 */
#include "components/post/postglowfx.h"

#include "engine/api/binding.h"
#include "engine/api/draw_scope.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "graph/cvar_register.h"

#include <fmt/format.h>

#include <algorithm>

namespace {

using GFXAPI::kColorSlot0;

bool programUsable(const ShaderProgram* program)
{
    return program && program->error == 0;
}

BufferBindings glowBindings(const GlowParamsBuffer& block)
{
    BufferBindings bindings;
    bindings["GlowParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &block, uint32_t(sizeof block), 0};
    return bindings;
}

}  // namespace

postglowfx::postglowfx(const std::string& name) : PostEffectComponent(kTypeId, name)
{
}

EngineComponent* postglowfx::create(const std::string& name)
{
    auto* component = new postglowfx(name);
    component->BeginParameters();
    CvarTreeRegisterFloat(&component->intensity, "Intensity", 1.0f, 0.0f, 5.0f);
    CvarTreeRegisterFloat(&component->passes, "Passes", 1.0f, 0.0f, 24.0f);
    CvarTreeRegisterColor(&component->color, "Color", {1.0f, 1.0f, 1.0f, 1.0f});
    CvarTreeRegisterColor(&component->threshold, "Threshold", {0.1f, 0.1f, 0.1f, 1.0f});
    component->FinishDeclaration();

    component->workFramebuffer = GFXAPI::fbCreate(fmt::format("{0}/temp/framebuffer", component->name));
    component->blurProgram = shaderBuildProgramFromFiles("shaders/basic.vsh", "shaders/post/glow.fsh", "", "", "",
                                                         ShaderDefines{{"PASS_BLUR", "1"}});
    component->mergeProgram = shaderBuildProgramFromFiles("shaders/basic.vsh", "shaders/post/glow.fsh", "", "", "",
                                                          ShaderDefines{{"PASS_MERGE", "1"}});
    return component;
}

postglowfx::~postglowfx()
{
    GFXAPI::txtDestroy(workTexture1);
    GFXAPI::txtDestroy(workTexture2);
    shaderProgramRelease(blurProgram);
    shaderProgramRelease(mergeProgram);
}

int32_t postglowfx::PassCount(float passes)
{
    // The negated test also sends NaN to one pass. Examples: 0.5 gives 1, 2.7 gives 2 and 40 gives
    // 32.
    if (!(passes >= 1.0f))
        return 1;
    return int32_t(std::min(float(kMaxPasses), passes));
}

uint32_t postglowfx::WorkSize(uint32_t imageSize)
{
    // Halves by a shift, rounding down: 1921 gives 960, while 1 or 0 gives 1, so a work texture
    // never has a zero side.
    return std::max(1u, imageSize >> 1);
}

std::vector<postglowfx::BlurPass> postglowfx::PlanBlur(int32_t passCount)
{
    std::vector<BlurPass> plan;
    BlurPass pass{0, 1};
    for (int32_t i = 0; i < passCount; ++i) {
        // For three passes the plan is 0 to 1, 1 to 2 and 2 to 1, and the merge reads texture 1;
        // for two passes it ends at texture 2.
        plan.push_back(pass);
        // Ping-pong between the two work textures.
        pass = i % 2 == 0 ? BlurPass{1, 2} : BlurPass{2, 1};
    }
    return plan;
}

GlowParamsBuffer postglowfx::BlurParams(int32_t pass, uint32_t width, uint32_t height, const float threshold[4],
                                        const float color[4], float intensity)
{
    GlowParamsBuffer block;
    block.width = float(width);
    block.height = float(height);
    block.inverseWidth = 1.0f / float(width);
    block.inverseHeight = 1.0f / float(height);
    for (int c = 0; c < 3; ++c) {
        // Only the first pass picks the bright parts; later passes blur them.
        block.threshold[c] = pass == 0 ? threshold[c] : 0.0f;
        // The tint is Color times Intensity: colour (1, 0.5, 0) at intensity 2 gives (2, 1, 0).
        block.glowColor[c] = intensity * color[c];
    }
    block.passIndex = float(pass);
    return block;
}

GlowParamsBuffer postglowfx::MergeParams(const GlowParamsBuffer* lastBlur, uint32_t width, uint32_t height)
{
    // Only the size fields are replaced, so the merge keeps the threshold, tint and pass index of
    // the last blur pass.
    GlowParamsBuffer block = lastBlur ? *lastBlur : GlowParamsBuffer{};
    block.width = float(width);
    block.height = float(height);
    block.inverseWidth = 1.0f / float(width);
    block.inverseHeight = 1.0f / float(height);
    return block;
}

void postglowfx::ensureWorkTextures(uint32_t width, uint32_t height)
{
    // Both textures are destroyed and created together, so the first one's size stands for both. A
    // null texture from a failed creation is tried again on the next call.
    if (workTexture1 && workTexture2 && workTexture1->width == width && workTexture1->height == height)
        return;
    GFXAPI::txtDestroy(workTexture1);
    GFXAPI::txtDestroy(workTexture2);
    workTexture1 = GFXAPI::txtCreateTarget("PostGlowTemp1", width, height, GFXAPI::RGBA16F);
    workTexture2 = GFXAPI::txtCreateTarget("PostGlowTemp2", width, height, GFXAPI::RGBA16F);
}

void postglowfx::Apply(Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                       const Timestep& timestep)
{
    PostEffectDebugGroup group("postglowfx", name);
    GFXAPI::fbApplyAttachments(src);
    // The work textures follow src at half size and are rebuilt only when that size changes.
    ensureWorkTextures(WorkSize(GFXAPI::fbGetWidth(src)), WorkSize(GFXAPI::fbGetHeight(src)));
    if (!programUsable(blurProgram) || !programUsable(mergeProgram) || !workTexture1 || !workTexture2) {
        postEffectBlit(src, dst);
        return;
    }

    ProfileScope profile(group.label().c_str());
    // Index 0 is the source image and 1 and 2 are the work textures, matching the numbers in
    // BlurPass.
    GFXAPI::Texture* const textures[3] = {GFXAPI::fbColorTexture(src), workTexture1, workTexture2};
    GlowParamsBuffer lastBlur;
    const std::vector<BlurPass> plan = PlanBlur(PassCount(passes.value[0]));
    for (size_t i = 0; i < plan.size(); ++i) {
        // Every pass reattaches its target to the one work framebuffer, which the blur program
        // draws into.
        GFXAPI::fbAttachTexture(workFramebuffer, kColorSlot0, textures[plan[i].target]);
        GFXAPI::DrawScope scope;
        if (!GFXAPI::drawScopeBeginProgram(scope, blurProgram, workFramebuffer, PostEffectRenderState, timestep)) {
            postEffectBlit(src, dst);
            return;
        }
        // The block is kept in lastBlur so that the merge can reuse the final pass's values. The
        // binding points at lastBlur, and the next iteration overwrites it only after this scope
        // has ended.
        lastBlur = BlurParams(int32_t(i), GFXAPI::fbGetWidth(workFramebuffer), GFXAPI::fbGetHeight(workFramebuffer),
                              threshold.value, color.value, intensity.value[0]);
        GFXAPI::drawScopeBindUniformBlocks(scope, glowBindings(lastBlur));
        compositeCurrent(scope, {textures[plan[i].source]});
        GFXAPI::drawScopeEnd(scope);
    }

    GFXAPI::DrawScope scope;
    if (!GFXAPI::drawScopeBeginProgram(scope, mergeProgram, dst, PostEffectRenderState, timestep)) {
        postEffectBlit(src, dst);
        return;
    }
    // The plan holds at least one pass, so lastBlur is always drawn here.
    const GlowParamsBuffer merge = MergeParams(&lastBlur, GFXAPI::fbGetWidth(dst), GFXAPI::fbGetHeight(dst));
    GFXAPI::drawScopeBindUniformBlocks(scope, glowBindings(merge));
    // The merge gets two inputs: the original image and the last blur's result.
    compositeCurrent(scope, {textures[0], textures[plan.back().target]});
    GFXAPI::drawScopeEnd(scope);
}
