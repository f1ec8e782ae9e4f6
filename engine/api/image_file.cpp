/*
 * Decodes PNG files (from a DataFile or from memory) into Image records through libpng, and
 * Radiance RGBE files into float RGB buffers. PNG entry points check the signature, then
 * decodePngStream builds the libpng structs around one PngDecode that the error callbacks write
 * into; decodePng reads the header, picks R8, R16F or RGBA8, and stores rows with storeRow, and
 * decodePngStream frees everything whether decoding failed or not. For RGBE, hdrReadRGBE reads the
 * whole file, and hdrDecodeRGBE parses the header and resolution line, refuses files too short for
 * their size, decodes scanlines through readScanline and readFlat, and scales each pixel by its
 * exponent byte through the RgbeScale table.
 */
#include "engine/api/image_file.h"

#include "engine/api/half_float.h"
#include "engine/data.h"
#include "engine/log.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace GFXAPI {

// ---- PNG ----

namespace {

// why is optional: a null pointer means the caller wants no reason, and the text is dropped.
void setWhy(std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
}

// Compared by both PNG entry points before libpng is set up; png_set_sig_bytes(8) later tells
// libpng these bytes are already consumed.
constexpr png_byte kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// position starts past the signature and only pngReadMemory advances it, never beyond size.
struct MemoryInput {
    const uint8_t* bytes;
    size_t size;
    size_t position;
};

// Everything the decoder changes between setjmp and a libpng error lives
// here, outside the frame that calls setjmp.
struct PngDecode {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    Image* image = nullptr;
    // One row when the file is not interlaced, the whole picture when it is; decodePngStream frees
    // it either way.
    uint8_t* rows = nullptr;
    // Used only for interlaced files; it points into rows, one entry per image row.
    png_bytep* rowPointers = nullptr;
    std::string why;      // set by every failure
    std::string warning;  // libpng's last warning: it often says what its error means
};

// Never returns: it fills why (adding the last warning in parentheses, so message M with warning W
// gives "M (W)") and jumps back to the setjmp in decodePng.
void pngError(png_structp png, png_const_charp message)
{
    auto* decode = static_cast<PngDecode*>(png_get_error_ptr(png));
    decode->why = message && *message ? message : "libpng error";
    if (!decode->warning.empty())
        decode->why += " (" + decode->warning + ")";
    png_longjmp(png, 1);
}

// Keeps only the most recent warning; each new one replaces the last, and pngError reads it.
void pngWarning(png_structp png, png_const_charp message)
{
    static_cast<PngDecode*>(png_get_error_ptr(png))->warning = message ? message : "";
}

void pngReadMemory(png_structp png, png_bytep destination, png_size_t count)
{
    auto* input = static_cast<MemoryInput*>(png_get_io_ptr(png));
    // Written as a subtraction because position never exceeds size, so size - position cannot
    // wrap, while position + count could overflow; png_error does not return.
    if (count > input->size - input->position)
        png_error(png, "Read error: file ends early");
    std::memcpy(destination, input->bytes + input->position, count);
    input->position += count;
}

// The image row from one decoded row: 16-bit grey samples are big-endian.
void storeRow(const Image& image, const uint8_t* row, uint32_t y, ImageType rowType)
{
    // y is widened before multiplying so large images do not overflow; e.g. width 100, 4 bytes per
    // pixel, y 3 gives offset 1200.
    uint8_t* out = image.levels[0] + size_t(y) * image.width * imgBytesForImageType(image.type);
    if (image.type == R16F) {
        uint16_t* half = reinterpret_cast<uint16_t*>(out);
        for (uint32_t x = 0; x < image.width; ++x) {
            // Assembled high byte first; dividing by 65535 maps 0 to 0.0 and 65535 to 1.0, e.g.
            // bytes 0x80 0x00 give 32768 / 65535, about 0.5.
            unsigned v = unsigned(row[2 * x]) << 8 | row[2 * x + 1];
            half[x] = floatToHalf(float(v) / 65535.0f);
        }
        return;
    }
    // decodePng sets rowType to the image type in each branch, so this converts a row between a
    // type and itself.
    imgConvert(row, rowType, out, image.type, image.width);
}

// Only records the reason; the caller still returns false so decodePngStream frees what was
// allocated.
void noMemory(PngDecode* decode, uint32_t width, uint32_t height)
{
    decode->why = fmt::format("not enough memory for {} x {} pixels", width, height);
}

// Returns false on any failure; the caller frees what decode holds. A libpng
// error jumps back to the setjmp here, past every destructor: no local of this
// frame may own memory.
bool decodePng(PngDecode* decode, png_rw_ptr read, void* io)
{
    // Nonzero means pngError jumped here; whatever was allocated so far is reachable through
    // decode, so decodePngStream can free it.
    if (setjmp(png_jmpbuf(decode->png)))
        return false;

    png_structp png = decode->png;
    png_infop info = decode->info;
    png_set_read_fn(png, io, read);
    // The caller already read or skipped the 8 signature bytes: the file position or
    // MemoryInput::position is past them.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0, compression = 0, filter = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, &compression, &filter);
    // Checked before any allocation, so a header claiming a huge image allocates nothing.
    if (width == 0 || height == 0 || width > kImageFileMaxSide || height > kImageFileMaxSide) {
        decode->why = fmt::format("image size {} x {} is outside 1..{}", width, height, kImageFileMaxSide);
        return false;
    }

    // One channel below 16 bits is read as one byte per pixel: grey scaled to
    // 0..255, palette entries as their indices.
    bool oneChannel = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_PALETTE;
    ImageType type = RGBA8;
    ImageType rowType = RGBA8;
    // Default for the color types left after the one-channel test (RGB, RGBA, grey with alpha):
    // four bytes per pixel.
    uint32_t rowPixelBytes = 4;
    // 16-bit one-channel rows stay two raw big-endian bytes per sample; storeRow turns them into
    // half floats.
    if (oneChannel && bitDepth == 16) {
        type = R16F;
        rowType = R16F;
        rowPixelBytes = 2;
    } else if (oneChannel) {
        type = R8;
        rowType = R8;
        rowPixelBytes = 1;
        // At depths 1, 2 and 4, grey is scaled up to 8 bits while palette pixels are only
        // unpacked, so an index stays an index.
        if (bitDepth < 8) {
            if (colorType == PNG_COLOR_TYPE_GRAY)
                png_set_expand_gray_1_2_4_to_8(png);
            else
                png_set_packing(png);
        }
    } else {
        // 16-bit channels are scaled to 8 bits, grey with alpha becomes RGBA, and the filler adds
        // an opaque 0xFF alpha after RGB when the file has none.
        if (bitDepth == 16)
            png_set_scale_16(png);
        if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    // Returns 1 for a file that is not interlaced and 7 for an Adam7 one, choosing between the two
    // read paths below.
    int passes = png_set_interlace_handling(png);
    // Needed so png_get_rowbytes reports the row size after the transforms above, not the file's
    // packed size.
    png_read_update_info(png, info);

    size_t rowBytes = png_get_rowbytes(png, info);
    // Catches any transform combination that does not give the expected layout; e.g. width 100 as
    // RGBA8 must give exactly 400 bytes.
    if (rowBytes != size_t(width) * rowPixelBytes) {
        decode->why = fmt::format("a row of {} bytes does not hold {} pixels of {} bytes", rowBytes, width,
                                  rowPixelBytes);
        return false;
    }

    // imgCreate zero-fills level 0, so rows that were never stored stay zero.
    decode->image = imgCreate(width, height, type);
    if (!decode->image) {
        noMemory(decode, width, height);
        return false;
    }

    // One row buffer is reused: each row is converted into the image before the next is read.
    if (passes == 1) {
        decode->rows = static_cast<uint8_t*>(std::malloc(rowBytes));
        if (!decode->rows) {
            noMemory(decode, width, height);
            return false;
        }
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, decode->rows, nullptr);
            storeRow(*decode->image, decode->rows, y, rowType);
        }
        return true;
    }

