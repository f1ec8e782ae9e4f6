/*
 * Tests the texture module against a live GL context from GLTest. It covers storage, swizzle,
 * filter and wrap chosen per image type, mip chains, which textures keep CPU pixels, uploads of
 * hand-built Texture records through txtUpload, level-0 updates, lazy loading of PNG files written
 * with encodePng into a temporary assets base, sRGB views, the per-frame scratch cache and the
 * layered array. TextureTest wraps the glGet queries. SubImageUploads hooks glbinding's after-call
 * callback to record what each TextureSubImage3D call passed. Tests that touch the shared
 * textureCache or textureArray reset them at start and end.
 */
#include "engine/api/texture.h"

#include "engine/api/half_float.h"
#include "png_fixture.h"
#include "support/gl_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <glbinding/AbstractFunction.h>
#include <glbinding/AbstractValue.h>
#include <glbinding/Binding.h>
#include <glbinding/FunctionCall.h>
#include <glbinding/callbacks.h>
#include <glbinding/gl/gl.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace gl;
using namespace GFXAPI;

namespace {

class TextureTest : public GLTest {
protected:
    // Reads an integer texture parameter by name through the direct-state-access query, with no
    // binding needed.
    static GLint param(GLuint texture, GLenum name)
    {
        GLint value = 0;
        glGetTextureParameteriv(texture, name, &value);
        return value;
    }
    static GLenum enumParam(GLuint texture, GLenum name) { return GLenum(param(texture, name)); }
    // Reads the internal format of level 0, which is where txtCreate and the view code set it.
    static GLenum internalFormat(GLuint texture)
    {
        GLint value = 0;
        glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &value);
        return GLenum(value);
    }
    // A label of 256 characters or more comes back cut short. length excludes the terminator, so
    // the string holds exactly the label text.
    static std::string label(GLuint texture)
    {
        char text[256] = {};
        GLsizei length = 0;
        glGetObjectLabel(GL_TEXTURE, texture, sizeof text, &length, text);
        return std::string(text, size_t(length));
    }
    // Repeats one pixel over all of level 0: a 2x2 RGBA8 image is 16 bytes and takes 4 copies. The
    // pixel size should divide the level's byte count.
    static void fill(Image* image, std::initializer_list<uint8_t> pixel)
    {
        size_t bytes = imgLevel0Bytes(*image);
        for (size_t i = 0; i < bytes; i += pixel.size())
            std::memcpy(image->levels[0] + i, pixel.begin(), pixel.size());
    }
    // A texture record assembled by hand, not yet uploaded.
    static Texture* unuploaded(TextureType type, std::vector<Image*> images)
    {
        // Only type, name and images are set, so tests can drive txtUpload and txtGenerateMipMaps
        // from CPU pixels of their choosing.
        Texture* texture = new Texture;
        texture->type = type;
        texture->name = "handmade";
        texture->images = std::move(images);
        return texture;
    }
};

bool isOneChannel(ImageType type)
{
    // These are the types whose green, blue and alpha swizzles repeat red.
    return type == R8 || type == R16F || type == R32F || type == R32UI || type == R16UI || type == R8UI;
}

}  // namespace

// ---- Storage, swizzle, filters, wrap ----

