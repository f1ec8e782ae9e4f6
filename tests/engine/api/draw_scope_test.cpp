/*
 * Tests the draw-scope API. A scope begins by making a shader program current, either given
 * directly or answered by a material for a pass, then pushes a framebuffer and a render state.
 * Draws, dispatches and composites then run through the scope, and its end unwinds the framebuffer
 * stack and render-state depth. The draw services are swapped for recording hooks, so each test
 * can count which hooks a scope called. The composite tests draw a full-screen quad from input
 * textures into a destination and check its pixels, uniforms, warnings and the GL state left
 * behind. A failed begin must change nothing, and later calls on that scope must draw nothing.
 */
#include "engine/api/draw_scope.h"

#include "engine/api/texture_clear.h"

#include "gfx_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <cstring>
#include <vector>

using namespace gl;
using namespace GFXAPI;

namespace {

// What the draw services were asked, for the tests that install them.
struct ServiceCalls {
    int globalResources = 0;
    float lastTime = 0.0f;
    int materialTextures = 0;
    int lightSamplers = 0;
    int builtinMask = 0;
    // -1 means the material hook has not been asked yet, so a pass of 0 is still told apart.
    int32_t lastPass = -1;
    // The program the material hook answers with; tests set it before beginning through a
    // material.
    ShaderProgram* materialProgram = nullptr;
};
// The hooks capture nothing and record here instead; installServices zeroes it, so no counts carry
// over from another test.
ServiceCalls g_calls;

void installServices()
{
    g_calls = {};
    // Records the pass it was asked for and answers with whatever program the test stored, which
    // may be a broken one.
    drawServices.materialGetProgram = [](Material*, int32_t pass) {
        g_calls.lastPass = pass;
        return g_calls.materialProgram;
    };
    drawServices.bindGlobalResources = [](ShaderProgram*, const Timestep& timestep) {
        ++g_calls.globalResources;
        g_calls.lastTime = timestep.time;
    };
    drawServices.bindMaterialTextures = [](ShaderProgram*) { ++g_calls.materialTextures; };
    drawServices.bindLightSamplers = [](ShaderProgram*) { ++g_calls.lightSamplers; };
    drawServices.setBuiltinBuffersMask = [](const Geometry*, ShaderProgram*) { ++g_calls.builtinMask; };
}

class DrawScopeTest : public GfxTest {
protected:
    // Pairs the full-screen vertex shader with a fragment shader that writes the given GLSL colour
    // expression, so a draw fills the target with one known colour.
    ShaderProgram* solid(const char* name, const char* colour)
    {
        return program(name, kFullScreenVertex,
                       std::string("#version 460\nout vec4 outColor;\nvoid main() { outColor = ") + colour +
                           "; }\n");
    }

    // A full-screen triangle's three indices.
    Buffer* triangleIndices()
    {
        // 12 bytes hold exactly three 32-bit indices.
        Buffer* indices = bufCreate("indices", 12);
        const uint32_t values[3] = {0, 1, 2};
        // The indices go into the CPU copy first, and that copy is then uploaded, so the GPU
        // buffer and the CPU mirror agree.
        std::memcpy(indices->cpu, values, sizeof values);
        glNamedBufferSubData(indices->glName, 0, sizeof values, indices->cpu);
        return indices;
    }

    ShaderProgram* failed()
    {
        // The fragment source is not GLSL, so the build comes back with a nonzero error, which the
        // callers check.
        return keep(shaderBuildProgramFromStrings("broken", kFullScreenVertex,
                                                  "#version 460\nvoid main() { not glsl }\n", {}));
    }

    // The installed material hook ignores its Material argument, so any stable non-null pointer
    // serves as a material here.
    static Material* someMaterial()
    {
        static int material;
        return reinterpret_cast<Material*>(&material);
    }

    // Each output channel comes from a different input: red from input 0, green from input 1, blue
    // from input 2. A composite result therefore shows which texture landed on which unit.
    static constexpr const char* kThreeInputs =
        "#version 460\n"
        "uniform sampler2D s_texture0;\n"
        "uniform sampler2D s_texture1;\n"
        "uniform sampler2D s_texture2;\n"
        "in vec2 vTexcoord0;\n"
        "out vec4 outColor;\n"
        "void main() {\n"
        "    outColor = vec4(texture(s_texture0, vTexcoord0).r, texture(s_texture1, vTexcoord0).g,\n"
        "                    texture(s_texture2, vTexcoord0).b, 1.0);\n"
        "}\n";
};

}  // namespace

