/*
 * Runs postsimpleimage2dfx on small float targets and compares the read-back texels with values
 * worked out in the tests. It covers picture replacement, turning and flipping, the blend
 * operations and alpha sources, the parameter block from FillParams, the placement of the colour
 * and alpha pictures by their transforms, and repeat against transparent borders. Pictures are
 * registered in the resource storage by name and picked through the effect's texture text fields.
 * Each case sets parameters, applies the effect from src to dst, and reads dst back.
 */
#include "components/post/postsimpleimage2dfx.h"

#include "chain_fixtures.h"
#include "post_gl_fixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace GFXAPI;

namespace {

constexpr int kWidth = 8, kHeight = 4;

// Red sits in the lowest byte. Each byte is divided by 255, so a texel read back as normalised
// floats can be compared directly.
std::array<float, 4> unpack(uint32_t rgba8)
{
    return {float(rgba8 & 0xff) / 255.0f, float((rgba8 >> 8) & 0xff) / 255.0f, float((rgba8 >> 16) & 0xff) / 255.0f,
            float(rgba8 >> 24) / 255.0f};
}

// m holds four rows of four floats. Only the first two rows carry the 2D turn; rows 2 and 3 must
// stay those of the identity.
void expectMatrix(const float* m, std::array<float, 4> row0, std::array<float, 4> row1, const char* what)
{
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(m[c], row0[size_t(c)], 1e-6f) << what << " row 0 column " << c;
        EXPECT_NEAR(m[4 + c], row1[size_t(c)], 1e-6f) << what << " row 1 column " << c;
        EXPECT_EQ(m[8 + c], c == 2 ? 1.0f : 0.0f) << what;
        EXPECT_EQ(m[12 + c], c == 3 ? 1.0f : 0.0f) << what;
    }
}

}  // namespace

TEST_F(PostEffectGL, SimpleImageCombinesAKnownPictureWithTheImage)
{
    CameraMaker cameras;
    ChainProject chain;
    Framebuffer* src = floatTarget("image src", kWidth, kHeight);
    Framebuffer* dst = floatTarget("image dst", kWidth, kHeight);
    std::vector<float> image;
    for (int i = 0; i < kWidth * kHeight; ++i)
        image.insert(image.end(), {0.25f, 0.5f, 0.125f, 0.75f});
    fill(colourOf(src), image);

    // The picture has the image's aspect: unmoved, it covers it texel for texel.
    std::vector<uint32_t> picture;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            picture.push_back(rgba(uint8_t(x * 32), uint8_t(y * 64), uint8_t(200 - x * 10), 255));
    }
    Texture* logo = GfxTest::texels("logo", kWidth, kHeight, picture);
    ResourceManagerStorage::AddTexture(CurrentStorage, "logo", logo);

    auto* effect = make<postsimpleimage2dfx>("Image");
    ASSERT_EQ(effect->program->error, 0);

    using Pixel = std::array<float, 4>;
    // Expected pixel from the image s and the picture texel c read at (x, y).
    struct Case {
        const char* what;
        std::function<void()> set;
        std::function<Pixel(const Pixel& s, int x, int y)> expected;
    };
    const auto at = [&](int x, int y) { return unpack(picture[size_t(y * kWidth + x)]); };
    // The cases run in order, and each set only changes what differs from the case before it. The
    // rotated case keeps "logo" from "replace", and "add, grey" keeps operation 3's alpha scale of
    // 0. Reordering the cases changes what each one draws.
    const Case cases[] = {
        {"no picture", [&] { effect->colorTexture.text = ""; }, [](const Pixel& s, int, int) { return s; }},
        {"replace", [&] { effect->colorTexture.text = "logo"; },
         [&](const Pixel&, int x, int y) { return at(x, y); }},
        {"replace turned half round", [&] { effect->colorRotation.value[0] = 180.0f; },
         [&](const Pixel&, int x, int y) { return at(kWidth - 1 - x, kHeight - 1 - y); }},
        {"replace from a file", [&] {
             effect->colorRotation.value[0] = 0.0f;
             // A picture loaded from a file is read with its rows flipped, so row y shows row
             // kHeight-1-y.
             logo->fromFile = true;
         },
         [&](const Pixel&, int x, int y) { return at(x, kHeight - 1 - y); }},
        {"blend a quarter", [&] {
             logo->fromFile = false;
             // Operation 3 blends s + (c - s) * alpha. An alpha scale of 0 with a base of 0.25
             // makes alpha 0.25 wherever the picture's own alpha is.
             effect->operation.value[0] = 3.0f;
             effect->alphaScale.value[0] = 0.0f;
             effect->alphaBase.value[0] = 0.25f;
         },
         [&](const Pixel& s, int x, int y) {
             const Pixel c = at(x, y);
             Pixel out = s;
             for (size_t i = 0; i < 3; ++i)
                 out[i] = s[i] + (c[i] - s[i]) * 0.25f;
             return out;
         }},
        {"add, grey", [&] {
             effect->operation.value[0] = 1.0f;
             effect->alphaBase.value[0] = 1.0f;
             // Saturation 0 turns the picture into its luma, using the weights 0.2126, 0.7152 and
             // 0.0722. With alpha held at 1 (base 1, scale still 0), add puts that luma on each
             // channel and keeps the image's alpha.
             effect->saturation.value[0] = 0.0f;
         },
         [&](const Pixel& s, int x, int y) {
             const Pixel c = at(x, y);
             const float luma = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
             return Pixel{s[0] + luma, s[1] + luma, s[2] + luma, s[3]};
         }},
    };
    const std::vector<float> stored = texels(colourOf(src));
    // Expectations use the value the target actually stored, not the literal, so storage rounding
    // does not count as a mismatch.
    const Pixel s{stored[0], stored[1], stored[2], stored[3]};
    for (const Case& c : cases) {
        c.set();
        apply(effect, src, dst);
        const std::vector<float> out = texels(colourOf(dst));
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const Pixel expected = c.expected(s, x, y);
                for (size_t i = 0; i < 4; ++i)
                    EXPECT_NEAR(out[size_t((y * kWidth + x) * 4) + i], expected[i], 2e-3)
                        << c.what << " at " << x << ", " << y << " channel " << i;
            }
        }
    }
}

