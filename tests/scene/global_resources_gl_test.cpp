/*
 * Checks, on a live GL context, the shared textures that globalResourcesCreate builds: their
 * names, widths, formats and a few texels, and the BRDF table against a plain numeric integration.
 * It also checks that shaderBindGlobalResources binds only the samplers a program declares and
 * fills the globals block a shader reads, and that missing or malformed data files give neutral
 * textures. The fixture creates the resources once per process under the bundled assets. The one
 * test that rebuilds them from a temporary folder rebuilds them again from the bundled assets
 * before it returns, so later tests see the real tables.
 */
#include "scene/global_resources.h"

#include "engine/api/gfx_fixture.h"
#include "engine/data.h"
#include "engine/api/png_fixture.h"
#include "scene/curve_texture.h"
#include "scene/gradient_texture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "scene_fixtures.h"
#include "support/bundled_assets.h"

#include <png.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

using namespace gl;
using namespace GFXAPI;

namespace {

// The split-sum terms by plain quadrature over the light direction (no
// importance sampling), independent of the generator's method.
std::pair<double, double> splitSumByQuadrature(double nv, double roughness)
{
    // The distribution and visibility terms below take alpha squared (a2), where alpha is
    // roughness squared; roughness 0.5 gives alpha 0.25 and a2 0.0625.
    const double alpha = roughness * roughness, a2 = alpha * alpha;
    // The normal is +z and the view lies in the x–z plane, so v·n is exactly nv; for example, nv =
    // 1 gives v = (0, 0, 1).
    const double v[3] = {std::sqrt(1.0 - nv * nv), 0.0, nv};
    // This is a midpoint grid of about a million cells over the hemisphere of light directions,
    // evaluated on every call.
    const int thetaSteps = 2048, phiSteps = 512;
    double scale = 0.0, bias = 0.0;
    for (int i = 0; i < thetaSteps; ++i) {
        // Band midpoints keep theta below pi/2, so nl stays above zero; with nv also above zero,
        // the visibility denominator never reaches zero.
        const double theta = (i + 0.5) / thetaSteps * std::numbers::pi / 2.0;
        const double nl = std::cos(theta);
        // The solid angle of one cell is sin(theta)·dtheta·dphi; summed over every cell it comes
        // to 2·pi, the area of the hemisphere.
        const double weight =
            std::sin(theta) * (std::numbers::pi / 2.0 / thetaSteps) * (2.0 * std::numbers::pi / phiSteps);
        for (int k = 0; k < phiSteps; ++k) {
            const double phi = (k + 0.5) / phiSteps * 2.0 * std::numbers::pi;
            const double l[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), nl};
            // Both v and l have a positive z, so their sum is never zero and can be normalised.
            double h[3] = {v[0] + l[0], v[1] + l[1], v[2] + l[2]};
            const double length = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
            for (double& c : h)
                c /= length;
            const double nh = h[2], vh = v[0] * h[0] + v[1] * h[1] + v[2] * h[2];
            const double d = nh * nh * (a2 - 1.0) + 1.0;
            const double distribution = a2 / (std::numbers::pi * d * d);
            const double visibility =
                0.5 / (nl * std::sqrt(nv * nv * (1.0 - a2) + a2) + nv * std::sqrt(nl * nl * (1.0 - a2) + a2));
            // Fresnel is factored out as F0·(1 − fc) + fc with fc = (1 − v·h)^5, so scale gathers
            // the part that multiplies F0 and bias gathers the rest.
            const double f = distribution * visibility * nl * weight;
            const double fresnel = std::pow(1.0 - vh, 5.0);
            scale += f * (1.0 - fresnel);
            bias += f * fresnel;
        }
    }
    // Scale comes first and bias second, matching the two channels that the BRDF test compares.
    return {scale, bias};
}

// GfxTest supplies the GL context. The static in SetUp runs globalResourcesCreate only on the
// first test of the process, so every later test reuses the textures it made.
class GlobalResourcesGLTest : public GfxTest {
protected:
    void SetUp() override
    {
        GfxTest::SetUp();
        // A function-local static is initialised once per process even though SetUp runs before
        // each test.
        static const bool created = [] {
            ScopedAssetsBase assets{bundledAssetsCopy()};
            globalResourcesCreate();
            return true;
        }();
        (void)created;
    }
    // This is a per-test asset base on a copy of the bundled assets, so data paths used in each
    // test body resolve there.
    ScopedAssetsBase assets{bundledAssetsCopy()};
};

}  // namespace