TEST_F(TextureTest, EveryImageTypeGetsItsStorageSwizzleAndFilters)
{
    // Twenty-one image types, colour, depth, stencil and integer, are each created at 4x4.
    const ImageType types[] = {RGBA8, DEPTH_COMPONENT24, DEPTH_COMPONENT32F, DEPTH32F_STENCIL8, RGB8, RGB32F,
                               RGB16F, RGBA32F, RGBA16F, R8, R16F, R32F, RG8, RG16F, RGBA8UI, RGBA16UI, RG32UI,
                               R32UI, R16UI, R8UI, STENCIL_INDEX8};
    for (ImageType type : types) {
        SCOPED_TRACE(int(type));
        std::string name = "Type" + std::to_string(int(type));
        Texture* texture = txtCreate(name, TEXTURE_2D, 4, 4, type);
        ASSERT_NE(texture, nullptr);
        ASSERT_NE(texture->glName, 0u);
        EXPECT_EQ(texture->width, 4u);
        EXPECT_EQ(texture->height, 4u);
        EXPECT_EQ(texture->imageType, type);
        EXPECT_FALSE(texture->fromFile);
        EXPECT_EQ(label(texture->glName), name);
        EXPECT_EQ(internalFormat(texture->glName), txtGetInternalFormat(type));
        // txtCreate gives a 2D texture a single immutable level.
        EXPECT_EQ(param(texture->glName, GL_TEXTURE_IMMUTABLE_LEVELS), 1);
        // A new colour texture reads as zeros, as its new CPU pixels are
        // (RGBA16UI too: its undefined storage is cleared).
        if (!imgIsDepthType(type) && type != STENCIL_INDEX8) {
            ASSERT_NE(texture->images[0]->levels[0], nullptr);
            // The buffer is 256 bytes, enough for 16 texels at up to 16 bytes each (RGBA32F). It
            // is prefilled with 0xAB so any byte the GL does not write shows as nonzero.
            std::vector<uint8_t> read(16 * 16, 0xAB);
            glGetTextureImage(texture->glName, 0, get_gl_type_for_image_type(type), imgUploadDataType(type),
                              GLsizei(read.size()), read.data());
            // Only the 16 texels' own bytes are counted: 48 for RGB8, 256 for RGBA32F.
            const size_t bytes = 16 * imgBytesForImageType(type);
            EXPECT_EQ(std::count(read.begin(), read.begin() + std::ptrdiff_t(bytes), uint8_t(0)), std::ptrdiff_t(bytes));
        }

        bool one = isOneChannel(type);
        EXPECT_EQ(enumParam(texture->glName, GL_TEXTURE_SWIZZLE_R), GL_RED);
        // One-channel types repeat red into G, B and A. All others keep the identity swizzle.
        EXPECT_EQ(enumParam(texture->glName, GL_TEXTURE_SWIZZLE_G), one ? GL_RED : GL_GREEN);
        EXPECT_EQ(enumParam(texture->glName, GL_TEXTURE_SWIZZLE_B), one ? GL_RED : GL_BLUE);
        EXPECT_EQ(enumParam(texture->glName, GL_TEXTURE_SWIZZLE_A), one ? GL_RED : GL_ALPHA);

        bool integer = imgIsImageTypeInteger(type);
        // Integer types get nearest filtering, with a nearest-mipmap min filter. All others are
        // linear.
        EXPECT_EQ(enumParam(texture->glName, GL_TEXTURE_MIN_FILTER), integer ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR);
        EXPECT_EQ(enumParam(texture->glName, GL_TEXTURE_MAG_FILTER), integer ? GL_NEAREST : GL_LINEAR);
        // At a power-of-two 4x4, only the two depth-only types clamp. The depth-stencil type
        // repeats like colour types.
        bool clamp = type == DEPTH_COMPONENT24 || type == DEPTH_COMPONENT32F;
        EXPECT_EQ(enumParam(texture->glName, GL_TEXTURE_WRAP_S), clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT);
        txtDestroy(texture);
    }
}

