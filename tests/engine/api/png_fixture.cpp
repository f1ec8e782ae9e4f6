/*
 * Encodes a PngFixture into a complete PNG file held in memory, using libpng. packRows turns the
 * flat sample list into packed row buffers. encodePng points libpng at those rows and collects
 * every byte it writes into a string through appendBytes. pngChannels gives the number of samples
 * per pixel, which the packer uses to size each row and which callers can use to size their sample
 * lists.
 */
#include "png_fixture.h"

#include <png.h>

#include <gtest/gtest.h>

// Grey, palette and any unknown colour type all fall to the default of one sample per pixel; for a
// palette image that sample is the index.
int pngChannels(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

namespace {

// This is the libpng write callback. Its io pointer is the std::string that encodePng registers
// with png_set_write_fn, so chunks are appended in the order libpng emits them.
void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Samples packed as PNG rows: several per byte below 8 bits, big-endian at 16.
std::vector<std::vector<uint8_t>> packRows(const PngFixture& f)
{
    size_t perRow = size_t(f.width) * pngChannels(f.colorType);
    // Rounds up to whole bytes. Three samples at 2 bits take 6 bits and give 1 byte; five grey
    // samples at 16 bits take 80 bits and give 10 bytes.
    size_t rowBytes = (perRow * f.bitDepth + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(f.height, std::vector<uint8_t>(rowBytes, 0));
    for (uint32_t y = 0; y < f.height; ++y) {
        for (size_t i = 0; i < perRow; ++i) {
            // .at throws if samples holds fewer than height x width x channels values, so a short
            // list stops the test rather than reading past the end.
            unsigned v = f.samples.at(y * perRow + i);
            if (f.bitDepth == 16) {
                rows[y][2 * i] = uint8_t(v >> 8);
                rows[y][2 * i + 1] = uint8_t(v);
            } else if (f.bitDepth == 8) {
                rows[y][i] = uint8_t(v);
            } else {
                size_t bit = i * f.bitDepth;
                // Rows start zeroed, so OR builds each byte from its high bit down. At depth 2,
                // sample i=1 has bit=2 and is shifted by 8-2-2=4, which puts it in bits 5..4. This
                // relies on each value fitting bitDepth.
                rows[y][bit / 8] |= uint8_t(v << (8 - f.bitDepth - bit % 8));
            }
        }
    }
    return rows;
}

}  // namespace

std::string encodePng(const PngFixture& f)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::vector<uint8_t>> rows = packRows(f);
    std::vector<png_bytep> pointers;
    // pointers holds addresses inside rows, so rows must not be resized while libpng can still
    // read them.
    for (auto& row : rows)
        pointers.push_back(row.data());
    std::vector<png_color> palette;
    // Palette bytes are taken three at a time, and a trailing one or two bytes are dropped: 7
    // bytes give 2 entries.
    for (size_t i = 0; i + 2 < f.palette.size(); i += 3)
        palette.push_back({f.palette[i], f.palette[i + 1], f.palette[i + 2]});
    // libpng longjmps here on a write error. The test then records a failure and returns an empty
    // string instead of a file.
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng could not write the fixture";
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, f.width, f.height, f.bitDepth, f.colorType,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A PLTE chunk is written only when at least one full triple was given.
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    // libpng needs this order: the header and info first, then the image rows, then the end chunk.
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}
