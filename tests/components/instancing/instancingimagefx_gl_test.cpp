/*
 * GL tests that drive the image instancing generator through its named parameters, then check the
 * uniform block it prepares and the instance buffers it fills on the GPU. The fixture registers
 * the instancing components and builds the generator from the component table. step() runs one
 * Update and then calls the single function it queued, so LastGeneration and the buffers hold
 * results only after that callback. word and real read the block by byte offset, and readBack
 * copies transforms, colours, hashes and the params buffer back to the CPU. Tests that name images
 * clear those parameters before returning.
 */
#include "components/instancing/instancingimagefx.h"
#include "components/instancing/instancing_components.h"

#include "../../renderer/deferred_fixture.h"
#include "../../renderer/link_fixtures.h"
#include "engine/api/half_float.h"
#include "engine/api/texture_clear.h"
#include "graph/component_types.h"
#include "graph/render_list.h"
#include "graph/resource_storage.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace gl;

namespace {

// Index into ComponentTypeTable of the component SetUp creates; SetUp casts the result to
// instancingimagefx.
constexpr int32_t kImage = 33;

// Copies the first count elements of type T from a GL buffer, reading count * sizeof(T) bytes from
// offset 0; the buffer must hold at least that many bytes.
template <class T>
std::vector<T> readBack(const GFXAPI::Buffer* buffer, size_t count)
{
    std::vector<T> values(count);
    glGetNamedBufferSubData(buffer->glName, 0, GLsizeiptr(count * sizeof(T)), values.data());
    return values;
}

class ImageInstancingGLTest : public DeferredTest {
protected:
    void SetUp() override
    {
        // Registration runs after the base setup and before the table lookup, whose factory builds
        // the component; project.adopt receives it, and the static_cast assumes this entry builds
        // an instancingimagefx.
        DeferredTest::SetUp();
        instancingComponentsRegister();
        generator = static_cast<instancingimagefx*>(project.adopt(ComponentTypeTable[kImage].factory("Image")));
    }
    Cvar* parameter(const std::string& name)
    {
        // A missing name records a non-fatal failure that carries the name, and the null result is
        // still returned.
        Cvar* cvar = CvarTreeNode::FindCvar(name, generator->GetParameterTree());
        EXPECT_NE(cvar, nullptr) << name;
        return cvar;
    }
    // Update, then the step it added.
    const instancingimagefx::Generation& step()
    {
        // The update must queue exactly one function and no draw items; the callback then runs
        // with a null first argument and an empty Timestep, and only after it is LastGeneration
        // read.
        RenderList list;
        generator->Update(list, Timestep{});
        EXPECT_EQ(list.functions.size(), 1u);
        EXPECT_TRUE(list.items.empty());
        list.functions.at(0).callback(nullptr, Timestep{});
        return generator->LastGeneration();
    }
    static int32_t word(const instancingimagefx::Generation& g, size_t offset)
    {
        // memcpy reads the four bytes at any offset of the byte block without alignment or
        // aliasing concerns.
        int32_t v;
        std::memcpy(&v, g.block + offset, 4);
        return v;
    }
    static float real(const instancingimagefx::Generation& g, size_t offset)
    {
        // Same four-byte read as word, taken as a float.
        float v;
        std::memcpy(&v, g.block + offset, 4);
        return v;
    }

    LinkProject project;
    // Points at the component handed to project.adopt in SetUp.
    instancingimagefx* generator = nullptr;
};

}  // namespace

