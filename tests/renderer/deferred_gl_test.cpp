/*
 * Exercises the deferred renderer on a live GL context through the DeferredTest fixture: that its
 * programs build once and in a fixed order, the sizes, formats and completeness of its targets,
 * the parity flip and camera hand-over of deferredRenderBegin and deferredSetCamera, the values
 * deferredClearTargets leaves, and that one set's frame leaves another set untouched. StaleStorage
 * hooks glbinding's after-call callback so every new 2D storage is filled with a pattern; a clear
 * that is left out then shows up in the reads.
 */
#include "renderer/deferred.h"

#include "deferred_fixture.h"
#include "engine/api/texture_clear.h"
#include "engine/shader.h"
#include "renderer/deferred_programs.h"
#include "renderer/gtao.h"
#include "renderer/voxel_lighting.h"
#include "scene/geometry.h"
#include "support/log_capture.h"

#include <glbinding/AbstractValue.h>
#include <glbinding/Binding.h>
#include <glbinding/FunctionCall.h>
#include <glbinding/callbacks.h>
#include <glbinding/gl/gl.h>

#include <cmath>
#include <sstream>
#include <string>

using namespace gl;

namespace {

// The name of the texture attached at the slot, or "(none)" when nothing is attached there.
std::string nameOf(const GFXAPI::Framebuffer* framebuffer, int slot)
{
    const GFXAPI::Texture* texture = framebuffer->attachments[slot].texture;
    return texture ? texture->name : std::string("(none)");
}

// Binds the framebuffer inside a push and pop, so the earlier binding comes back whatever the
// result; the framebuffer passes only if binding succeeded and GL reports it complete.
bool complete(GFXAPI::Framebuffer* framebuffer)
{
    GFXAPI::fbPush();
    GFXAPI::fbCurrent = framebuffer;
    const bool bound = GFXAPI::setcurrent(framebuffer);
    const bool status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    GFXAPI::fbPop();
    return bound && status;
}

// The texel every new two-dimensional storage holds while a StaleStorage lives.
constexpr std::array<float, 4> kStaleTexel = {0.25f, 0.5f, 0.75f, 0.5f};
// Differs from the far-plane depth 1.0 a clear writes, so depth that is left uncleared can be told
// apart.
constexpr float kStaleDepth = 0.25f;

// A driver that hands out texture storage as the memory was left: while one
// lives, every two-dimensional storage made is filled with a pattern before
// anything else writes it. llvmpipe zero-fills new storage, which would hide
// a clear left out.
class StaleStorage {
public:
    // Chains to the callback already installed, so other hooks keep running. The mask is needed
    // because without it glbinding records no parameters and the call cannot be matched.
    StaleStorage() : m_previous(glbinding::afterCallback())
    {
        glbinding::Binding::TextureStorage2D.addCallbackMask(glbinding::CallbackMask::ParametersAndReturnValue);
        glbinding::setAfterCallback([this](const glbinding::FunctionCall& call) {
            if (m_previous)
                m_previous(call);
            // The first parameter is the texture name; it is printed as text and parsed back, as
            // AbstractValue gives no direct number.
            if (call.function != &glbinding::Binding::TextureStorage2D || call.parameters.empty())
                return;
            std::ostringstream name;
            call.parameters[0]->printOn(name);
            fill(GLuint(std::stoul(name.str())));
        });
    }
    // Puts the earlier callback back before the mask is removed, so textures made after the object
    // dies are left as the driver gives them.
    ~StaleStorage()
    {
        glbinding::setAfterCallback(m_previous);
        glbinding::Binding::TextureStorage2D.removeCallbackMask(glbinding::CallbackMask::ParametersAndReturnValue);
    }
    StaleStorage(const StaleStorage&) = delete;
    StaleStorage& operator=(const StaleStorage&) = delete;

private:
    // Runs just after glTextureStorage2D, before anything else writes the texture. It picks the
    // clear format from level 0: depth and stencil, depth only, unsigned or signed integer, or
    // else float. Every immutable level is filled.
    static void fill(GLuint texture)
    {
        GLint levels = 0;
        GLint depthType = 0;
        GLint stencilBits = 0;
        GLint redType = 0;
        glGetTextureParameteriv(texture, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
        glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_DEPTH_TYPE, &depthType);
        glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_STENCIL_SIZE, &stencilBits);
        glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_RED_TYPE, &redType);
        // Laid out as GL_FLOAT_32_UNSIGNED_INT_24_8_REV needs: a float depth, then a 32-bit word
        // whose low 8 bits hold the stencil.
        const struct {
            float depth;
            uint32_t stencil;
        } depthStencil = {kStaleDepth, 0x5Au};
        const uint32_t words[4] = {7u, 7u, 7u, 7u};
        for (GLint level = 0; level < levels; ++level) {
            if (depthType != 0 && stencilBits > 0)
                glClearTexImage(texture, level, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, &depthStencil);
            else if (depthType != 0)
                glClearTexImage(texture, level, GL_DEPTH_COMPONENT, GL_FLOAT, &kStaleDepth);
            else if (GLenum(redType) == GL_UNSIGNED_INT || GLenum(redType) == GL_INT)
                glClearTexImage(texture, level, GL_RGBA_INTEGER, GL_UNSIGNED_INT, words);
            else
                glClearTexImage(texture, level, GL_RGBA, GL_FLOAT, kStaleTexel.data());
        }
    }

    glbinding::FunctionCallback m_previous;
};

}  // namespace