TEST_F(PostEffectGL, SimpleImageBlockFollowsTheLinkOfTheAlphaTransform)
{
    auto* effect = make<postsimpleimage2dfx>("Image");
    // The effect exposes a single parameter group, "Transform".
    EXPECT_EQ(effect->GetParameterTree()->children.size(), 1u);
    EXPECT_EQ(effect->GetParameterTree()->children[0]->name, "Transform");

    // With neither texture given, both bound flags and flips are 0 and both aspects are 1, so the
    // picture is treated as square.
    SimpleImage2DParamsBuffer block = effect->FillParams(1920, 1080, nullptr, nullptr);
    EXPECT_EQ(block.operation, 0);
    EXPECT_EQ(block.colorBound, 0);
    EXPECT_EQ(block.alphaBound, 0);
    EXPECT_EQ(block.colorFlip, 0);
    EXPECT_EQ(block.alphaFlip, 0);
    EXPECT_EQ(block.colorAspect, 1.0f);
    EXPECT_EQ(block.alphaAspect, 1.0f);
    EXPECT_EQ(block.colorScale, 1.0f);
    EXPECT_EQ(block.colorBase, 0.0f);
    EXPECT_EQ(block.colorTransformScale[1], 1.0f);
    EXPECT_EQ(block.saturation, 1.0f);
    EXPECT_EQ(block.width, 1920.0f);
    EXPECT_EQ(block.inverseHeight, 1.0f / 1080.0f);
    expectMatrix(block.colorMatrix, {1, 0, 0, 0}, {0, 1, 0, 0}, "identity");
    // Padding in the block must be zeroed, not left as leftover memory.
    for (float unused : block.unused)
        EXPECT_EQ(unused, 0.0f);

    // Alpha is still linked to colour here, so the alpha settings below must not reach the block.
    effect->colorRotation.value[0] = 90.0f;
    effect->colorTranslation.value[0] = 0.5f;
    effect->colorTransformScale.value[1] = 2.0f;
    effect->alphaRotation.value[0] = 30.0f;
    effect->alphaTranslation.value[1] = -1.0f;
    effect->alphaTransformScale.value[0] = 3.0f;
    Texture wide;
    wide.width = 1920;
    wide.height = 1080;
    wide.fromFile = true;
    // A 1920 x 1080 colour texture gives aspect 1920/1080 = 1.7777778 and sets colorBound. Its
    // fromFile flag sets colorFlip.
    block = effect->FillParams(64, 32, &wide, nullptr);
    EXPECT_FLOAT_EQ(block.colorAspect, 1.7777778f);
    EXPECT_EQ(block.colorFlip, 1);
    EXPECT_EQ(block.colorBound, 1);
    // A 90 degree turn gives rows (cos, -sin) and (sin, cos), which here are (0, -1) and (1, 0).
    expectMatrix(block.colorMatrix, {0, -1, 0, 0}, {1, 0, 0, 0}, "linked colour");
    // While linked, alpha copies colour's matrix, rotation, translation (0.5, 0) and scale (1, 2),
    // not its own 30 degrees, (0, -1) and 3.
    expectMatrix(block.alphaMatrix, {0, -1, 0, 0}, {1, 0, 0, 0}, "linked alpha");
    EXPECT_EQ(block.alphaRotation, 90.0f);
    EXPECT_EQ(block.alphaTranslation[0], 0.5f);
    EXPECT_EQ(block.alphaTranslation[1], 0.0f);
    EXPECT_EQ(block.alphaTransformScale[0], 1.0f);
    EXPECT_EQ(block.alphaTransformScale[1], 2.0f);

    effect->linkAlphaToColor.value[0] = 0.0f;
    // Once unlinked, alpha uses its own values. Passing the texture in the alpha slot sets
    // alphaBound and alphaFlip instead of the colour flags.
    block = effect->FillParams(64, 32, nullptr, &wide);
    EXPECT_EQ(block.alphaRotation, 30.0f);
    EXPECT_EQ(block.alphaTranslation[1], -1.0f);
    EXPECT_EQ(block.alphaTransformScale[0], 3.0f);
    EXPECT_EQ(block.alphaBound, 1);
    EXPECT_EQ(block.alphaFlip, 1);
    // These are cos 30 and sin 30, so row 0 is (0.866, -0.5) and row 1 is (0.5, 0.866).
    const float c = 0.8660254f, s = 0.5f;
    expectMatrix(block.alphaMatrix, {c, -s, 0, 0}, {s, c, 0, 0}, "alpha 30 degrees");
}

