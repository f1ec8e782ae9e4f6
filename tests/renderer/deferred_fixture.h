#pragma once
// Shared by the deferred renderer's GL tests: the per-frame pools, the global
// shader resources, the renderer's process-wide targets and programs from the
// repository's assets (made once per process), one GBufferSet at the render
// size made current, and a clean framebuffer binding and render-state stack
// around every test.

#include "engine/api/buffer.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/texture.h"
#include "engine/api/texture_clear.h"
#include "engine/data.h"
#include "engine/shader_reflect.h"
#include "renderer/deferred.h"
#include "renderer/deferred_programs.h"
#include "scene/camera.h"
#include "scene/global_resources.h"
#include "scene/light.h"
#include "support/bundled_assets.h"
#include "support/gl_fixture.h"
#include "support/renderer_started.h"

#include <glbinding/gl/gl.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Draws with the program into the framebuffer, depth-tested (less), both
// faces: `draw` sets the program's uniforms and issues its draws.
inline void drawWith(ShaderProgram* program, GFXAPI::Framebuffer* target, const std::function<void(gl::GLuint)>& draw)
{
    GFXAPI::fbPush();
    GFXAPI::fbCurrent = target;
    ASSERT_TRUE(GFXAPI::setcurrent(target));
    const gl::GLuint name = gl::GLuint(program->glProgram);
    gl::glUseProgram(name);
    currentShaderProgram = program;
    gl::glBindVertexArray(GFXAPI::vertexArrayForProgram(program));
    GFXAPI::RenderState state;
    state.cullMode = GFXAPI::CULL_NONE;
    state.depthFunc = 3;
    GFXAPI::renderStatePush(state);
    draw(name);
    GFXAPI::renderStatePop();
    GFXAPI::fbPop();
}

// The placement uniforms of the tests' quad programs ("origin", "edgeU",
// "edgeV" and the unit "normal" along edgeU x edgeV) for one quad.
inline void setQuadPlacement(gl::GLuint program, const Vec3& origin, const Vec3& edgeU, const Vec3& edgeV)
{
    const Vec3 across = {edgeU.y * edgeV.z - edgeU.z * edgeV.y, edgeU.z * edgeV.x - edgeU.x * edgeV.z,
                         edgeU.x * edgeV.y - edgeU.y * edgeV.x};
    Vec3 n;
    vec3Normalize(across, n);
    gl::glProgramUniform3f(program, gl::glGetUniformLocation(program, "origin"), origin.x, origin.y, origin.z);
    gl::glProgramUniform3f(program, gl::glGetUniformLocation(program, "edgeU"), edgeU.x, edgeU.y, edgeU.z);
    gl::glProgramUniform3f(program, gl::glGetUniformLocation(program, "edgeV"), edgeV.x, edgeV.y, edgeV.z);
    gl::glProgramUniform3f(program, gl::glGetUniformLocation(program, "normal"), n.x, n.y, n.z);
}

class DeferredTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        m_previousBase = dataGetBasePath();
        dataSetBasePath(bundledAssetsCopy());
        rendererStartOnce();
        GFXAPI::gpuPoolsAdvanceFrame();
        materialsInstallDrawServices();
        deferredInstallDrawServices();
        resetBindings();
        m_stackDepth = GFXAPI::fbStackDepth();
        m_stateDepth = GFXAPI::renderStateDepth();
        currentGBufferSet = set();
        resetHistory();
        // No ambient-occlusion pass runs in these tests: its target reads as
        // no occlusion, as the scene player leaves it with the pass off.
        GFXAPI::txtClearColorMipF(set()->ambientOcclusion, GFXAPI::clearColorMake(1.0f, 1.0f, 1.0f, 1.0f));
    }

    void TearDown() override
    {
        EXPECT_EQ(GFXAPI::fbStackDepth(), m_stackDepth);
        EXPECT_EQ(GFXAPI::renderStateDepth(), m_stateDepth);
        resetBindings();
        currentGBufferSet = nullptr;
        dataSetBasePath(m_previousBase);
        GLTest::TearDown();
    }

    using TexturePtr = std::unique_ptr<GFXAPI::Texture, void (*)(GFXAPI::Texture*)>;

    // A spot pointing straight down from `position` (shadow maps of 64 x 64);
    // its cascade 0 is its projection.
    static std::unique_ptr<Light> downwardSpot(Vec3 position, float fov, bool shadow)
    {
        std::unique_ptr<Light> spot(entCreateLightSpot(fov, shadow, shadow ? 64 : 0, shadow ? 64 : 0));
        spot->position = position;
        spot->rotation = {90.0f, 0.0f, 0.0f};
        entLightSetNearFar(*spot, 0.5f, 20.0f);
        entSetupTransformation(*spot);
        Matrix::RigidInverse(spot->world, spot->view);
        spot->cascadeMatrices[0] = spot->projection;
        spot->intensity = 20.0f;
        return spot;
    }

    // A directional light `size` units across with two cascades, both its
    // projection, split at the view depths `near` and `far` (maps of 64 x 64).
    static std::unique_ptr<Light> twoCascadeSun(float size, Vec3 position, Vec3 rotation, float near, float far)
    {
        std::unique_ptr<Light> sun(entCreateLightDirectional(size, size, true, 64, 64));
        sun->position = position;
        sun->rotation = rotation;
        entLightSetNearFar(*sun, 0.5f, 60.0f);
        entSetupTransformation(*sun);
        Matrix::RigidInverse(sun->world, sun->view);
        sun->cascadeCount = 2;
        for (Matrix& cascade : sun->cascadeMatrices)
            cascade = sun->projection;
        sun->cascadeSplits[0] = near;
        sun->cascadeSplits[1] = far;
        return sun;
    }

    // A 64 x 64 shadow map holding `depth` everywhere.
    static TexturePtr shadowMap(float depth)
    {
        TexturePtr map(GFXAPI::txtCreate("shadow", GFXAPI::TEXTURE_2D, 64, 64, GFXAPI::DEPTH_COMPONENT32F),
                       GFXAPI::txtDestroy);
        GFXAPI::txtClearDepthStencil(map.get(), depth);
        return map;
    }

    // One per process: sets are never released.
    static GBufferSet* set()
    {
        static GBufferSet* made = deferredCreateTargets();
        return made;
    }

    // The set's history as a new set has it, so that temporal passes give the
    // same picture whichever tests ran before in the process.
    static void resetHistory()
    {
        GBufferSet* history = set();
        history->parity = 0;
        history->frame = 0;
        history->fogFrame[0] = history->fogFrame[1] = 0;
        history->camera = Camera{};
        history->previousCamera = Camera{};
        for (int i = 0; i < 2; ++i) {
            GFXAPI::txtClearColorMipF(history->finalComposite[i], GFXAPI::ClearColor{});
            GFXAPI::txtClearColorMipF(history->color[i], GFXAPI::clearColorMake(0.0f, 0.0f, 0.0f, 1.0f));
            GFXAPI::txtClearDepthStencil(history->depth[i], 1.0f);
            GFXAPI::txtClearDepthStencil(history->depthHalf[i], 1.0f);
            GFXAPI::txtClearColorMipF(history->voxelLightingTexture[i], GFXAPI::ClearColor{});
            GFXAPI::txtClearColorMipF(history->volumetricFogTexture[i], GFXAPI::ClearColor{});
        }
    }

    static void resetBindings()
    {
        GFXAPI::fbCurrent = nullptr;
        GFXAPI::setcurrent(nullptr);
        gl::glUseProgram(0);
        currentShaderProgram = nullptr;
    }

    // A camera at the origin looking along +z, set up as the scene would.
    static Camera frontCamera(float fov = 60.0f)
    {
        Camera camera;
        camera.fov = fov;
        camera.nearPlane = 0.5f;
        camera.farPlane = 100.0f;
        camera.aspect = float(GFXAPI::kRenderWidth) / float(GFXAPI::kRenderHeight);
        entSetupTransformation(camera);
        Matrix::RigidInverse(camera.world, camera.view);
        return camera;
    }

    // Four floats per texel of level 0 of a float texture.
    static std::vector<float> readFloatTexture(const GFXAPI::Texture* texture)
    {
        const int width = textureLevelWidth(texture->glName);
        const int height = textureLevelHeight(texture->glName);
        std::vector<uint8_t> bytes = readTexture(texture->glName, 0, 0, 1, gl::GL_RGBA, gl::GL_FLOAT, 16);
        std::vector<float> texels(size_t(width) * size_t(height) * 4);
        std::memcpy(texels.data(), bytes.data(), std::min(bytes.size(), texels.size() * 4));
        return texels;
    }

    // Texels of a region of level 0, `channels` values of `type` each.
    template <class T>
    static std::vector<T> readRegion(const GFXAPI::Texture* texture, int x, int y, int width, int height,
                                     gl::GLenum format, gl::GLenum type, int channels)
    {
        std::vector<T> texels(size_t(width) * size_t(height) * size_t(channels));
        gl::glPixelStorei(gl::GL_PACK_ALIGNMENT, 1);
        gl::glGetTextureSubImage(texture->glName, 0, x, y, 0, width, height, 1, format, type,
                                 gl::GLsizei(texels.size() * sizeof(T)), texels.data());
        return texels;
    }
    static std::array<float, 4> rgbaAt(const GFXAPI::Texture* texture, int x, int y)
    {
        std::vector<float> texel = readRegion<float>(texture, x, y, 1, 1, gl::GL_RGBA, gl::GL_FLOAT, 4);
        return {texel[0], texel[1], texel[2], texel[3]};
    }
    static float depthAt(const GFXAPI::Texture* texture, int x, int y)
    {
        return readRegion<float>(texture, x, y, 1, 1, gl::GL_DEPTH_COMPONENT, gl::GL_FLOAT, 1)[0];
    }
    static uint32_t stencilAt(const GFXAPI::Texture* texture, int x, int y)
    {
        return readRegion<uint8_t>(texture, x, y, 1, 1, gl::GL_STENCIL_INDEX, gl::GL_UNSIGNED_BYTE, 1)[0];
    }

    static constexpr gl::GLuint kNoSamplerUniform = ~0u;
    // The sampler object bound at the unit of a program's sampler uniform (0
    // for none); kNoSamplerUniform when the program has no such uniform.
    static gl::GLuint samplerBoundTo(const ShaderProgram* program, const char* uniform)
    {
        // The unit the binding wrote into the program's own declaration.
        const auto found = program->uniforms.find(uniform);
        if (found == program->uniforms.end() || !found->second || found->second->values.size() < sizeof(int32_t))
            return kNoSamplerUniform;
        int32_t unit = 0;
        std::memcpy(&unit, found->second->values.data(), sizeof unit);
        gl::glActiveTexture(gl::GLenum(uint32_t(gl::GL_TEXTURE0) + uint32_t(unit)));
        gl::GLint sampler = 0;
        gl::glGetIntegerv(gl::GL_SAMPLER_BINDING, &sampler);
        gl::glActiveTexture(gl::GL_TEXTURE0);
        return gl::GLuint(sampler);
    }

    static std::array<float, 4> texelAt(const std::vector<float>& texels, int width, int x, int y)
    {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {texels[i], texels[i + 1], texels[i + 2], texels[i + 3]};
    }

private:
    std::string m_previousBase;
    int m_stackDepth = 0;
    int m_stateDepth = 0;
};
