/*
 * Tests, in a GL context, the binding helpers for shader programs. `bindUniformBlocks` binds
 * uniform and storage blocks, either from a Buffer range or from CPU data copied into
 * `constBufferPool`. `bindTextures` binds sampler and image uniforms. Each test compiles a program
 * against `kFullScreenVertex`, binds it and reads back the GL's indexed binding state. It then
 * draws into a 4 x 4 target through `draw()` to show the bindings reach the shader. Failing cases
 * check the false return and the messages logged or printed.
 */
#include "engine/api/binding.h"

#include "engine/api/sampler.h"

#include "gfx_fixture.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>

#include <array>
#include <cstring>
#include <vector>

using namespace gl;
using namespace GFXAPI;

namespace {

class BindingTest : public GfxTest {
protected:
    // Draws a full-screen triangle with the program into a 4 x 4 target and answers one pixel.
    uint32_t draw(ShaderProgram* drawn)
    {
        // The target is set both as `fbCurrent` and through `setcurrent`; culling is off so the
        // triangle's winding cannot discard it.
        Framebuffer* framebuffer = target("binding draw", 4, 4);
        fbCurrent = framebuffer;
        setcurrent(framebuffer);
        RenderState state;
        state.cullMode = CULL_NONE;
        renderStateApply(state);
        glUseProgram(GLuint(drawn->glProgram));
        currentShaderProgram = drawn;
        glBindVertexArray(vertexArrayForProgram(drawn));
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        // Element 5 of the 4-wide readback is the pixel at column 1, row 1.
        return readTextureRGBA8(colourOf(framebuffer)->glName)[5];
    }

    // Reads indexed binding state such as a buffer binding point or an image unit.
    static GLint indexed(GLenum name, GLuint index)
    {
        GLint value = 0;
        glGetIntegeri_v(name, index, &value);
        return value;
    }
    static GLint64 indexed64(GLenum name, GLuint index)
    {
        GLint64 value = 0;
        glGetInteger64i_v(name, index, &value);
        return value;
    }
    static GLint onUnit(GLenum name, GLuint unit)
    {
        // Per-unit state is read with the unit active; unit 0 is made active afterwards, whatever
        // was active before.
        glActiveTexture(GL_TEXTURE0 + unit);
        GLint value = 0;
        glGetIntegerv(name, &value);
        glActiveTexture(GL_TEXTURE0);
        return value;
    }
    static int32_t unitOf(ShaderProgram* program, const char* name)
    {
        int32_t unit = -1;
        // The first 4 bytes of the uniform's stored values are the unit `bindTextures` assigned;
        // `at` throws if the program has no such uniform.
        std::memcpy(&unit, program->uniforms.at(name)->values.data(), 4);
        return unit;
    }

    // Params is a std140 uniform block, Extra a std430 storage block; the output is their sum, so
    // red plus blue proves both are bound.
    static constexpr const char* kBlocksFragment =
        "#version 460\n"
        "layout(std140) uniform Params { vec4 colour; };\n"
        "layout(std430) readonly buffer Extra { vec4 add; };\n"
        "out vec4 outColor;\n"
        "void main() { outColor = colour + add; }\n";
};

}  // namespace