TEST_F(DeferredTest, ProgramsBuildOnceWithTheirFixedObjects)
{
    // A copy, so the pointers can be compared after a second load.
    const DeferredPrograms before = deferredPrograms;
    for (const ShaderProgram* program : {before.light, before.linearize, before.downsample, before.composite,
                                         before.resolve, before.stencilCopy}) {
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(program->error, 0);
    }
    // Built in this order, fog, GTAO and voxel lighting after the six: the
    // compile lines at start-up come in this order.
    const ShaderProgram* const order[] = {before.light,       before.linearize,
                                          before.downsample,  before.composite,
                                          before.resolve,     before.stencilCopy,
                                          voxelLightingPrograms().fog, gtaoPrograms.pyramid,
                                          gtaoPrograms.occlusion,      voxelLightingPrograms().lighting};
    for (size_t i = 1; i < std::size(order); ++i) {
        ASSERT_NE(order[i], nullptr) << i;
        EXPECT_LT(order[i - 1]->serial, order[i]->serial) << i;
    }
    // A second load must keep the built programs and not rebuild them.
    deferredLoadPrograms();
    EXPECT_EQ(deferredPrograms.light, before.light);
    EXPECT_EQ(deferredPrograms.composite, before.composite);
    EXPECT_EQ(deferredPrograms.lightProperties, before.lightProperties);

    // The fixed sizes of the two property buffers; the plane has four vertices, each carrying a
    // three-component corner ray.
    EXPECT_EQ(before.lightProperties->size, 11776u);
    EXPECT_EQ(before.materialProperties->size, 49152u);
    ASSERT_NE(before.plane, nullptr);
    const int32_t rays = geomFindAttributeIndex(before.plane, "VTXDeferredProjectionPlane");
    ASSERT_GE(rays, 0);
    EXPECT_EQ(before.plane->attributes[size_t(rays)].componentCount, 3);
    EXPECT_EQ(before.plane->vertexCount, 4u);
}