    // Interlaced passes refine every row in turn, so the whole picture is
    // decoded before it is stored.
    decode->rows = static_cast<uint8_t*>(std::malloc(rowBytes * height));
    decode->rowPointers = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    // Either buffer may have been allocated alone; decodePngStream frees both, and free ignores
    // null.
    if (!decode->rows || !decode->rowPointers) {
        noMemory(decode, width, height);
        return false;
    }
    for (png_uint_32 y = 0; y < height; ++y)
        decode->rowPointers[y] = decode->rows + size_t(y) * rowBytes;
    // Runs every interlace pass over the row pointers before any row is converted.
    png_read_image(png, decode->rowPointers);
    for (png_uint_32 y = 0; y < height; ++y)
        storeRow(*decode->image, decode->rowPointers[y], y, rowType);
    return true;
}

Image* decodePngStream(png_rw_ptr read, void* io, std::string* why)
{
    // Lives in this frame, outside decodePng, so its fields survive the longjmp out of the
    // decoder.
    PngDecode decode;
    decode.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decode, pngError, pngWarning);
    if (!decode.png) {
        setWhy(why, "the PNG reader could not be made");
        return nullptr;
    }
    decode.info = png_create_info_struct(decode.png);
    // The end struct is only made when the info struct exists; ok requires it, so decodePng never
    // runs with a missing struct.
    decode.endInfo = decode.info ? png_create_info_struct(decode.png) : nullptr;
    bool ok = decode.endInfo && decodePng(&decode, read, io);
    if (!ok)
        setWhy(why, decode.endInfo ? decode.why : "the PNG reader could not be made");

    // Null is passed for info structs that were never made, so only existing ones are destroyed.
    png_destroy_read_struct(&decode.png, decode.info ? &decode.info : nullptr,
                            decode.endInfo ? &decode.endInfo : nullptr);
    std::free(decode.rows);
    std::free(decode.rowPointers);
    // On failure a partly filled image is destroyed; on success the caller owns it.
    if (!ok) {
        imgDestroy(decode.image);
        return nullptr;
    }
    return decode.image;
}

}  // namespace