TEST_F(TextureTest, WrapFollowsPowerOfTwoSidesCubeMapsAndDepthTypes)
{
    struct Case {
        const char* name;
        TextureType type;
        uint32_t width, height;
        ImageType imageType;
        GLenum wrap;
    };
    // From these cases: repeat needs both sides to be powers of two (16x8 repeats, 16x12 and 30x20
    // clamp), cube maps always clamp, and depth-only types clamp while depth-stencil does not.
    const Case cases[] = {
        {"30 x 20", TEXTURE_2D, 30, 20, RGBA8, GL_CLAMP_TO_EDGE},
        {"16 x 8", TEXTURE_2D, 16, 8, RGBA8, GL_REPEAT},
        {"16 x 12", TEXTURE_2D, 16, 12, RGBA8, GL_CLAMP_TO_EDGE},
        {"depth-stencil", TEXTURE_2D, 16, 16, DEPTH32F_STENCIL8, GL_REPEAT},
        {"depth 24", TEXTURE_2D, 16, 16, DEPTH_COMPONENT24, GL_CLAMP_TO_EDGE},
        {"depth 32F", TEXTURE_2D, 16, 16, DEPTH_COMPONENT32F, GL_CLAMP_TO_EDGE},
        {"cube", TEXTURE_CUBE, 4, 4, RGBA8, GL_CLAMP_TO_EDGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Texture* texture = txtCreate(c.name, c.type, c.width, c.height, c.imageType);
        ASSERT_NE(texture, nullptr);
        // S, T and R are always set to the same wrap.
        for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            EXPECT_EQ(enumParam(texture->glName, wrap), c.wrap);
        txtDestroy(texture);
    }
}

TEST_F(TextureTest, OneChannelTexturesSampleAsRedEverywhere)
{
    Texture* grey = txtCreate("grey", TEXTURE_2D, 2, 2, R8);
    Texture* colour = txtCreate("colour", TEXTURE_2D, 2, 2, RGBA8);
    Texture* half = txtCreate("half", TEXTURE_2D, 2, 2, R16F);
    ASSERT_TRUE(grey && colour && half);
    fill(grey->images[0], {204});
    fill(colour->images[0], {51, 102, 153, 255});
    // The half float is written low byte first.
    uint16_t quarter = floatToHalf(0.25f);
    fill(half->images[0], {uint8_t(quarter), uint8_t(quarter >> 8)});
    txtUpdate(grey, grey->images[0]);
    txtUpdate(colour, colour->images[0]);
    txtUpdate(half, half->images[0]);

    // The tolerance of 0.002 is about half an 8-bit step, since 1/255 is about 0.0039.
    auto near = [](std::array<float, 4> a, std::array<float, 4> b) {
        for (int i = 0; i < 4; ++i)
            if (std::fabs(a[i] - b[i]) > 0.002f)
                return false;
        return true;
    };
    // 204/255 = 0.8 in red, and the swizzle repeats it into all four channels. The RGBA8 bytes 51,
    // 102, 153 and 255 read as 0.2, 0.4, 0.6 and 1.
    EXPECT_TRUE(near(sampleTexture(grey->glName, 0.5f, 0.5f), {0.8f, 0.8f, 0.8f, 0.8f}));
    EXPECT_TRUE(near(sampleTexture(colour->glName, 0.5f, 0.5f), {0.2f, 0.4f, 0.6f, 1.0f}));
    EXPECT_TRUE(near(sampleTexture(half->glName, 0.5f, 0.5f), {0.25f, 0.25f, 0.25f, 0.25f}));
    txtDestroy(grey);
    txtDestroy(colour);
    txtDestroy(half);
}

// ---- Mip chains ----

TEST_F(TextureTest, MipChainsRunDownToOnePixel)
{
    struct Case {
        const char* name;
        Texture* texture;
        GLenum target;
        GLint levels;
    };
    // The level counts follow floor(log2(largest side)) + 1: 256 gives 9, 100 gives 7, a 3D 16x8x4
    // gives 5, 4x4x32 gives 6 because depth counts, cube 8 gives 4 and cube 1 gives 1.
    const Case cases[] = {
        {"256 x 256 with mips", txtCreateWithMips("m256", 256, 256), GL_TEXTURE_2D, 9},
        {"100 x 60 with mips", txtCreateWithMips("m100", 100, 60), GL_TEXTURE_2D, 7},
        {"3D 16 x 8 x 4", txtCreateWithMips3D("v16", 16, 8, 4, R8), GL_TEXTURE_3D, 5},
        {"3D 4 x 4 x 32", txtCreateWithMips3D("v32", 4, 4, 32, RGBA8), GL_TEXTURE_3D, 6},
        {"cube 1 x 1", txtCreate("c1", TEXTURE_CUBE, 1, 1, RGBA8), GL_TEXTURE_CUBE_MAP, 1},
        {"cube 8 x 8", txtCreate("c8", TEXTURE_CUBE, 8, 8, RGBA8), GL_TEXTURE_CUBE_MAP, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.texture, nullptr);
        EXPECT_EQ(GLenum(param(c.texture->glName, GL_TEXTURE_TARGET)), c.target);
        EXPECT_EQ(param(c.texture->glName, GL_TEXTURE_IMMUTABLE_LEVELS), c.levels);
        // Only non-cube cases check the CPU level count and the trilinear min filter.
        if (c.target != GL_TEXTURE_CUBE_MAP) {
            EXPECT_EQ(c.texture->images[0]->levelCount, uint32_t(c.levels));
            EXPECT_EQ(enumParam(c.texture->glName, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
        }
        txtDestroy(c.texture);
    }
}

TEST_F(TextureTest, ThreeDimensionalTexturesHaveNoCpuPixels)
{
    Texture* texture = txtCreateWithMips3D("volume", 8, 8, 8, R32UI);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->images.size(), 1u);
    // A 3D texture with mips keeps one Image record with its depth, but no level-0 pixels.
    EXPECT_EQ(texture->images[0]->levels[0], nullptr);
    EXPECT_EQ(texture->images[0]->depth, 8u);
    EXPECT_EQ(label(texture->glName), "volume");
    txtDestroy(texture);
}

// One image for a 2D texture, six for any other type; a 3D texture's storage
// is made once, from its first image, without a GL error.
TEST_F(TextureTest, CreationGivesOneImageTo2DTexturesAndSixToOtherTypes)
{
    struct Case {
        const char* name;
        TextureType type;
        size_t images;
        GLenum target;
    };
    const Case cases[] = {
        {"2D", TEXTURE_2D, 1, GL_TEXTURE_2D},
        {"cube", TEXTURE_CUBE, 6, GL_TEXTURE_CUBE_MAP},
        {"3D", TEXTURE_3D, 6, GL_TEXTURE_3D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Texture* texture = txtCreate(c.name, c.type, 8, 8, RGBA8);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(texture->images.size(), c.images);
        for (const Image* image : texture->images) {
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->width, 8u);
            EXPECT_EQ(image->height, 8u);
            EXPECT_NE(image->levels[0], nullptr);
        }
        EXPECT_EQ(GLenum(param(texture->glName, GL_TEXTURE_TARGET)), c.target);
        // At 8x8, a cube from txtCreate gets 4 levels, while the 2D and 3D textures get one.
        EXPECT_EQ(param(texture->glName, GL_TEXTURE_IMMUTABLE_LEVELS), c.type == TEXTURE_CUBE ? 4 : 1);
        // An empty log shows that no GL error was reported while the storage was made.
        EXPECT_TRUE(log.lines().empty()) << log.dump();
        txtDestroy(texture);
    }
}

// Textures only the GPU writes keep no CPU pixels, whatever their type, and
// have the storage and label of any other texture.
TEST_F(TextureTest, TargetsScratchTexturesAndMipPyramidsHaveNoCpuPixels)
{
    // Released first, so the scratch request can reuse a free entry instead of depending on what
    // earlier tests left in use.
    txtReleaseCachedTextures();
    struct Case {
        const char* name;
        Texture* texture;
        GLenum format;
        GLint levels;
    };
    // The pyramid from txtCreateWithMips is R32F with 3 levels at 6x3 (6, 3, 1 across).
    const Case cases[] = {
        {"colour target", txtCreateTarget("colour", 6, 3, RGBA16F), GL_RGBA16F, 1},
        {"integer target", txtCreateTarget("ids", 6, 3, RG32UI), GL_RG32UI, 1},
        {"depth target", txtCreateTarget("depth", 6, 3, DEPTH32F_STENCIL8), GL_DEPTH32F_STENCIL8, 1},
        {"scratch", txtGetCached(6, 3, R16F), GL_R16F, 1},
        {"pyramid", txtCreateWithMips("pyramid", 6, 3), GL_R32F, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.texture, nullptr);
        ASSERT_EQ(c.texture->images.size(), 1u);
        EXPECT_EQ(c.texture->images[0]->levels[0], nullptr);
        EXPECT_EQ(internalFormat(c.texture->glName), c.format);
        EXPECT_EQ(param(c.texture->glName, GL_TEXTURE_IMMUTABLE_LEVELS), c.levels);
        EXPECT_EQ(textureLevelWidth(c.texture->glName), 6);
        EXPECT_EQ(textureLevelHeight(c.texture->glName), 3);
        EXPECT_EQ(label(c.texture->glName), c.texture->name);
    }
    for (const Case& c : cases) {
        // The scratch texture stays owned by the cache and is freed for reuse by
        // txtReleaseCachedTextures, not destroyed here.
        if (std::string(c.name) != "scratch")
            txtDestroy(c.texture);
    }
    txtReleaseCachedTextures();
}

TEST_F(TextureTest, CubeMapMipGenerationFillsEveryFace)
{
    const uint32_t colours[6] = {rgba(255, 0, 0, 255), rgba(0, 255, 0, 255),   rgba(0, 0, 255, 255),
                                 rgba(255, 255, 0, 255), rgba(0, 255, 255, 255), rgba(255, 0, 255, 255)};
    std::vector<Image*> faces;
    // Every face is one flat colour, so each generated level must average back to the same colour.
    for (uint32_t colour : colours) {
        Image* face = imgCreate(8, 8, RGBA8);
        fill(face, {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), uint8_t(colour >> 24)});
        faces.push_back(face);
    }
    Texture* cube = unuploaded(TEXTURE_CUBE, faces);
    LogCapture log;
    // On a record not yet uploaded, mip generation uploads it, gives 8x8 faces 4 levels, turns on
    // seamless cube sampling and logs nothing.
    EXPECT_TRUE(txtGenerateMipMaps(cube));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    ASSERT_NE(cube->glName, 0u);
    EXPECT_EQ(cube->images[0]->levelCount, 4u);
    EXPECT_EQ(param(cube->glName, GL_TEXTURE_IMMUTABLE_LEVELS), 4);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_CUBE_MAP_SEAMLESS) == GL_TRUE);
    for (int face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        // Levels 1 to 3 are the generated ones. Level 0 came from the CPU pixels.
        for (int level = 1; level < 4; ++level)
            for (uint32_t texel : readTextureRGBA8(cube->glName, level, face))
                ASSERT_EQ(texel, colours[face]) << "level " << level;
    }
    txtDestroy(cube);
}

