// Post effects at the render size (1920 x 1080, RGBA16F), each against a
// lean pass of the same work written plainly (the same reads, the same
// arithmetic), interleaved with it, processor time of all threads around
// glFinish (needs a GL context; run under Xvfb without a display). Every
// pass should cost at most 2 x its floor. The glow's single passes are shown
// against a copy of as many texels, for the breakdown only.

#include "bench/support/bench_gl.h"
#include "bench/support/bench_timing.h"
#include "bench/support/floor_passes.h"
#include "components/post/postaberrationfx.h"
#include "components/post/postcustomexternalfx.h"
#include "components/post/postcustomfx.h"
#include "components/post/postdepthoffieldfx.h"
#include "components/post/postdisplacefx.h"
#include "components/post/postglowfx.h"
#include "components/post/postsimpleimage2dfx.h"
#include "components/post/posttonemapfx.h"
#include "engine/api/binding.h"
#include "engine/api/buffer.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/shader.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "scene/camera.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

using namespace gl;

namespace {

// Default round count; main passes it to benchRounds, stores the result here, and both measure and
// the heading read it.
int g_rounds = 15;

// The pass and its floor in turns, the frame's pools advanced before each.
BenchRatio measure(const std::function<void()>& pass, const std::function<void()>& floor)
{
    // benchInterleave takes the floor first and the pass second; the returned BenchRatio goes
    // straight to report.
    return benchInterleave(floor, pass, g_rounds, [] { GFXAPI::gpuPoolsAdvanceFrame(); });
}

// Builds a framebuffer with one RGBA16F colour texture in slot 0, makes it current once, then
// clears both fbCurrent and the bound target, so no bench target is left current when the function
// returns.
GFXAPI::Framebuffer* floatTarget(const char* name, uint32_t width, uint32_t height)
{
    GFXAPI::Framebuffer* framebuffer = GFXAPI::fbCreate(name);
    GFXAPI::fbAttachTexture(framebuffer, GFXAPI::kColorSlot0, GFXAPI::txtCreate(name, GFXAPI::TEXTURE_2D, width, height, GFXAPI::RGBA16F));
    GFXAPI::fbCurrent = framebuffer;
    GFXAPI::setcurrent(framebuffer);
    GFXAPI::fbCurrent = nullptr;
    GFXAPI::setcurrent(nullptr);
    return framebuffer;
}

// An HDR picture: a gradient with bright spots, so the glow has work.
void fillPicture(GFXAPI::Texture* texture)
{
    // Only the level-0 size is read, and the whole level is overwritten below.
    const uint32_t width = texture->width, height = texture->height;
    std::vector<float> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            float* texel = &rgba[(size_t(y) * width + x) * 4];
            // Within every seventh diagonal of 64 x 64 cells, only the cell's top-left 8 x 8
            // texels are spots. For example, texel (450, 3) gives 450/64 + 3/64 = 7 + 0, and 7 % 7
            // == 0, with 450 % 64 = 2 and 3 % 64 = 3 both below 8, so it is a spot.
            const bool spot = (x / 64 + y / 64) % 7 == 0 && (x % 64) < 8 && (y % 64) < 8;
            // Spot values of 20, 18 and 15 lie far above the gradient, whose red and green run
            // from 0 up to just under 1.
            texel[0] = spot ? 20.0f : float(x) / float(width);
            texel[1] = spot ? 18.0f : float(y) / float(height);
            texel[2] = spot ? 15.0f : 0.25f;
            texel[3] = 1.0f;
        }
    }
    // The float data is uploaded into the RGBA16F texture; GL converts each value to half
    // precision.
    glTextureSubImage2D(texture->glName, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_FLOAT, rgba.data());
}

// The uniform block is optional; when given, blockName and blockSize must describe it. The block
// is only referenced here, so it must outlive the draw.
void draw(ShaderProgram* program, GFXAPI::Framebuffer* target, const std::vector<GFXAPI::Texture*>& textures,
          const void* block = nullptr, const char* blockName = nullptr, uint32_t blockSize = 0)
{
    GFXAPI::DrawScope scope;
    // If the scope cannot begin, nothing is drawn and drawScopeEnd is not reached.
    if (!GFXAPI::drawScopeBeginProgram(scope, program, target, PostEffectRenderState, Timestep{}))
        return;
    if (block) {
        BufferBindings bindings;
        bindings[blockName] = {GFXAPI::BUFFER_BINDING_CPU_DATA, block, blockSize, 0};
        GFXAPI::drawScopeBindUniformBlocks(scope, bindings);
    }
    // The span views the caller's vector, so the textures keep their order as the program's
    // inputs.
    compositeCurrent(scope, std::span<GFXAPI::Texture* const>(textures));
    GFXAPI::drawScopeEnd(scope);
}