TEST_F(GlobalResourcesGLTest, TexturesHaveTheirSizesAndContents)
{
    const GlobalTextures& textures = globalTextures();
    struct Case {
        const Texture* texture;
        const char* name;
        uint32_t size;
        ImageType type;
    };
    // These are the expected names, level-0 widths and image types; only the width is read back
    // from GL.
    const Case cases[] = {
        {textures.ltc1, "LTC1 LUT", 64, RGBA32F}, {textures.ltc2, "LTC2 LUT", 64, RGBA32F},
        {textures.brdf, "BRDF LUT", 256, RG16F},  {textures.noiseR, "NoiseR", 256, R8},
        {textures.noiseRGBA, "NoiseRGBA", 256, RGBA8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.texture, nullptr);
        EXPECT_EQ(c.texture->name, c.name);
        EXPECT_EQ(textureLevelWidth(c.texture->glName), int(c.size));
        EXPECT_EQ(c.texture->imageType, c.type);
    }
    // The first noise byte must equal the generator's first byte, which ties the upload to
    // noiseGenerate.
    const auto noise = readTexture(textures.noiseR->glName, 0, 0, 1, GL_RED, GL_UNSIGNED_BYTE, 1);
    EXPECT_EQ(noise[0], noiseGenerate().r[0]);
    const auto ltc = readTexture(textures.ltc1->glName, 0, 0, 1, GL_RGBA, GL_FLOAT, 16);
    float first[4];
    // The 16-byte offset skips the first RGBA32F texel, so first holds the second texel; its alpha
    // is the same value that the LTC table test expects of ltcTable1.
    std::memcpy(first, ltc.data() + 16, 16);
    EXPECT_NEAR(first[3], 0.000504f, 1e-6f);
    // The blue-noise texture array must also have been created by the shared setup.
    EXPECT_NE(textureArray.glName, 0u);
}

TEST_F(GlobalResourcesGLTest, BrdfTableMatchesAnIndependentIntegration)
{
    // Each texel is 4 bytes, two half floats (scale, then bias), and a row is 256 texels.
    const auto table = readTexture(globalTextures().brdf->glName, 0, 0, 1, GL_RG, GL_HALF_FLOAT, 4);
    // The column gives n·v and the row gives roughness; the sample points spread over the table,
    // down to its last row at roughness near 1.
    for (const auto& [column, row] : {std::pair{128, 128}, {32, 200}, {220, 60}, {64, 255}}) {
        SCOPED_TRACE(testing::Message() << "column " << column << " row " << row);
        uint16_t bits[2];
        // Texel (column, row) starts at byte (row·256 + column)·4; for example, (32, 200) starts
        // at byte 204928.
        std::memcpy(bits, &table[(size_t(row) * 256 + column) * 4], 4);
        // Sampling at texel centres matches the table's own cells: column 128 gives nv = 128.5/256
        // ≈ 0.502.
        const auto [scale, bias] = splitSumByQuadrature((column + 0.5) / 256.0, (row + 0.5) / 256.0);
        // The 0.01 tolerance covers half-float rounding and the gap between the generator's method
        // and this plain quadrature.
        EXPECT_NEAR(halfToFloat(bits[0]), scale, 0.01);
        EXPECT_NEAR(halfToFloat(bits[1]), bias, 0.01);
    }
}

TEST_F(GlobalResourcesGLTest, ProgramsGetOnlyTheResourcesTheyDeclare)
{
    // The only sampler this program declares is s_Curves.
    ShaderProgram* curves = program("curves", kFullScreenVertex,
                                    "#version 460\nuniform sampler2D s_Curves;\nout vec4 result;\n"
                                    "void main() { result = texture(s_Curves, vec2(0.5)); }\n");
    glUseProgram(GLuint(curves->glProgram));
    currentShaderProgram = curves;
    // Units 0–7 are cleared, so any binding found afterwards was made by
    // shaderBindGlobalResources.
    for (GLuint unit = 0; unit < 8; ++unit)
        glBindTextureUnit(unit, 0);
    EXPECT_EQ(shaderBindGlobalResources(curves, Timestep{}), 0);
    ASSERT_NE(curveTextureGet(), nullptr);
    int32_t unit = -1;
    // The sampler uniform's stored value holds the texture unit it was given, read as its first
    // four bytes.
    std::memcpy(&unit, curves->uniforms.at("s_Curves")->values.data(), 4);
    GLint bound = 0;
    glActiveTexture(GLenum(GLint(GL_TEXTURE0) + unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), curveTextureGet()->glName);
    // Each other unit of the first eight must stay unbound, which shows that no undeclared
    // resource was bound.
    for (GLint other = 0; other < 8; ++other) {
        if (other == unit)
            continue;
        glActiveTexture(GLenum(GLint(GL_TEXTURE0) + other));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0) << other;
    }
    // The active unit is reset to 0 so later GL calls in this process start from the default unit.
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(GlobalResourcesGLTest, GlobalBlockAndGradientsReachTheShader)
{
    // A 1×1 float target returns the shader's values without rounding, so the tests below can
    // compare them exactly.
    Framebuffer* target = this->target("globals", 1, 1, RGBA32F);
    // The shader writes time, delta time and the frame counter to rgb, and the gradient's alpha
    // plus 7 to alpha, so an all-zero gradient reads back as exactly 7.
    ShaderProgram* globals = program("globals", kFullScreenVertex,
                                     "#version 460\n#include <shaders/include/global_resources.glsl>\n"
                                     "out vec4 result;\n"
                                     "void main() { result = vec4(globals.time, globals.delta_time, "
                                     "float(globals.frame_counter), texture(s_Gradients, vec2(0.5)).a + 7.0); }\n");
    // An earlier test may have baked gradients: none here.
    if (gradientTextureGet())
        gradientTextureUpdate({});
    // globalVariablesMake reads FrameCounter, and the test sets it back to 0 at the end so later
    // tests do not see 42.
    FrameCounter = 42;
    fbCurrent = target;
    ASSERT_TRUE(setcurrent(target));
    glUseProgram(GLuint(globals->glProgram));
    currentShaderProgram = globals;
    // 3.5 and 0.25 are exact in float, so the pixel can be compared with EXPECT_EQ.
    shaderBindGlobalResources(globals, Timestep{3.5f, 0.25f, 0});
    GLuint vertexArray = 0;
    // A vertex array must be bound for the draw, and no attribute buffers are attached to it.
    glCreateVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    // Culling is turned off so the winding of the full-screen triangle cannot drop it.
    glDisable(GL_CULL_FACE);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    const auto pixel = readTexture(colourOf(target)->glName, 0, 0, 1, GL_RGBA, GL_FLOAT, 16);
    float values[4];
    std::memcpy(values, pixel.data(), 16);
    EXPECT_EQ(values[0], 3.5f);
    EXPECT_EQ(values[1], 0.25f);
    EXPECT_EQ(values[2], 42.0f);
    // Asked for before any gradient existed, an all-zero gradient texture is made.
    EXPECT_EQ(values[3], 7.0f);
    ASSERT_NE(gradientTextureGet(), nullptr);
    EXPECT_EQ(textureLevelWidth(gradientTextureGet()->glName), 128);
    EXPECT_EQ(textureLevelHeight(gradientTextureGet()->glName), 256);
    const auto gradients = readTexture(gradientTextureGet()->glName, 0, 0, 1, GL_RGBA, GL_HALF_FLOAT, 8);
    // The texture is 128×256 texels of four half floats, which is 8 bytes each, and every byte
    // must be zero.
    EXPECT_EQ(gradients, std::vector<uint8_t>(128 * 256 * 8, 0));
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    FrameCounter = 0;
}