// Every operation, with and without an alpha texture and with the colour as
// alpha, against the shader's formulas worked out here; an operation number
// outside the list reaches the block truncated and draws as "Replace".
TEST_F(PostEffectGL, SimpleImageOperationsAndAlphaSourcesAsWorkedOutHere)
{
    CameraMaker cameras;
    ChainProject chain;
    Framebuffer* src = floatTarget("image src", kWidth, kHeight);
    Framebuffer* dst = floatTarget("image dst", kWidth, kHeight);
    std::vector<float> image;
    for (int i = 0; i < kWidth * kHeight; ++i)
        image.insert(image.end(), {0.25f + 0.05f * float(i % 5), 0.5f, 0.125f * float(i % 3), 0.75f});
    fill(colourOf(src), image);
    const std::vector<float> stored = texels(colourOf(src));
    std::vector<uint32_t> picture;
    std::vector<uint32_t> mask;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The picture's alpha rises by row (100 + y*40) and the mask's red falls by column
            // (255 - x*30). Which axis the result varies along shows which alpha source was read.
            picture.push_back(rgba(uint8_t(x * 32), uint8_t(y * 64), uint8_t(200 - x * 10), uint8_t(100 + y * 40)));
            mask.push_back(rgba(uint8_t(255 - x * 30), 0, 0, 255));
        }
    }
    ResourceManagerStorage::AddTexture(CurrentStorage, "logo", GfxTest::texels("logo", kWidth, kHeight, picture));
    ResourceManagerStorage::AddTexture(CurrentStorage, "mask", GfxTest::texels("mask", kWidth, kHeight, mask));

    auto* effect = make<postsimpleimage2dfx>("Image");
    ASSERT_EQ(effect->program->error, 0);
    effect->colorTexture.text = "logo";
    effect->colorScale.value[0] = 0.9f;
    effect->colorBase.value[0] = 0.05f;
    effect->alphaScale.value[0] = 0.8f;
    effect->alphaBase.value[0] = 0.1f;
    effect->saturation.value[0] = 0.6f;
    struct Operation {
        float value;
        int32_t inBlock;
        int drawnAs;
    };
    // inBlock is the value after truncation toward zero: 2.5 gives 2 and -1.5 gives -1. 7 and -1
    // match no formula, so they are drawn with the replace formula.
    const Operation operations[] = {{0.0f, 0, 0}, {1.0f, 1, 1}, {2.5f, 2, 2}, {3.0f, 3, 3},
                                    {4.0f, 4, 4}, {7.0f, 7, 0}, {-1.5f, -1, 0}};
    for (const char* alpha : {"", "mask"}) {
        for (float colorAsAlpha : {0.0f, 1.0f}) {
            for (const Operation& operation : operations) {
                SCOPED_TRACE(::testing::Message() << "operation " << operation.value << ", alpha \"" << alpha
                                                  << "\", colour as alpha " << colorAsAlpha);
                effect->alphaTexture.text = alpha;
                effect->colorAsAlpha.value[0] = colorAsAlpha;
                effect->operation.value[0] = operation.value;
                EXPECT_EQ(effect->FillParams(kWidth, kHeight, nullptr, nullptr).operation, operation.inBlock);
                apply(effect, src, dst);
                const std::vector<float> out = texels(colourOf(dst));
                for (size_t i = 0; i < size_t(kWidth * kHeight); ++i) {
                    const std::array<float, 4> texel = unpack(picture[i]);
                    std::array<float, 3> c{};
                    for (size_t k = 0; k < 3; ++k)
                        c[k] = texel[k] * 0.9f + 0.05f;
                    const float luma = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
                    for (size_t k = 0; k < 3; ++k)
                        c[k] = luma + (c[k] - luma) * 0.6f;
                    // Colour as alpha uses the luma of the scaled colour. Otherwise alpha comes
                    // from the mask's red when an alpha texture is named, else from the picture's
                    // own alpha. Either value is then scaled by 0.8, offset by 0.1 and clamped to
                    // 0..1.
                    float a = colorAsAlpha > 0.5f ? luma : (*alpha ? unpack(mask[i])[0] : texel[3]);
                    a = std::clamp(a * 0.8f + 0.1f, 0.0f, 1.0f);
                    const float* source = &stored[i * 4];
                    // Every operation except replace keeps the image's alpha. Replace writes the
                    // colour and puts a in alpha.
                    std::array<float, 4> expected{0.0f, 0.0f, 0.0f, source[3]};
                    for (size_t k = 0; k < 3; ++k) {
                        const float sk = source[k];
                        switch (operation.drawnAs) {
                        case 1: expected[k] = sk + c[k] * a; break;
                        // Multiply fades in with alpha: a of 0 leaves sk, and a of 1 gives sk * c.
                        case 2: expected[k] = sk * (1.0f + (c[k] - 1.0f) * a); break;
                        case 3: expected[k] = sk + (c[k] - sk) * a; break;
                        case 4: expected[k] = sk - c[k] * a; break;
                        default: expected[k] = c[k]; expected[3] = a; break;
                        }
                    }
                    for (size_t k = 0; k < 4; ++k)
                        ASSERT_NEAR(out[i * 4 + k], expected[k], 3e-3) << "texel " << i << " channel " << k;
                }
            }
        }
    }
}

