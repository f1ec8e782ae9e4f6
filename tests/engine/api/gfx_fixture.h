/*
 * SetUp and TearDown both call resetState, so each test starts and ends with an empty render-state
 * stack, default state, no framebuffer or program bound and empty draw services. Anything passed
 * through keep, as program, target and texels all do, is released in TearDown before the base
 * fixture's teardown runs.
 */
#pragma once
// Shared by the drawing-layer GL tests: the per-frame pools (made once per
// process), a clean framebuffer binding, render-state stack and draw services
// at every start, small colour targets, and programs and textures released at
// the end.

#include "engine/api/binding.h"
#include "engine/api/buffer.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/texture.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "engine/watch.h"

#include "support/gl_fixture.h"

#include <glbinding/gl/gl.h>

#include <cstring>
#include <string>
#include <vector>

class GfxTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A function-local static is initialised only on the first SetUp, so the pools are created
        // once for the whole process while every test still advances them a frame.
        static const bool pools = (GFXAPI::gpuPoolsCreate(), true);
        (void)pools;
        GFXAPI::gpuPoolsAdvanceFrame();
        resetState();
    }

    void TearDown() override
    {
        resetState();
        for (ShaderProgram* program : m_programs)
            shaderProgramRelease(program);
        m_programs.clear();
        for (GFXAPI::Texture* texture : m_textures)
            GFXAPI::txtDestroy(texture);
        m_textures.clear();
        resClearAll();
        GLTest::TearDown();
    }

    static void resetState()
    {
        // Every pushed state is popped before the default is applied, so pushes a test leaves
        // behind do not nest the next test.
        while (GFXAPI::renderStateDepth() > 0)
            GFXAPI::renderStatePop();
        GFXAPI::renderStateApply(GFXAPI::RenderState{});
        // The cached framebuffer pointer and the current binding are both cleared, and the GL
        // program is unbound together with the cached pointer, so the engine's record and GL
        // agree.
        GFXAPI::fbCurrent = nullptr;
        GFXAPI::setcurrent(nullptr);
        gl::glUseProgram(0);
        currentShaderProgram = nullptr;
        GFXAPI::drawServices = {};
    }

    ShaderProgram* keep(ShaderProgram* program)
    {
        // Records the pointer for TearDown and hands it back, so a creating call can be wrapped in
        // place.
        m_programs.push_back(program);
        return program;
    }
    GFXAPI::Texture* keep(GFXAPI::Texture* texture)
    {
        m_textures.push_back(texture);
        return texture;
    }

    ShaderProgram* program(const std::string& name, const std::string& vertex, const std::string& fragment)
    {
        ShaderProgram* built = keep(shaderBuildProgramFromStrings(name, vertex, fragment, {}));
        // A failed build does not stop the test; the failure message carries the program name.
        EXPECT_EQ(built->error, 0) << name;
        return built;
    }

    // A framebuffer whose colour attachment 0 is a new texture of that size and type.
    GFXAPI::Framebuffer* target(const char* name, uint32_t width, uint32_t height,
                                GFXAPI::ImageType type = GFXAPI::RGBA8)
    {
        GFXAPI::Framebuffer* framebuffer = GFXAPI::fbCreate(name);
        // Attaches to slot 2, the slot colourOf reads; the two must change together.
        GFXAPI::fbAttachTexture(framebuffer, 2, keep(GFXAPI::txtCreate(name, GFXAPI::TEXTURE_2D, width, height, type)));
        return framebuffer;
    }
    static GFXAPI::Texture* colourOf(const GFXAPI::Framebuffer* framebuffer)
    {
        return framebuffer->attachments[2].texture;
    }

    // A texture of one colour per texel, rows from the bottom.
    GFXAPI::Texture* texels(const char* name, uint32_t width, uint32_t height, const std::vector<uint32_t>& rgba8)
    {
        GFXAPI::Texture* texture = keep(GFXAPI::txtCreate(name, GFXAPI::TEXTURE_2D, width, height, GFXAPI::RGBA8));
        // Copies four bytes per entry into level 0, so rgba8 must hold width x height values: a 2
        // x 2 texture takes four, 16 bytes. txtUpdate then uploads that image.
        std::memcpy(texture->images[0]->levels[0], rgba8.data(), rgba8.size() * 4);
        GFXAPI::txtUpdate(texture, texture->images[0]);
        return texture;
    }

    // One triangle from three vertices and no buffers: gl_VertexID 0, 1, 2 gives p = (0,0), (2,0),
    // (0,2), so positions (-1,-1), (3,-1), (-1,3) cover the whole viewport.
    static constexpr const char* kFullScreenVertex =
        "#version 460\n"
        "void main() {\n"
        "    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
        "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
        "}\n";

    // Vertex stage of the composite quad, as "shaders/basic.vsh" reads it.
    static constexpr const char* kQuadVertex =
        "#version 460\n"
        "layout(std430) readonly buffer VTXCoords { float coords[]; } vtx_coords;\n"
        "layout(std430) readonly buffer VTXUV0 { float uv0[]; } vtx_uv0;\n"
        "uniform mat4 mModelview;\n"
        "uniform mat4 mProjection;\n"
        "out vec2 vTexcoord0;\n"
        "void main() {\n"
        "    uint i = uint(gl_VertexID);\n"
        "    vec3 p = vec3(vtx_coords.coords[i * 3], vtx_coords.coords[i * 3 + 1], vtx_coords.coords[i * 3 + 2]);\n"
        "    gl_Position = mProjection * mModelview * vec4(p, 1.0);\n"
        "    vTexcoord0 = vec2(vtx_uv0.uv0[i * 2], vtx_uv0.uv0[i * 2 + 1]);\n"
        "}\n";

private:
    // Objects registered by keep since SetUp; both lists are emptied in TearDown.
    std::vector<ShaderProgram*> m_programs;
    std::vector<GFXAPI::Texture*> m_textures;
};