TEST_F(DeferredTest, TargetsHaveTheRenderSizeAndEveryFramebufferIsComplete)
{
    GBufferSet& s = *set();
    // The half-size depth is half the 1920 x 1080 render size in each direction.
    EXPECT_EQ(s.depth[0]->width, 1920u);
    EXPECT_EQ(s.depthHalf[1]->width, 960u);
    EXPECT_EQ(s.depthHalf[1]->height, 540u);
    EXPECT_EQ(s.normalAttribute->imageType, GFXAPI::R32UI);
    EXPECT_EQ(s.materialTags->imageType, GFXAPI::RGBA16UI);
    EXPECT_EQ(s.finalComposite[1]->name, "FinalComposite1");
    // Parity 0 and these camera values come from the fixture's resetHistory, which sets parity to
    // 0 and both cameras to Camera{} before every test.
    EXPECT_EQ(s.parity, 0u);
    EXPECT_EQ(s.camera.fov, 90.0f);
    EXPECT_EQ(s.previousCamera.farPlane, 10000.0f);

    // A set's framebuffers only get their attachments when a frame begins, so one begins before
    // completeness is checked. On success, begin leaves the destination pushed and bound, and the
    // pop balances that for TearDown's stack check.
    ASSERT_TRUE(deferredRenderBegin(s.deferredDeepShadow));
    GFXAPI::fbPop();
    for (GFXAPI::Framebuffer* framebuffer :
         {s.deferredDeep, s.deferredDeepShadow, s.deferredHbao, s.voxelLighting[0], s.voxelLighting[1],
          s.volumetricFog[0], s.volumetricFog[1], s.raytrace[0], s.raytrace[1]})
        EXPECT_TRUE(complete(framebuffer)) << framebuffer->name;
    const DeferredTargets& t = deferredTargets();
    for (GFXAPI::Framebuffer* framebuffer : {t.ssrSource, t.ssrDest, t.linearDepth, t.particles, t.wireframe})
        EXPECT_TRUE(complete(framebuffer)) << framebuffer->name;

    // The set's own "deferred_particles" is a second framebuffer of that name, left empty.
    EXPECT_EQ(s.deferredParticles->name, "deferred_particles");
    EXPECT_NE(s.deferredParticles, t.particles);
    EXPECT_EQ(nameOf(t.particles, 2), "BlendedParticles");
    for (const auto& attachment : s.deferredParticles->attachments)
        EXPECT_EQ(attachment.texture, nullptr);
}

TEST_F(DeferredTest, RenderBeginFlipsParityAttachesTheCurrentEntriesAndKeepsThePreviousCamera)
{
    GBufferSet& s = *set();
    const uint32_t start = s.parity;
    Camera first = frontCamera(50.0f);
    Camera second = frontCamera(70.0f);

    ASSERT_TRUE(deferredRenderBegin(s.deferredDeepShadow));
    EXPECT_EQ(GFXAPI::fbCurrent, s.deferredDeepShadow);
    GFXAPI::fbPop();
    deferredSetCamera(first);
    // Depth and colour are paired entries chosen by parity and carry its number in their names;
    // the other attachments are single textures shared by both parities.
    const uint32_t p = s.parity;
    EXPECT_EQ(p, 1u - start);
    const std::string suffix = std::to_string(p);
    EXPECT_EQ(nameOf(s.deferredDeep, 0), "txtDeferredDepth" + suffix);
    EXPECT_EQ(nameOf(s.deferredDeep, 2), "txtDeferredColor" + suffix);
    EXPECT_EQ(nameOf(s.deferredDeep, 3), "txtDeferredNormalAttribute");
    EXPECT_EQ(nameOf(s.deferredDeep, 4), "txtDeferredMetalnessRoughnessMaterialTags");
    EXPECT_EQ(nameOf(s.deferredDeep, 5), "txtDeferredEmissive");
    EXPECT_EQ(nameOf(s.deferredDeepShadow, 0), "txtDeferredDepth" + suffix);
    EXPECT_EQ(nameOf(s.deferredDeepShadow, 2), "txtDeferredGlobalShadows");
    EXPECT_EQ(nameOf(s.deferredHbao, 2), "txtDeferredHBAO");
    EXPECT_EQ(nameOf(deferredTargets().particles, 0), "txtDeferredDepth" + suffix);
    EXPECT_EQ(nameOf(deferredTargets().linearDepth, 2), "txtDeferredLinearDepth");
    EXPECT_EQ(s.viewWidth, 1920u);
    EXPECT_EQ(s.viewHeight, 1080u);

    // A second begin flips parity back. deferredSetCamera moves the camera it last stored into
    // previousCamera: fov 50, then 70.
    ASSERT_TRUE(deferredRenderBegin(s.deferredDeepShadow));
    GFXAPI::fbPop();
    deferredSetCamera(second);
    EXPECT_EQ(s.parity, start);
    EXPECT_EQ(s.previousCamera.fov, 50.0f);
    EXPECT_EQ(s.camera.fov, 70.0f);
}

