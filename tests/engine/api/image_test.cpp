/*
 * Checks the image-type lookup functions row by row against an expected table, then their fallback
 * answers and log output for type values outside it, using LogCapture to count the lines each call
 * emits. Further tests cover the transfer type used to upload integer formats, popcount32 and
 * imgFullLevelCount, the size and zero fill of what imgCreate allocates, and which pairs
 * imgConvert handles. An unsupported conversion pair must log once and leave the destination
 * untouched.
 */
#include "engine/api/image.h"

#include "support/log_capture.h"

#include <glbinding/gl/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace gl;
using namespace GFXAPI;

// ---- Image type table ----

namespace {

// One expected answer set per type value: internal format, pixel format, data type, bytes per
// pixel, shader format name and whether the type is an integer format.
struct TypeRow {
    int type;
    GLenum internalFormat;
    GLenum pixelFormat;
    GLenum dataType;
    uint32_t bytes;
    const char* glsl;
    bool integer;
};

// Values 14 and 16 have no row. 14 is checked as unknown, and 16 separately, since the functions
// treat it differently.
const TypeRow kTable[] = {
    {1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, "rgba8", false},
    {2, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 3, "r32f", false},
    {3, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, "r32f", false},
    {4, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 5, "<unsupported>", false},
    {5, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 3, "rgb8", false},
    {6, GL_RGB32F, GL_RGB, GL_FLOAT, 12, "rgb32f", false},
    {7, GL_RGB16F, GL_RGB, GL_HALF_FLOAT, 6, "rgb16f", false},
    {8, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, "rgba32f", false},
    {9, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, "rgba16f", false},
    {10, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, "r8", false},
    {11, GL_R16F, GL_RED, GL_HALF_FLOAT, 2, "r16f", false},
    {12, GL_R32F, GL_RED, GL_FLOAT, 4, "r32f", false},
    {13, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, "rg8", false},
    {15, GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, "rg16f", false},
    {17, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 4, "rgba8ui", true},
    {18, GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 8, "rgba16ui", true},
    {19, GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, 8, "rg32ui", true},
    {20, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4, "r32ui", true},
    {21, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 2, "r16ui", true},
    {22, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 1, "r8ui", true},
    {23, GL_STENCIL_INDEX8, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, 1, "r8ui", true},
};

}  // namespace