namespace {

// A float picture whose red is its own u (or v, or 1) and green its own v at
// every texel centre, blue 0.25: read back, a pixel tells where in the
// picture it was read, and blue (or a red of 1) that no transparent border
// was mixed in.
Texture* coordinatePicture(const char* name, uint32_t width, uint32_t height, int redAxis)
{
    // An RGBA32F texture keeps the coordinates exact, with no 8-bit rounding, and is registered
    // under its own name so the effect can find it.
    Texture* texture = txtCreate(name, TEXTURE_2D, width, height, RGBA32F);
    std::vector<float> rgba;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Coordinates are taken at texel centres: for 16 texels, x = 0 gives u = 1/32.
            const float u = (float(x) + 0.5f) / float(width), v = (float(y) + 0.5f) / float(height);
            rgba.insert(rgba.end(), {redAxis == 0 ? u : redAxis == 1 ? v : 1.0f, v, 0.25f, 1.0f});
        }
    }
    gl::glTextureSubImage2D(texture->glName, 0, 0, 0, gl::GLsizei(width), gl::GLsizei(height), gl::GL_RGBA,
                            gl::GL_FLOAT, rgba.data());
    ResourceManagerStorage::AddTexture(CurrentStorage, name, texture);
    return texture;
}

struct Placement {
    double degrees;
    double scale[2];
    double translation[2];
    double aspect;  // the picture's width / height
};