TEST_F(ImageInstancingGLTest, DefaultsGiveOneInstanceWithFallbackImages)
{
    // Before the first step the buffers already have room for 32 instances.
    EXPECT_EQ(generator->Instances()->capacity, 32u);
    const instancingimagefx::Generation& g = step();
    EXPECT_EQ(generator->Instances()->count, 1u);
    EXPECT_EQ(g.groups, 1u);
    EXPECT_EQ(word(g, 20), 2);  // XY
    EXPECT_EQ(word(g, 28), 1);  // aligned
    EXPECT_EQ(word(g, 40), 1);
    EXPECT_EQ(word(g, 44), 1);
    EXPECT_EQ(real(g, 64), 1.0f);
    EXPECT_EQ(real(g, 128), 1.0f);
    // These offsets stay zero with every parameter at its default.
    for (size_t at : {size_t(0), size_t(16), size_t(60), size_t(132), size_t(140)})
        EXPECT_EQ(word(g, at), 0) << at;
    // Colour, scale and mask white; rotation and displacement black.
    const GFXAPI::Texture* white = GFXAPI::txtGetFallbackWhite();
    EXPECT_EQ(g.textures[0], white);
    EXPECT_EQ(g.textures[1], white);
    EXPECT_NE(g.textures[2], white);
    EXPECT_EQ(g.textures[2]->name, "DummyBlack");
    // The rotation and displacement slots share one black texture object.
    EXPECT_EQ(g.textures[3], g.textures[2]);
    EXPECT_EQ(g.textures[4], white);
    // Five 16-byte records from 144 to 208, each two zero ints, then 0.0 and 1.0; test three shows
    // setting the colour and mask images flips the first word of the first and last records.
    for (size_t record = 144; record < 224; record += 16) {
        EXPECT_EQ(word(g, record), 0) << record;
        EXPECT_EQ(word(g, record + 4), 0) << record;
        EXPECT_EQ(real(g, record + 8), 0.0f) << record;
        EXPECT_EQ(real(g, record + 12), 1.0f) << record;
    }
    // The one instance: at the origin, white, hash 0, its scale from the white image.
    const std::vector<float> rows = readBack<float>(generator->Instances()->transforms, 12);
    // Rows are stored as three rows of four floats per instance, the translation in the fourth
    // column, so the identity with zero translation reads 1,0,0,0 / 0,1,0,0 / 0,0,1,0.
    EXPECT_EQ(rows, (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
    // Colours are four half floats per instance; only the first channel is checked here.
    EXPECT_EQ(readBack<uint16_t>(generator->Instances()->colors, 4)[0], floatToHalf(1.0f));
}

TEST_F(ImageInstancingGLTest, ReplicasGiveColumnsAndRows)
{
    struct Case {
        float x, y;
        int32_t columns, rows;
        uint32_t groups;
    };
    // Columns and rows are the Replicas values truncated toward zero with a floor of one (10.7
    // gives 10, -1e9 gives 1); at 2e9 by 2e9 the columns stop at 1048576 and the rows drop to 1.
    // Groups are 64 instances each, rounded up: 30 give 1, 65 give 2, 1048576 give 16384.
    const std::vector<Case> cases = {
        {10.7f, 3.0f, 10, 3, 1}, {0.0f, 0.0f, 1, 1, 1},   {-4.0f, -1e9f, 1, 1, 1},
        {13.0f, 5.0f, 13, 5, 2}, {2e9f, 2e9f, 1048576, 1, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " x " << c.y);
        parameter("Replicas")->value[0] = c.x;
        parameter("Replicas")->value[1] = c.y;
        const instancingimagefx::Generation& g = step();
        EXPECT_EQ(word(g, 40), c.columns);
        EXPECT_EQ(word(g, 44), c.rows);
        EXPECT_EQ(generator->Instances()->count, uint32_t(c.columns * c.rows));
        // The count the renderers draw.
        EXPECT_EQ(readBack<int32_t>(generator->Instances()->paramsBuffer, 4)[3], c.columns * c.rows);
        EXPECT_EQ(g.groups, c.groups);
    }
}

TEST_F(ImageInstancingGLTest, ParametersAndImagesReachTheBlockAndTheGrid)
{
    parameter("Base Rotation")->SetVec3({90.0f, 0.0f, 180.0f});
    parameter("Replicas")->value[0] = 2.0f;
    parameter("Replicas")->value[1] = 2.0f;
    parameter("Dimmensions")->value[0] = 10.0f;
    parameter("Dimmensions")->value[1] = 4.0f;
    parameter("Color Sampling")->value[0] = 1.0f;
    parameter("Rotation Factor")->SetVec3({0.0f, 0.0f, 0.0f});
    parameter("Base Rotation")->SetVec3({90.0f, 0.0f, 180.0f});

    // A red picture read from a file, as the colour image.
    GFXAPI::Texture* photo = GFXAPI::txtCreate("photo", GFXAPI::TEXTURE_2D, 2, 2, GFXAPI::RGBA8);
    // Sixteen bytes cover the 2 x 2 RGBA8 level; each texel then gets red and alpha 255.
    std::memset(photo->images[0]->levels[0], 0, 16);
    for (int i = 0; i < 4; ++i)
        photo->images[0]->levels[0][i * 4] = photo->images[0]->levels[0][i * 4 + 3] = 255;
    GFXAPI::txtUpdate(photo, photo->images[0]);
    photo->fromFile = true;
    // Registered under the same name the image parameters are given below, so the generator can
    // find it by that text.
    ResourceManagerStorage::AddTexture(CurrentStorage, "photo", photo);
    parameter("Color Image")->text = "photo";
    parameter("Mask Image")->text = "photo";  // red: luminance 0.21, every instance masked out...
    parameter("Mask Image")->remapFrom = 1.0f;  // ... unless remapped up
    parameter("Mask Image")->remapTo = 1.0f;

    const instancingimagefx::Generation& g = step();
    EXPECT_EQ(real(g, 96), 0.5f);
    EXPECT_EQ(real(g, 100), 0.0f);
    EXPECT_EQ(real(g, 104), 1.0f);
    EXPECT_EQ(word(g, 12), 1);
    EXPECT_EQ(word(g, 144), 1);
    EXPECT_EQ(g.textures[0], photo);
    EXPECT_EQ(word(g, 208), 1);
    EXPECT_EQ(real(g, 216), 1.0f);

    // Four instances at the cell centres of a 10 x 4 grid in XY, red, hashed 0..3.
    const std::vector<float> rows = readBack<float>(generator->Instances()->transforms, 4 * 12);
    const std::vector<uint16_t> colours = readBack<uint16_t>(generator->Instances()->colors, 16);
    const std::vector<uint32_t> hashes = readBack<uint32_t>(generator->Instances()->hashes, 4);
    // Cell centres are ((cell + 0.5) / 2 - 0.5) times the dimension: 10 wide gives -2.5 and 2.5, 4
    // high gives -1 and 1; x varies fastest, so instance 1 is the second column of the first row.
    const float expected[4][2] = {{-2.5f, -1.0f}, {2.5f, -1.0f}, {-2.5f, 1.0f}, {2.5f, 1.0f}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Translation is read from elements 3, 7 and 11; z stays 0 in the XY plane.
        EXPECT_NEAR(rows[size_t(i) * 12 + 3], expected[i][0], 1e-5f);
        EXPECT_NEAR(rows[size_t(i) * 12 + 7], expected[i][1], 1e-5f);
        EXPECT_NEAR(rows[size_t(i) * 12 + 11], 0.0f, 1e-5f);
        EXPECT_EQ(colours[size_t(i) * 4], floatToHalf(1.0f));
        EXPECT_EQ(colours[size_t(i) * 4 + 1], floatToHalf(0.0f));
        EXPECT_EQ(hashes[size_t(i)], uint32_t(i));
        // Base rotation (90, 0, 180): a half turn about z after a quarter about x.
        EXPECT_NEAR(rows[size_t(i) * 12 + 0], -1.0f, 1e-5f);
    }

    // Masked out without the remap: scale 0.
    parameter("Mask Image")->remapFrom = 0.0f;
    // Only remapFrom changed, so the mask now reads the picture's own low luminance.
    step();
    const std::vector<float> hidden = readBack<float>(generator->Instances()->transforms, 12);
    // Elements 0 and 5 are diagonal scale terms of the first instance; both zero means it is
    // hidden by scale rather than dropped from the count.
    EXPECT_EQ(hidden[0], 0.0f);
    EXPECT_EQ(hidden[5], 0.0f);
    parameter("Color Image")->text.clear();
    parameter("Mask Image")->text.clear();
}

namespace {

float halfToFloat(uint16_t h)
{
    // Splits an IEEE half into its 5-bit exponent and 10-bit mantissa; exponent 0 is subnormal
    // (mantissa times 2^-24), otherwise (1 + m/1024) times 2^(e-15), so 0x3C00 decodes to 1.0.
    const int exponent = (h >> 10) & 0x1f;
    const float mantissa = float(h & 0x3ff);
    const float magnitude = exponent == 0 ? mantissa * std::ldexp(1.0f, -24)
                                          : (1.0f + mantissa / 1024.0f) * std::ldexp(1.0f, exponent - 15);
    return (h & 0x8000) ? -magnitude : magnitude;
}

// A 4 x 2 float picture: one texel per cell of a 4 x 2 grid, read exactly.
GFXAPI::Texture* cellPicture(const std::string& name, const float (&texels)[8][3])
{
    // RGBA32F keeps each texel exact, with alpha fixed at 1; the whole level is uploaded and then
    // registered in CurrentStorage under name.
    GFXAPI::Texture* texture = GFXAPI::txtCreate(name, GFXAPI::TEXTURE_2D, 4, 2, GFXAPI::RGBA32F);
    float rgba[8][4];
    for (int i = 0; i < 8; ++i) {
        for (int c = 0; c < 3; ++c)
            rgba[i][c] = texels[i][c];
        rgba[i][3] = 1.0f;
    }
    glTextureSubImage2D(texture->glName, 0, 0, 0, 4, 2, GL_RGBA, GL_FLOAT, rgba);
    ResourceManagerStorage::AddTexture(CurrentStorage, name, texture);
    return texture;
}

}  // namespace

// A 4 x 2 grid 8 wide and 3 high in the YZ or XZ plane, each cell reading
// its own texel: the scale image per channel after its remap, the rotation
// image's luminance as a share of the rotation factor (degrees), the
// displacement image per channel, the colour a quarter of the way to the
// colour image,
// the mask hiding one cell. Each instance is placed at its cell centre plus
// its displacement, with the basis align x (Ry Rx Rz of the turn) x scale.
TEST_F(ImageInstancingGLTest, EveryCellIsPlacedTurnedScaledAndColouredByItsTexels)
{
    const float scales[8][3] = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}, {1.0f, 0.5f, 0.0f},
                                {0.3f, 0.1f, 0.2f}, {0.6f, 0.9f, 0.4f}, {0.2f, 0.7f, 0.5f}, {0.8f, 0.3f, 1.0f}};
    const float turns[8][3] = {{0.1f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.2f}, {0.9f, 0.9f, 0.9f}, {0.5f, 0.5f, 0.5f},
                               {0.0f, 0.0f, 0.0f}, {0.7f, 0.7f, 0.7f}, {0.35f, 0.35f, 0.35f}, {1.0f, 1.0f, 1.0f}};
    const float shifts[8][3] = {{0.1f, -0.2f, 0.3f}, {0.0f, 0.5f, -0.5f}, {0.25f, 0.0f, 0.75f}, {-0.1f, 0.1f, 0.2f},
                                {0.4f, 0.3f, 0.2f}, {0.9f, -0.9f, 0.0f}, {0.05f, 0.15f, 0.6f}, {-0.3f, 0.2f, -0.7f}};
    const float colours[8][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {0.5f, 0.5f, 0.5f},
                                 {0.2f, 0.4f, 0.6f}};
    float mask[8][3];
    for (auto& texel : mask)
        texel[0] = texel[1] = texel[2] = 1.0f;
    // Cell 5 is the only one with a low mask and is expected at scale 0 below.
    mask[5][0] = mask[5][1] = mask[5][2] = 0.2f;
    cellPicture("scale", scales);
    cellPicture("turn", turns);
    cellPicture("shift", shifts);
    cellPicture("colour", colours);
    cellPicture("mask", mask);
    parameter("Scale Image")->text = "scale";
    // With the remap from 0.5 to 2 each texel t reads as 0.5 + 1.5 t: 0.0 gives 0.5 and 1.0 gives
    // 2.0.
    parameter("Scale Image")->remapFrom = 0.5f;
    parameter("Scale Image")->remapTo = 2.0f;
    parameter("Scale Sampling")->value[0] = 1.0f;  // per channel
    parameter("Rotation Image")->text = "turn";  // luminance
    parameter("Displacement Image")->text = "shift";
    parameter("Color Image")->text = "colour";
    parameter("Color Sampling")->value[0] = 1.0f;
    parameter("Color Factor")->value[0] = 0.25f;
    parameter("Mask Image")->text = "mask";
    parameter("Replicas")->value[0] = 4.0f;
    parameter("Replicas")->value[1] = 2.0f;
    parameter("Dimmensions")->value[0] = 8.0f;
    parameter("Dimmensions")->value[1] = 3.0f;
    parameter("Base Scale")->SetVec3({0.5f, 0.25f, 1.0f});
    parameter("Scale Factor")->SetVec3({1.0f, 2.0f, 0.5f});
    parameter("Base Rotation")->SetVec3({10.0f, 0.0f, -20.0f});
    parameter("Rotation Factor")->SetVec3({30.0f, 60.0f, 90.0f});
    parameter("Displacement Factor")->SetVec3({1.0f, -2.0f, 0.5f});

    struct Case {
        int plane;  // 0 YZ, 1 XZ
        bool align;
    };
    for (const Case& c : {Case{0, true}, Case{1, false}, Case{1, true}}) {
        SCOPED_TRACE(testing::Message() << c.plane << c.align);
        parameter("Plane")->value[0] = float(c.plane);
        parameter("Align Rotation To Image")->value[0] = c.align ? 1.0f : 0.0f;
        step();
        ASSERT_EQ(generator->Instances()->count, 8u);
        const std::vector<float> rows = readBack<float>(generator->Instances()->transforms, 8 * 12);
        const std::vector<uint16_t> halves = readBack<uint16_t>(generator->Instances()->colors, 8 * 4);
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            const int column = i % 4, row = i / 4;
            // Column centres across width 8: ((column + 0.5) / 4 - 0.5) * 8 gives -3, -1, 1, 3;
            // rows across height 3 give -0.75 and 0.75.
            const float a = ((float(column) + 0.5f) / 4.0f - 0.5f) * 8.0f;
            const float b = ((float(row) + 0.5f) / 2.0f - 0.5f) * 3.0f;
            // YZ puts the column coordinate on y and XZ puts it on x; the row coordinate is always
            // z.
            const float placed[3] = {c.plane == 0 ? 0.0f : a, c.plane == 0 ? a : 0.0f, b};
            const float factor[3] = {1.0f, -2.0f, 0.5f};
            const float base[3] = {0.5f, 0.25f, 1.0f};
            const float grow[3] = {1.0f, 2.0f, 0.5f};
            float scale[3];
            for (int k = 0; k < 3; ++k)
                scale[k] = i == 5 ? 0.0f : base[k] + grow[k] * (0.5f + 1.5f * scales[i][k]);
            const float share = turns[i][0];  // grey: its luminance
            Matrix turn;
            // Each angle is base rotation plus rotation factor times the share, so share 0.5 gives
            // (25, 30, 25) degrees.
            Matrix::FromEulerDegrees(turn, 10.0f + 30.0f * share, 60.0f * share, -20.0f + 90.0f * share);
            // Aligned: the instance's x, y, z go to the grid's two axes and the plane's normal.
            int axisOf[3] = {0, 1, 2};
            float sign[3] = {1, 1, 1};
            // YZ aligned sends the instance's x, y, z to world y, z, x; XZ aligned sends them to
            // x, z and negated y; unaligned keeps the identity.
            if (c.align && c.plane == 0) {
                axisOf[0] = 1, axisOf[1] = 2, axisOf[2] = 0;
            } else if (c.align && c.plane == 1) {
                axisOf[0] = 0, axisOf[1] = 2, axisOf[2] = 1, sign[2] = -1;
            }
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < 3; ++k) {
                    // Row r of align x turn: the row of the turn that align sends to r.
                    int from = 0;
                    // Inverts axisOf: finds the instance axis that the alignment sends to world
                    // row r.
                    while (axisOf[from] != r)
                        ++from;
                    // The scale multiplies columns, so element (r, k) is the signed turn entry
                    // from row from, column k, times scale k.
                    const float expected = sign[from] * turn.m[4 * from + k] * scale[k];
                    EXPECT_NEAR(rows[size_t(i) * 12 + size_t(r) * 4 + size_t(k)], expected, 1e-4f) << r << "," << k;
                }
                // Position is the cell centre plus the displacement factor times the texel per
                // axis; cell 0 in YZ gives x = 0 + 1 * 0.1.
                EXPECT_NEAR(rows[size_t(i) * 12 + size_t(r) * 4 + 3], placed[r] + factor[r] * shifts[i][r], 1e-4f)
                    << r;
            }
            // With Color Factor 0.25 the colour is 0.75 + 0.25 c; the 2e-3 tolerance covers
            // half-float rounding.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(halfToFloat(halves[size_t(i) * 4 + size_t(k)]), 0.75f + 0.25f * colours[i][k], 2e-3f) << k;
        }
    }
    for (const char* name : {"Scale Image", "Rotation Image", "Displacement Image", "Color Image", "Mask Image"})
        parameter(name)->text.clear();
}
