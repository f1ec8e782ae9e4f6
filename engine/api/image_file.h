#pragma once
// Image files from the assets folder: PNG through libpng (read through the
// data-file layer) and Radiance RGBE (".hdr"). Both are outside input: every
// failure answers null (or false) and the process carries on.

#include "engine/api/image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct DataFile;

namespace GFXAPI {

// Sides above this are refused before anything is allocated.
constexpr uint32_t kImageFileMaxSide = 16384;

// PNG: one-channel files become R8 (palette files keep their indices), 16-bit
// grey becomes R16F in 0..1, everything else RGBA8 (opaque alpha for RGB).
// Rows are stored in file order. imgLoad logs a file it cannot open; one that
// does not decode is null without a further line. The decoders log nothing
// and answer the reason through `why`.
Image* imgLoad(std::string_view path);
Image* imgLoadPNG(DataFile* file, std::string* why = nullptr);
// The same decoder over bytes already in memory.
Image* imgLoadPNGMemory(const void* bytes, size_t size, std::string* why = nullptr);

// Radiance RGBE as RGB32F; only the "-Y h +X w" orientation is read. Every
// refusal is logged as "Unable to read <path> ". A file too short for even
// the tightest encoding of its size is refused before anything is allocated;
// otherwise a scanline cut short or running past its width ends the reading:
// it and the rows after it are zero.
// Anything but a regular file (a folder, a pipe) is refused without waiting.
Image* imgLoadTypeHDR(std::string_view path);

// Reader result; pixels are width x height x 3 floats from malloc, owned by
// the caller (std::free).
struct HdrImage {
    uint32_t width = 0;
    uint32_t height = 0;
    float* pixels = nullptr;
};
bool hdrReadRGBE(const char* path, HdrImage* result, std::string* why = nullptr);
bool hdrDecodeRGBE(const uint8_t* bytes, size_t size, HdrImage* result, std::string* why = nullptr);

}  // namespace GFXAPI