TEST(ImageTypeTable, KnownTypesAnswerTheirRowWithoutLogging)
{
    for (const TypeRow& row : kTable) {
        SCOPED_TRACE(row.type);
        ImageType type = ImageType(row.type);
        // Captured per row, so any log line is charged to the type that caused it.
        LogCapture log;
        EXPECT_EQ(txtGetInternalFormat(type), row.internalFormat);
        EXPECT_EQ(get_gl_type_for_image_type(type), row.pixelFormat);
        EXPECT_EQ(txtGetDataType(type), row.dataType);
        EXPECT_EQ(imgBytesForImageType(type), row.bytes);
        EXPECT_EQ(imgGetInternalImageTypeName(type), row.glsl);
        EXPECT_EQ(imgIsImageTypeInteger(type), row.integer);
        EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
}

TEST(ImageTypeTable, UnknownTypesLogAndAnswerTheFallbacks)
{
    // Probes the gap at 14, zero, one past the last known value, a negative value and the largest
    // int. The six calls log six lines between them, four of one form. For -1 the hex is printed
    // from the unsigned value, 0xffffffff, while %d gives -1.
    for (int value : {14, 0, 24, -1, 0x7fffffff}) {
        SCOPED_TRACE(value);
        ImageType type = ImageType(value);
        LogCapture log;
        EXPECT_EQ(txtGetInternalFormat(type), GLenum(0));
        EXPECT_EQ(get_gl_type_for_image_type(type), GL_RED);
        EXPECT_EQ(txtGetDataType(type), GL_UNSIGNED_BYTE);
        EXPECT_EQ(imgBytesForImageType(type), 1u);
        EXPECT_EQ(imgGetInternalImageTypeName(type), "<unsupported>");
        EXPECT_FALSE(imgIsImageTypeInteger(type));
        char text[64];
        std::snprintf(text, sizeof text, "Invalid image type:0x%x (%d)", unsigned(value), value);
        EXPECT_EQ(log.count(text), 4) << log.dump();
        std::snprintf(text, sizeof text, "Invalid image type:0x%x\"", unsigned(value));
        EXPECT_EQ(log.count(text), 1) << log.dump();
        std::snprintf(text, sizeof text, "Unknown image type used:0x%x", unsigned(value));
        EXPECT_EQ(log.count(text), 1) << log.dump();
        EXPECT_EQ(log.lines().size(), 6u);
    }
}

TEST(ImageTypeTable, TypeSixteenIsQuietForDataTypeAndIntegerTest)
{
    LogCapture log;
    // Type 16 gets fallback answers from all four calls, but only the internal-format and
    // byte-size calls report it, one line each.
    EXPECT_EQ(txtGetDataType(ImageType(16)), GL_UNSIGNED_BYTE);
    EXPECT_FALSE(imgIsImageTypeInteger(ImageType(16)));
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    EXPECT_EQ(txtGetInternalFormat(ImageType(16)), GLenum(0));
    EXPECT_EQ(imgBytesForImageType(ImageType(16)), 1u);
    EXPECT_EQ(log.lines().size(), 2u);
    // Errors carry the converter's own name.
    EXPECT_TRUE(log.contains("[GFXAPI::txtGetInternalFormat :")) << log.dump();
    EXPECT_TRUE(log.contains("\033[31m")) << log.dump();
}

// The table gives GL_UNSIGNED_INT as the data type for every integer type, but the upload transfer
// type follows bytes per channel. For example, RGBA16UI has 8 bytes over 4 channels, so 2 bytes
// and GL_UNSIGNED_SHORT. RGBA8 and RGB32F show that non-integer types follow the same rule.
TEST(ImageTypeTable, IntegerTypesUploadWithATransferTypeOfTheirPixelSize)
{
    struct Case {
        ImageType type;
        GLenum upload;
        uint32_t bytesPerChannel;
    };
    const Case cases[] = {
        {RGBA8UI, GL_UNSIGNED_BYTE, 1}, {RGBA16UI, GL_UNSIGNED_SHORT, 2}, {RG32UI, GL_UNSIGNED_INT, 4},
        {R32UI, GL_UNSIGNED_INT, 4},    {R16UI, GL_UNSIGNED_SHORT, 2},    {R8UI, GL_UNSIGNED_BYTE, 1},
        {STENCIL_INDEX8, GL_UNSIGNED_BYTE, 1}, {RGBA8, GL_UNSIGNED_BYTE, 1}, {RGB32F, GL_FLOAT, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        EXPECT_EQ(imgUploadDataType(c.type), c.upload);
    }
}

TEST(ImageTypeTable, PopcountAndFullLevelCounts)
{
    EXPECT_EQ(popcount32(0), 0u);
    EXPECT_EQ(popcount32(256), 1u);
    // 300 is 256 + 32 + 8 + 4, hence four set bits.
    EXPECT_EQ(popcount32(300), 4u);
    EXPECT_EQ(popcount32(0xffffffffu), 32u);
    struct Case {
        uint32_t side;
        uint32_t levels;
    };
    // A full chain has floor(log2(side)) + 1 levels. 1920 lies between 1024 and 2048, so 10 + 1 =
    // 11 levels, and 3 gives 2.
    for (Case c : {Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{256, 9}, Case{1920, 11}, Case{16384, 15},
                   Case{0xffffffffu, 32}}) {
        SCOPED_TRACE(c.side);
        EXPECT_EQ(imgFullLevelCount(c.side), c.levels);
        // For 0xffffffff the log2 is just under 32, so the formula still gives 32.
        EXPECT_EQ(imgFullLevelCount(c.side), uint32_t(std::floor(std::log2(double(c.side)) + 1.0)));
    }
}

// ---- Images ----

TEST(Image, CreateAllocatesZeroedLevelZeroByType)
{
    struct Case {
        ImageType type;
        uint32_t width, height;
        size_t bytes;
    };
    // Level-zero bytes are width times height times the type's pixel size; for example, RGB32F at
    // 2 by 2 is 4 times 12 = 48. Depth and depth-stencil types get no level-zero storage at all.
    const Case cases[] = {
        {RG8, 4, 4, 32},         {RGBA8, 3, 2, 24},   {RGB32F, 2, 2, 48}, {ImageType(16), 4, 4, 8},
        {DEPTH_COMPONENT24, 4, 4, 0}, {DEPTH_COMPONENT32F, 4, 4, 0}, {DEPTH32F_STENCIL8, 4, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        Image* image = imgCreate(c.width, c.height, c.type);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->depth, 1u);
        EXPECT_EQ(image->levelCount, 1u);
        EXPECT_EQ(image->type, c.type);
        EXPECT_EQ(imgLevel0Bytes(*image), c.bytes);
        // Level zero is allocated exactly when its size is nonzero.
        EXPECT_EQ(image->levels[0] != nullptr, c.bytes != 0);
        std::vector<uint8_t> zeros(c.bytes, 0);
        if (c.bytes) {
            EXPECT_EQ(std::memcmp(image->levels[0], zeros.data(), c.bytes), 0);
        }
        for (int level = 1; level < kImageMaxLevels; ++level)
            EXPECT_EQ(image->levels[level], nullptr);
        imgDestroy(image);
    }
}

TEST(Image, CreateRefusesSizesThatCannotBeAllocated)
{
    // The byte count of this request cannot be allocated, so creation must fail with null rather
    // than return a short buffer.
    EXPECT_EQ(imgCreate(0xffffffffu, 0xffffffffu, RGBA32F), nullptr);
}

// ---- Pixel conversion ----

TEST(ImageConvert, ConvertsTheSupportedPairs)
{
    struct Case {
        ImageType from;
        std::vector<uint8_t> source;
        ImageType to;
        std::vector<uint8_t> expected;
    };
    // Grey from colour is the truncated mean of red, green and blue: (10 + 20 + 30) / 3 = 20, and
    // (255 + 255 + 254) / 3 = 254.67 gives 254. Alpha is copied when present and set to 255
    // otherwise. Grey expands by repeating its value, and same-type pairs copy bytes unchanged,
    // even for R16F.
    const Case cases[] = {
        {RGB8, {10, 20, 30}, R8, {20}},
        {RGB8, {10, 20, 30}, RGBA8, {10, 20, 30, 255}},
        {RGB8, {10, 20, 31}, RG8, {20, 255}},
        {RGBA8, {10, 20, 31, 40}, RG8, {20, 40}},
        {RGBA8, {255, 255, 254, 7}, R8, {254}},
        {RGBA8, {1, 2, 3, 4, 5, 6, 7, 8}, RGB8, {1, 2, 3, 5, 6, 7}},
        {R8, {9, 200}, RGBA8, {9, 9, 9, 255, 200, 200, 200, 255}},
        {R8, {9}, RGB8, {9, 9, 9}},
        {RGBA8, {1, 2, 3, 4}, RGBA8, {1, 2, 3, 4}},
        {R16F, {0x00, 0x3C}, R16F, {0x00, 0x3C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.from) << " -> " << int(c.to));
        // Filled with 0xEE and sized to the expected output, so a missed or wrong byte shows in
        // the comparison.
        std::vector<uint8_t> out(c.expected.size(), 0xEE);
        // The pixel count comes from the source size; for example, 8 RGBA8 bytes make 2 pixels.
        size_t count = c.source.size() / imgBytesForImageType(c.from);
        LogCapture log;
        imgConvert(c.source.data(), c.from, out.data(), c.to, count);
        EXPECT_EQ(out, c.expected);
        EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
}

TEST(ImageConvert, UnsupportedPairsLogAndWriteNothing)
{
    uint8_t source[4] = {1, 2, 3, 4};
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    LogCapture log;
    imgConvert(source, R8, out, R16F, 2);
    ASSERT_EQ(log.lines().size(), 1u);
    // The message prints the source type in hex and the destination without a prefix: 0xa and b
    // are R8 and R16F, values 10 and 11 in the table.
    EXPECT_TRUE(log.contains("\"Unsupported image format:format:0xa , dstFormat:b\\n\"")) << log.dump();
    // Every destination byte must still hold the 0xEE fill.
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xEE);
}
