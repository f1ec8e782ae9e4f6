/*
 * Builds the tonemap component's parameters and shader program, turns lift, gamma and gain into
 * per-channel grading terms, and packs every parameter into the TonemapParamsBuffer block that
 * Apply sends for one full-screen draw. create must run first, because it registers the parameters
 * and builds the program that Apply and the destructor use. FillParams derives the grading terms
 * again on each call, so every frame reads the current parameter values.
 */
#include "components/post/posttonemapfx.h"

#include "engine/api/binding.h"
#include "engine/api/draw_scope.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "graph/cvar_register.h"

#include <cmath>
#include <limits>
#include <string>

namespace {

// The order sets the "Type" index sent as block.type, from 0 for Simple to 4 for Haarm, and the
// trailing null ends the list.
const char* const kCurveNames[] = {"Simple", "ACES", "Uncharted", "Reinhardt", "Haarm", nullptr};

}  // namespace

posttonemapfx::posttonemapfx(const std::string& name) : PostEffectComponent(kTypeId, name)
{
}

EngineComponent* posttonemapfx::create(const std::string& name)
{
    auto* component = new posttonemapfx(name);
    component->BeginParameters();
    CvarTreeRegisterEnum(&component->type, "Type", kCurveNames, 0);
    CvarTreeRegisterColor(&component->lift, "Lift", {0.0f, 0.0f, 0.0f, 0.0f});
    CvarTreeRegisterColor(&component->gamma, "Gamma", {0.0f, 0.0f, 0.0f, 0.0f});
    CvarTreeRegisterColor(&component->gain, "Gain", {0.0f, 0.0f, 0.0f, 0.0f});
    CvarTreeRegisterColor(&component->contrast, "Contrast", {0.0f, 0.0f, 0.0f, 1.0f});
    CvarTreeRegisterFloat(&component->exposure, "Exposure", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&component->blend, "Blend", 1.0f, 0.0f, 2.0f);
    CvarTreeRegisterFloat(&component->saturation, "Saturation", 1.0f, 0.0f, 2.0f);
    // Every parameter except "Type" can be keyframed.
    for (Cvar* parameter : {&component->lift, &component->gamma, &component->gain, &component->contrast,
                            &component->exposure, &component->blend, &component->saturation})
        parameter->keyframable = 1;
    component->FinishDeclaration();

    // The result is stored without a check here; Apply falls back to a plain copy whenever
    // drawScopeBeginProgram refuses the program.
    component->program =
        shaderBuildProgramFromFiles("shaders/basic.vsh", "shaders/post/tonemap.fsh", "", "", "", ShaderDefines{});
    return component;
}

posttonemapfx::~posttonemapfx()
{
    shaderProgramRelease(program);
}

posttonemapfx::GradingTerms posttonemapfx::ComputeGradingTerms(const float lift[4], const float gamma[4],
                                                               const float gain[4])
{
    // Each colour's mean is subtracted so that r, g and b only shift the balance, while the fourth
    // value moves all three channels alike.
    const float liftMean = (lift[0] + lift[1] + lift[2]) / 3.0f;
    const float gammaMean = (gamma[0] + gamma[1] + gamma[2]) / 3.0f;
    const float gainMean = (gain[0] + gain[1] + gain[2]) / 3.0f;
    GradingTerms terms;
    for (int c = 0; c < 3; ++c) {
        terms.lift[c] = lift[c] - liftMean + lift[3];
        terms.gain[c] = gain[c] - gainMean + gain[3] + 1.0f;
        // With the defaults (all zero), lift' is 0, gain' is 1 and mid-grey is 0.5, so the ratio
        // is log(0.5 / 1) / log(0.5) = 1 and e = 1; a gamma fourth value of 0.1 gives a mid-grey
        // of 0.6 and e = log(0.6) / log(0.5) ≈ 0.737.
        const float midGrey = gamma[c] - gammaMean + gamma[3] + 0.5f;
        const float exponentInverse =
            std::log((0.5f - terms.lift[c]) / (terms.gain[c] - terms.lift[c])) / std::log(midGrey);
        // The reciprocal is taken in double, so an inverse of zero gives an infinite exponent.
        terms.gammaExponent[c] = float(1.0 / double(exponentInverse));
    }
    return terms;
}

TonemapParamsBuffer posttonemapfx::FillParams(uint32_t width, uint32_t height) const
{
    const GradingTerms terms = ComputeGradingTerms(lift.value, gamma.value, gain.value);
    TonemapParamsBuffer block;
    block.width = float(width);
    block.height = float(height);
    // A zero width or height gives infinite inverses.
    block.inverseWidth = 1.0f / float(width);
    block.inverseHeight = 1.0f / float(height);
    for (int c = 0; c < 3; ++c) {
        block.lift[c] = terms.lift[c];
        block.gammaExponent[c] = terms.gammaExponent[c];
        block.gain[c] = terms.gain[c];
    }
    // Each three-float term is followed by one word that keeps the std140 16-byte stride, and
    // these words are fixed at 0, 1 and 0.
    block.zero0 = 0.0f;
    block.one = 1.0f;
    block.zero1 = 0.0f;
    for (int c = 0; c < 4; ++c)
        block.contrast[c] = contrast.value[c];
    block.saturation = saturation.value[0];
    block.exposure = exposure.value[0];
    block.blend = blend.value[0];
    // The enum's float value is turned into an int32 through CvarToInt, bounded by the full int32
    // range.
    block.type =
        CvarToInt(type.value[0], std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0);
    return block;
}

void posttonemapfx::Apply(Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                          const Timestep& timestep)
{
    PostEffectDebugGroup group("posttonemapfx", name);
    // The block is sized by the destination, because the draw covers the destination.
    const TonemapParamsBuffer block = FillParams(GFXAPI::fbGetWidth(dst), GFXAPI::fbGetHeight(dst));
    GFXAPI::DrawScope scope;
    // If the program cannot begin drawing, src is copied unchanged into dst so the chain still
    // receives an image.
    if (!GFXAPI::drawScopeBeginProgram(scope, program, dst, PostEffectRenderState, timestep)) {
        postEffectBlit(src, dst);
        return;
    }
    {
        ProfileScope profile(group.label().c_str());
        BufferBindings bindings;
        // The binding points at block, which stays on the stack for the whole draw scope.
        bindings["TonemapParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &block, uint32_t(sizeof block), 0};
        GFXAPI::drawScopeBindUniformBlocks(scope, bindings);
        // Draws the full-screen pass with src's colour texture as the only input.
        compositeCurrent(scope, {GFXAPI::fbColorTexture(src)});
    }
    GFXAPI::drawScopeEnd(scope);
}