TEST_F(DeferredTest, RenderBeginWithAnInvalidDestinationLogsAndRestoresTheBinding)
{
    GBufferSet& s = *set();
    const uint32_t start = s.parity;
    // A framebuffer with no attachments, so begin must reject it.
    GFXAPI::Framebuffer* empty = GFXAPI::fbCreate("broken_destination");
    LogCapture log;
    EXPECT_FALSE(deferredRenderBegin(empty));
    EXPECT_TRUE(log.contains("Destination framebuffer broken_destination not valid")) << log.dump();
    // SetUp left no framebuffer bound, and the failed begin puts that binding back.
    EXPECT_EQ(GFXAPI::fbCurrent, nullptr);
    // The flip has happened all the same.
    EXPECT_EQ(s.parity, 1u - start);
}

// Also when the light program failed to build: its pass then draws nothing,
// and the frame's lighting is none, not what the last frame left.
TEST_F(DeferredTest, ClearTargetsResetsTheGBufferForANewFrame)
{
    ShaderProgram* light = deferredPrograms.light;
    ASSERT_NE(light, nullptr);
    // Restores the light program's error on scope exit, even when an ASSERT leaves the test early.
    struct RestoreError {
        ShaderProgram* program;
        int32_t error;
        ~RestoreError() { program->error = error; }
    } restore{light, light->error};
    for (int32_t failed : {0, 1}) {
    SCOPED_TRACE(failed);
    light->error = failed;
    GBufferSet& s = *set();
    ASSERT_TRUE(deferredRenderBegin(s.deferredDeepShadow));
    const uint32_t p = s.parity;
    const DeferredTargets& t = deferredTargets();
    // Every target is first filled with values a clear would never leave, so each check below
    // proves that deferredClearTargets wrote the value.
    const uint32_t mark[4] = {7u, 7u, 7u, 7u};
    GFXAPI::txtClearColorMipF(s.color[p], GFXAPI::clearColorMake(0.5f, 0.5f, 0.5f, 0.5f));
    GFXAPI::txtClearColorMipF(s.globalShadows, GFXAPI::clearColorMake(0.5f, 0.5f, 0.5f, 0.5f));
    GFXAPI::txtClearColorMipF(s.raytraceTexture[p], GFXAPI::clearColorMake(0.5f, 0.5f, 0.5f, 0.5f));
    GFXAPI::txtClearColorMipF(t.emissive, GFXAPI::clearColorMake(0.5f, 0.5f, 0.5f, 0.5f));
    GFXAPI::txtClearColorMipI(s.normalAttribute, 0, mark);
    GFXAPI::txtClearColorMipI(s.materialTags, 0, mark);
    GFXAPI::txtClearDepthStencil(s.depth[p], 0.25f);

    deferredClearTargets();
    // The clear leaves the destination bound; the pop then balances the push from
    // deferredRenderBegin.
    EXPECT_EQ(GFXAPI::fbCurrent, s.deferredDeepShadow);
    GFXAPI::fbPop();

    using Texel = std::array<float, 4>;
    EXPECT_EQ(rgbaAt(s.color[p], 5, 5), (Texel{0, 0, 0, 1}));
    // The far corner and a point near the left edge, so the whole target is cleared and not just
    // one region.
    EXPECT_EQ(rgbaAt(s.globalShadows, 1919, 1079), (Texel{0, 0, 0, 0}));
    EXPECT_EQ(rgbaAt(s.globalShadows, 3, 1000), (Texel{0, 0, 0, 0}));
    EXPECT_EQ(rgbaAt(t.emissive, 5, 5), (Texel{0, 0, 0, 0}));
    EXPECT_EQ(rgbaAt(t.blendedParticles, 5, 5), (Texel{0, 0, 0, 1}));
    EXPECT_EQ(rgbaAt(s.raytrace[p]->attachments[2].texture, 5, 5), (Texel{0, 0, 0, 1}));
    EXPECT_EQ(depthAt(s.depth[p], 100, 100), 1.0f);
    EXPECT_EQ((readRegion<uint32_t>(s.normalAttribute, 3, 3, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, 1)[0]),
              0x80000000u);
    EXPECT_EQ((readRegion<uint16_t>(s.materialTags, 3, 3, 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 4)),
              (std::vector<uint16_t>{0, 0, 0, 0}));
    }
}