TEST_F(BindingTest, BlocksGetTheirRangesFromBuffersAndFromTheConstantPool)
{
    ShaderProgram* drawn = program("blocks", kFullScreenVertex, kBlocksFragment);
    // 16 bytes hold one vec4; the CPU copy is uploaded to the GL buffer.
    Buffer* extra = bufCreate("extra", 16);
    const float add[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    std::memcpy(extra->cpu, add, sizeof add);
    glNamedBufferSubData(extra->glName, 0, sizeof add, extra->cpu);
    const float colour[4] = {1.0f, 0.0f, 0.0f, 1.0f};

    // A binding from a buffer covers the whole buffer from offset 0.
    BufferBinding fromBuffer = bindingFromBuffer(extra);
    EXPECT_EQ(fromBuffer.kind, BUFFER_BINDING_RANGE);
    EXPECT_EQ(fromBuffer.size, 16u);
    EXPECT_EQ(fromBuffer.offset, 0u);
    BufferBindings bindings;
    bindings["Params"] = {BUFFER_BINDING_CPU_DATA, colour, sizeof colour, 0};
    bindings["Extra"] = fromBuffer;
    // Taken before binding, to measure how far the CPU data moves the pool.
    uint64_t poolOffset = constBufferPool.offset;
    EXPECT_TRUE(bindUniformBlocks(drawn, bindings));
    // The 16 bytes of colour advance the pool offset by 256, so it moves in larger steps than the
    // data.
    EXPECT_EQ(constBufferPool.offset, poolOffset + 256);
    EXPECT_EQ(draw(drawn), rgba(255, 0, 255, 255));

    const ShaderBlockBinding& params = *drawn->uniformBlocks.at("Params");
    // Params must point at the current frame's pool buffer, at the offset taken above, with size
    // 16.
    EXPECT_EQ(GLuint(indexed(GL_UNIFORM_BUFFER_BINDING, params.binding)),
              constBufferPool.buffers[constBufferPool.frameIndex]->glName);
    EXPECT_EQ(indexed64(GL_UNIFORM_BUFFER_START, params.binding), GLint64(poolOffset));
    EXPECT_EQ(indexed64(GL_UNIFORM_BUFFER_SIZE, params.binding), 16);

    // A block without an entry: false, and the others are bound all the same.
    glBindBufferBase(GL_UNIFORM_BUFFER, params.binding, 0);
    BufferBindings partial;
    partial["Params"] = bindings["Params"];
    EXPECT_FALSE(bindUniformBlocks(drawn, partial));
    EXPECT_NE(indexed(GL_UNIFORM_BUFFER_BINDING, params.binding), 0);
    bufDestroy(extra);

    const Buffer* big = constBufferPool.buffers[0];
    // Pool buffers are 2,000,000 bytes, matching the 2000001 bytes in the next test's message.
    EXPECT_EQ(bindingFromBuffer(big).size, 2000000u);
}

TEST_F(BindingTest, CPUDataThatDoesNotFitThePoolLeavesTheBlockUnbound)
{
    ShaderProgram* drawn = program("too big", kFullScreenVertex, kBlocksFragment);
    const ShaderBlockBinding& params = *drawn->uniformBlocks.at("Params");
    // Cleared so the zero check below shows nothing was bound.
    glBindBufferBase(GL_UNIFORM_BUFFER, params.binding, 0);
    // One byte more than the pool holds.
    std::vector<uint8_t> data(kConstBufferSize + 1, 0);
    Buffer* extra = bufCreate("extra", 16);
    BufferBindings bindings;
    bindings["Params"] = {BUFFER_BINDING_CPU_DATA, data.data(), uint32_t(data.size()), 0};
    bindings["Extra"] = bindingFromBuffer(extra);

    LogCapture log;
    EXPECT_FALSE(bindUniformBlocks(drawn, bindings));
    EXPECT_EQ(log.count("ConstBuffer pool full: 2000001 bytes requested"), 1) << log.dump();
    EXPECT_EQ(indexed(GL_UNIFORM_BUFFER_BINDING, params.binding), 0);
    // Extra is still bound although Params failed.
    EXPECT_EQ(GLuint(indexed(GL_SHADER_STORAGE_BUFFER_BINDING, drawn->storageBlocks.at("Extra")->binding)),
              extra->glName);
    bufDestroy(extra);
}

TEST_F(BindingTest, SamplersAndImagesGetTheirUnitsTexturesAndAccess)
{
    ShaderProgram* drawn = program("textures", kFullScreenVertex,
                                   "#version 460\n"
                                   "uniform sampler2D sFirst;\n"
                                   "uniform sampler2D sSecond;\n"
                                   "layout(rgba8) uniform writeonly image2D imOut;\n"
                                   "layout(rgba8) uniform readonly image2D imIn;\n"
                                   "out vec4 outColor;\n"
                                   "void main() {\n"
                                   "    vec4 c = texture(sFirst, vec2(0.5)) + texture(sSecond, vec2(0.5));\n"
                                   "    imageStore(imOut, ivec2(gl_FragCoord.xy), imageLoad(imIn, ivec2(0)));\n"
                                   "    outColor = c;\n"
                                   "}\n");
    Texture* first = texels("first", 1, 1, {rgba(255, 0, 0, 255)});
    Texture* second = texels("second", 1, 1, {rgba(0, 255, 0, 255)});
    Texture* out = keep(txtCreate("out", TEXTURE_2D, 4, 4, RGBA8));
    Texture* in = texels("in", 1, 1, {rgba(0, 0, 255, 255)});

    TextureBindings bindings;
    bindings["sFirst"] = TextureBinding::initSampled(first, 0);
    // A binding of all levels is marked by level -1 and uses sampler 3; image bindings are not
    // sampled and keep the texture's format.
    bindings["sSecond"] = TextureBinding::initSampledAllLevels(second, 3);
    bindings["imOut"] = TextureBinding::initLevel(out, 0);
    bindings["imIn"] = TextureBinding::initLevel(in, 0);
    EXPECT_EQ(bindings["sSecond"].level, -1);
    EXPECT_EQ(bindings["imOut"].sampled, 0);
    EXPECT_EQ(bindings["imOut"].imageType, int32_t(RGBA8));

    glUseProgram(GLuint(drawn->glProgram));
    currentShaderProgram = drawn;
    ASSERT_TRUE(bindTextures(drawn, bindings));

    struct Sampled {
        const char* name;
        const Texture* texture;
        GLuint sampler;
    };
    // sFirst expects no sampler object (0), sSecond the object from `samplerGet(3)`.
    for (const Sampled& s : {Sampled{"sFirst", first, 0}, Sampled{"sSecond", second, samplerGet(3)}}) {
        SCOPED_TRACE(s.name);
        GLuint unit = GLuint(unitOf(drawn, s.name));
        EXPECT_EQ(GLuint(onUnit(GL_TEXTURE_BINDING_2D, unit)), s.texture->glName);
        EXPECT_EQ(GLuint(onUnit(GL_SAMPLER_BINDING, unit)), s.sampler);
        GLint uploaded = -1;
        // The uniform's uploaded value must equal the unit it was bound to.
        glGetUniformiv(GLuint(drawn->glProgram), drawn->uniforms.at(s.name)->location, &uploaded);
        EXPECT_EQ(GLuint(uploaded), unit);
    }
    // Access qualifiers are known from SPIR-V reflection only (see the
    // compute dispatch test); images of other programs are bound read-write.
    for (auto [name, texture] : {std::pair{"imOut", out}, std::pair{"imIn", in}}) {
        SCOPED_TRACE(name);
        GLuint unit = GLuint(unitOf(drawn, name));
        EXPECT_EQ(GLuint(indexed(GL_IMAGE_BINDING_NAME, unit)), texture->glName);
        EXPECT_EQ(GLenum(indexed(GL_IMAGE_BINDING_ACCESS, unit)), GL_READ_WRITE);
        EXPECT_EQ(GLenum(indexed(GL_IMAGE_BINDING_FORMAT, unit)), GL_RGBA8);
    }

    // The binding is real: the sampled colours reach the target, the image
    // colour reaches the written image.
    EXPECT_EQ(draw(drawn), rgba(255, 255, 0, 255));
    // Image stores must be made visible before the texture is read back.
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
    EXPECT_EQ(readTextureRGBA8(out->glName)[0], rgba(0, 0, 255, 255));

    bindings.erase("imIn");
    // Removing one uniform's binding makes `bindTextures` return false.
    EXPECT_FALSE(bindTextures(drawn, bindings));
}

TEST_F(BindingTest, AnImageBindTheGLRefusesIsReported)
{
    ShaderProgram* drawn = program("bad image", kFullScreenVertex,
                                   "#version 460\n"
                                   "layout(rgba8) uniform writeonly image2D imOut;\n"
                                   "out vec4 outColor;\n"
                                   "void main() { imageStore(imOut, ivec2(0), vec4(1.0)); outColor = vec4(0.0); }\n");
    Texture* out = keep(txtCreate("out", TEXTURE_2D, 4, 4, RGBA8));
    TextureBindings bindings;
    // Bindings of all levels are for samplers only.
    bindings["imOut"] = TextureBinding::initSampledAllLevels(out, 0);

    LogCapture log;
    testing::internal::CaptureStdout();
    {
        // Scoped so that only the `bindTextures` call runs under it.
        LeaveGLErrorsPending pending;
        bindTextures(drawn, bindings);
    }
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.count("[__checkGlError : "), 1) << log.dump();
    // 0x501 is GL_INVALID_VALUE; exactly one such report from the image bind is expected.
    EXPECT_EQ(log.count(": bind image() glError (0x501)\\n\""), 1) << log.dump();
    // Besides the log, the slot message goes to stdout.
    EXPECT_NE(console.find("incorect slot??:0\n"), std::string::npos) << console;
}