void pngReadCallback(png_structp png, png_bytep destination, png_size_t count)
{
    auto* file = static_cast<DataFile*>(png_get_io_ptr(png));
    // Any short read, including end of file, becomes a libpng error and ends the decode through
    // pngError.
    if (dataFileRead(file, destination, count) != count)
        png_error(png, "Read error: file ends early");
}

Image* imgLoadPNG(DataFile* file, std::string* why)
{
    png_byte signature[8];
    const size_t read = dataFileRead(file, signature, sizeof signature);
    // Zero bytes means empty; a partial signature or a mismatch means the file is not a PNG.
    if (read == 0) {
        setWhy(why, "the file is empty");
        return nullptr;
    }
    if (read != sizeof signature || std::memcmp(signature, kPngSignature, sizeof signature) != 0) {
        setWhy(why, "not a PNG file");
        return nullptr;
    }
    // The file is left positioned after the signature, which matches png_set_sig_bytes(8) in
    // decodePng.
    return decodePngStream(pngReadCallback, file, why);
}

Image* imgLoadPNGMemory(const void* bytes, size_t size, std::string* why)
{
    if (!bytes || size == 0) {
        setWhy(why, "the file is empty");
        return nullptr;
    }
    if (size < sizeof kPngSignature || std::memcmp(bytes, kPngSignature, sizeof kPngSignature) != 0) {
        setWhy(why, "not a PNG file");
        return nullptr;
    }
    // position starts at 8 because the signature was checked here rather than by libpng.
    MemoryInput input{static_cast<const uint8_t*>(bytes), size, sizeof kPngSignature};
    return decodePngStream(pngReadMemory, &input, why);
}

Image* imgLoad(std::string_view path)
{
    const std::string name(path);
    DataFile* file = dataFileOpen(path);
    if (!file) {
        LOG_ERROR("Failed to open file <%s>", name.c_str());
        return nullptr;
    }
    // A file that does not decode is not logged: its callers do without it.
    Image* image = imgLoadPNG(file);
    // Closed after decoding whether it succeeded or not; the image does not depend on the file.
    dataFileClose(file);
    return image;
}