namespace {

// Records the sub-image uploads the code makes, with the bytes it hands the
// GL: a fresh texture store may read as zeros anyway, so only the calls show
// what was uploaded.
class SubImageUploads {
public:
    struct Upload {
        int level;
        int face;
        int width;
        int height;
        std::vector<uint8_t> bytes;  // the RGBA8 texels handed over
    };

    // The previous after-call callback is kept and called first, so other hooks still run. The
    // callback mask makes glbinding record the parameters of TextureSubImage3D.
    SubImageUploads() : m_previous(glbinding::afterCallback())
    {
        glbinding::Binding::TextureSubImage3D.addCallbackMask(glbinding::CallbackMask::ParametersAndReturnValue);
        glbinding::setAfterCallback([this](const glbinding::FunctionCall& call) {
            if (m_previous)
                m_previous(call);
            // The 11 parameters follow the GL signature: texture, level, x, y and z offsets,
            // width, height, depth, format, type and pixels. Index 4, the z offset, is the cube
            // face.
            if (call.function != &glbinding::Binding::TextureSubImage3D || call.parameters.size() != 11)
                return;
            // glbinding exposes parameter values only as printed text, so numbers are parsed back
            // from it.
            auto integer = [&](size_t i) {
                std::ostringstream text;
                call.parameters[i]->printOn(text);
                return std::stoi(text.str());
            };
            std::ostringstream pointer;
            call.parameters[10]->printOn(pointer);
            Upload upload{integer(1), integer(4), integer(5), integer(6), {}};
            // The pointer prints as hex and is turned back into an address. A null pointer leaves
            // bytes empty. The copy assumes 4 bytes per texel, as for RGBA8.
            const auto* bytes = reinterpret_cast<const uint8_t*>(std::stoull(pointer.str(), nullptr, 16));
            if (bytes)
                upload.bytes.assign(bytes, bytes + size_t(upload.width) * size_t(upload.height) * 4);
            uploads.push_back(std::move(upload));
        });
    }
    ~SubImageUploads()
    {
        // The old callback is restored before the mask is removed, undoing the constructor's
        // steps.
        glbinding::setAfterCallback(m_previous);
        glbinding::Binding::TextureSubImage3D.removeCallbackMask(glbinding::CallbackMask::ParametersAndReturnValue);
    }