// Where picture point (u, v) lands, in screen heights from the screen's
// centre: the picture spans the screen's height, centred, then is scaled,
// turned (counter-clockwise for a positive angle) and moved.
std::array<double, 2> onScreen(const Placement& p, double u, double v)
{
    // The picture's centre (0.5, 0.5) goes to the origin. Its width spans aspect heights and is
    // scaled on each axis before the turn.
    const double qx = (u - 0.5) * p.aspect * p.scale[0], qy = (v - 0.5) * p.scale[1];
    const double a = p.degrees * 3.14159265358979 / 180.0;
    return {p.translation[0] + std::cos(a) * qx - std::sin(a) * qy,
            p.translation[1] + std::sin(a) * qx + std::cos(a) * qy};
}

}  // namespace

// The colour picture and, unlinked, the alpha picture each placed by its own
// turn, uneven scale and move, on a screen of another aspect: every pixel
// whose read falls inside the picture lands, mapped forward, on its own centre.
TEST_F(PostEffectGL, SimpleImagePlacesThePicturesByTheirOwnTransforms)
{
    CameraMaker cameras;
    ChainProject chain;
    constexpr int kW = 50, kH = 30;
    Framebuffer* src = floatTarget("image src", kW, kH);
    Framebuffer* dst = floatTarget("image dst", kW, kH);
    // A constant source shows that the replace output comes from the pictures alone.
    fill(colourOf(src), std::vector<float>(size_t(kW * kH * 4), 0.5f));
    // A 16 x 8 colour picture matches the colour placement's aspect of 2. The three 8 x 8 alpha
    // pictures carry u, v or 1 in red, so three runs recover alpha's u, its v, and whether any
    // border crept in.
    keep(coordinatePicture("colour", 16, 8, 0));
    keep(coordinatePicture("alpha u", 8, 8, 0));
    keep(coordinatePicture("alpha v", 8, 8, 1));
    keep(coordinatePicture("alpha one", 8, 8, 2));

    auto* effect = make<postsimpleimage2dfx>("Image");
    effect->colorTexture.text = "colour";
    // Unlinked, so alpha is placed by its own transform and not by colour's.
    effect->linkAlphaToColor.value[0] = 0.0f;
    const Placement colourPlacement{30.0, {1.4, 0.7}, {0.12, -0.07}, 2.0};
    const Placement alphaPlacement{-50.0, {0.9, 1.3}, {-0.1, 0.05}, 1.0};
    effect->colorRotation.value[0] = float(colourPlacement.degrees);
    effect->alphaRotation.value[0] = float(alphaPlacement.degrees);
    for (int i = 0; i < 2; ++i) {
        effect->colorTransformScale.value[i] = float(colourPlacement.scale[i]);
        effect->colorTranslation.value[i] = float(colourPlacement.translation[i]);
        effect->alphaTransformScale.value[i] = float(alphaPlacement.scale[i]);
        effect->alphaTranslation.value[i] = float(alphaPlacement.translation[i]);
    }

    // "Replace": the colour's red and green, and the alpha picture's red as alpha.
    std::vector<float> reads[3];
    const char* const alphaPictures[3] = {"alpha u", "alpha v", "alpha one"};
    for (int axis = 0; axis < 3; ++axis) {
        effect->alphaTexture.text = alphaPictures[axis];
        apply(effect, src, dst);
        reads[axis] = texels(colourOf(dst));
    }
    // Reads within half a texel of an edge blend toward the border and no longer equal the true
    // coordinate, so they are skipped. For 16 texels, u must lie in (0.03325, 0.96675).
    const auto inside = [](double t, int texelCount) {
        return t > 0.5 / texelCount + 2e-3 && t < 1.0 - 0.5 / texelCount - 2e-3;
    };
    int colourChecked = 0, alphaChecked = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // The pixel centre is given in screen heights from the centre, with x stretched by kW
            // / kH to match onScreen's units.
            const double screen[2] = {((x + 0.5) / kW - 0.5) * kW / kH, (y + 0.5) / kH - 0.5};
            const size_t i = size_t((y * kW + x) * 4);
            const double u = reads[0][i], v = reads[0][i + 1];
            // A blue of exactly 0.25 confirms the read came wholly from inside the picture.
            if (inside(u, 16) && inside(v, 8) && std::abs(reads[0][i + 2] - 0.25f) < 1e-4f) {
                ++colourChecked;
                const auto landed = onScreen(colourPlacement, u, v);
                EXPECT_NEAR(landed[0], screen[0], 3e-3) << "colour at " << x << ", " << y;
                EXPECT_NEAR(landed[1], screen[1], 3e-3) << "colour at " << x << ", " << y;
            }
            const double alphaU = reads[0][i + 3], alphaV = reads[1][i + 3];
            // The "alpha one" run must read a full 1, or a transparent border was mixed into the
            // alpha.
            if (inside(alphaU, 8) && inside(alphaV, 8) && reads[2][i + 3] > 1.0f - 1e-4f) {
                ++alphaChecked;
                const auto landed = onScreen(alphaPlacement, alphaU, alphaV);
                EXPECT_NEAR(landed[0], screen[0], 3e-3) << "alpha at " << x << ", " << y;
                EXPECT_NEAR(landed[1], screen[1], 3e-3) << "alpha at " << x << ", " << y;
            }
        }
    }
    // At least a quarter of the pixels must be checked, so the test cannot pass with the pictures
    // missing from the screen.
    EXPECT_GT(colourChecked, kW * kH / 4);
    EXPECT_GT(alphaChecked, kW * kH / 4);
}