// A new set's colour pairs start at zero and its depth pair at the far plane,
// whatever the memory held before (another driver may hand out a freed
// texture's storage as it was): its first frame reads the previous final
// composite and voxel light as no history.
TEST_F(DeferredTest, ANewSetHoldsEveryPairAttachedAndStartsAtZeroWhateverTheMemoryHeld)
{
    // A set of its own, as the compositor makes one: the fixture's has rendered.
    static GBufferSet* fresh = nullptr;
    // Static, so the set is made only once per process even when tests repeat. It is made while
    // StaleStorage lives, so its storage starts out holding the pattern.
    GLuint bare = 0;
    {
        StaleStorage stale;
        if (!fresh)
            fresh = deferredCreateTargets();
        // A control texture that nothing clears; finding the pattern in it proves the hook fills
        // new storage.
        glCreateTextures(GL_TEXTURE_2D, 1, &bare);
        glTextureStorage2D(bare, 1, GL_RGBA16F, 4, 4);
    }
    using Texel = std::array<float, 4>;
    // Storage nothing clears shows the pattern.
    Texel stale{};
    // The StaleStorage scope has ended, so this read happens after the callback has been removed.
    glGetTextureSubImage(bare, 0, 1, 1, 0, 1, 1, 1, GL_RGBA, GL_FLOAT, sizeof stale, stale.data());
    glDeleteTextures(1, &bare);
    EXPECT_EQ(stale, kStaleTexel);

    GBufferSet& s = *fresh;
    const Texel none{0, 0, 0, 0};
    // Two opposite corners and the centre of the 1920 x 1080 targets.
    const int corners[3][2] = {{0, 0}, {1919, 1079}, {960, 540}};
    for (int i = 0; i < 2; ++i) {
        for (const auto& at : corners) {
            for (GFXAPI::Texture* colour : {s.finalComposite[i], s.voxelLightingTexture[i],
                                            s.volumetricFogTexture[i], s.raytraceTexture[i]})
                EXPECT_EQ(rgbaAt(colour, at[0], at[1]), none) << colour->name;
            EXPECT_EQ(depthAt(s.depth[i], at[0], at[1]), 1.0f) << i;
        }
    }

    struct Pair {
        GFXAPI::Framebuffer* const* framebuffers;
        GFXAPI::Texture* const* textures;
        const char* name;
    };
    const Pair pairs[] = {
        {s.voxelLighting, s.voxelLightingTexture, "VXLighting"},
        {s.volumetricFog, s.volumetricFogTexture, "VolumetricFog"},
        {s.raytrace, s.raytraceTexture, "Raytrace"},
    };
    // Each pair's texture i is named with i added, is render-sized RGBA16F, sits at slot 2 of
    // framebuffer i, and that framebuffer must be complete.
    for (const Pair& pair : pairs) {
        for (int i = 0; i < 2; ++i) {
            const std::string name = pair.name + std::to_string(i);
            ASSERT_NE(pair.textures[i], nullptr) << name;
            EXPECT_EQ(pair.textures[i]->name, name);
            EXPECT_EQ(pair.textures[i]->width, 1920u);
            EXPECT_EQ(pair.textures[i]->height, 1080u);
            EXPECT_EQ(pair.textures[i]->imageType, GFXAPI::RGBA16F);
            EXPECT_EQ(nameOf(pair.framebuffers[i], 2), name);
            EXPECT_TRUE(complete(pair.framebuffers[i])) << name;
        }
    }

    // The screen-space reflection pair is the process's, made by deferredInit.
    const DeferredTargets& t = deferredTargets();
    EXPECT_EQ(nameOf(t.ssrSource, 2), "SSRSource");
    EXPECT_EQ(nameOf(t.ssrDest, 2), "SSRDest");
    EXPECT_EQ(t.ssrDestTexture->imageType, GFXAPI::RGBA16F);
    EXPECT_EQ(t.ssrSourceTexture->width, 1920u);
}