    std::vector<Upload> uploads;

private:
    glbinding::FunctionCallback m_previous;
};

}  // namespace

TEST_F(TextureTest, CubeLevelsWithoutCpuPixelsAreUploadedAsZeros)
{
    std::vector<Image*> faces;
    for (int i = 0; i < 6; ++i) {
        Image* face = imgCreate(4, 4, RGBA8);
        fill(face, {9, 9, 9, 9});
        // Three levels are declared (4, 2 and 1 across), but only level 0 has CPU pixels.
        face->levelCount = 3;
        faces.push_back(face);
    }
    Texture* cube = unuploaded(TEXTURE_CUBE, faces);
    std::vector<SubImageUploads::Upload> uploads;
    {
        // The recorder is scoped so its callback is gone before the assertions run further GL
        // calls.
        SubImageUploads recorder;
        txtUpload(cube);
        uploads = recorder.uploads;
    }
    ASSERT_NE(cube->glName, 0u);
    // Every level of every face is uploaded: level 0 from its pixels, the
    // levels without CPU pixels from zeros of their own size.
    ASSERT_EQ(uploads.size(), 18u);
    for (int face = 0; face < 6; ++face) {
        for (int level = 0; level < 3; ++level) {
            SCOPED_TRACE(testing::Message() << "face " << face << " level " << level);
            auto upload = std::find_if(uploads.begin(), uploads.end(), [&](const SubImageUploads::Upload& u) {
                return u.face == face && u.level == level;
            });
            ASSERT_NE(upload, uploads.end());
            // Each level halves the side: 4, 2, 1.
            EXPECT_EQ(upload->width, 4 >> level);
            EXPECT_EQ(upload->height, 4 >> level);
            EXPECT_EQ(upload->bytes, std::vector<uint8_t>(upload->bytes.size(), level == 0 ? 9 : 0));
            // Each upload passed real memory, never a null pointer.
            EXPECT_FALSE(upload->bytes.empty());
        }
        EXPECT_EQ(readTextureRGBA8(cube->glName, 0, face)[0], rgba(9, 9, 9, 9));
    }
    txtDestroy(cube);
}

TEST_F(TextureTest, GeneratingMipsOfAnUploadedTextureWarns)
{
    Texture* texture = txtCreate("uploaded", TEXTURE_2D, 8, 8, RGBA8);
    LogCapture log;
    // txtCreate has already uploaded, so mip generation warns once under its function tag and
    // still returns true.
    EXPECT_TRUE(txtGenerateMipMaps(texture));
    EXPECT_EQ(log.count("\033[33m[GFXAPI::txtGenerateMipMaps : "), 1) << log.dump();
    EXPECT_TRUE(log.contains("\"Texture was already pushed to VMEM\"")) << log.dump();
    txtDestroy(texture);
}