// The glow's single passes pass a limit of 0.0 because they appear only as a breakdown; every
// other caller keeps 2.0.
void report(const char* what, const BenchRatio& ratio, double limit = 2.0,
            const char* floor = "lean copy of as many texels")
{
    benchPrintRatio(what, ratio, floor, limit);
}

// The whole effect as the chain runs it.
std::function<void()> wholeEffect(EngineComponent* effect, Camera* camera, GFXAPI::Framebuffer* src,
                                  GFXAPI::Framebuffer* dst)
{
    // Assumes the effect's first output carries PostEffectCallbacks as its payload.
    auto* callbacks = static_cast<PostEffectCallbacks*>(effect->outputs[0]->payload);
    // The pointers are captured by value, so the lambda stays valid after this function returns.
    // Every run calls frame and then apply, as the chain does.
    return [=] {
        callbacks->frame(camera, {});
        callbacks->apply(camera, src, dst, Renderer::Deferred, {});
        // The depth of field takes its circle-of-confusion texture from the cache.
        GFXAPI::txtReleaseCachedTextures();
    };
}

}  // namespace

int main()
{
    g_rounds = benchRounds(g_rounds);
    // Without a GL context the bench stops before creating any target.
    if (!benchOpenGL("post effects bench"))
        return 1;

    const uint32_t width = uint32_t(GFXAPI::kRenderWidth), height = uint32_t(GFXAPI::kRenderHeight);
    GFXAPI::Framebuffer* src = floatTarget("bench src", width, height);
    GFXAPI::Framebuffer* dst = floatTarget("bench dst", width, height);
    // These half-size targets are 960 x 540, for the glow's blur passes.
    GFXAPI::Framebuffer* half = floatTarget("bench half", width / 2, height / 2);
    // A second half target lets the later blur read half and write here, never reading and writing
    // one texture.
    GFXAPI::Framebuffer* halfOther = floatTarget("bench half other", width / 2, height / 2);
    GFXAPI::Texture* const srcColour = GFXAPI::fbColorTexture(src);
    GFXAPI::Texture* const halfColour = GFXAPI::fbColorTexture(half);
    // Only src gets a picture; every other target is written by the passes.
    fillPicture(srcColour);

    std::unique_ptr<EngineComponent> tonemapComponent(posttonemapfx::create("Tonemap"));
    std::unique_ptr<EngineComponent> glowComponent(postglowfx::create("Glow"));
    auto* tonemap = static_cast<posttonemapfx*>(tonemapComponent.get());
    auto* glow = static_cast<postglowfx*>(glowComponent.get());
    // Stops before any timing if any of the three programs failed to build.
    if (tonemap->program->error || glow->blurProgram->error || glow->mergeProgram->error) {
        std::fprintf(stderr, "a program failed to build\n");
        return 1;
    }

    char heading[96];
    std::snprintf(heading, sizeof heading, "Post effects at %u x %u, RGBA16F", width, height);
    benchPrintHeading(heading, g_rounds);
    // The floors write scratch targets of the same sizes and format.
    LeanTarget fullTarget = leanTargetCreate(int(width), int(height), {GL_RGBA16F}, GL_NONE);
    LeanTarget halfTarget = leanTargetCreate(int(width / 2), int(height / 2), {GL_RGBA16F}, GL_NONE);
    // These floors read and write as many texels as the passes they stand beside: full size for
    // full-size passes, half size for the blurs.
    const auto copyFull = [&] { leanReadWrite({srcColour->glName}, fullTarget); };
    const auto copyHalf = [&] { leanReadWrite({halfColour->glName}, halfTarget); };

    // The returned lambda holds block by reference. Each measure runs inside the iteration whose
    // block it was given, so the block is still alive.
    const auto tonemapPass = [&](const TonemapParamsBuffer& block) {
        return [&] { draw(tonemap->program, dst, {srcColour}, &block, "TonemapParamsBuffer", sizeof block); };
    };
    // curve and graded are copied into the inner lambda because the outer lambda's parameters end
    // when it returns, before the inner one runs.
    const auto leanTonemapOf = [&](int curve, bool graded) {
        return [&, curve, graded] { leanTonemap(srcColour->glName, curve, graded, fullTarget); };
    };
    const char* const curves[] = {"Simple", "ACES", "Uncharted", "Reinhardt", "Haarm"};
    // type indexes curves, so the loop's bound of 5 must match that array's length.
    for (int type = 0; type < 5; ++type) {
        // The curve is written as a float before FillParams, which builds the block from the
        // current parameters.
        tonemap->type.value[0] = float(type);
        const TonemapParamsBuffer block = tonemap->FillParams(width, height);
        const std::string what = std::string("tonemap pass ") + curves[type] + " 1920 x 1080";
        report(what.c_str(), measure(tonemapPass(block), leanTonemapOf(type, false)), 2.0, "lean tone map");
    }
    // A grade that uses every term.
    const float lift[4] = {0.02f, 0.0f, 0.01f, 0.01f};
    const float gamma[4] = {0.05f, 0.0f, 0.0f, 0.02f};
    std::copy(lift, lift + 4, tonemap->lift.value);
    std::copy(gamma, gamma + 4, tonemap->gamma.value);
    tonemap->saturation.value[0] = 0.9f;
    tonemap->blend.value[0] = 0.8f;
    const TonemapParamsBuffer graded = tonemap->FillParams(width, height);
    report("tonemap pass Haarm, graded, 1920 x 1080", measure(tonemapPass(graded), leanTonemapOf(4, true)), 2.0,
           "lean tone map, graded");

    const float threshold[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Both blur blocks target 960 x 540. Only the first index, 0 against 3, differs between the
    // first pass from src and a later one.
    const GlowParamsBuffer first = postglowfx::BlurParams(0, width / 2, height / 2, threshold, color, 1.0f);
    const GlowParamsBuffer later = postglowfx::BlurParams(3, width / 2, height / 2, threshold, color, 1.0f);
    // The merge block is built from the later blur's block at full size.
    const GlowParamsBuffer merge = postglowfx::MergeParams(&later, width, height);
    // Program, target and textures are copied, because textures is a parameter that ends with the
    // call; block is held by reference.
    const auto glowPass = [&](ShaderProgram* program, GFXAPI::Framebuffer* target,
                              std::vector<GFXAPI::Texture*> textures, const GlowParamsBuffer& block) {
        return [=, &block] { draw(program, target, textures, &block, "GlowParamsBuffer", sizeof block); };
    };
    report("glow first blur pass 1920 x 1080 -> 960 x 540",
           measure(glowPass(glow->blurProgram, half, {srcColour}, first), copyHalf), 0.0);
    report("glow later blur pass 960 x 540",
           measure(glowPass(glow->blurProgram, halfOther, {halfColour}, later), copyHalf), 0.0);
    report("glow merge pass 1920 x 1080",
           measure(glowPass(glow->mergeProgram, dst, {srcColour, halfColour}, merge), copyFull), 0.0);

    // The whole effects as the chain runs them: the tone map's default
    // ("Simple", no grade) against the lean one, the glow against a lean glow
    // of as many passes.
    auto* glowCallbacks = static_cast<PostEffectCallbacks*>(glow->postOutput->payload);
    auto* tonemapCallbacks = static_cast<PostEffectCallbacks*>(tonemap->postOutput->payload);
    // A fresh instance keeps the default parameters, since the first tone map was left Haarm and
    // graded.
    std::unique_ptr<EngineComponent> defaultTonemapComponent(posttonemapfx::create("Default tonemap"));
    auto* defaultTonemap = static_cast<PostEffectCallbacks*>(defaultTonemapComponent->outputs[0]->payload);
    report("whole tonemap, defaults",
           measure([&] { defaultTonemap->apply(nullptr, src, dst, Renderer::Deferred, {}); }, leanTonemapOf(0, false)),
           2.0, "lean tone map");
    report("whole tonemap, Haarm graded",
           measure([&] { tonemapCallbacks->apply(nullptr, src, dst, Renderer::Deferred, {}); }, leanTonemapOf(4, true)),
           2.0, "lean tone map, graded");
    for (int passes : {1, 4}) {
        // Passes is set before measuring because apply reads it on every run; the lean glow is
        // given the same count.
        glow->passes.value[0] = float(passes);
        report(passes == 1 ? "whole glow, Passes 1" : "whole glow, Passes 4",
               measure([&] { glowCallbacks->apply(nullptr, src, dst, Renderer::Deferred, {}); },
                       [&] { leanGlow(srcColour->glName, passes, fullTarget); }),
               2.0, "lean glow of as many passes");
    }

    // ---- Lens, image and custom effects ----
    // The scene's depth: a ramp from near to far across the picture.
    GBufferSet gbuffer;
    gbuffer.depth[0] = GFXAPI::txtCreate("bench depth", GFXAPI::TEXTURE_2D, width, height, GFXAPI::DEPTH_COMPONENT32F);
    {
        std::vector<float> depth(size_t(width) * height);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x)
                depth[size_t(y) * width + x] = 0.9f + 0.1f * float(x) / float(width);
        }
        glTextureSubImage2D(gbuffer.depth[0]->glName, 0, 0, 0, GLsizei(width), GLsizei(height), GL_DEPTH_COMPONENT,
                            GL_FLOAT, depth.data());
    }
    // The deep target's colour texture is what the custom external floor reads as the albedo.
    gbuffer.deferredDeep = floatTarget("bench deep", width, height);
    // Points at this stack object; it is reset to null before main returns.
    currentGBufferSet = &gbuffer;
    Camera camera;
    camera.farPlane = 100.0f;
    // A current project gives CurrentStorage, where "logo" is registered for the image effect to
    // find by name.
    Project* project = CreateProject("bench");
    MakeProjectCurrent(project);
    // Only allocated here; its texels are never uploaded.
    GFXAPI::Texture* logo = GFXAPI::txtCreate("bench logo", GFXAPI::TEXTURE_2D, 512, 256, GFXAPI::RGBA8);
    ResourceManagerStorage::AddTexture(CurrentStorage, "logo", logo);

    std::unique_ptr<EngineComponent> aberration(postaberrationfx::create("Aberration"));
    std::unique_ptr<EngineComponent> displace(postdisplacefx::create("Displace"));
    std::unique_ptr<EngineComponent> depthOfField(postdepthoffieldfx::create("DepthOfField"));
    std::unique_ptr<EngineComponent> image(postsimpleimage2dfx::create("Image"));
    std::unique_ptr<EngineComponent> custom(postcustomfx::create("Custom"));
    std::unique_ptr<EngineComponent> external(postcustomexternalfx::create("External"));
    // Only the external effect gets OnConfigurationLoaded before it is measured.
    external->OnConfigurationLoaded();
    static_cast<postdisplacefx*>(displace.get())->offsetStrength.value[0] = 0.05f;
    static_cast<postdisplacefx*>(displace.get())->colorSeparation.value[0] = 4.0f;
    // With farPlane 100, the floor is given 100 * 0.05 = 5 and 100 * 0.2 = 20 to match these two
    // settings.
    static_cast<postdepthoffieldfx*>(depthOfField.get())->focusPoint.value[0] = 0.05f;
    static_cast<postdepthoffieldfx*>(depthOfField.get())->focusScale.value[0] = 0.2f;
    auto* imageEffect = static_cast<postsimpleimage2dfx*>(image.get());
    imageEffect->colorTexture.text = "logo";
    imageEffect->operation.value[0] = 3.0f;
    imageEffect->colorRotation.value[0] = 20.0f;
    report("whole aberration", measure(wholeEffect(aberration.get(), &camera, src, dst),
                                       [&] { leanAberration(srcColour->glName, 1.0f, 1.0f, fullTarget); }),
           2.0, "lean aberration, six bilinear reads");
    const float radial[2] = {1.0f, 1.0f}, offset[2] = {0.05f, 0.0f};
    // offset's 0.05 and the 4.0 given to the floor repeat offsetStrength and colorSeparation set
    // above.
    report("whole displace, no mask or image",
           measure(wholeEffect(displace.get(), &camera, src, dst),
                   [&] { leanDisplace(srcColour->glName, radial, offset, 4.0f, fullTarget); }),
           2.0, "lean displace, three bilinear reads");
    report("whole depth of field (two passes)",
           measure(wholeEffect(depthOfField.get(), &camera, src, dst),
                   [&] {
                       leanDepthOfField(gbuffer.depth[0]->glName, srcColour->glName, camera.nearPlane,
                                        camera.farPlane, camera.farPlane * 0.05f, camera.farPlane * 0.2f, fullTarget);
                   }),
           2.0, "lean circle pass and seven-read blur");
    report("whole simple image, blended",
           measure(wholeEffect(image.get(), &camera, src, dst),
                   [&] { leanImageBlend(srcColour->glName, logo->glName, fullTarget); }),
           2.0, "lean image blend");
    // The custom effect with its default block is held against a plain full-size copy.
    report("whole custom, default block", measure(wholeEffect(custom.get(), &camera, src, dst), copyFull), 2.0);
    report("whole custom external, template",
           measure(wholeEffect(external.get(), &camera, src, dst),
                   [&] { leanReadWrite({srcColour->glName, GFXAPI::fbColorTexture(gbuffer.deferredDeep)->glName},
                                       fullTarget); }),
           2.0, "lean read of the image and the albedo");
    // The effects are destroyed while the G-buffer set is still current, and only then is it
    // cleared.
    aberration.reset();
    displace.reset();
    depthOfField.reset();
    image.reset();
    custom.reset();
    external.reset();
    currentGBufferSet = nullptr;

    tonemapComponent.reset();
    defaultTonemapComponent.reset();
    glowComponent.reset();
    // The lean targets are destroyed last, after every component has gone.
    leanTargetDestroy(fullTarget);
    leanTargetDestroy(halfTarget);
    return 0;
}