// An image uniform of a 3D texture is bound layered, the whole level: an
// image3D bound to one slice only is an invalid binding, whose stores the GL
// drops (the voxel grids would stay empty).
TEST_F(BindingTest, AnImageOfA3DTextureBindsEverySlice)
{
    ShaderProgram* drawn = program("voxels", kFullScreenVertex,
                                   "#version 460\n"
                                   "layout(r32f) uniform writeonly image3D imVoxels;\n"
                                   "out vec4 outColor;\n"
                                   "void main() {\n"
                                   "    imageStore(imVoxels, ivec3(ivec2(gl_FragCoord.xy), 3), vec4(0.75));\n"
                                   "    outColor = vec4(0.0);\n"
                                   "}\n");
    // A 4 x 4 x 4 R32F texture with mips.
    Texture* voxels = keep(txtCreateWithMips3D("voxels", 4, 4, 4, R32F));
    TextureBindings bindings;
    bindings["imVoxels"] = TextureBinding::initLevel(voxels, 0);
    // A 3D texture binds layered (1); a 2D texture does not (0).
    EXPECT_EQ(bindings["imVoxels"].layered, 1);
    EXPECT_EQ(TextureBinding::initLevel(keep(txtCreate("flat", TEXTURE_2D, 4, 4, R32F)), 0).layered, 0);

    glUseProgram(GLuint(drawn->glProgram));
    currentShaderProgram = drawn;
    ASSERT_TRUE(bindTextures(drawn, bindings));
    EXPECT_EQ(indexed(GL_IMAGE_BINDING_LAYERED, GLuint(unitOf(drawn, "imVoxels"))), GL_TRUE);
    draw(drawn);
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
    // Reads back slice 3, where the shader stores. 16 texels of 4 bytes each give 64 bytes, and
    // every one must hold 0.75.
    const std::vector<uint8_t> slice = readTexture(voxels->glName, 0, 3, 1, GL_RED, GL_FLOAT, 4);
    std::vector<float> values(16);
    std::memcpy(values.data(), slice.data(), 64);
    EXPECT_EQ(values, std::vector<float>(16, 0.75f));
}