TEST_F(GlobalResourcesGLTest, MissingDataFilesAreReplacedByNeutralTextures)
{
    TempDir dir;
    // Layer 3 a good picture, layer 5 one of the wrong size, the rest missing.
    dir.write(blueNoisePath(5), encodePng({2, 2, PNG_COLOR_TYPE_RGBA, 8, false, std::vector<unsigned>(16, 9), {}}));
    {
        // A scope on the bundled assets is opened just to copy layer 0's real picture into the
        // temporary folder as layer 3; it ends at the closing brace.
        ScopedAssetsBase assets{bundledAssetsCopy()};
        const std::string good = dataJoinPath(blueNoisePath(0));
        std::ifstream file(good, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        dir.write(blueNoisePath(3), bytes.str());
    }
    {
        // globalResourcesCreate now reads only the temporary folder, which has no BRDF file, a
        // good layer 3, a wrong-sized layer 5, and nothing else.
        ScopedAssetsBase assets{dir.path()};
        LogCapture log;
        globalResourcesCreate();
        EXPECT_EQ(log.count("brdf_256_256_halffloat.raw"), 1) << log.dump();
        // 14 missing files are the 16 layers minus layers 3 and 5.
        EXPECT_EQ(log.count("Failed to open file <textures/bluenoise/128/LDR_RGBA_"), 14) << log.dump();
        EXPECT_EQ(log.count("Blue noise picture <textures/bluenoise/128/LDR_RGBA_5.png> is 2x2 of type 1, "
                            "expected 128x128 RGBA8"),
                  1)
            << log.dump();
    }
    // All 16 layers still exist: the layers that failed are filled in rather than dropped.
    ASSERT_EQ(textureArray.textures.size(), 16u);
    ASSERT_NE(textureArray.glName, 0u);
    const auto layer0 = readTexture(textureArray.glName, 0, 0, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    // A layer that is missing has 128 in every byte.
    EXPECT_EQ(layer0, std::vector<uint8_t>(128 * 128 * 4, 128));
    const auto layer3 = readTexture(textureArray.glName, 0, 3, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    // Layer 3 holds the real picture, so it must differ from the neutral fill.
    EXPECT_NE(layer3, layer0);
    const auto brdf = readTexture(globalTextures().brdf->glName, 0, 0, 1, GL_RG, GL_HALF_FLOAT, 4);
    uint16_t bits[2];
    // This reads texel 1000 (byte 4000); every texel of the neutral table reads back as scale 1
    // and bias 0.
    std::memcpy(bits, brdf.data() + 4 * 1000, 4);
    EXPECT_EQ(halfToFloat(bits[0]), 1.0f);
    EXPECT_EQ(halfToFloat(bits[1]), 0.0f);

    // Back to the real files for the other tests of this process.
    ScopedAssetsBase assets{bundledAssetsCopy()};
    // This rebuilds from the real files so that the shared textures match what the other tests
    // expect.
    globalResourcesCreate();
}