// ---- Draw scopes ----

TEST_F(DrawScopeTest, AScopeBindsProgramTargetAndStateAndUndoesThem)
{
    installServices();
    ShaderProgram* red = solid("red", "vec4(1.0, 0.0, 0.0, 1.0)");
    Framebuffer* framebuffer = target("scope target", 4, 4);
    Buffer* indices = triangleIndices();
    // Recorded so the test can check that the scope's one push is matched by its one pop.
    int stackDepth = fbStackDepth();

    RenderState state = renderStateTop();
    state.cullMode = CULL_NONE;
    state.depthTest = 0;
    state.depthWrite = 0;
    state.blendEquation = 1;  // one plus one
    // The time of 2.5 is what bindGlobalResources must see, as checked below.
    Timestep timestep{2.5f, 0.016f, 0};
    DrawScope scope;
    ASSERT_TRUE(drawScopeBeginProgram(scope, red, framebuffer, state, timestep));
    EXPECT_TRUE(scope.active);
    // One framebuffer push recorded on the scope, which drawScopeEnd undoes.
    EXPECT_EQ(scope.pushed, 1);
    EXPECT_EQ(scope.program, red);
    EXPECT_EQ(currentShaderProgram, red);
    EXPECT_EQ(fbCurrent, framebuffer);
    EXPECT_EQ(fbStackDepth(), stackDepth + 1);
    EXPECT_EQ(renderStateDepth(), 1);
    EXPECT_EQ(g_calls.globalResources, 1);
    EXPECT_EQ(g_calls.lastTime, 2.5f);

    // A blue of 0.25 stores as 64 in RGBA8, since 0.25 × 255 = 63.75 rounds up.
    glClearColor(0.0f, 0.0f, 0.25f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // No geometry, three indices, two instances. With no geometry the builtin-buffers mask hook
    // stays at zero, while the texture and sampler hooks run once.
    drawScopeDrawGeometry(scope, nullptr, indices, 3, 2);
    EXPECT_EQ(g_calls.materialTextures, 1);
    EXPECT_EQ(g_calls.lightSamplers, 1);
    EXPECT_EQ(g_calls.builtinMask, 0);
    drawScopeEnd(scope);
    EXPECT_FALSE(scope.active);
    // The end pops back to the window, which fbCurrent reports as null.
    EXPECT_EQ(fbCurrent, nullptr);
    EXPECT_EQ(fbStackDepth(), stackDepth);
    EXPECT_EQ(renderStateDepth(), 0);

    // Two instances, each adding red, over the blue clear.
    EXPECT_EQ(readTextureRGBA8(colourOf(framebuffer)->glName)[5], rgba(255, 0, 64, 255));
    // A second end on an ended scope must not pop again.
    drawScopeEnd(scope);
    EXPECT_EQ(fbStackDepth(), stackDepth);
    bufDestroy(indices);
}

TEST_F(DrawScopeTest, MaterialsAnswerTheirProgramForThePass)
{
    Framebuffer* framebuffer = target("material target", 4, 4);
    DrawScope scope;
    // Without a material service there is no program.
    EXPECT_FALSE(drawScopeBegin(scope, someMaterial(), 0, framebuffer, RenderState{}, Timestep{}));

    installServices();
    g_calls.materialProgram = solid("material", "vec4(0.0, 1.0, 0.0, 1.0)");
    ASSERT_TRUE(drawScopeBegin(scope, someMaterial(), 3, framebuffer, RenderState{}, Timestep{}));
    // The pass number reaches the material hook unchanged.
    EXPECT_EQ(g_calls.lastPass, 3);
    EXPECT_EQ(currentShaderProgram, g_calls.materialProgram);
    EXPECT_EQ(fbCurrent, framebuffer);
    drawScopeEnd(scope);
}

TEST_F(DrawScopeTest, AProgramThatFailedToBuildBeginsNothing)
{
    installServices();
    ShaderProgram* broken = failed();
    ASSERT_NE(broken->error, 0);
    ShaderProgram* before = solid("before", "vec4(1.0)");
    // A working program is made current both in GL and in currentShaderProgram, so the test can
    // see that a failed begin replaces neither.
    glUseProgram(GLuint(before->glProgram));
    currentShaderProgram = before;
    Framebuffer* framebuffer = target("untouched", 4, 4);
    Buffer* indices = triangleIndices();
    int stackDepth = fbStackDepth();

    g_calls.materialProgram = broken;
    // Pass 0 begins with the broken program directly; pass 1 gets it through the material hook.
    for (int viaMaterial = 0; viaMaterial < 2; ++viaMaterial) {
        DrawScope scope;
        bool begun = viaMaterial ? drawScopeBegin(scope, someMaterial(), 0, framebuffer, RenderState{}, Timestep{})
                                 : drawScopeBeginProgram(scope, broken, framebuffer, RenderState{}, Timestep{});
        EXPECT_FALSE(begun);
        EXPECT_FALSE(scope.active);
        EXPECT_EQ(currentShaderProgram, before);
        EXPECT_EQ(fbCurrent, nullptr);
        EXPECT_EQ(fbStackDepth(), stackDepth);
        EXPECT_EQ(renderStateDepth(), 0);
        // Every call on a scope that never began must do nothing, including its end.
        drawScopeDrawGeometry(scope, nullptr, indices, 3, 1);
        dispatchCompute(scope, 1, 1, 1);
        compositeCurrent(scope, {nullptr});
        drawScopeEnd(scope);
        EXPECT_EQ(fbStackDepth(), stackDepth);
    }
    EXPECT_EQ(g_calls.globalResources, 0);
    EXPECT_EQ(g_calls.materialTextures, 0);
    // Texel 0 is still zero, so nothing was ever drawn into the target.
    EXPECT_EQ(readTextureRGBA8(colourOf(framebuffer)->glName)[0], 0u);
    // A composite with the broken program fails the same way and also leaves the target unwritten.
    EXPECT_FALSE(compositeFB(framebuffer, broken, Timestep{}, {}));
    EXPECT_EQ(readTextureRGBA8(colourOf(framebuffer)->glName)[0], 0u);
    bufDestroy(indices);
}

TEST_F(DrawScopeTest, ComputeDispatchesWriteThroughTheirBindings)
{
    TempDir dir;
    // Makes the temporary directory the asset base, so the file name below resolves inside it.
    ScopedAssetsBase base(dir.path());
    dir.write("fill.comp",
              "#version 460\n"
              "layout(local_size_x = 4, local_size_y = 4) in;\n"
              "layout(binding = 3, rgba8) uniform writeonly image2D imDest;\n"
              "layout(binding = 4, rgba8) uniform readonly image2D imTint;\n"
              "layout(std430, binding = 2) readonly buffer Fill { vec4 colour; };\n"
              "void main() {\n"
              "    imageStore(imDest, ivec2(gl_GlobalInvocationID.xy), colour + imageLoad(imTint, ivec2(0)));\n"
              "}\n");
    ShaderProgram* fill = keep(shaderBuildProgramComputeFromFile("fill.comp", {}));
    ASSERT_EQ(fill->error, 0);
    // The shader is built as SPIR-V, which decides how its image bindings are recorded.
    ASSERT_EQ(fill->spirv, 1);
    // 8×4 is 32 texels, which the dispatch of two 4×4 groups covers exactly.
    Texture* destination = keep(txtCreate("dest", TEXTURE_2D, 8, 4, RGBA8));
    // The tint (1, 0, 0, 0) is added to the fill colour (0, 1, 1, 1), giving white in every texel.
    Texture* tint = texels("tint", 1, 1, {rgba(255, 0, 0, 0)});
    const float colour[4] = {0.0f, 1.0f, 1.0f, 1.0f};

    DrawScope scope;
    ASSERT_TRUE(drawScopeBeginProgram(scope, fill, nullptr, renderStateTop(), Timestep{}));
    BufferBindings buffers;
    // The key must match the shader's block name "Fill"; the entry gives the CPU data and its
    // 16-byte size.
    buffers["Fill"] = {BUFFER_BINDING_CPU_DATA, colour, sizeof colour, 0};
    drawScopeBindUniformBlocks(scope, buffers);
    TextureBindings textures;
    textures["imDest"] = TextureBinding::initLevel(destination, 0);
    textures["imTint"] = TextureBinding::initLevel(tint, 0);
    // SPIR-V records hold their binding as the unit; no uniform is written.
    drawScopeBindTextures(scope, textures);
    struct Bound {
        const char* name;
        const Texture* texture;
        GLenum access;
    };
    // Each image unit must hold the bound texture, with the access taken from the shader's
    // qualifier: writeonly for imDest, readonly for imTint.
    for (const Bound& b : {Bound{"imDest", destination, GL_WRITE_ONLY}, Bound{"imTint", tint, GL_READ_ONLY}}) {
        SCOPED_TRACE(b.name);
        GLuint unit = 0;
        // The uniform record's first four value bytes hold its image unit.
        std::memcpy(&unit, fill->uniforms.at(b.name)->values.data(), 4);
        GLint value = 0;
        glGetIntegeri_v(GL_IMAGE_BINDING_NAME, unit, &value);
        EXPECT_EQ(GLuint(value), b.texture->glName);
        glGetIntegeri_v(GL_IMAGE_BINDING_ACCESS, unit, &value);
        EXPECT_EQ(GLenum(value), b.access);
    }
    dispatchCompute(scope, 2, 1, 1);
    drawScopeEnd(scope);
    // Makes the image stores visible before the texture is read back.
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
    EXPECT_EQ(readTextureRGBA8(destination->glName), std::vector<uint32_t>(32, rgba(255, 255, 255, 255)));
}

// ---- Full-screen composite ----

TEST_F(DrawScopeTest, CompositeDrawsItsInputsUprightIntoTheDestination)
{
    installServices();
    ShaderProgram* mix = program("three inputs", kQuadVertex, kThreeInputs);
    // Rows from the bottom: texel (0, 0) is the lower left one.
    Texture* reds = texels("reds", 2, 2, {rgba(10, 0, 0, 255), rgba(20, 0, 0, 255), rgba(30, 0, 0, 255),
                                          rgba(40, 0, 0, 255)});
    Texture* green = texels("green", 1, 1, {rgba(0, 200, 0, 255)});
    Texture* blue = texels("blue", 1, 1, {rgba(0, 0, 100, 255)});
    Framebuffer* destination = target("composite target", 2, 2);
    int stackDepth = fbStackDepth();

    // The shader samples only three inputs, so the trailing null entry is never sampled. The 1×1
    // green and blue cover the whole target.
    ASSERT_TRUE(compositeFB(destination, mix, Timestep{1.0f, 0.0f, 0}, {reds, green, blue, nullptr}));
    // Each destination texel takes the red of the same texel in "reds", in the same order, so the
    // composite is not flipped.
    EXPECT_EQ(readTextureRGBA8(colourOf(destination)->glName),
              (std::vector<uint32_t>{rgba(10, 200, 100, 255), rgba(20, 200, 100, 255), rgba(30, 200, 100, 255),
                                     rgba(40, 200, 100, 255)}));
    // One composite calls the global-resources hook exactly once.
    EXPECT_EQ(g_calls.globalResources, 1);
    EXPECT_EQ(fbCurrent, nullptr);
    EXPECT_EQ(fbStackDepth(), stackDepth);
    EXPECT_EQ(renderStateDepth(), 0);
    // The composite must leave no index buffer bound on the current vertex array.
    GLint element = -1;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element);
    EXPECT_EQ(element, 0);
    // No sampler object may stay bound on any unit the inputs used.
    for (const char* name : {"s_texture0", "s_texture1", "s_texture2"}) {
        int32_t unit = -1;
        std::memcpy(&unit, mix->uniforms.at(name)->values.data(), 4);
        glActiveTexture(GL_TEXTURE0 + GLuint(unit));
        GLint sampler = -1;
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        EXPECT_EQ(sampler, 0) << name;
    }
    // Returns to unit 0 so the probing above leaves no changed state behind.
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(DrawScopeTest, CompositeSetsTheResolutionOfTheDestination)
{
    ShaderProgram* resolution = program("resolution", kQuadVertex,
                                        "#version 460\n"
                                        "uniform vec2 vResolution;\n"
                                        "uniform vec2 vResolutionInv;\n"
                                        "out vec4 outColor;\n"
                                        "void main() {\n"
                                        "    outColor = vec4(vResolution / 255.0, vResolutionInv * 8.0 / 255.0);\n"
                                        "}\n");
    Framebuffer* destination = target("eight by four", 8, 4);
    ASSERT_TRUE(compositeFB(destination, resolution, Timestep{}, {}));
    // For 8×4, vResolution / 255 gives bytes 8 and 4, and vResolutionInv × 8 = (1, 2) gives bytes
    // 1 and 2.
    EXPECT_EQ(readTextureRGBA8(colourOf(destination)->glName)[0], rgba(8, 4, 1, 2));

    // A program without the resolution uniforms is set like any other: the
    // usual warning, once per program and name.
    LogCapture log;
    ShaderProgram* plain = program("plain", kQuadVertex, "#version 460\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    ASSERT_TRUE(compositeFB(destination, plain, Timestep{}, {}));
    ASSERT_TRUE(compositeFB(destination, plain, Timestep{}, {}));
    // Two warnings across two composites means one per uniform name; the second composite logs
    // nothing.
    EXPECT_EQ(log.count("\033[33m[shaderFindUniformByName : "), 2) << log.dump();
    for (const char* name : {"vResolution", "vResolutionInv"}) {
        EXPECT_EQ(log.count(fmt::format("]\"No uniform <{0}> in shader program <{1}> "
                                        "<[text:plain]:[text:plain]:<empty>:<empty>>\"",
                                        name, plain->glProgram)),
                  1)
            << log.dump();
    }
    // Texel 31 is the last of the 8×4 target; the plain program still filled it white.
    EXPECT_EQ(readTextureRGBA8(colourOf(destination)->glName)[31], rgba(255, 255, 255, 255));
}

TEST_F(DrawScopeTest, AReleasedProgramTakesItsVertexArrayAlong)
{
    // Built without the fixture's helper, so this test itself releases the program.
    ShaderProgram* white = shaderBuildProgramFromStrings("white", kQuadVertex,
                                                         "#version 460\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n", {});
    ASSERT_EQ(white->error, 0);
    Framebuffer* destination = target("vao target", 2, 2);
    ASSERT_TRUE(compositeFB(destination, white, Timestep{}, {}));
    const size_t count = vertexArrayCount();
    // The program already composited, so asking for its vertex array finds the existing one and
    // creates none.
    const GLuint vertexArray = vertexArrayForProgram(white);
    EXPECT_EQ(vertexArrayCount(), count);
    ASSERT_TRUE(glIsVertexArray(vertexArray));

    shaderProgramRelease(white);
    // Releasing the program removes its entry and deletes the GL vertex array.
    EXPECT_EQ(vertexArrayCount(), count - 1);
    EXPECT_FALSE(glIsVertexArray(vertexArray));
}

TEST_F(DrawScopeTest, AnIncompleteDestinationFailsTheComposite)
{
    ShaderProgram* white = program("white", kQuadVertex, "#version 460\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    Framebuffer* colourless = fbCreate("colour in depth");
    // An RGBA8 texture in slot 0, the depth slot, makes this destination invalid.
    fbAttachTexture(colourless, 0, keep(txtCreate("not depth", TEXTURE_2D, 4, 4, RGBA8)));
    Framebuffer* previous = target("previous", 4, 4);
    // A real target is made current both in fbCurrent and in GL, so the test can check that the
    // failed composite restores it.
    fbCurrent = previous;
    setcurrent(previous);
    int stackDepth = fbStackDepth();

    LogCapture log;
    EXPECT_FALSE(compositeFB(colourless, white, Timestep{}, {}));
    EXPECT_EQ(log.count("\"Destination framebuffer colour in depth not valid\""), 1) << log.dump();
    EXPECT_EQ(fbCurrent, previous);
    EXPECT_EQ(fbStackDepth(), stackDepth);
    EXPECT_EQ(renderStateDepth(), 0);
    // The failed composite leaves no program current.
    EXPECT_EQ(currentShaderProgram, nullptr);
}

TEST_F(DrawScopeTest, ModeOneWritesDepthAndModeZeroLeavesIt)
{
    ShaderProgram* white = program("white", kQuadVertex, "#version 460\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    Framebuffer* destination = target("with depth", 4, 4);
    Texture* depth = keep(txtCreate("depth", TEXTURE_2D, 4, 4, DEPTH_COMPONENT32F));
    fbAttachTexture(destination, 0, depth);
    // Reads the first depth texel as a 32-bit float.
    auto depthAt = [&] {
        std::vector<uint8_t> bytes = readTexture(depth->glName, 0, 0, 1, GL_DEPTH_COMPONENT, GL_FLOAT, 4);
        float value = -1.0f;
        std::memcpy(&value, bytes.data(), 4);
        return value;
    };
    // The caller's state asks for a depth test that would reject the quad.
    RenderState rejecting = renderStateTop();
    rejecting.depthFunc = 2;
    rejecting.depthTest = 1;
    renderStatePush(rejecting);

    // Depth 1.0 is the far value, so any write made by the quad lands below it.
    txtClearDepthStencil(depth, 1.0f);
    // Mode 0 draws the colour even though the caller's state would reject the quad, and it leaves
    // the depth at 1.0.
    ASSERT_TRUE(compositeWithMode(destination, white, 0, Timestep{}, {}));
    EXPECT_EQ(depthAt(), 1.0f);
    EXPECT_EQ(readTextureRGBA8(colourOf(destination)->glName)[0], rgba(255, 255, 255, 255));

    ASSERT_TRUE(compositeWithMode(destination, white, 1, Timestep{}, {}));
    // Mode 1 writes the quad's depth, which lies nearer than the cleared 1.0.
    EXPECT_LT(depthAt(), 1.0f);
    renderStatePop();
}

TEST_F(DrawScopeTest, CompositeKeepsTheCallersBlending)
{
    ShaderProgram* quarter = program("quarter", kQuadVertex,
                                     "#version 460\nout vec4 c;\nvoid main() { c = vec4(0.25, 0.0, 0.0, 0.0); }\n");
    Framebuffer* destination = target("blended", 2, 2);
    RenderState additive = renderStateTop();
    // The additive equation, which the composite keeps.
    additive.blendEquation = 1;
    renderStatePush(additive);
    ASSERT_TRUE(compositeFB(destination, quarter, Timestep{}, {}));
    ASSERT_TRUE(compositeFB(destination, quarter, Timestep{}, {}));
    renderStatePop();
    // Two additions of 0.25 make 0.5, stored as 128. Alpha stays 0, since the shader writes 0
    // there.
    EXPECT_EQ(readTextureRGBA8(colourOf(destination)->glName)[0], rgba(128, 0, 0, 0));
}

TEST_F(DrawScopeTest, CompositeCurrentDrawsIntoTheScopesTarget)
{
    installServices();
    ShaderProgram* mix = program("three inputs", kQuadVertex, kThreeInputs);
    Texture* red = texels("red", 1, 1, {rgba(50, 0, 0, 255)});
    Texture* green = texels("green", 1, 1, {rgba(0, 60, 0, 255)});
    Texture* blue = texels("blue", 1, 1, {rgba(0, 0, 70, 255)});
    Framebuffer* framebuffer = target("scope composite", 4, 2);

    RenderState state = renderStateTop();
    state.cullMode = CULL_NONE;
    state.depthTest = 0;
    state.depthWrite = 0;
    DrawScope scope;
    ASSERT_TRUE(drawScopeBeginProgram(scope, mix, framebuffer, state, Timestep{}));
    // Draws with the scope's program into its target, without pushing anything of its own.
    compositeCurrent(scope, {red, green, blue});
    EXPECT_EQ(fbCurrent, framebuffer);
    EXPECT_EQ(currentShaderProgram, mix);
    EXPECT_EQ(renderStateDepth(), 1);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The viewport stays that of the 4×2 target.
    EXPECT_EQ(viewport[2], 4);
    EXPECT_EQ(viewport[3], 2);
    drawScopeEnd(scope);
    // All eight texels hold the three single-texel inputs combined.
    EXPECT_EQ(readTextureRGBA8(colourOf(framebuffer)->glName), std::vector<uint32_t>(8, rgba(50, 60, 70, 255)));
    // The composite inside the scope does not call the global-resources hook again; only the begin
    // did.
    EXPECT_EQ(g_calls.globalResources, 1);
}
