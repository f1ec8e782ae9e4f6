// Image file loading: a 2048 x 2048 RGBA PNG through imgLoad against a plain
// libpng decode of the same file, and a 2048 x 1024 run-length Radiance file.
// The files are generated once per run in a temporary folder.
//
//   build/bench/image_load_bench [repetitions]

#include "bench/support/bench_work.h"
#include "engine/api/image_file.h"
#include "engine/data.h"
#include "engine/log.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace GFXAPI;

namespace {

// 2048 fits the two-byte width field written at the start of each HDR scanline.
constexpr uint32_t kPngSide = 2048;
constexpr uint32_t kHdrWidth = 2048;
constexpr uint32_t kHdrHeight = 1024;

// Smooth gradients with a little noise: compresses like a real texture.
bool writePng(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row(size_t(kPngSide) * 4);
    std::mt19937 random(7);
    // libpng reports errors by jumping back here. This branch frees the write structures and
    // closes the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kPngSide, kPngSide, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < kPngSide; ++y) {
        for (uint32_t x = 0; x < kPngSide; ++x) {
            // Noise is 0 to 15. Since x / 8 already reaches 255, adding it wraps modulo 256 near
            // the right edge.
            uint8_t noise = uint8_t(random() & 15);
            row[x * 4 + 0] = uint8_t(x / 8 + noise);
            row[x * 4 + 1] = uint8_t(y / 8 + noise);
            // The largest value is (2047 + 2047) / 16 = 255, so blue never wraps.
            row[x * 4 + 2] = uint8_t((x + y) / 16);
            row[x * 4 + 3] = 255;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// appendRun: encodes one channel with the Radiance run-length scheme. A run of 3 to 127 equal
// bytes becomes 128 + length followed by the value. Anything else becomes a literal count of up to
// 128 followed by the bytes. For example, 5 5 5 5 7 8 gives 132 5, then 2 7 8.
void appendRun(std::string& out, const uint8_t* values, uint32_t count)
{
    uint32_t i = 0;
    while (i < count) {
        uint32_t run = 1;
        while (i + run < count && run < 127 && values[i + run] == values[i])
            ++run;
        if (run > 2) {
            out.push_back(char(128 + run));
            out.push_back(char(values[i]));
            i += run;
            continue;
        }
        uint32_t start = i;
        uint32_t literal = 0;
        // A literal stops just before three equal bytes, so they can start a run. A literal never
        // has zero length: reaching this loop means the current byte does not begin a run of
        // three.
        while (i < count && literal < 128) {
            if (i + 2 < count && values[i] == values[i + 1] && values[i] == values[i + 2])
                break;
            ++i;
            ++literal;
        }
        out.push_back(char(literal));
        out.append(reinterpret_cast<const char*>(values + start), literal);
    }
}

// A sky-like gradient, run-length encoded per channel as most tools write it.
bool writeHdr(const std::string& path)
{
    std::string out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(kHdrHeight) + " +X " +
                      std::to_string(kHdrWidth) + "\n";
    std::mt19937 random(11);
    std::vector<uint8_t> channel(kHdrWidth);
    for (uint32_t y = 0; y < kHdrHeight; ++y) {
        // Marks the scanline as per-channel run-length encoded and gives its width high byte
        // first; 2048 becomes 8, 0.
        out += {char(2), char(2), char(kHdrWidth >> 8), char(kHdrWidth & 0xFF)};
        for (int c = 0; c < 4; ++c) {
            for (uint32_t x = 0; x < kHdrWidth; ++x) {
                // The exponent channel is 130 in the top half and 128 in the bottom half, so the
                // top rows are four times brighter.
                if (c == 3)
                    channel[x] = uint8_t(128 + (y < kHdrHeight / 2 ? 2 : 0));
                else
                    channel[x] = uint8_t(64 + (x * (c + 1) / 32) % 128 + ((random() & 7) == 0 ? 1 : 0));
            }
            appendRun(out, channel.data(), kHdrWidth);
        }
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && ok;
}

// The baseline: libpng's own stdio reader into one buffer, no conversion.
bool plainLibpngDecode(const std::string& path, std::vector<uint8_t>& pixels)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    // No transforms are requested, so rows keep the file's own format and layout.
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    // The buffer is passed in and reused, so after the first call this resize allocates nothing
    // new.
    pixels.resize(rowBytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels.data() + rowBytes * y;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// Median of the repetitions, in seconds.
double measure(int repetitions, const std::function<void()>& work)
{
    // measure: returns the middle sorted time. With one repetition that is simply the single
    // sample; with 15 it is the eighth.
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // Anything below 3, including a non-numeric argument, which atoi reads as 0, becomes 3.
    int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    benchWorkFolder();
    logSetConsole(false);

    // mkdtemp replaces the XXXXXX in place, which std::string::data allows since C++17.
    std::string folder = (fs::temp_directory_path() / "image-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    folder += "/";
    // imgLoad and imgLoadTypeHDR are given bare names and resolve through this base path.
    dataSetBasePath(folder);
    std::string pngPath = folder + "bench.png";
    std::string hdrPath = folder + "bench.hdr";
    if (!writePng(pngPath) || !writeHdr(hdrPath)) {
        std::fprintf(stderr, "cannot write the bench files\n");
        return 1;
    }
    double pngMB = double(fs::file_size(pngPath)) / 1e6;
    double hdrMB = double(fs::file_size(hdrPath)) / 1e6;

    // Interleaved so both paths see the same machine load.
    std::vector<double> ours, plain;
    std::vector<uint8_t> pixels;
    // One sample of each per round, alternating. Each loader's median is then taken over all
    // rounds.
    for (int i = 0; i < repetitions; ++i) {
        plain.push_back(measure(1, [&] {
            bool ok = plainLibpngDecode(pngPath, pixels);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(pixels.data());
        }));
        ours.push_back(measure(1, [&] {
            Image* image = imgLoad("bench.png");
            benchmark::DoNotOptimize(image);
            // A failed load aborts, so it can never be timed as a fast result.
            if (!image)
                std::abort();
            imgDestroy(image);
        }));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(plain.begin(), plain.end());
    double oursMedian = ours[ours.size() / 2];
    double plainMedian = plain[plain.size() / 2];
    // Above 1, imgLoad is slower than plain libpng.
    double ratio = oursMedian / plainMedian;

    double hdrSeconds = measure(repetitions, [&] {
        Image* image = imgLoadTypeHDR("bench.hdr");
        benchmark::DoNotOptimize(image);
        if (!image)
            std::abort();
        imgDestroy(image);
    });
    // Decoded pixels are three 32-bit floats each: 2048 × 1024 × 12 bytes ≈ 25.2 MB.
    double hdrOutMB = double(kHdrWidth) * kHdrHeight * 12 / 1e6;

    std::printf("PNG %ux%u RGBA (%.2f MB file), median of %d:\n", kPngSide, kPngSide, pngMB, repetitions);
    std::printf("  imgLoad             %8.2f ms\n", oursMedian * 1e3);
    std::printf("  plain libpng        %8.2f ms\n", plainMedian * 1e3);
    std::printf("  ratio               %8.3f  (limit 1.200: %s)\n", ratio, ratio <= 1.2 ? "within" : "OVER");
    std::printf("HDR %ux%u RLE (%.2f MB file), median of %d:\n", kHdrWidth, kHdrHeight, hdrMB, repetitions);
    std::printf("  imgLoadTypeHDR      %8.2f ms\n", hdrSeconds * 1e3);
    std::printf("  throughput          %8.1f MB/s of file, %.1f MB/s of RGB32F pixels\n", hdrMB / hdrSeconds,
                hdrOutMB / hdrSeconds);

    std::error_code ignored;
    // The error_code overload reports failure there instead of throwing.
    fs::remove_all(folder, ignored);
    // Exit code 2 means the ratio is over the limit; 1 is kept for setup failures.
    return ratio <= 1.2 ? 0 : 2;
}
