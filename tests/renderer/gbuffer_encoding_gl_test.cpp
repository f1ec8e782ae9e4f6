// The G-buffer's packed normal word, round-tripped through the GL driver with
// the shared encoding header: every direction of the sphere comes back within
// the 12-bit octahedral form's precision, and no written normal packs to the
// word the frame's clear reserves.

#include "engine/data.h"
#include "engine/shader.h"
#include "support/gl_fixture.h"
#include "support/log_capture.h"
#include "support/bundled_assets.h"

#include <glbinding/gl/gl.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace gl;

namespace {

// Compute shader for the round trip: each invocation packs one normal with its w as the attribute
// bits, stores the word, and unpacks both the normal and the attributes. The length check drops
// the surplus invocations of the last group of 64.
constexpr const char* kRoundTrip = R"(#version 460
#include <shaders/gbuffer_encoding.glsl>
layout(local_size_x = 64) in;
layout(std430) readonly buffer NormalsIn { vec4 normals[]; };
layout(std430) writeonly buffer WordsOut { uint words[]; };
layout(std430) writeonly buffer NormalsOut { vec4 decoded[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= uint(normals.length())) return;
    uint word = gbufferPackNormal(normals[i].xyz, uint(normals[i].w));
    words[i] = word;
    decoded[i] = vec4(gbufferUnpackNormal(word), float(gbufferUnpackAttributes(word)));
}
)";

// Four floats make 16 bytes, the stride of a std430 vec4, so the table uploads as it is and the
// decoded buffer reads back into the same type.
struct Normal {
    float x, y, z, attributes;
};

// Directions over the whole sphere (a spiral of even spacing), the axes, the
// octants' diagonals and the points where the octahedral fold meets itself,
// with the most negative z from both sides of every seam.
std::vector<Normal> sphereTable()
{
    std::vector<Normal> table;
    const int spiral = 4096;
    // Golden-angle spiral: z steps evenly from just under 1 to just above -1 with a half-step
    // offset, so neither pole is hit exactly.
    const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < spiral; ++i) {
        const double z = 1.0 - 2.0 * (i + 0.5) / spiral;
        const double r = std::sqrt(1.0 - z * z);
        table.push_back({float(r * std::cos(golden * i)), float(r * std::sin(golden * i)), float(z), 0.0f});
    }
    // A small offset that places points on both sides of each seam and right beside the negative
    // pole.
    const float e = 1e-4f;
    for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f}) {
            table.push_back({sx * e, sy * e, -1.0f, 0.0f});
            table.push_back({sx * 0.57735f, sy * 0.57735f, -0.57735f, 0.0f});
            table.push_back({sx * 0.57735f, sy * 0.57735f, 0.57735f, 0.0f});
            table.push_back({sx * 0.7071f, sy * 0.0f, -0.7071f, 0.0f});
            table.push_back({sx * 0.0f, sy * 0.7071f, -0.7071f, 0.0f});
            // Diagonals on the equator with z just below zero, where the fold begins.
            table.push_back({sx * 0.7071f, sy * 0.7071f, -e, 0.0f});
        }
    // The axes, plus the negative pole with negative-zero x and y, so both signs of zero reach the
    // packer at that pole.
    for (Normal axis : {Normal{1, 0, 0, 0}, Normal{-1, 0, 0, 0}, Normal{0, 1, 0, 0}, Normal{0, -1, 0, 0},
                        Normal{0, 0, 1, 0}, Normal{0, 0, -1, 0}, Normal{-0.0f, -0.0f, -1, 0}})
        table.push_back(axis);
    // Attribute bits ride along untouched.
    for (size_t i = 0; i < table.size(); i += 97)
        table[i].attributes = float((i / 97) % 0x80);
    return table;
}

class GBufferEncodingTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // The previous base path is kept so TearDown can restore it; the shader builds here run
        // against a copy of the bundled assets.
        m_previousBase = dataGetBasePath();
        dataSetBasePath(bundledAssetsCopy());
    }
    void TearDown() override
    {
        dataSetBasePath(m_previousBase);
        GLTest::TearDown();
    }

private:
    std::string m_previousBase;
};