TEST_F(DeferredTest, SetCameraWritesTheCornerRaysBottomLeftFirst)
{
    GBufferSet& s = *set();
    ASSERT_TRUE(deferredRenderBegin(s.deferredDeepShadow));
    GFXAPI::fbPop();
    Camera camera = frontCamera(90.0f);
    // A 90-degree fov gives tan(45°) = 1, so the corner rays are (±aspect, ±1, -1), with aspect
    // 1920 / 1080 = 1.7777778. They come in the order bottom-left, bottom-right, top-right,
    // top-left.
    deferredSetCamera(camera);
    EXPECT_EQ(s.camera.fov, 90.0f);

    const GFXAPI::Buffer* buffer = geomFindAttribute(deferredPrograms.plane, "VTXDeferredProjectionPlane");
    ASSERT_NE(buffer, nullptr);
    float rays[12] = {};
    // Twelve floats: three components for each of the plane's four vertices.
    glGetNamedBufferSubData(buffer->glName, 0, sizeof rays, rays);
    const float expected[12] = {-1.7777778f, -1, -1, 1.7777778f, -1, -1, 1.7777778f, 1, -1, -1.7777778f, 1, -1};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(rays[i], expected[i], 1e-5f) << i;
}

TEST_F(DeferredTest, FramesOfOneSetLeaveAnotherSetAlone)
{
    GBufferSet& first = *set();
    // Kept, as the frame compositor keeps its sets.
    static GBufferSet* second = deferredCreateTargets();
    EXPECT_NE(second->depth[0], first.depth[0]);
    EXPECT_NE(second->deferredDeep, first.deferredDeep);
    GFXAPI::txtClearColorMipF(second->color[0], GFXAPI::clearColorMake(0.25f, 0.5f, 0.75f, 1.0f));

    const uint32_t firstParity = first.parity;
    // Set explicitly, as the deferred calls act on whichever set is current.
    currentGBufferSet = &first;
    ASSERT_TRUE(deferredRenderBegin(first.deferredDeepShadow));
    deferredClearTargets();
    GFXAPI::fbPop();
    EXPECT_EQ(first.parity, 1u - firstParity);
    // The second set is still at the parity a new set starts with, because only the current set's
    // parity flips.
    EXPECT_EQ(second->parity, 0u);
    EXPECT_EQ(rgbaAt(second->color[0], 1, 1), (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}));
    // A set's framebuffers get their attachments when a frame of that set begins.
    EXPECT_EQ(first.deferredDeep->attachments[0].texture, first.depth[first.parity]);
    EXPECT_EQ(second->deferredDeep->attachments[0].texture, nullptr);
}