// ---- Radiance RGBE ----

namespace {

// Bytes scanned for the header's end, counted from offset 11, right after the signature.
constexpr size_t kHdrMaxHeaderBytes = 64 * 1024;
// The resolution line may hold up to 128 characters; the 129th makes readLine fail.
constexpr size_t kHdrMaxResolutionLine = 128;
constexpr uint32_t kHdrMaxSide = 32768;
// 16384 x 8192: 1.5 GiB of floats.
constexpr uint64_t kHdrMaxPixels = uint64_t(1) << 27;
// Files above the int32 maximum are refused before reading, which also keeps the size_t conversion
// exact.
constexpr uint64_t kHdrMaxFileBytes = std::numeric_limits<int32_t>::max();

struct HdrCursor {
    const uint8_t* bytes;
    size_t size;
    size_t position;

    // Cannot wrap: every read checks remaining() before advancing position.
    size_t remaining() const { return size - position; }
};

// Scanline of width RGBE pixels; false when the file ends inside it or its
// encoding runs past its end.
bool readFlat(HdrCursor& in, uint8_t* scan, uint32_t start, uint32_t width)
{
    // Each consecutive repeat marker counts 8 bits higher: markers 3 then 1 repeat 3 and then 256
    // more pixels; a literal pixel resets the shift.
    uint32_t shift = 0;
    uint32_t x = start;
    while (x < width) {
        if (in.remaining() < 4)
            return false;
        const uint8_t* p = in.bytes + in.position;
        in.position += 4;
        if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
            // Repeat marker: consecutive markers form one count, low byte first.
            if (x == 0)
                return false;
            uint64_t count = 0;
            // A zero count repeats nothing but still raises the shift for the next marker.
            if (p[3] != 0) {
                if (shift >= 32)
                    return false;
                count = uint64_t(p[3]) << shift;
            }
            // A run that would pass the end of the line is refused instead of being cut short.
            if (count > width - x)
                return false;
            const uint8_t* previous = scan + size_t(x - 1) * 4;
            for (uint64_t i = 0; i < count; ++i, ++x)
                std::memcpy(scan + size_t(x) * 4, previous, 4);
            // Capped at 32, so the shift cannot overflow and the next nonzero marker is refused.
            if (shift < 32)
                shift += 8;
        } else {
            std::memcpy(scan + size_t(x) * 4, p, 4);
            ++x;
            shift = 0;
        }
    }
    return true;
}

bool readScanline(HdrCursor& in, uint8_t* scan, uint32_t width)
{
    // Widths outside 8..32767 cannot be run-length encoded, so the line is read flat.
    if (width < 8 || width > 32767)
        return readFlat(in, scan, 0, width);
    if (in.remaining() < 1)
        return false;
    if (in.bytes[in.position] != 2)
        return readFlat(in, scan, 0, width);
    if (in.remaining() < 4)
        return false;
    uint8_t b1 = in.bytes[in.position + 1];
    uint8_t b2 = in.bytes[in.position + 2];
    uint8_t b3 = in.bytes[in.position + 3];
    in.position += 4;
    // These four bytes were an ordinary pixel, not a run-length header: they become pixel 0 and
    // flat reading resumes at pixel 1.
    if (b1 != 2 || (b2 & 0x80)) {
        scan[0] = 2;
        scan[1] = b1;
        scan[2] = b2;
        scan[3] = b3;
        return readFlat(in, scan, 1, width);
    }

    // Run-length encoded, one channel after the other.
    for (uint32_t channel = 0; channel < 4; ++channel) {
        uint32_t x = 0;
        while (x < width) {
            if (in.remaining() < 1)
                return false;
            // A byte above 128 starts a run of count - 128 copies of the next byte (130 then 7
            // sets two pixels to 7); otherwise count literal bytes follow. A zero count consumes a
            // byte and stores nothing.
            uint32_t count = in.bytes[in.position++];
            if (count > 128) {
                count -= 128;
                if (count > width - x || in.remaining() < 1)
                    return false;
                uint8_t value = in.bytes[in.position++];
                for (uint32_t i = 0; i < count; ++i, ++x)
                    scan[size_t(x) * 4 + channel] = value;
            } else {
                if (count > width - x || in.remaining() < count)
                    return false;
                for (uint32_t i = 0; i < count; ++i, ++x)
                    scan[size_t(x) * 4 + channel] = in.bytes[in.position++];
            }
        }
    }
    return true;
}

