/*
 * Runs GL-backed tests of shader reflection and uniform values. Each test builds a program through
 * the ShaderGLTest fixture, from source strings or from a written file. It then compares the
 * ShaderProgram's uniforms, uniformBlocks and storageBlocks tables with what GL itself reports.
 * unitOf reads a sampler or image unit back out of a declaration's stored bytes, and bufferBinding
 * asks GL for a block's binding point, so the engine's bookkeeping can be checked against the
 * driver's. Value tests call use(program) before writing, because a write made while the program
 * is not current is only stored, not uploaded.
 */
#include "engine/shader_reflect.h"

#include "shader_gl_support.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace gl;

namespace {

// Returns the first four stored bytes of the named declaration as an int32, which for sampler and
// image declarations is the unit that reflection assigned. A missing name, or a value shorter than
// four bytes, gives -100, so any check for a real unit fails instead of reading past the buffer.
int32_t unitOf(ShaderProgram* program, const char* name)
{
    auto it = program->uniforms.find(name);
    if (it == program->uniforms.end() || it->second->values.size() < 4)
        return -100;
    int32_t unit = 0;
    // values is a byte vector, so the int is copied out with memcpy rather than read through a
    // cast pointer that could be misaligned.
    std::memcpy(&unit, it->second->values.data(), 4);
    return unit;
}

// Asks GL, through the program-interface query, for the binding of a named uniform or storage
// block, independently of the engine's own record. The result stays -1 when GL writes nothing
// back.
GLint bufferBinding(ShaderProgram* program, GLenum interface, const char* name)
{
    GLuint index = glGetProgramResourceIndex(GLuint(program->glProgram), interface, name);
    // Only one property is requested, so a single GLint is enough to receive the answer.
    const GLenum property = GL_BUFFER_BINDING;
    GLint binding = -1;
    glGetProgramResourceiv(GLuint(program->glProgram), interface, index, 1, &property, 1, nullptr, &binding);
    return binding;
}

}  // namespace

// ---- Units and bindings ----