// ---- Pixel uploads ----

// A one-level RGBA16UI texture is made without a pixel upload (its storage
// is what the GL gives); with a mip chain, and for every other integer type,
// the CPU pixels are sent.
TEST_F(TextureTest, IntegerTypesUploadTheirCpuPixels)
{
    struct Case {
        ImageType type;
        GLenum format;
        GLenum transfer;
        uint32_t bytesPerPixel;
        uint32_t levels;
        bool sent;
    };
    // RGBA16UI appears twice so that the one-level case, whose pixels are not sent, can be told
    // from the two-level case, whose pixels are.
    const Case cases[] = {
        {RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 4, 1, true},
        {R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2, 1, true},
        {R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, 1, 1, true},
        {RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, 8, 1, true},
        {R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4, 1, true},
        {RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 8, 1, false},
        {RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 8, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " with " << c.levels << " levels");
        Image* image = imgCreate(3, 3, c.type);
        image->levelCount = c.levels;
        for (size_t i = 0; i < imgLevel0Bytes(*image); ++i)
            image->levels[0][i] = uint8_t(i * 7 + 1);
        std::vector<uint8_t> pattern(image->levels[0], image->levels[0] + imgLevel0Bytes(*image));
        Texture* texture = unuploaded(TEXTURE_2D, {image});
        txtUpload(texture);
        ASSERT_NE(texture->glName, 0u);
        EXPECT_EQ(param(texture->glName, GL_TEXTURE_IMMUTABLE_LEVELS), GLint(c.levels));
        const std::vector<uint8_t> level0 =
            readTexture(texture->glName, 0, 0, 1, c.format, c.transfer, c.bytesPerPixel);
        if (c.sent)
            EXPECT_EQ(level0, pattern);
        else
            EXPECT_NE(level0, pattern);
        txtDestroy(texture);
    }
}

TEST_F(TextureTest, UpdateReplacesLevelZeroOnlyFromTheSameType)
{
    Texture* texture = txtCreate("updated", TEXTURE_2D, 3, 3, RGB8);
    ASSERT_NE(texture, nullptr);
    Image* same = imgCreate(3, 3, RGB8);
    fill(same, {10, 20, 30});
    Image* other = imgCreate(3, 3, RGBA8);
    fill(other, {1, 2, 3, 4});
    Image* mipmapped = imgCreate(3, 3, RGB8);
    fill(mipmapped, {40, 50, 60});
    mipmapped->levelCount = 2;

    LogCapture log;
    txtUpdate(texture, same);
    // Texel 8 is the last of the 3x3 grid. RGB8 reads back with alpha 255.
    EXPECT_EQ(readTextureRGBA8(texture->glName)[8], rgba(10, 20, 30, 255));
    // An image of another type is ignored silently: the texel is unchanged and nothing is logged.
    txtUpdate(texture, other);
    EXPECT_EQ(readTextureRGBA8(texture->glName)[8], rgba(10, 20, 30, 255));
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    // A mipmapped image logs that it is unsupported, yet level 0 is still replaced.
    txtUpdate(texture, mipmapped);
    EXPECT_EQ(readTextureRGBA8(texture->glName)[0], rgba(40, 50, 60, 255));
    EXPECT_TRUE(log.contains("\"Update of mipmapped images is not supported\"")) << log.dump();

    Texture* notUploaded = unuploaded(TEXTURE_2D, {imgCreate(3, 3, RGB8)});
    // Updating a record that has no GL name creates nothing.
    txtUpdate(notUploaded, same);
    EXPECT_EQ(notUploaded->glName, 0u);

    for (Image* image : {same, other, mipmapped})
        imgDestroy(image);
    txtDestroy(notUploaded);
    txtDestroy(texture);
}