struct RgbeScale {
    float values[256];
    RgbeScale()
    {
        // R / 256 * 2^(E - 128); exact in single precision for every byte pair.
        for (int e = 0; e < 256; ++e)
            values[e] = float(std::ldexp(1.0, e - 136));
    }
};

// The fewest bytes any scanline of `width` pixels takes: one pixel, then
// repeat markers, the k-th of which repeats up to 255 << 8(k - 1) pixels, so
// k markers reach 256^k pixels. A run-length line (8 to 32767 pixels) takes at
// least 4 + 4 x 2 bytes, never fewer.
uint64_t hdrMinimumScanlineBytes(uint32_t width)
{
    // Worked: width 1 gives 4 bytes, width 256 gives 8 (one marker reaches 256), width 1000 gives
    // 12 (reach passes 256 and stops at 65536).
    uint64_t bytes = 4;
    for (uint64_t reach = 1; reach < width; reach *= 256)
        bytes += 4;
    return bytes;
}

bool readLine(HdrCursor& in, size_t limit, std::string* line)
{
    // The newline is consumed but not stored; running out of bytes before it, or exceeding limit,
    // fails.
    line->clear();
    while (in.remaining() > 0) {
        char c = char(in.bytes[in.position++]);
        if (c == '\n')
            return true;
        if (line->size() >= limit)
            return false;
        line->push_back(c);
    }
    return false;
}

}  // namespace

bool hdrDecodeRGBE(const uint8_t* bytes, size_t size, HdrImage* result, std::string* why)
{
    // Built once on the first call and shared by every decode after it.
    static const RgbeScale scale;
    *result = {};
    if (!bytes || size == 0) {
        setWhy(why, "the file is empty");
        return false;
    }
    // Ten signature bytes are compared, and size must be at least 11 so the byte after them
    // exists.
    if (size < 11 || std::memcmp(bytes, "#?RADIANCE", 10) != 0) {
        setWhy(why, "no #?RADIANCE signature");
        return false;
    }
    HdrCursor in{bytes, size, 11};

    // The header ends with its first empty line; the signature's own line end
    // counts, so a file without header lines is read too.
    char previous = char(bytes[10]);
    for (;;) {
        if (in.remaining() == 0 || in.position - 11 >= kHdrMaxHeaderBytes) {
            setWhy(why, fmt::format("no empty line ends the header within {} bytes", kHdrMaxHeaderBytes));
            return false;
        }
        char c = char(in.bytes[in.position++]);
        if (c == '\n' && previous == '\n')
            break;
        previous = c;
    }

    std::string line;
    long height = 0, width = 0;
    if (!readLine(in, kHdrMaxResolutionLine, &line) ||
        std::sscanf(line.c_str(), "-Y %9ld +X %9ld", &height, &width) != 2) {
        setWhy(why, "no resolution line \"-Y <height> +X <width>\" after the header");
        return false;
    }
    if (width < 1 || height < 1 || width > long(kHdrMaxSide) || height > long(kHdrMaxSide) ||
        uint64_t(width) * uint64_t(height) > kHdrMaxPixels) {
        setWhy(why, fmt::format("image size {} x {} is outside 1..{} or above {} pixels", width, height, kHdrMaxSide,
                                kHdrMaxPixels));
        return false;
    }
    // A header may claim far more pixels than the file holds: nothing is
    // allocated for rows that no file of this length can encode.
    const uint64_t needed = uint64_t(height) * hdrMinimumScanlineBytes(uint32_t(width));
    if (in.remaining() < needed) {
        setWhy(why, fmt::format("{} bytes after the header cannot hold {} x {} pixels (at least {} bytes)",
                                in.remaining(), width, height, needed));
        return false;
    }
    size_t pixelCount = size_t(width) * size_t(height);
    // calloc zeroes the pixels, which is what keeps unread rows zero when decoding stops early.
    float* pixels = static_cast<float*>(std::calloc(pixelCount * 3, sizeof(float)));
    uint8_t* scan = static_cast<uint8_t*>(std::malloc(size_t(width) * 4));
    if (!pixels || !scan) {
        std::free(pixels);
        std::free(scan);
        setWhy(why, fmt::format("not enough memory for {} x {} pixels", width, height));
        return false;
    }

    // A scanline cut short or running past its width ends the reading: it and
    // every row after it stay zero.
    for (long y = 0; y < height; ++y) {
        if (!readScanline(in, scan, uint32_t(width)))
            break;
        float* out = pixels + size_t(y) * size_t(width) * 3;
        for (long x = 0; x < width; ++x, out += 3) {
            const uint8_t* p = scan + size_t(x) * 4;
            // The fourth byte selects the shared exponent, applied to all three mantissas.
            float f = scale.values[p[3]];
            out[0] = float(p[0]) * f;
            out[1] = float(p[1]) * f;
            out[2] = float(p[2]) * f;
        }
    }
    // Success is reported even when a scanline stopped the loop; the unread rows are the zeros
    // from calloc.
    std::free(scan);
    result->width = uint32_t(width);
    result->height = uint32_t(height);
    result->pixels = pixels;
    return true;
}