TEST_F(ShaderGLTest, SamplersAndImagesTakeUnitsInGLOrder)
{
    const char* fragment =
        "#version 460\n"
        "uniform sampler2D sImage1;\n"
        "uniform sampler2D sImage2;\n"
        "layout(rgba8) uniform writeonly image2D imDest;\n"
        "out vec4 colour;\n"
        "void main() {\n"
        "    colour = texture(sImage1, vec2(0.5)) + texture(sImage2, vec2(0.5));\n"
        "    imageStore(imDest, ivec2(0), colour);\n"
        "}\n";
    LogCapture log;
    ShaderProgram* program = keep(shaderBuildProgramFromStrings("units", kFullScreenVertex, fragment, {}));
    ASSERT_EQ(program->error, 0) << log.dump();
    // Texture units and image units are counted separately. The two samplers get 0 and 1 in
    // whatever order GL lists them, while the image starts its own count at 0.
    std::vector<int32_t> samplers = {unitOf(program, "sImage1"), unitOf(program, "sImage2")};
    // GL's listing order is not fixed, so the units are sorted before they are compared.
    std::sort(samplers.begin(), samplers.end());
    EXPECT_EQ(samplers, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(unitOf(program, "imDest"), 0);
    // Each counter stands one past the last unit it handed out: two samplers leave 2, and one
    // image leaves 1.
    EXPECT_EQ(program->nextTextureUnit, 2);
    EXPECT_EQ(program->nextImageUnit, 1);
    EXPECT_EQ(program->uniforms.at("sImage1")->referenced, 1);
    EXPECT_EQ(program->uniforms.at("imDest")->typeClass, UniformImage2D);
}

TEST_F(ShaderGLTest, SamplerArrayTakesConsecutiveUnits)
{
    const char* fragment =
        "#version 460\n"
        "uniform sampler2D sLayers[4];\n"
        "uniform sampler2D sMask;\n"
        "out vec4 colour;\n"
        "void main() {\n"
        "    colour = texture(sMask, vec2(0.5));\n"
        "    for (int i = 0; i < 4; ++i) colour += texture(sLayers[i], vec2(0.5));\n"
        "}\n";
    ShaderProgram* program = keep(shaderBuildProgramFromStrings("array", kFullScreenVertex, fragment, {}));
    ASSERT_EQ(program->error, 0);
    int32_t layers = unitOf(program, "sLayers");
    int32_t mask = unitOf(program, "sMask");
    // In GL's order: the array takes four units, the single sampler one.
    EXPECT_TRUE((layers == 0 && mask == 4) || (mask == 0 && layers == 1)) << layers << " " << mask;
    // Four array elements plus one single sampler take 4 + 1 = 5 units, whichever of them GL lists
    // first.
    EXPECT_EQ(program->nextTextureUnit, 5);

    // The units reach GL as the sampler values once uploaded.
    use(program);
    UniformDeclInfo* declaration = shaderFindUniformByName(program, "sLayers", UniformSampler2D);
    // Each element's unit is its own int in the stored bytes. The write fills all four, and the
    // loop then uploads element i to location + i.
    int32_t units[4] = {layers, layers + 1, layers + 2, layers + 3};
    shaderWriteUniformValue(declaration, units, sizeof units);
    for (int i = 0; i < 4; ++i)
        shaderUpdateGLUniformValueArray(program, declaration, i);
    GLint value = -1;
    // Array elements sit at consecutive locations, so location + 3 is the last element and must
    // read back layers + 3.
    glGetUniformiv(GLuint(program->glProgram), declaration->location + 3, &value);
    EXPECT_EQ(value, layers + 3);
}

// A length given by a name is not read from the declaration line: the
// linked program's array length holds, so every element can take its unit.
TEST_F(ShaderGLTest, SamplerArraySizedByANameTakesTheLinkedLength)
{
    const char* fragment =
        "#version 460\n"
        "#define LAYER_COUNT 3\n"
        "uniform sampler2D sLayers[LAYER_COUNT];\n"
        "out vec4 colour;\n"
        "void main() {\n"
        "    colour = texture(sLayers[0], vec2(0.5)) + texture(sLayers[1], vec2(0.5)) +\n"
        "             texture(sLayers[2], vec2(0.5));\n"
        "}\n";
    ShaderProgram* program = keep(shaderBuildProgramFromStrings("named array", kFullScreenVertex, fragment, {}));
    ASSERT_EQ(program->error, 0);
    UniformDeclInfo* declaration = shaderFindUniformByName(program, "sLayers", UniformSampler2D);
    EXPECT_EQ(declaration->count, 3);
    EXPECT_EQ(program->nextTextureUnit, 3);

    use(program);
    const int32_t units[3] = {5, 6, 7};
    // The program is current, so this call both stores and uploads. The units 5..7 differ from the
    // reflected 0..2, so the readback proves that the upload happened.
    shaderSetUniformValue(program, "sLayers", UniformSampler2D, units, sizeof units);
    for (int i = 0; i < 3; ++i) {
        GLint value = -1;
        glGetUniformiv(GLuint(program->glProgram), declaration->location + i, &value);
        EXPECT_EQ(value, units[i]) << i;
    }
}

TEST_F(ShaderGLTest, UnboundBlocksGetBindingsAboveTheDeclaredOnes)
{
    const char* fragment =
        "#version 460\n"
        "layout(std430, binding = 5) readonly buffer LightsParamsBuffer { vec4 lights[]; };\n"
        "layout(std430) readonly buffer FirstParamsBuffer { vec4 first[]; };\n"
        "layout(std430) readonly buffer SecondParamsBuffer { vec4 second[]; };\n"
        "layout(std140, binding = 2) uniform FrameParamsBuffer { vec4 frame; };\n"
        "layout(std140) uniform TonemapParamsBuffer { vec4 tonemap; };\n"
        "layout(std140) uniform UnusedParamsBuffer { vec4 unused; };\n"
        "out vec4 colour;\n"
        "void main() { colour = lights[0] + first[0] + second[0] + frame + tonemap; }\n";
    ShaderProgram* program = keep(shaderBuildProgramFromStrings("blocks", kFullScreenVertex, fragment, {}));
    ASSERT_EQ(program->error, 0);

    // Only three storage blocks are declared. The uniform blocks are kept in a separate table.
    ASSERT_EQ(program->storageBlocks.size(), 3u);
    EXPECT_EQ(program->storageBlocks.at("LightsParamsBuffer")->binding, 5u);
    std::vector<uint32_t> assigned = {program->storageBlocks.at("FirstParamsBuffer")->binding,
                                      program->storageBlocks.at("SecondParamsBuffer")->binding};
    std::sort(assigned.begin(), assigned.end());
    // Storage blocks without a binding are numbered from one above the highest declared one. With
    // 5 declared, First and Second get 6 and 7 in GL's order.
    EXPECT_EQ(assigned, (std::vector<uint32_t>{6, 7}));
    // The recorded binding must equal what GL reports, which shows that the assignment reached the
    // program and was not only recorded.
    EXPECT_EQ(GLint(program->storageBlocks.at("FirstParamsBuffer")->binding),
              bufferBinding(program, GL_SHADER_STORAGE_BLOCK, "FirstParamsBuffer"));

    EXPECT_EQ(program->uniformBlocks.at("FrameParamsBuffer")->binding, 2u);
    // Uniform blocks are numbered apart from storage blocks. The unbound TonemapParamsBuffer is
    // expected at 16, not at 3, one above the declared 2.
    EXPECT_EQ(program->uniformBlocks.at("TonemapParamsBuffer")->binding, 16u);
    EXPECT_EQ(bufferBinding(program, GL_UNIFORM_BLOCK, "TonemapParamsBuffer"), 16);
    EXPECT_EQ(program->uniformBlocks.at("TonemapParamsBuffer")->referenced, 1);
    // Mesa drops unused blocks; a driver that keeps one leaves it unbound.
    if (auto it = program->uniformBlocks.find("UnusedParamsBuffer"); it != program->uniformBlocks.end()) {
        EXPECT_EQ(it->second->binding, 0u);
    }
}

TEST_F(ShaderGLTest, SpirvProgramKnowsOnlyItsImagesSamplersAndBlocks)
{
    write("shaders/blur.csh",
          "#version 460\n"
          "layout(local_size_x = 8, local_size_y = 8) in;\n"
          "uniform float scale;\n"
          "layout(rgba8) uniform writeonly image2D imDest;\n"
          "uniform sampler2D sSource;\n"
          "uniform sampler2D material_textures[3];\n"
          "layout(std430) readonly buffer WeightsParamsBuffer { vec4 weights[]; };\n"
          "layout(std140) uniform BlurParamsBuffer { vec4 blur; };\n"
          "void main() {\n"
          "    vec4 sum = texture(sSource, vec2(0.5)) * weights[0] * blur;\n"
          "    for (int i = 0; i < 3; ++i) sum += texture(material_textures[i], vec2(0.5));\n"
          "    imageStore(imDest, ivec2(gl_GlobalInvocationID.xy), sum * scale);\n"
          "}\n");
    LogCapture log;
    // The compute program is built from a file, and its unit and binding data come from the
    // module's own reflection (program->compute->reflection) rather than from GL name queries.
    ShaderProgram* program = keep(shaderBuildProgramComputeFromFile("shaders/blur.csh", {}));
    ASSERT_EQ(program->error, 0) << log.dump();
    // There are three entries: imDest, sSource and material_textures. The plain float scale has
    // none, which is why the lookup at the end logs a miss.
    ASSERT_EQ(program->uniforms.size(), 3u);
    const UniformDeclInfo& image = *program->uniforms.at("imDest");
    EXPECT_EQ(image.typeClass, UniformImage2D);
    EXPECT_EQ(image.location, 1);
    EXPECT_EQ(image.writeOnly, 1);
    // The unit stored for a SPIR-V image is the binding the module declares, not a counter value.
    EXPECT_EQ(unitOf(program, "imDest"), int32_t(program->compute->reflection.storageImages.at("imDest").binding));
    const UniformDeclInfo& textures = *program->uniforms.at("material_textures");
    EXPECT_EQ(textures.typeClass, UniformSampler2D);
    EXPECT_EQ(textures.count, 3);
    // size is in bytes: three elements of four bytes each give 12.
    EXPECT_EQ(textures.size, 12);
    EXPECT_EQ(unitOf(program, "sSource"), int32_t(program->compute->reflection.sampledImages.at("sSource").binding));
    EXPECT_EQ(program->storageBlocks.at("WeightsParamsBuffer")->readOnly, 1);
    EXPECT_EQ(program->uniformBlocks.at("BlurParamsBuffer")->readOnly, 1);
    EXPECT_EQ(program->uniformBlocks.at("BlurParamsBuffer")->index, -1);

    // Plain uniforms of a SPIR-V module have no names to find them by.
    float scale = 2.0f;
    shaderSetUniformValue(program, "scale", UniformFloat, &scale, 4);
    EXPECT_TRUE(log.contains("No uniform <scale> in shader program <")) << log.dump();
}

// ---- Values ----

TEST_F(ShaderGLTest, MissingUniformWarnsOnceThenTakesAnySizeSilently)
{
    ShaderProgram* program = keep(shaderBuildProgramFromStrings(
        "plain", kFullScreenVertex, "#version 460\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n", {}));
    ASSERT_EQ(program->error, 0);
    use(program);
    LogCapture log;
    const float size[3] = {1, 2, 3};
    // Three calls for the same missing name produce one log line. The first lookup warns and
    // leaves a placeholder that the later lookups find silently.
    for (int i = 0; i < 3; ++i)
        shaderSetParticleModifierSize(program, size);
    EXPECT_EQ(log.lines().size(), 1u) << log.dump();
    // The warning names the GL program number and lists four stages, showing text sources as
    // [text:name] and absent stages as <empty>.
    EXPECT_EQ(log.count(fmt::format("No uniform <particle_modifier_size> in shader program <{0}> "
                                    "<[text:plain]:[text:plain]:<empty>:<empty>>",
                                    program->glProgram)),
              1)
        << log.dump();

    // Two matrices into the placeholder: it grows to hold them.
    float matrices[32];
    for (int i = 0; i < 32; ++i)
        matrices[i] = float(i);
    // 32 floats are two mat4s. The placeholder's location -1 means nothing reaches GL, but its
    // byte store grows to hold all 128 bytes.
    UniformDeclInfo* placeholder = shaderSetUniformValue(program, "mBones", UniformMat4, matrices, sizeof matrices);
    EXPECT_EQ(placeholder->location, -1);
    ASSERT_GE(placeholder->values.size(), sizeof matrices);
    EXPECT_EQ(std::memcmp(placeholder->values.data(), matrices, sizeof matrices), 0);

    // A new reflection empties the table: the next lookup warns again. The
    // placeholder a caller kept is still there to write into, and reaches nothing.
    shaderReflectProgram(program);
    log.clear();
    shaderSetParticleModifierSize(program, size);
    EXPECT_EQ(log.count("No uniform <particle_modifier_size>"), 1);
    shaderWriteUniformValue(placeholder, matrices, sizeof matrices);
    EXPECT_NE(shaderFindUniformByName(program, "mBones", UniformMat4), placeholder);
}

// A declaration holds its declared elements: a longer write is cut, a shorter
// one leaves the rest as it was.
TEST_F(ShaderGLTest, AWriteNeverGoesPastTheDeclaredElements)
{
    ShaderProgram* program = keep(shaderBuildProgramFromStrings(
        "sized", kFullScreenVertex,
        "#version 460\nuniform vec4 tint;\nuniform float weights[3];\nout vec4 c;\n"
        "void main() { c = tint * (weights[0] + weights[2]); }\n",
        {}));
    ASSERT_EQ(program->error, 0);
    const float eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    use(program);
    // tint holds one vec4 (16 bytes) and weights holds three floats (12 bytes). Of the 32 bytes
    // given, only 16 and 12 are kept.
    UniformDeclInfo* tint = shaderSetUniformValue(program, "tint", UniformVec4, eight, sizeof eight);
    ASSERT_EQ(tint->values.size(), 16u);
    EXPECT_EQ(std::memcmp(tint->values.data(), eight, 16), 0);
    UniformDeclInfo* weights = shaderSetUniformValue(program, "weights", UniformFloat, eight, sizeof eight);
    ASSERT_EQ(weights->values.size(), 12u);
    EXPECT_EQ(std::memcmp(weights->values.data(), eight, 12), 0);
    const float one = 9.0f;
    // A 4-byte write touches only element 0: 9 replaces 1, while 2 and 3 stay as they were.
    shaderWriteUniformValue(weights, &one, sizeof one);
    const float expected[3] = {9, 2, 3};
    EXPECT_EQ(std::memcmp(weights->values.data(), expected, 12), 0);
    // What the GL holds is the declared part.
    GLfloat uploaded[4] = {};
    // Reading a vec4 back writes four floats, so the buffer holds exactly four.
    glGetUniformfv(GLuint(program->glProgram), tint->location, uploaded);
    EXPECT_EQ(std::memcmp(uploaded, eight, 16), 0);
}

TEST_F(ShaderGLTest, ValuesUploadByTypeClassAsStored)
{
    const char* fragment =
        "#version 460\n"
        "uniform float uFloat;\n"
        "uniform int uInt;\n"
        "uniform uint uUint;\n"
        "uniform vec2 uVec2;\n"
        "uniform vec3 uVec3[2];\n"
        "uniform vec4 uVec4;\n"
        "uniform mat3 uMat3;\n"
        "uniform mat4 uMat4;\n"
        "uniform bool uFlag;\n"
        "out vec4 colour;\n"
        "void main() {\n"
        "    colour = vec4(uFloat + float(uInt) + float(uUint)) + uVec2.xyxy + uVec3[0].xyzx + uVec3[1].xyzx + uVec4\n"
        "           + vec4(uMat3[0], 1.0) + uMat4[1] + vec4(uFlag ? 1.0 : 0.0);\n"
        "}\n";
    ShaderProgram* program = keep(shaderBuildProgramFromStrings("values", kFullScreenVertex, fragment, {}));
    ASSERT_EQ(program->error, 0);
    use(program);

    // floats is the size of one element in 4-byte words, element selects which array element is
    // read back, and integer chooses the int source buffer.
    struct Case {
        const char* name;
        int32_t typeClass;
        int floats;
        bool integer;
        int element;
    };
    const Case cases[] = {
        {"uFloat", UniformFloat, 1, false, 0}, {"uInt", UniformInt, 1, true, 0},   {"uUint", UniformUint, 1, true, 0},
        {"uVec2", UniformVec2, 2, false, 0},   {"uVec3", UniformVec3, 3, false, 1}, {"uVec4", UniformVec4, 4, false, 0},
        {"uMat3", UniformMat3, 9, false, 0},   {"uMat4", UniformMat4, 16, false, 0},
    };
    for (const Case& c : cases) {
        // The buffer covers elements 0 through element. For uVec3 with element 1 it holds six
        // floats: 0.5, 1.0, 1.5, 2.0, 2.5, 3.0.
        std::vector<float> value(size_t(c.floats) * size_t(c.element + 1));
        for (size_t i = 0; i < value.size(); ++i)
            value[i] = float(i + 1) * 0.5f;
        std::vector<int32_t> integers(value.size());
        for (size_t i = 0; i < integers.size(); ++i)
            integers[i] = int32_t(i + 3);
        const void* bytes = c.integer ? static_cast<const void*>(integers.data()) : value.data();
        // The byte size is value.size() * 4 for either source, because int32 and float are both
        // four bytes wide.
        UniformDeclInfo* declaration = shaderSetUniformValue(program, c.name, c.typeClass, bytes, value.size() * 4);
        EXPECT_EQ(declaration->typeClass, c.typeClass) << c.name;

        GLint location = declaration->location + c.element;
        // For uVec3 element 1, the offset is 3, so the expected read is 2.0, 2.5, 3.0.
        const size_t offset = size_t(c.floats) * size_t(c.element);
        if (c.integer) {
            GLint read = 0;
            glGetUniformiv(GLuint(program->glProgram), location, &read);
            EXPECT_EQ(read, integers[offset]) << c.name;
        } else {
            // Matrices come back column after column: what was stored row after
            // row reads back unchanged because nothing was transposed.
            std::vector<float> read(size_t(c.floats));
            glGetUniformfv(GLuint(program->glProgram), location, read.data());
            // The buffer ends at the chosen element, so the range from offset to end is exactly
            // one element.
            EXPECT_EQ(read, std::vector<float>(value.begin() + long(offset), value.end())) << c.name;
        }
    }

    LogCapture log;
    int32_t on = 1;
    // Writing the bool uFlag with an int type class is expected to log an unknown-type message
    // naming the uniform.
    shaderSetUniformValue(program, "uFlag", UniformInt, &on, 4);
    EXPECT_TRUE(log.contains("Unknown uniform type:1 for uniform name:<uFlag>")) << log.dump();
}

TEST_F(ShaderGLTest, ValueWrittenWhileNotCurrentWaitsForAWriteWhileCurrent)
{
    const char* fragment = "#version 460\nuniform vec4 tint;\nout vec4 c;\nvoid main() { c = tint; }\n";
    ShaderProgram* program = keep(shaderBuildProgramFromStrings("tint", kFullScreenVertex, fragment, {}));
    ASSERT_EQ(program->error, 0);
    const float green[4] = {0, 1, 0, 1};
    // The program is not current yet, so this write is only stored and the first draw is black.
    // After that draw the program is current, so the same write uploads and the draw turns green.
    shaderSetUniformValue(program, "tint", UniformVec4, green, sizeof green);
    EXPECT_EQ(draw(program), rgba(0, 0, 0, 0));
    shaderSetUniformValue(program, "tint", UniformVec4, green, sizeof green);
    EXPECT_EQ(draw(program), rgba(0, 255, 0, 255));
}

TEST_F(ShaderGLTest, PendingGLErrorsAreReportedByCheckGlErrorAndDiscardedByUploads)
{
    const char* fragment = "#version 460\nuniform float level;\nout vec4 c;\nvoid main() { c = vec4(level); }\n";
    ShaderProgram* program = keep(shaderBuildProgramFromStrings("errors", kFullScreenVertex, fragment, {}));
    ASSERT_EQ(program->error, 0);
    use(program);
    LogCapture log;
    // With this guard in place, the error raised by the next call stays pending until checkGlError
    // reads and logs it.
    LeaveGLErrorsPending pending;
    glEnable(GLenum(0x1234));
    checkGlError("UpdateUniformValue:%s (program:%s, %s)", "level", "a.vsh", "<empty>");
    EXPECT_EQ(log.count("[checkGlError : "), 1) << log.dump();
    // The format arguments fill the message, followed by the pending error code.
    EXPECT_TRUE(log.contains("GLError:UpdateUniformValue:level (program:a.vsh, <empty>)() : (0x500)"));

    // An upload takes one pending error away; its first upload then looks for more.
    log.clear();
    glEnable(GLenum(0x1234));
    float level = 1.0f;
    shaderSetUniformValue(program, "level", UniformFloat, &level, 4);
    // The upload swallows the pending error instead of logging it: GL reports no error afterwards
    // and the log stays empty.
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    EXPECT_EQ(program->firstUpload, 1);
}

TEST_F(ShaderGLTest, OrthoMatricesMapTheBoxToClipSpace)
{
    const char* vertex =
        "#version 460\n"
        "uniform mat4 mModelview;\n"
        "uniform mat4 mProjection;\n"
        "void main() { gl_Position = mProjection * mModelview * vec4(float(gl_VertexID)); }\n";
    ShaderProgram* program = keep(shaderBuildProgramFromStrings(
        "ortho", vertex, "#version 460\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n", {}));
    ASSERT_EQ(program->error, 0);
    // The box runs from 0 to 1 on every axis. The corner checks show x and y mapped onto -1..1,
    // while z maps 0 to 0 and 1 to 1.
    shaderSetOrthoMatrices(program, 0, 0, 0, 1, 1, 1);
    const std::vector<uint8_t>& projection = program->uniforms.at("mProjection")->values;
    const std::vector<uint8_t>& modelview = program->uniforms.at("mModelview")->values;
    float p[16], m[16];
    std::memcpy(p, projection.data(), sizeof p);
    std::memcpy(m, modelview.data(), sizeof m);
    // These pin the stored modelview: element 11 is -1 and the diagonal sums to 4.
    EXPECT_EQ(m[11], -1.0f);
    EXPECT_EQ(m[0] + m[5] + m[10] + m[15], 4.0f);
    // Row-major with column vectors: row r is p[4r..4r+3].
    auto apply = [&](float x, float y, float z) {
        std::vector<float> out(3);
        for (int r = 0; r < 3; ++r)
            out[size_t(r)] = p[4 * r] * x + p[4 * r + 1] * y + p[4 * r + 2] * z + p[4 * r + 3];
        return out;
    };
    EXPECT_EQ(apply(0, 0, 0), (std::vector<float>{-1, -1, 0}));
    EXPECT_EQ(apply(1, 1, 1), (std::vector<float>{1, 1, 1}));
}