TEST_F(TextureTest, FileTexturesAreUploadedLazilyTopRowFirst)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    // A 2x2 RGB file at 8 bits: red and green on the top row, blue and grey 9 below.
    PngFixture file{2, 2, PNG_COLOR_TYPE_RGB, 8, false, {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9}, {}};
    dir.write("textures/t.png", encodePng(file));

    Texture* texture = txtLoad("textures/t.png");
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->fromFile);
    // Loading does not touch the GL. The record has an empty name, and the RGB file becomes an
    // RGBA8 image.
    EXPECT_EQ(texture->glName, 0u);
    EXPECT_EQ(texture->name, "");
    EXPECT_EQ(texture->type, TEXTURE_2D);
    ASSERT_EQ(texture->images.size(), 1u);
    EXPECT_EQ(texture->images[0]->type, RGBA8);

    txtUpload(texture);
    ASSERT_NE(texture->glName, 0u);
    EXPECT_EQ(texture->width, 2u);
    // The texels come back in file order, so the file's top row is row 0 of the texture.
    std::vector<uint32_t> texels = readTextureRGBA8(texture->glName);
    EXPECT_EQ(texels, (std::vector<uint32_t>{rgba(255, 0, 0, 255), rgba(0, 255, 0, 255), rgba(0, 0, 255, 255),
                                             rgba(9, 9, 9, 255)}));
    GLuint name = texture->glName;
    // Uploading again keeps the same GL name.
    txtUpload(texture);
    EXPECT_EQ(texture->glName, name);
    txtDestroy(texture);

    LogCapture log;
    // A missing file gives null and logs its path.
    EXPECT_EQ(txtLoad("textures/none.png"), nullptr);
    EXPECT_TRUE(log.contains("Failed to open file <textures/none.png>")) << log.dump();
}

// ---- sRGB views ----

