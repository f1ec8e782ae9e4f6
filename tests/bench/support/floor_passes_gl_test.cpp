#include "bench/support/floor_passes.h"

#include "bench/support/bench_timing.h"
#include "support/gl_fixture.h"

#include <glbinding/gl/gl.h>

#include <string>
#include <vector>

using namespace gl;

namespace {

constexpr int kSize = 64;

// Positions and indices of an axis-aligned quad in the z = 0 plane, from
// (0, 0) to (1, 1), wound counter-clockwise seen from +z.
struct Quad {
    GLuint positions = 0;
    GLuint indices = 0;
    Quad()
    {
        const float corners[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        const uint32_t triangles[6] = {0, 1, 2, 0, 2, 3};
        glCreateBuffers(1, &positions);
        glNamedBufferStorage(positions, sizeof corners, corners, GL_NONE_BIT);
        glCreateBuffers(1, &indices);
        glNamedBufferStorage(indices, sizeof triangles, triangles, GL_NONE_BIT);
    }
    ~Quad()
    {
        glDeleteBuffers(1, &positions);
        glDeleteBuffers(1, &indices);
    }
    LeanMesh mesh() const { return {positions, indices, 2}; }
};

LeanMatrix identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Row-major, vectors on the right: scale, then move.
LeanMatrix placed(float sx, float sy, float x, float y, float z)
{
    return {sx, 0, 0, x, 0, sy, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

// Clip-space x and y from pixel positions of the 64 x 64 target: pixel p maps
// to p / 32 - 1. Built as a product with a non-trivial row, so that a matrix
// read transposed moves everything off its place.
LeanMatrix pixelsToClip()
{
    return {1.0f / 32, 0, 0, -1, 0, 1.0f / 32, 0, -1, 0, 0, 0.5f, 0.25f, 0, 0, 0, 1};
}

// Per pixel, whether the written float target holds the draw's colour.
std::vector<bool> covered(const LeanTarget& target)
{
    std::vector<float> texels(size_t(kSize) * kSize * 4);
    glGetTextureImage(target.colours[0], 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * 4), texels.data());
    std::vector<bool> drawn;
    for (size_t i = 0; i < texels.size(); i += 4)
        drawn.push_back(texels[i + 3] == 1.0f);
    return drawn;
}

size_t countInRect(const std::vector<bool>& drawn, int x0, int y0, int x1, int y1)
{
    size_t count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            count += drawn[size_t(y) * kSize + size_t(x)] ? 1 : 0;
    return count;
}

size_t countAll(const std::vector<bool>& drawn)
{
    return countInRect(drawn, 0, 0, kSize, kSize);
}

// The quad drawn once per model matrix, the matrices put in a GL buffer
// first, as leanDrawInstances reads them.
void drawQuads(const Quad& quad, const LeanMatrix& clip, const std::vector<LeanMatrix>& models,
               const LeanTarget& target, GLenum cull = GLenum(0))
{
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    glNamedBufferStorage(buffer, GLsizeiptr(models.size() * sizeof(LeanMatrix)), models.data(), GL_NONE_BIT);
    leanDrawInstances(quad.mesh(), clip, buffer, uint32_t(models.size()), target, cull);
    glDeleteBuffers(1, &buffer);
}

class FloorPassesGLTest : public GLTest {};

}  // namespace

TEST_F(FloorPassesGLTest, LeanDrawCoversExactlyTheTrianglesPixelsInEveryTarget)
{
    Quad quad;
    LeanTarget target = leanTargetCreate(kSize, kSize, {GL_RGBA16F, GL_R32UI, GL_RGBA16UI}, GL_DEPTH32F_STENCIL8);
    // A 24 x 8 pixel rectangle at (8, 40), and a second instance at (40, 4) of 16 x 12.
    drawQuads(quad, pixelsToClip(), {placed(24, 8, 8, 40, 0), placed(16, 12, 40, 4, 0)}, target);
    const std::vector<bool> drawn = covered(target);
    EXPECT_EQ(countInRect(drawn, 8, 40, 32, 48), 24u * 8u);
    EXPECT_EQ(countInRect(drawn, 40, 4, 56, 16), 16u * 12u);
    EXPECT_EQ(countAll(drawn), 24u * 8u + 16u * 12u);
    // The integer targets hold the integer constant where the draw went.
    std::vector<uint32_t> words(size_t(kSize) * kSize);
    glGetTextureImage(target.colours[1], 0, GL_RED_INTEGER, GL_UNSIGNED_INT, GLsizei(words.size() * 4), words.data());
    EXPECT_NE(words[size_t(44) * kSize + 10], 0u);
    EXPECT_EQ(words[size_t(20) * kSize + 10], 0u);
    // Depth is written: the same quad again behind it draws nothing new.
    leanClear(target);
    drawQuads(quad, pixelsToClip(), {placed(24, 8, 8, 40, 0)}, target);
    drawQuads(quad, pixelsToClip(), {placed(32, 32, 0, 32, 0.5f)}, target);
    EXPECT_EQ(countInRect(covered(target), 8, 40, 32, 48), 24u * 8u);
    EXPECT_EQ(countAll(covered(target)), 32u * 32u);
    leanTargetDestroy(target);
}

TEST_F(FloorPassesGLTest, LeanDrawCullsTheFaceItIsGiven)
{
    Quad quad;
    LeanTarget target = leanTargetCreate(kSize, kSize, {GL_RGBA16F}, GL_DEPTH_COMPONENT32F);
    struct Case {
        GLenum cull;
        size_t expected;
    };
    // The quad faces the viewer (counter-clockwise on screen).
    const Case cases[] = {{GL_NONE, 100}, {GL_BACK, 100}, {GL_FRONT, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cull == GL_NONE ? "none" : c.cull == GL_BACK ? "back" : "front");
        leanClear(target);
        drawQuads(quad, pixelsToClip(), {placed(10, 10, 20, 20, 0)}, target, c.cull);
        EXPECT_EQ(countAll(covered(target)), c.expected);
    }
    // A depth-only target takes the draw too.
    LeanTarget shadow = leanTargetCreate(kSize, kSize, {}, GL_DEPTH_COMPONENT32F);
    leanClear(shadow);
    drawQuads(quad, identity(), {placed(1, 1, -0.5f, -0.5f, 0)}, shadow);
    std::vector<float> depth(size_t(kSize) * kSize);
    glGetTextureImage(shadow.depth, 0, GL_DEPTH_COMPONENT, GL_FLOAT, GLsizei(depth.size() * 4), depth.data());
    EXPECT_LT(depth[size_t(32) * kSize + 32], 1.0f);
    EXPECT_EQ(depth[size_t(2) * kSize + 2], 1.0f);
    leanTargetDestroy(shadow);
    leanTargetDestroy(target);
}

// Two quads a GL instance, five models of six: instance i draws models 2i
// and 2i + 1, and instance 2 drops its second copy.
TEST_F(FloorPassesGLTest, LeanDrawCopiesTakesAModelACopyAndDropsThoseBeyondTheCount)
{
    const float corners[24] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const uint32_t triangles[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    LeanMesh pair;
    glCreateBuffers(1, &pair.positions);
    glNamedBufferStorage(pair.positions, sizeof corners, corners, GL_NONE_BIT);
    glCreateBuffers(1, &pair.indices);
    glNamedBufferStorage(pair.indices, sizeof triangles, triangles, GL_NONE_BIT);
    pair.triangles = 4;
    std::vector<LeanMatrix> models;
    for (int i = 0; i < 6; ++i)
        models.push_back(placed(8, 8, float(10 * i), 0, 0));
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    glNamedBufferStorage(buffer, GLsizeiptr(models.size() * sizeof(LeanMatrix)), models.data(), GL_NONE_BIT);
    LeanTarget target = leanTargetCreate(kSize, kSize, {GL_RGBA16F}, GL_DEPTH_COMPONENT32F);
    leanClear(target);
    leanDrawCopies(pair, 2, 4, pixelsToClip(), buffer, 5, target);
    const std::vector<bool> drawn = covered(target);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(countInRect(drawn, 10 * i, 0, 10 * i + 8, 8), 64u) << i;
    EXPECT_EQ(countAll(drawn), 5u * 64u);
    leanTargetDestroy(target);
    glDeleteBuffers(1, &buffer);
    glDeleteBuffers(1, &pair.positions);
    glDeleteBuffers(1, &pair.indices);
}

TEST_F(FloorPassesGLTest, ReadWriteSumsItsInputsAtEachPixel)
{
    const GLuint first = leanTexture(GL_RGBA16F, kSize, kSize);
    const GLuint second = leanTexture(GL_RGBA16F, kSize, kSize);
    const float quarter[4] = {0.25f, 0.5f, 1.0f, 2.0f};
    glClearTexImage(second, 0, GL_RGBA, GL_FLOAT, quarter);
    LeanTarget target = leanTargetCreate(kSize, kSize, {GL_RGBA16F}, GL_NONE);
    leanReadWrite({first, second}, target);
    std::vector<float> texels(size_t(kSize) * kSize * 4);
    glGetTextureImage(target.colours[0], 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * 4), texels.data());
    // The grey fill is (0.5, 0.5, 0.5, 1).
    for (size_t i : {size_t(0), texels.size() - 4}) {
        EXPECT_FLOAT_EQ(texels[i], 0.75f);
        EXPECT_FLOAT_EQ(texels[i + 1], 1.0f);
        EXPECT_FLOAT_EQ(texels[i + 2], 1.5f);
        EXPECT_FLOAT_EQ(texels[i + 3], 3.0f);
    }
    leanTargetDestroy(target);
    glDeleteTextures(1, &first);
    glDeleteTextures(1, &second);
}

// A bright quarter of the image: every glow pass, the half-size ones after
// the first too, reads the work texture where its own pixel lies, so the glow
// stays over the bright part, not over a part of it moved or stretched.
TEST_F(FloorPassesGLTest, LeanGlowLightsTheBrightPartWhereItIs)
{
    std::vector<float> texels(size_t(kSize) * kSize * 4, 0.0f);
    for (int y = 0; y < kSize / 2; ++y) {
        for (int x = 0; x < kSize / 2; ++x) {
            float* texel = &texels[(size_t(y) * kSize + size_t(x)) * 4];
            texel[0] = texel[1] = texel[2] = 3.0f;
            texel[3] = 1.0f;
        }
    }
    const GLuint source = leanTexture(GL_RGBA16F, kSize, kSize);
    glTextureSubImage2D(source, 0, 0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, texels.data());
    LeanTarget target = leanTargetCreate(kSize, kSize, {GL_RGBA16F}, GL_NONE);
    for (int passes : {1, 2, 4}) {
        SCOPED_TRACE(passes);
        leanGlow(source, passes, target);
        glGetTextureImage(target.colours[0], 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * 4), texels.data());
        const auto red = [&](int x, int y) { return texels[(size_t(y) * kSize + size_t(x)) * 4]; };
        // Inside the bright quarter, away from its edges: the image (3) plus
        // what exceeds 1 (2); far outside it, nothing.
        for (auto [x, y] : {std::pair{8, 8}, std::pair{20, 20}, std::pair{8, 20}, std::pair{20, 8}})
            EXPECT_NEAR(red(x, y), 5.0f, 0.05f) << x << ", " << y;
        for (auto [x, y] : {std::pair{56, 56}, std::pair{56, 8}, std::pair{8, 56}})
            EXPECT_NEAR(red(x, y), 0.0f, 0.05f) << x << ", " << y;
    }
    leanTargetDestroy(target);
    glDeleteTextures(1, &source);
}

TEST_F(FloorPassesGLTest, InterleaveAlternatesFloorAndPassAndLeavesTheWarmUpOut)
{
    // Processor time spent by this thread: `milliseconds` of it, whatever the machine's load.
    const auto spin = [](double milliseconds) {
        const double until = benchProcessMs() + milliseconds;
        while (benchProcessMs() < until) {
        }
    };
    std::string order;
    int passes = 0;
    BenchRatio ratio = benchInterleave([&] { order += "f"; }, [&] { order += "p"; }, 3, [&] { order += "-"; });
    EXPECT_EQ(order, "-f-p-f-p-f-p-f-p");
    EXPECT_EQ(ratio.rounds, 3);

    // One measured round after a far slower warm-up: its time alone is the median.
    ratio = benchInterleave([&] { spin(2.0); },
                            [&] {
                                spin(++passes == 1 ? 60.0 : 8.0);
                            },
                            1);
    EXPECT_GE(ratio.pass.processor, 8.0);
    EXPECT_LT(ratio.pass.processor, 40.0);
    EXPECT_GE(ratio.floor.processor, 2.0);
    EXPECT_DOUBLE_EQ(ratio.ratio, ratio.pass.processor / ratio.floor.processor);
    EXPECT_GT(ratio.ratio, 1.5);
    EXPECT_EQ(benchMedian({5.0, 1.0, 3.0}), 3.0);
    EXPECT_EQ(benchMedian({}), 0.0);
}
