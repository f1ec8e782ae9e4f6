/*
 * Encodes a caller-shaded picture as PNG, filling and writing one row buffer at a time so the
 * whole image is never held. libpng reports errors by jumping back to the setjmp point, which
 * frees the encoder and closes the file.
 */
#include "png_file.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

bool pngWriteFile(const char* path, int width, int height, int channels,
                  const std::function<void(int x, int y, uint8_t* pixel)>& shade)
{
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // setjmp also returns nonzero later, when a libpng call below fails, so this one cleanup
    // covers every encoder error.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "PNG encoder failed\n");
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // For example, width 256 with 3 channels gives 768 bytes; any channel count other than 4 is
    // declared as RGB.
    std::vector<uint8_t> row(size_t(width) * size_t(channels));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            shade(x, y, &row[size_t(x) * size_t(channels)]);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes can fail to reach the file only at close, so its result decides success.
    return std::fclose(file) == 0;
}