TEST_F(TextureTest, SrgbViewsDecodeRgba8AndRgb8Only)
{
    struct Case {
        ImageType type;
        GLenum viewFormat;  // GL_NONE: the texture is its own view
    };
    // Only RGBA8 and RGB8 get a separate view. Other types return the texture's own name.
    const Case cases[] = {{RGBA8, GL_SRGB8_ALPHA8}, {RGB8, GL_SRGB8}, {R32F, GL_NONE}, {RGBA16F, GL_NONE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        Texture* texture = txtCreate("albedo", TEXTURE_2D, 2, 2, c.type);
        ASSERT_NE(texture, nullptr);
        txtGetSRGBView(texture);
        if (c.viewFormat == GL_NONE) {
            EXPECT_EQ(texture->srgbView, texture->glName);
        } else {
            ASSERT_NE(texture->srgbView, 0u);
            EXPECT_NE(texture->srgbView, texture->glName);
            EXPECT_EQ(internalFormat(texture->srgbView), c.viewFormat);
            // The view's label is the texture's name with a prefix.
            EXPECT_EQ(label(texture->srgbView), "[SRGB]albedo");
        }
        GLuint view = texture->srgbView;
        // A second call returns the view already made.
        txtGetSRGBView(texture);
        EXPECT_EQ(texture->srgbView, view);
        txtDestroy(texture);
        if (c.viewFormat != GL_NONE) {
            EXPECT_FALSE(glIsTexture(view) == GL_TRUE) << "the view is deleted with its texture";
        }
    }
    // The call must return for a null texture.
    txtGetSRGBView(nullptr);
}

TEST_F(TextureTest, SrgbViewSamplesLinearValues)
{
    Texture* texture = txtCreate("srgb", TEXTURE_2D, 2, 2, RGBA8);
    fill(texture->images[0], {128, 128, 128, 128});
    txtUpdate(texture, texture->images[0]);
    txtGetSRGBView(texture);
    // This is the sRGB decode curve for byte 128: ((0.502 + 0.055) / 1.055)^2.4 is about 0.216.
    float linear = std::pow((128.0f / 255.0f + 0.055f) / 1.055f, 2.4f);
    std::array<float, 4> viaView = sampleTexture(texture->srgbView, 0.5f, 0.5f);
    std::array<float, 4> direct = sampleTexture(texture->glName, 0.5f, 0.5f);
    EXPECT_NEAR(viaView[0], linear, 0.002f);
    EXPECT_NEAR(viaView[3], 128.0f / 255.0f, 0.002f);  // alpha stays linear
    EXPECT_NEAR(direct[0], 128.0f / 255.0f, 0.002f);
    txtDestroy(texture);
}

// ---- Scratch textures ----

TEST_F(TextureTest, ScratchTexturesAreReusedAcrossFrames)
{
    // Entries from earlier tests may remain, so counts and names are taken relative to before.
    txtReleaseCachedTextures();
    size_t before = textureCache.size();

    Texture* first = txtGetCached(8, 4, RGBA16F);
    Texture* second = txtGetCached(8, 4, RGBA16F);
    ASSERT_TRUE(first && second);
    // Two requests in one frame give two textures. Each is named by the cache size when it was
    // made.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->name, "CachedTexture " + std::to_string(before));
    EXPECT_EQ(second->name, "CachedTexture " + std::to_string(before + 1));
    EXPECT_EQ(label(second->glName), second->name);
    Texture* otherSize = txtGetCached(4, 4, RGBA16F);
    Texture* otherType = txtGetCached(8, 4, RGBA8);
    EXPECT_TRUE(otherSize != first && otherSize != second && otherType != first && otherType != second);
    // A different size or type makes its own entry: four new ones in all.
    EXPECT_EQ(textureCache.size(), before + 4);

    // The next frame.
    txtReleaseCachedTextures();
    // After a release, the same requests in the same order return the same textures.
    EXPECT_EQ(txtGetCached(8, 4, RGBA16F), first);
    EXPECT_EQ(txtGetCached(8, 4, RGBA16F), second);
    EXPECT_EQ(txtGetCached(4, 4, RGBA16F), otherSize);
    EXPECT_EQ(textureCache.size(), before + 4);

    // A texture handed back within the frame is found again.
    for (CachedTexture& entry : textureCache)
        if (entry.texture == first)
            entry.inUse = false;
    // Clearing inUse by hand makes an entry available again within the frame.
    EXPECT_EQ(txtGetCached(8, 4, RGBA16F), first);
    txtReleaseCachedTextures();
}

// ---- The layered texture ----

TEST_F(TextureTest, TextureArrayUploadsEveryLayerOfTheFirstLayersType)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    // Three solid-colour RGB layers are written, plus a grey file of another type.
    const uint8_t colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int i = 0; i < 3; ++i) {
        PngFixture file{4, 4, PNG_COLOR_TYPE_RGB, 8, false, {}, {}};
        for (int p = 0; p < 16; ++p)
            file.samples.insert(file.samples.end(), {colours[i][0], colours[i][1], colours[i][2]});
        dir.write("noise/" + std::to_string(i) + ".png", encodePng(file));
    }
    dir.write("noise/grey.png", encodePng({4, 4, PNG_COLOR_TYPE_GRAY, 8, false, std::vector<unsigned>(16, 77), {}}));

    TextureArray& array = textureArray;
    ASSERT_EQ(array.glName, 0u);
    // The layer order is red, green, a missing file (null), grey and blue, so the array has 5
    // layers.
    for (const char* name : {"noise/0.png", "noise/1.png", "noise/missing.png", "noise/grey.png", "noise/2.png"})
        array.textures.push_back(txtLoad(name));

    LogCapture log;
    txtUploadArray();
    ASSERT_NE(array.glName, 0u);
    // The grey layer at index 3 is logged once with its type mismatch, and the array keeps all 5
    // layers.
    EXPECT_EQ(log.count("\"Texture array layer 3 has image type 10, expected 1\""), 1) << log.dump();
    EXPECT_EQ(GLenum(param(array.glName, GL_TEXTURE_TARGET)), GL_TEXTURE_2D_ARRAY);
    EXPECT_EQ(enumParam(array.glName, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(enumParam(array.glName, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    GLint layers = 0;
    glGetTextureLevelParameteriv(array.glName, 0, GL_TEXTURE_DEPTH, &layers);
    EXPECT_EQ(layers, 5);
    // Texel 5 is checked in the red, green and blue layers. The null and grey layers are not read.
    EXPECT_EQ(readTextureRGBA8(array.glName, 0, 0)[5], rgba(255, 0, 0, 255));
    EXPECT_EQ(readTextureRGBA8(array.glName, 0, 1)[5], rgba(0, 255, 0, 255));
    EXPECT_EQ(readTextureRGBA8(array.glName, 0, 4)[5], rgba(0, 0, 255, 255));
    for (Texture* layer : array.textures)
        EXPECT_TRUE(!layer || layer->glName == 0) << "layers are not uploaded themselves";

    GLuint name = array.glName;
    // Calling again keeps the existing array name.
    txtUploadArray();
    EXPECT_EQ(array.glName, name);

    // The array and its layers, including the null one, are freed, and the shared array is reset
    // for later tests.
    glDeleteTextures(1, &array.glName);
    for (Texture* layer : array.textures)
        txtDestroy(layer);
    array = TextureArray{};
}

TEST_F(TextureTest, CreationRefusesImpossibleSizesWithItsMessage)
{
    LogCapture log;
    // Sides of 0xffffffff are refused with null. The message prints them signed, as -1, and its
    // text is matched exactly.
    EXPECT_EQ(txtCreate("huge", TEXTURE_2D, 0xffffffffu, 0xffffffffu, RGBA32F), nullptr);
    EXPECT_TRUE(log.contains("\"Not enough memory for texture: 1 -1 x -1 8\"")) << log.dump();
    EXPECT_EQ(txtCreateWithMips("huge", 0xffffffffu, 0xffffffffu), nullptr);
    EXPECT_TRUE(log.contains("\"Not enough memory for texture: 1 -1 x -1 12\"")) << log.dump();
}
