/*
 * Tests the image loaders against files built inside the test. PNG cases are encoded with the
 * fixture's encoder or assembled chunk by chunk, then loaded both from a temporary assets folder
 * and from memory; Radiance cases are byte strings decoded directly or written to the folder and
 * loaded. Each failing case checks the null result, the log lines and the reason the decoder hands
 * back when asked. The pipe case forks so that a hang shows as a failure.
 */
#include "engine/api/image_file.h"

#include "engine/api/half_float.h"
#include "png_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace GFXAPI;

namespace {

std::vector<uint8_t> levelBytes(const Image& image)
{
    // imgLevel0Bytes gives the size of the first level, so images of any type compare as plain
    // byte vectors.
    size_t size = imgLevel0Bytes(image);
    return std::vector<uint8_t>(image.levels[0], image.levels[0] + size);
}

std::vector<uint16_t> levelHalves(const Image& image)
{
    // One 16-bit value per pixel, so this fits only single-channel half images: a 3 x 3 R16F image
    // gives nine halves, 18 bytes.
    std::vector<uint16_t> halves(size_t(image.width) * image.height);
    std::memcpy(halves.data(), image.levels[0], halves.size() * 2);
    return halves;
}

// A chunk with its length and CRC, as a PNG stream holds it.
std::string pngChunk(const char* type, const std::string& data)
{
    std::string chunk;
    // The length is written big-endian and counts only the data, not the type or the CRC.
    uint32_t length = uint32_t(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(char(length >> shift));
    std::string body = std::string(type, 4) + data;
    chunk += body;
    // The CRC covers the four type bytes and the data but not the length; zlib's crc32 started
    // from 0 gives the checksum PNG uses.
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(char(crc >> shift));
    return chunk;
}

std::string pngWithHeader(uint32_t width, uint32_t height)
{
    std::string ihdr;
    // Width then height, each as four big-endian bytes, start the 13-byte IHDR body.
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.push_back(char(value >> shift));
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
    // A scrap of pixel data: the header is judged when the first IDAT is reached.
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", std::string(16, '\0')) +
           pngChunk("IEND", "");
}

PngFixture rgbGradient(uint32_t width, uint32_t height, bool interlaced)
{
    // Each row holds x * 20 % 256, y * 20 % 256 and (x + y) % 256 per pixel, so x = 13 gives a red
    // of 260 % 256 = 4.
    PngFixture f{width, height, PNG_COLOR_TYPE_RGB, 8, interlaced, {}, {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            f.samples.insert(f.samples.end(), {x * 20 % 256, y * 20 % 256, (x + y) % 256});
    return f;
}

std::vector<uint8_t> rgbaOf(const PngFixture& rgb)
{
    // Appends an opaque alpha of 255 to every RGB triple, as an RGB file loads into RGBA8.
    std::vector<uint8_t> out;
    for (size_t i = 0; i < rgb.samples.size(); i += 3)
        out.insert(out.end(), {uint8_t(rgb.samples[i]), uint8_t(rgb.samples[i + 1]), uint8_t(rgb.samples[i + 2]), 255});
    return out;
}

}  // namespace

// ---- PNG ----

TEST(PngLoading, DecodesEveryColourTypeAndBitDepth)
{
    struct Case {
        const char* name;
        PngFixture file;
        ImageType type;
        // Only the vector that matches the expected type is filled; the other stays empty.
        std::vector<uint8_t> bytes;     // R8 and RGBA8 images
        std::vector<uint16_t> halves;  // R16F images
    };
    // Sixteen entries, so every 4-bit index up to 15 is in the palette.
    std::vector<uint8_t> palette16;
    for (int i = 0; i < 16; ++i)
        palette16.insert(palette16.end(), {uint8_t(i * 10), 0, 0});
    // Nine pixels a side cross the edge of an 8 x 8 interlace block.
    PngFixture interlaced = rgbGradient(9, 9, true);

    // Low bit depths scale to 0..255: 2-bit values step by 85 and 4-bit by 17, so 7 gives 119.
    // 16-bit colour drops to 8 bits by dividing by 257, so 514 gives 2. 16-bit grey becomes R16F
    // of value / 65535, 65535 giving 1.0. Grey with alpha fills R, G and B with the grey, and
    // palette files keep their indices as R8.
    const Case cases[] = {
        {"rgb 8, rows in file order", {3, 2, PNG_COLOR_TYPE_RGB, 8, false,
          {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
         RGBA8, {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}, {}},
        {"rgba 8", {2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {1, 2, 3, 4, 250, 251, 252, 253}, {}},
         RGBA8, {1, 2, 3, 4, 250, 251, 252, 253}, {}},
        {"grey 8", {3, 1, PNG_COLOR_TYPE_GRAY, 8, false, {0, 128, 255}, {}}, R8, {0, 128, 255}, {}},
        {"grey 16", {3, 1, PNG_COLOR_TYPE_GRAY, 16, false, {0, 65535, 32768}, {}}, R16F, {},
         {0x0000, 0x3C00, floatToHalf(32768.0f / 65535.0f)}},
        {"palette 8 keeps indices", {3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
         R8, {0, 2, 1}, {}},
        {"grey+alpha 8", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {10, 200, 255, 0}, {}},
         RGBA8, {10, 10, 10, 200, 255, 255, 255, 0}, {}},
        {"grey 2 scaled", {4, 1, PNG_COLOR_TYPE_GRAY, 2, false, {0, 1, 2, 3}, {}}, R8, {0, 85, 170, 255}, {}},
        {"grey 1 across bytes", {9, 1, PNG_COLOR_TYPE_GRAY, 1, false, {1, 0, 1, 1, 0, 0, 0, 1, 1}, {}},
         R8, {255, 0, 255, 255, 0, 0, 0, 255, 255}, {}},
        {"grey 4 scaled", {3, 1, PNG_COLOR_TYPE_GRAY, 4, false, {0, 7, 15}, {}}, R8, {0, 119, 255}, {}},
        {"palette 4 keeps indices", {3, 1, PNG_COLOR_TYPE_PALETTE, 4, false, {0, 9, 15}, palette16},
         R8, {0, 9, 15}, {}},
        {"interlaced rgb 8", interlaced, RGBA8, rgbaOf(interlaced), {}},
        {"rgb 16", {2, 1, PNG_COLOR_TYPE_RGB, 16, false, {0, 65535, 257 * 128, 257, 514, 257 * 254}, {}},
         RGBA8, {0, 255, 128, 255, 1, 2, 254, 255}, {}},
        {"rgba 16", {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, {257 * 10, 257 * 20, 257 * 30, 257 * 40}, {}},
         RGBA8, {10, 20, 30, 40}, {}},
        {"grey+alpha 16", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, {257 * 5, 257 * 6}, {}},
         RGBA8, {5, 5, 5, 6}, {}},
        {"interlaced grey 16", {3, 3, PNG_COLOR_TYPE_GRAY, 16, true, {0, 65535, 0, 65535, 0, 65535, 0, 0, 65535}, {}},
         R16F, {}, {0, 0x3C00, 0, 0x3C00, 0, 0x3C00, 0, 0, 0x3C00}},
    };

    TempDir dir;
    // The loader resolves relative paths against this base, here the temporary folder.
    ScopedAssetsBase base(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = encodePng(c.file);
        ASSERT_FALSE(file.empty());
        // Each case overwrites the same file name.
        dir.write("image.png", file);

        // A new capture per case, so the log checks see only this load.
        LogCapture log;
        Image* image = imgLoad("image.png");
        ASSERT_NE(image, nullptr) << log.dump();
        EXPECT_TRUE(log.lines().empty()) << log.dump();
        EXPECT_EQ(image->type, c.type);
        EXPECT_EQ(image->width, c.file.width);
        EXPECT_EQ(image->height, c.file.height);
        // The loader builds no mip chain: one level only.
        EXPECT_EQ(image->levelCount, 1u);
        if (c.type == R16F)
            EXPECT_EQ(levelHalves(*image), c.halves);
        else
            EXPECT_EQ(levelBytes(*image), c.bytes);

        // The in-memory path decodes the same pixels.
        Image* again = imgLoadPNGMemory(file.data(), file.size());
        ASSERT_NE(again, nullptr);
        // levelBytes covers R16F data too, since it copies the level's whole byte size.
        EXPECT_EQ(levelBytes(*again), levelBytes(*image));
        imgDestroy(again);
        imgDestroy(image);
    }
}

// A file that does not decode is null without a log line, from the loader
// as from the decoder; the decoder hands the reason back to a caller that asks.
TEST(PngLoading, UndecodableFilesAreNullWithoutALogLine)
{
    std::string good = encodePng(rgbGradient(16, 16, false));
    std::string badCrc = good;
    // The middle byte of this file falls in the compressed pixel data, so zlib's check of that
    // data fails.
    badCrc[badCrc.size() / 2] ^= 0x55;
    // Signature and header only, as a file cut after its first chunk.
    auto headerOnly = [](uint32_t width, uint32_t height) {
        std::string file = pngWithHeader(width, height);
        // 8 signature bytes, 12 bytes of chunk length, type and CRC, and 13 of IHDR body make 33,
        // which stops just before the IDAT.
        return file.substr(0, 8 + 12 + 13);
    };

    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    };
    // The size cases go past the limits in turn: 20000 a side and 100000 square break the 1..16384
    // rule, 2^31 is beyond the range PNG allows a dimension, and 2^31 - 1 square gets through that
    // range but is refused by the IHDR check the message names.
    const Case cases[] = {
        {"a GIF", "GIF89a\x01\x00\x01\x00\x00\x00\x00", "not a PNG file"},
        {"empty", "", "the file is empty"},
        {"shorter than a signature", "\x89PN", "not a PNG file"},
        {"signature only", good.substr(0, 8), "Read error: file ends early"},
        {"truncated header", good.substr(0, 20), "Read error: file ends early"},
        {"truncated in the pixel data", good.substr(0, good.size() / 2), "Read error: file ends early"},
        {"corrupted data", badCrc, "IDAT: incorrect data check"},
        {"too wide", pngWithHeader(20000, 1), "image size 20000 x 1 is outside 1..16384"},
        {"too large to allocate", pngWithHeader(100000, 100000), "image size 100000 x 100000 is outside 1..16384"},
        {"2^31 x 2^31, header only", headerOnly(0x80000000u, 0x80000000u), "PNG unsigned integer out of range"},
        {"2^31 - 1 square, header only", headerOnly(0x7fffffffu, 0x7fffffffu),
         "Invalid IHDR data (Image height exceeds user limit in IHDR)"},
    };
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("textures/bad.png", c.bytes);
        LogCapture log;
        // The loader reports nothing for a file it cannot decode.
        EXPECT_EQ(imgLoad("textures/bad.png"), nullptr);
        EXPECT_TRUE(log.lines().empty()) << log.dump();

        std::string why;
        // The memory decoder, asked for a reason, fills it and still logs nothing.
        EXPECT_EQ(imgLoadPNGMemory(c.bytes.data(), c.bytes.size(), &why), nullptr);
        EXPECT_TRUE(log.lines().empty()) << log.dump();
        EXPECT_EQ(why, c.why);
    }
}

TEST(PngLoading, MissingFileIsLoggedByBothLayers)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    LogCapture log;
    // A missing file, unlike a bad one, is logged by the file reader and again by imgLoad.
    EXPECT_EQ(imgLoad("textures/missing.png"), nullptr);
    EXPECT_TRUE(log.contains("\"LoadFile: Failed to find a file: textures/missing.png\"")) << log.dump();
    EXPECT_TRUE(log.contains("[GFXAPI::imgLoad :")) << log.dump();
    EXPECT_TRUE(log.contains("\"Failed to open file <textures/missing.png>\"")) << log.dump();
}

// ---- Radiance RGBE ----

namespace {

std::string px(int r, int g, int b, int e)
{
    // One Radiance pixel: three mantissa bytes and a shared exponent byte.
    return std::string{char(r), char(g), char(b), char(e)};
}

std::string hdr(const std::string& resolution, const std::string& data,
                const std::string& header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n")
{
    // The default header ends with an empty line, which must come before the resolution line.
    return header + resolution + "\n" + data;
}

std::string repeat(const std::string& part, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// A run-length scanline of one constant pixel.
std::string rleConstantLine(int width, const std::string& pixel)
{
    // A run-length scanline opens with 2, 2 and the width as a high byte and a low byte, so 512
    // gives 2, 0. Each of the four channels is then written as runs of count 128 + n followed by
    // the value, n at most 127, so a width of 300 takes runs of 127, 127 and 46.
    std::string line{char(2), char(2), char(width >> 8), char(width & 0xFF)};
    for (int channel = 0; channel < 4; ++channel) {
        for (int left = width; left > 0;) {
            int run = left > 127 ? 127 : left;
            line += {char(128 + run), pixel[channel]};
            left -= run;
        }
    }
    return line;
}

std::vector<float> expectedFloats(const std::string& rgbe)
{
    std::vector<float> out;
    for (size_t i = 0; i < rgbe.size(); i += 4) {
        int e = uint8_t(rgbe[i + 3]);
        for (int c = 0; c < 3; ++c)
            out.push_back(float(uint8_t(rgbe[i + c]) / 256.0 * std::pow(2.0, e - 128)));
    }
    return out;
}

bool decode(const std::string& bytes, HdrImage* result)
{
    return hdrDecodeRGBE(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), result);
}

struct DecodeCase {
    const char* name;
    std::string file;
    uint32_t width, height;
    std::string pixels;  // expected RGBE, row after row
};

void expectDecodes(const DecodeCase& c)
{
    SCOPED_TRACE(c.name);
    HdrImage result;
    ASSERT_TRUE(decode(c.file, &result));
    EXPECT_EQ(result.width, c.width);
    EXPECT_EQ(result.height, c.height);
    // width x height pixels of three floats each are compared; the test then releases the array
    // with std::free.
    std::vector<float> pixels(result.pixels, result.pixels + size_t(result.width) * result.height * 3);
    EXPECT_EQ(pixels, expectedFloats(c.pixels));
    std::free(result.pixels);
}

}  // namespace

TEST(HdrLoading, DecodesFlatRunLengthAndRepeatEncodings)
{
    // An exponent of 128 scales by 2^0, so P decodes to its mantissas over 256.
    const std::string P = px(10, 20, 30, 128);
    const std::string Q = px(200, 100, 50, 130);
    // In a channel, a count above 128 repeats the next byte count - 128 times and a count up to
    // 128 copies that many literal bytes; each channel here adds up to the width of 8.
    std::string rleLine = std::string{2, 2, 0, 8} +
                          std::string{char(130), 7, 6, 1, 2, 3, 4, 5, 6} +  // R: 7, 7, then six literals
                          std::string{char(136), 9} +                      // G: eight 9s
                          std::string{8, 0, 1, 2, 3, 4, 5, 6, 7} +           // B: literals
                          std::string{char(136), char(128)};                // E: 128
    std::string rleExpected;
    const int red[8] = {7, 7, 1, 2, 3, 4, 5, 6};
    for (int x = 0; x < 8; ++x)
        rleExpected += px(red[x], 9, x, 128);

    std::string copy128;
    std::string copyExpected;
    for (int x = 0; x < 128; ++x)
        copy128.push_back(char(x + 1));
    // A count of exactly 128 copies 128 literals; 255 then 129 is a run of 127 and a run of 1,
    // which also make 128.
    std::string line128 = std::string{2, 2, 0, char(128)} + char(128) + copy128 +
                          std::string{char(255), 5, char(129), 5} + std::string{char(255), 6, char(129), 6} +
                          std::string{char(255), char(128), char(129), char(128)};
    for (int x = 0; x < 128; ++x)
        copyExpected += px(x + 1, 5, 6, 128);

    // In flat lines a pixel of 1, 1, 1 repeats the previous pixel e times, shifted left 8 bits for
    // each marker just before it. P with marker 3 gives four P and then Q, five in all; markers 2
    // and 1 give 2 + 1 << 8 = 258 copies after P, 259 in all. A real pixel sets the shift back to
    // 0. A line opens run-length coding only when it begins 2, 2 and the next byte has its high
    // bit clear.
    const DecodeCase cases[] = {
        {"flat pixels", hdr("-Y 1 +X 2", px(128, 64, 32, 129) + px(0, 0, 0, 0)), 2, 1,
         px(128, 64, 32, 129) + px(0, 0, 0, 0)},
        {"rows in file order", hdr("-Y 2 +X 1", P + Q), 1, 2, P + Q},
        {"repeat marker", hdr("-Y 1 +X 5", P + px(1, 1, 1, 3) + Q), 5, 1, repeat(P, 4) + Q},
        {"consecutive markers shift", hdr("-Y 1 +X 259", P + px(1, 1, 1, 2) + px(1, 1, 1, 1)), 259, 1,
         repeat(P, 259)},
        {"a pixel resets the shift", hdr("-Y 1 +X 4", P + px(1, 1, 1, 1) + Q + px(1, 1, 1, 1)), 4, 1,
         P + P + Q + Q},
        {"run-length channels", hdr("-Y 1 +X 8", rleLine), 8, 1, rleExpected},
        {"count 128 copies 128 bytes", hdr("-Y 1 +X 128", line128), 128, 1, copyExpected},
        {"2 without a second 2 starts a flat line", hdr("-Y 1 +X 8", px(2, 1, 2, 128) + repeat(P, 7)), 8, 1,
         px(2, 1, 2, 128) + repeat(P, 7)},
        {"2, 2 with a high length byte is a flat pixel", hdr("-Y 1 +X 8", px(2, 2, 128, 129) + repeat(Q, 7)), 8, 1,
         px(2, 2, 128, 129) + repeat(Q, 7)},
        {"no header lines", hdr("-Y 1 +X 1", P, "#?RADIANCE\n\n"), 1, 1, P},
        {"wide picture", hdr("-Y 256 +X 512", repeat(rleConstantLine(512, Q), 256)), 512, 256, repeat(Q, 512 * 256)},
    };
    for (const DecodeCase& c : cases)
        expectDecodes(c);
}

TEST(HdrLoading, TheReferencePixelDecodesExactly)
{
    HdrImage result;
    ASSERT_TRUE(decode(hdr("-Y 1 +X 1", px(128, 64, 32, 129)), &result));
    // 128 / 256 * 2^1 is exactly 1.0, and 64 and 32 give exactly 0.5 and 0.25 in float.
    EXPECT_EQ(result.pixels[0], 1.0f);
    EXPECT_EQ(result.pixels[1], 0.5f);
    EXPECT_EQ(result.pixels[2], 0.25f);
    std::free(result.pixels);
}

TEST(HdrLoading, RefusesMalformedFiles)
{
    const std::string P = px(10, 20, 30, 128);
    struct Case {
        const char* name;
        std::string file;
    };
    // Worked bounds: 40000 exceeds the 32768 side limit, 32768 x 32768 is 2^30 pixels, above the
    // 134217728 allowed, and 10000 comment lines of 9 bytes make 90000 header bytes, past the
    // 65536 the header may take.
    const Case cases[] = {
        {"empty", ""},
        {"other signature", hdr("-Y 1 +X 1", P, "#?RGBE\n\n")},
        {"signature only", "#?RADIANCE"},
        {"+Y orientation", hdr("+Y 1 +X 1", P)},
        {"+X first", hdr("+X 1 -Y 1", P)},
        {"missing width", hdr("-Y 1", P)},
        {"zero size", hdr("-Y 0 +X 4", P)},
        {"negative size", hdr("-Y -1 +X 4", P)},
        {"side over the limit", hdr("-Y 1 +X 40000", P)},
        {"too many pixels", hdr("-Y 32768 +X 32768", P)},
        {"header never ends", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 1 +X 1\n" + P},
        {"header over the bound", "#?RADIANCE\n" + repeat("#comment\n", 10000) + "\n-Y 1 +X 1\n" + P},
        {"resolution line over the bound", hdr("-Y 1 +X 1" + std::string(200, ' '), P)},
        {"resolution line without its end", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HdrImage result;
        // A width set before the call shows that a refusal puts it back to 0.
        result.width = 7;
        EXPECT_FALSE(decode(c.file, &result));
        EXPECT_EQ(result.pixels, nullptr);
        EXPECT_EQ(result.width, 0u);
    }
}

// A scanline that is cut short or runs past its width ends the reading: the
// picture keeps its size and the rows read before; that row and every row
// after it are zero, even one the file holds whole.
TEST(HdrLoading, ABadScanlineEndsTheReadingWithZeroRows)
{
    const std::string P = px(10, 20, 30, 128);
    const std::string Q = px(200, 100, 50, 130);
    const std::string O = px(0, 0, 0, 0);
    // A cut row is zero as a whole, not only past the cut. A run of 137 - 128 = 9 or a copy of 9
    // overruns a width of 8. Five markers of 0 shift by 40 bits, past 32. After a bad row the
    // remaining rows are zero too, even one the file holds whole.
    const DecodeCase cases[] = {
        {"height beyond the file", hdr("-Y 4 +X 8", repeat(P, 8)), 8, 4, repeat(P, 8) + repeat(O, 24)},
        {"file ends inside a scanline", hdr("-Y 1 +X 8", P + Q + P), 8, 1, repeat(O, 8)},
        {"file ends before the last scanline", hdr("-Y 3 +X 4", repeat(P, 4) + repeat(Q, 4)), 4, 3,
         repeat(P, 4) + repeat(Q, 4) + repeat(O, 4)},
        {"file ends inside a pixel", hdr("-Y 1 +X 8", P + Q + P.substr(0, 3)), 8, 1, repeat(O, 8)},
        {"run passes the end", hdr("-Y 1 +X 8", std::string{2, 2, 0, 8, char(137), 1} + std::string(64, '\0')), 8, 1,
         repeat(O, 8)},
        {"copy passes the end", hdr("-Y 1 +X 8", std::string{2, 2, 0, 8, 9} + std::string(64, '\0')), 8, 1,
         repeat(O, 8)},
        {"run-length line ends early", hdr("-Y 2 +X 8", rleConstantLine(8, Q) + std::string{2, 2, 0, 8, char(136), 1}),
         8, 2, repeat(Q, 8) + repeat(O, 8)},
        {"run-length header ends early", hdr("-Y 2 +X 8", repeat(Q, 8) + std::string{2, 2}), 8, 2,
         repeat(Q, 8) + repeat(O, 8)},
        {"repeat marker first", hdr("-Y 1 +X 2", px(1, 1, 1, 1) + P), 2, 1, O + O},
        {"a good row after the bad one is not read",
         hdr("-Y 3 +X 2", P + Q + px(1, 1, 1, 1) + P + Q + P), 2, 3, P + Q + O + O + O + O},
        {"repeat passes the end", hdr("-Y 1 +X 3", P + px(1, 1, 1, 5)), 3, 1, O + O + O},
        {"shift grows past 32 bits", hdr("-Y 1 +X 3", P + repeat(px(1, 1, 1, 0), 5) + px(1, 1, 1, 1) + P), 3, 1,
         O + O + O},
    };
    for (const DecodeCase& c : cases)
        expectDecodes(c);
}

// A size the rest of the file cannot hold is refused before anything is
// allocated (a header of a few bytes may claim 16384 x 8192 pixels). The
// bound is the tightest encoding: one pixel a row and the fewest repeat
// markers that reach the width. A file of exactly that many bytes loads; one
// byte less is refused, where it used to load black from the cut row down.
TEST(HdrLoading, ASizeTheFileCannotHoldIsRefused)
{
    const std::string P = px(10, 20, 30, 128);
    const auto marker = [](int count) { return px(1, 1, 1, count); };
    struct Case {
        uint32_t width;
        std::string row;  // the shortest encoding of a row of P
    };
    // The shortest row is one pixel plus markers: a marker of 0 repeats nothing but shifts the
    // next by 8 bits, so 0 then 1 gives 256 and a width of 1 + 0 + 256 = 257, and 255 then 63
    // gives 1 + 255 + 63 x 256 = 16384.
    const Case cases[] = {
        {1, P},
        {2, P + marker(1)},
        {256, P + marker(255)},
        {257, P + marker(0) + marker(1)},      // 1 + 0 + 256
        {16384, P + marker(255) + marker(63)},  // 1 + 255 + 63 x 256
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string resolution = fmt::format("-Y 3 +X {}", c.width);
        const std::string whole = hdr(resolution, repeat(c.row, 3));
        expectDecodes({"the shortest encoding", whole, c.width, 3, repeat(P, c.width * 3)});
        HdrImage result;
        std::string why;
        // One byte under the bound: a width of 2 has 8-byte rows, 24 bytes in all, so 23 bytes are
        // refused with at least 24 in the reason.
        EXPECT_FALSE(hdrDecodeRGBE(reinterpret_cast<const uint8_t*>(whole.data()), whole.size() - 1, &result, &why));
        EXPECT_EQ(result.pixels, nullptr);
        EXPECT_EQ(why, fmt::format("{} bytes after the header cannot hold {} x 3 pixels (at least {} bytes)",
                                   c.row.size() * 3 - 1, c.width, c.row.size() * 3));
    }

    TempDir dir;
    ScopedAssetsBase base(dir.path());
    // The header claims 16384 x 8192 pixels but the file holds only one row's worth, so the load
    // is refused and logged once.
    dir.write("env/claims.hdr", hdr("-Y 8192 +X 16384", P + marker(255) + marker(63)));
    LogCapture log;
    EXPECT_EQ(imgLoadTypeHDR("env/claims.hdr"), nullptr);
    EXPECT_EQ(log.count("\"Unable to read <env/claims.hdr> \""), 1) << log.dump();
    EXPECT_EQ(log.lines().size(), 1u) << log.dump();
}

TEST(HdrLoading, LoadsAnImageFromTheAssetsFolder)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    dir.write("env/sky.hdr", hdr("-Y 2 +X 1", px(128, 64, 32, 129) + px(0, 0, 128, 129)));
    // Cut short in its second row: loaded, that row black.
    const std::string ab = px(128, 64, 32, 129) + px(0, 0, 128, 129);
    // The second row of 4 pixels is only two bytes long, so that row loads as zeros.
    dir.write("env/cut.hdr", hdr("-Y 2 +X 4", ab + ab + std::string(2, char(7))));
    struct Case {
        const char* path;
        uint32_t width;
        std::vector<float> values;
    };
    const Case cases[] = {
        {"env/sky.hdr", 1, {1.0f, 0.5f, 0.25f, 0.0f, 0.0f, 1.0f}},
        {"env/cut.hdr", 4, {1.0f, 0.5f, 0.25f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.25f, 0.0f, 0.0f, 1.0f,  //
                            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        Image* image = imgLoadTypeHDR(c.path);
        ASSERT_NE(image, nullptr) << log.dump();
        EXPECT_TRUE(log.lines().empty()) << log.dump();
        EXPECT_EQ(image->type, RGB32F);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, 2u);
        const float* pixels = reinterpret_cast<const float*>(image->levels[0]);
        EXPECT_EQ(std::vector<float>(pixels, pixels + c.values.size()), c.values);
        imgDestroy(image);
    }
}

// Every refusal is the one line "Unable to read <path> " (its trailing blank
// included); the reader answers the reason to a caller that asks.
TEST(HdrLoading, FailuresAreLoggedAsUnableToRead)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    const std::string P = px(1, 2, 3, 4);
    dir.write("env/empty.hdr", "");
    // Eight bytes of a PNG signature and zeros, so the Radiance signature check fails.
    dir.write("env/png.hdr", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0'));
    dir.write("env/endless.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 1 +X 1\n" + P);
    dir.write("env/flipped.hdr", hdr("+Y 1 +X 1", P));
    dir.write("env/huge.hdr", hdr("-Y 40000 +X 1", P));
    // A directory where the file should be.
    std::filesystem::create_directories(dir.path() + "env/folder.hdr");
    struct Case {
        const char* path;
        const char* why;
    };
    const Case cases[] = {
        {"env/missing.hdr", "No such file or directory"},
        {"env/folder.hdr", "it is a folder"},
        {"env/empty.hdr", "the file is empty"},
        {"env/png.hdr", "no #?RADIANCE signature"},
        {"env/endless.hdr", "no empty line ends the header within 65536 bytes"},
        {"env/flipped.hdr", "no resolution line \"-Y <height> +X <width>\" after the header"},
        {"env/huge.hdr", "image size 1 x 40000 is outside 1..32768 or above 134217728 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        EXPECT_EQ(imgLoadTypeHDR(c.path), nullptr);
        ASSERT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_EQ(log.count(fmt::format("[GFXAPI::imgLoadTypeHDR : ")), 1) << log.dump();
        EXPECT_TRUE(log.lines()[0].ends_with(fmt::format("]\"Unable to read <{}> \"", c.path))) << log.dump();

        HdrImage result;
        std::string why;
        // The reader takes a full path, not one under the assets folder; dir.path() is joined
        // without a separator, so it ends with one.
        EXPECT_FALSE(hdrReadRGBE((dir.path() + c.path).c_str(), &result, &why));
        EXPECT_EQ(why, c.why);
    }

    // A path out of the assets folder is refused before it is read.
    LogCapture log;
    // The path check refuses this before any read, and the usual line is logged after the refusal,
    // two lines in all.
    EXPECT_EQ(imgLoadTypeHDR("../outside.hdr"), nullptr);
    EXPECT_EQ(log.count("\"Refusing path outside the assets folder: <../outside.hdr>\""), 1) << log.dump();
    EXPECT_EQ(log.count("\"Unable to read <../outside.hdr> \""), 1) << log.dump();
}

// An environment map that is a named pipe is refused at once: opening a pipe
// for reading would wait for a writer that never comes. The load runs in a
// child process, so that the test fails rather than hangs when it waits.
TEST(HdrLoading, APipeIsRefusedWithoutWaitingForAWriter)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    std::filesystem::create_directories(dir.path() + "env");
    // Creates a named pipe with owner read and write permission only.
    ASSERT_EQ(mkfifo((dir.path() + "env/pipe.hdr").c_str(), 0600), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(imgLoadTypeHDR("env/pipe.hdr") == nullptr ? 0 : 1);
    int status = 0;
    pid_t ended = 0;
    // Polls without blocking every 10 ms, 6000 times, up to a minute in all.
    for (int waited = 0; waited < 6000 && ended == 0; ++waited) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        // The killed child is reaped before the test fails, so no zombie is left behind.
        waitpid(child, &status, 0);
        FAIL() << "reading a pipe did not return within a minute";
    }
    // Only a normal exit with code 0 means the child got null back.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Safe to read here now: the same refusal, with its line and its reason.
    LogCapture log;
    // The child showed that the load returns at once, so the parent can now load it itself and
    // check the log line and the reason.
    EXPECT_EQ(imgLoadTypeHDR("env/pipe.hdr"), nullptr);
    EXPECT_EQ(log.count("\"Unable to read <env/pipe.hdr> \""), 1) << log.dump();
    HdrImage result;
    std::string why;
    EXPECT_FALSE(hdrReadRGBE((dir.path() + "env/pipe.hdr").c_str(), &result, &why));
    EXPECT_EQ(why, "it is not a regular file");
}