// A picture at half the screen's height in the middle: outside it the colour
// (and the alpha picture) repeat with their "Repeat" on, and read transparent
// black with it off.
TEST_F(PostEffectGL, SimpleImageRepeatsOrReadsTransparentBlackOutsideThePicture)
{
    CameraMaker cameras;
    ChainProject chain;
    constexpr int kW = 20, kH = 10;
    Framebuffer* src = floatTarget("repeat src", kW, kH);
    Framebuffer* dst = floatTarget("repeat dst", kW, kH);
    fill(colourOf(src), std::vector<float>(size_t(kW * kH * 4), 0.5f));
    // Each tile has red 1 and blue 0.25 everywhere, so any read inside the picture or a repeat of
    // it gives those values.
    keep(coordinatePicture("tile", 4, 4, 2));
    keep(coordinatePicture("alpha tile", 4, 4, 2));

    auto* effect = make<postsimpleimage2dfx>("Image");
    effect->colorTexture.text = "tile";
    // Half the screen's height on a 20 x 10 screen makes the square picture 5 pixels across,
    // centred. Pixel 0 of row 5 lies outside it.
    effect->colorTransformScale.value[0] = 0.5f;
    effect->colorTransformScale.value[1] = 0.5f;
    struct Case {
        float colorRepeat;
        const char* alphaTexture;
        float alphaRepeat;
        std::array<float, 4> edge;  // red, blue, alpha at the left edge; its 4th is unused
    };
    // With colour repeat off, the edge reads transparent black. With it on and no alpha picture,
    // alpha comes from the repeated tile and is 1. A non-repeating alpha picture gives alpha 0 at
    // the edge while its colour repeats, and repeating both gives 1 again.
    const Case cases[] = {
        {0.0f, "", 0.0f, {0.0f, 0.0f, 0.0f}},
        {1.0f, "", 0.0f, {1.0f, 0.25f, 1.0f}},
        {1.0f, "alpha tile", 0.0f, {1.0f, 0.25f, 0.0f}},
        {1.0f, "alpha tile", 1.0f, {1.0f, 0.25f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colorRepeat) + " " + c.alphaTexture + " " + std::to_string(c.alphaRepeat));
        effect->colorRepeat.value[0] = c.colorRepeat;
        effect->alphaTexture.text = c.alphaTexture;
        effect->alphaRepeat.value[0] = c.alphaRepeat;
        apply(effect, src, dst);
        const std::vector<float> out = texels(colourOf(dst));
        // Row 5 is the middle row: x = 0 is outside the picture and x = 10 is its centre.
        const float* edge = &out[size_t((5 * kW + 0) * 4)];
        const float* middle = &out[size_t((5 * kW + 10) * 4)];
        EXPECT_NEAR(edge[0], c.edge[0], 1e-4f);
        EXPECT_NEAR(edge[2], c.edge[1], 1e-4f);
        EXPECT_NEAR(edge[3], c.edge[2], 1e-4f);
        // "Replace" inside the picture: its red 1, blue 0.25, full alpha.
        EXPECT_NEAR(middle[0], 1.0f, 1e-4f);
        EXPECT_NEAR(middle[2], 0.25f, 1e-4f);
        EXPECT_NEAR(middle[3], 1.0f, 1e-4f);
    }
}