// Immutable storage that can still be updated; with null data the contents start undefined and are
// filled by the dispatch.
GLuint makeBuffer(size_t bytes, const void* data)
{
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    glNamedBufferStorage(buffer, GLsizeiptr(bytes), data, GL_DYNAMIC_STORAGE_BIT);
    return buffer;
}

TEST_F(GBufferEncodingTest, NormalsOfTheWholeSphereRoundTripAndNeverPackToTheClearWord)
{
    LogCapture log;
    ShaderObjectRef stage = shaderBuildGenericFromString("normal round trip", kRoundTrip, ShaderStageCompute, {});
    ShaderProgram* program = shaderBuildProgramCompute(stage);
    // The captured log is printed if the build fails.
    ASSERT_TRUE(program != nullptr && program->error == 0) << log.dump();

    const std::vector<Normal> table = sphereTable();
    const GLuint count = GLuint(table.size());
    const GLuint in = makeBuffer(table.size() * sizeof(Normal), table.data());
    const GLuint words = makeBuffer(table.size() * sizeof(uint32_t), nullptr);
    const GLuint decoded = makeBuffer(table.size() * sizeof(Normal), nullptr);
    // The shader system gives the blocks their bindings.
    for (const auto& [block, buffer] : {std::pair{"NormalsIn", in}, {"WordsOut", words}, {"NormalsOut", decoded}}) {
        // ASSERT stops before at() is reached for a block the program does not have.
        ASSERT_EQ(program->storageBlocks.count(block), 1u) << block;
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, GLuint(program->storageBlocks.at(block)->binding), buffer);
    }
    const GLuint name = GLuint(program->glProgram);
    glUseProgram(name);
    // Rounds up to whole groups: the 4127 table entries need 65 groups of 64, 4160 invocations,
    // the last 33 stopped by the shader's length check.
    glDispatchCompute((count + 63) / 64, 1, 1);
    // Makes the shader's buffer writes visible to the reads that follow.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);

    std::vector<uint32_t> packed(table.size());
    std::vector<Normal> back(table.size());
    glGetNamedBufferSubData(words, 0, GLsizeiptr(packed.size() * sizeof(uint32_t)), packed.data());
    glGetNamedBufferSubData(decoded, 0, GLsizeiptr(back.size() * sizeof(Normal)), back.data());
    glUseProgram(0);
    for (GLuint buffer : {in, words, decoded})
        glDeleteBuffers(1, &buffer);
    shaderProgramRelease(program);

    double worst = 0.0;
    for (size_t i = 0; i < table.size(); ++i) {
        const Normal& n = table[i];
        // Both lengths divide the dot product because entries such as the 0.57735 diagonals are
        // not exactly unit length; min keeps rounding above 1 out of acos.
        const double length = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
        const double backLength =
            std::sqrt(double(back[i].x) * back[i].x + double(back[i].y) * back[i].y + double(back[i].z) * back[i].z);
        const double cosine =
            (double(n.x) * back[i].x + double(n.y) * back[i].y + double(n.z) * back[i].z) / (length * backLength);
        const double degrees = std::acos(std::min(1.0, cosine)) * 180.0 / std::numbers::pi;
        worst = std::max(worst, degrees);
        // 0.06 degrees is the allowed error for the 12-bit form; the worst angle is also kept for
        // the report.
        EXPECT_LT(degrees, 0.06) << "normal " << i << " (" << n.x << ", " << n.y << ", " << n.z << ") came back as ("
                                 << back[i].x << ", " << back[i].y << ", " << back[i].z << ")";
        // The low 24 bits are the two 12-bit coordinates; all zero there is the clear's word,
        // which the processor packer in gbuffer_words.h also avoids by turning 0, 0 into 4095,
        // 4095.
        EXPECT_NE(packed[i] & 0xFFFFFFu, 0u) << "normal " << i << " (" << n.x << ", " << n.y << ", " << n.z
                                             << ") packs to the clear's word";
        EXPECT_EQ(back[i].attributes, n.attributes) << "normal " << i;
    }
    // Stores the worst angle in the test's XML output.
    RecordProperty("worst_degrees", std::to_string(worst));
}

} // namespace