bool hdrReadRGBE(const char* path, HdrImage* result, std::string* why)
{
    *result = {};
    // Opened without waiting: a pipe would hold its reader until a writer came.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setWhy(why, std::strerror(errno));
        return false;
    }
    struct stat status {};
    // status is zero-initialised, so when fstat fails S_ISDIR is false and the reason given is "it
    // is not a regular file".
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        setWhy(why, S_ISDIR(status.st_mode) ? "it is a folder" : "it is not a regular file");
        return false;
    }
    if (uint64_t(status.st_size) > kHdrMaxFileBytes) {
        close(fd);
        setWhy(why, fmt::format("larger than {} bytes", kHdrMaxFileBytes));
        return false;
    }
    const size_t size = size_t(status.st_size);
    // An empty file still gets a non-null buffer, so it reaches hdrDecodeRGBE and is refused as
    // "the file is empty".
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    size_t done = 0;
    // Retries reads interrupted by a signal; end of file or any other error stops the loop with
    // done short of size.
    while (bytes && done < size) {
        const ssize_t n = read(fd, bytes + done, size - done);
        if (n > 0)
            done += size_t(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fd);
    bool ok = bytes && done == size;
    if (!ok)
        setWhy(why, bytes ? "the file could not be read whole" : "not enough memory for the file");
    // Decoding runs only on a fully read file; its failure reason replaces nothing set earlier.
    ok = ok && hdrDecodeRGBE(bytes, size, result, why);
    std::free(bytes);
    return ok;
}

Image* imgLoadTypeHDR(std::string_view path)
{
    std::string name(path);
    HdrImage hdr;
    // The path must pass dataCheckContainedPath before dataJoinPath builds the name handed to the
    // reader; any refusal is logged with the given path.
    if (!dataCheckContainedPath(path) || !hdrReadRGBE(dataJoinPath(path).c_str(), &hdr)) {
        LOG_ERROR("Unable to read <%s> ", name.c_str());
        return nullptr;
    }
    // Only the record is created: the reader's buffer becomes level 0 instead of being copied.
    Image* image = imgCreateEmpty(hdr.width, hdr.height, 1, RGB32F);
    if (!image) {
        // The image was not made, so the reader's buffer still belongs to this function.
        std::free(hdr.pixels);
        LOG_ERROR("Unable to allocate image_data while loading <%s> ", name.c_str());
        return nullptr;
    }
    // The reader's block is level 0 as it stands: both come from malloc.
    image->levels[0] = reinterpret_cast<uint8_t*>(hdr.pixels);
    return image;
}

}  // namespace GFXAPI
