// Environment-map conversion: a 2048 x 1024 RGB32F equirectangular picture
// resampled into a 1024 cube.
//
// 1. The CPU step (one task a face on every hardware thread: each face's map
//    of sample positions, then its resampling) against its lean floor: the
//    same six faces, one thread each, every pixel's position worked out and
//    sampled at once (no map, no row buffer, no log), written as half floats
//    into face images made as the conversion makes them, once, outside the
//    timing (the conversion's own faces are made and freed in each call).
//    Interleaved, processor time of all threads; the wall-clock times too,
//    since the conversion is paid at every project load.
// 2. The whole conversion (resampling, upload, GPU mips and the 60 passes of
//    the cone filter), wall clock and processor time.
// Needs a GL context (run under Xvfb without a display).

#include "app/startup.h"
#include "bench/support/bench_gl.h"
#include "bench/support/bench_timing.h"
#include "engine/api/cubemap.h"
#include "engine/api/half_float.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kWidth = 2048;
constexpr uint32_t kHeight = 1024;
constexpr uint32_t kSize = kCubemapFaceSize;

// A sky-like picture with a bright sun, so that every pixel differs.
GFXAPI::Image* environment()
{
    GFXAPI::Image* image = GFXAPI::imgCreate(kWidth, kHeight, GFXAPI::RGB32F);
    float* pixels = reinterpret_cast<float*>(image->levels[0]);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            float u = float(x) / float(kWidth), v = float(y) / float(kHeight);
            float sun = std::exp(-((u - 0.3f) * (u - 0.3f) + (v - 0.25f) * (v - 0.25f)) * 400.0f) * 50.0f;
            float* pixel = pixels + (size_t(y) * kWidth + x) * 3;
            pixel[0] = 0.2f + 0.5f * v + sun;
            pixel[1] = 0.4f + 0.3f * v + sun;
            pixel[2] = 1.0f - 0.4f * v + sun * 0.8f;
        }
    }
    return image;
}

// ---- Lean floor ----

constexpr float kPi = 3.14159265358979323846f;

// Face f: each row's sample positions as the conversion defines them (what
// depends on the column alone once a column), then the row sampled.
void leanFace(const float* source, int face, uint16_t* out)
{
    const float s = std::sin(kPi / 4.0f);
    const float c = std::cos(kPi / 4.0f);
    const float offsets[6] = {0.0f, kPi, 0.0f, 0.0f, -kPi / 2.0f, kPi / 2.0f};
    const bool pole = face == 2 || face == 3;
    std::vector<float> axis(kSize), longitude(kSize), cosine(kSize), xs(kSize), ys(kSize);
    for (uint32_t i = 0; i < kSize; ++i) {
        axis[i] = (float(i) / float(kSize) - 0.5f) * 2.0f * s;
        const float l = std::atan2(axis[i], c);
        longitude[i] = l + offsets[face];
        cosine[i] = std::cos(l);
    }
    for (uint32_t j = 0; j < kSize; ++j) {
        const float b = axis[j];
        for (uint32_t i = 0; i < kSize; ++i) {
            float lon, lat;
            if (pole) {
                const float a = axis[i];
                const float r = std::sqrt(a * a + b * b);
                lat = face == 3 ? kPi / 2.0f - std::atan2(r, c) : std::atan2(r, c) - kPi / 2.0f;
                lon = std::atan2(face == 3 ? b : -b, a);
            } else {
                lat = std::atan2(cosine[i] * b, c);
                lon = longitude[i];
            }
            float u = lon / kPi;
            u = u < -1.0f ? u + 2.0f : u > 1.0f ? u - 2.0f : u;
            xs[i] = float(kWidth - 1) * (u * 0.5f + 0.5f);
            ys[i] = float(kHeight - 1) * (lat / (kPi / 2.0f) * 0.5f + 0.5f);
        }
        for (uint32_t i = 0; i < kSize; ++i, out += 3) {
            const uint32_t x0 = std::min(uint32_t(xs[i]), kWidth - 1);
            const uint32_t y0 = std::min(uint32_t(ys[i]), kHeight - 1);
            const uint32_t x1 = std::min(x0 + 1, kWidth - 1);
            const uint32_t y1 = std::min(y0 + 1, kHeight - 1);
            const float fx = xs[i] - float(x0);
            const float fy = ys[i] - float(y0);
            const float* p00 = source + (size_t(y0) * kWidth + x0) * 3;
            const float* p10 = source + (size_t(y0) * kWidth + x1) * 3;
            const float* p01 = source + (size_t(y1) * kWidth + x0) * 3;
            const float* p11 = source + (size_t(y1) * kWidth + x1) * 3;
            for (int k = 0; k < 3; ++k) {
                const float top = p00[k] * (1.0f - fx) + p10[k] * fx;
                const float bottom = p01[k] * (1.0f - fx) + p11[k] * fx;
                out[k] = floatToHalf(top * (1.0f - fy) + bottom * fy);
            }
        }
    }
}

// The six face images, made as the conversion makes its faces (imgCreate),
// once and outside the timing: the floor is the resampling alone.
struct LeanFaces {
    GFXAPI::Image* images[6] = {};

    LeanFaces()
    {
        for (GFXAPI::Image*& image : images)
            image = GFXAPI::imgCreate(kSize, kSize, GFXAPI::RGB16F);
    }
    ~LeanFaces()
    {
        for (GFXAPI::Image* image : images)
            GFXAPI::imgDestroy(image);
    }
    LeanFaces(const LeanFaces&) = delete;
    LeanFaces& operator=(const LeanFaces&) = delete;
};

void leanConversion(const GFXAPI::Image& source, LeanFaces& faces)
{
    std::vector<std::thread> threads;
    for (int face = 0; face < 6; ++face)
        threads.emplace_back(leanFace, reinterpret_cast<const float*>(source.levels[0]), face,
                             reinterpret_cast<uint16_t*>(faces.images[face]->levels[0]));
    for (std::thread& thread : threads)
        thread.join();
}

// Minor page faults of the process so far.
long pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

}  // namespace

int main()
{
    // The allocator as the player's start-up sets it: what a call frees stays
    // touched for the next, which takes it again.
    KeepTouchedMemory();
    if (!benchOpenGL("cubemap_bench"))
        return 1;
    const int rounds = benchRounds(9);
    GFXAPI::Image* source = environment();

    benchPrintHeading("Equirectangular 2048 x 1024 -> cube 6 x 1024 x 1024", rounds);
    LeanFaces faces;
    // Page faults of each call, the last of the rounds: a floor that touches
    // fresh memory where the pass reuses it would show here.
    long floorFaults = 0, passFaults = 0;
    const BenchRatio resample = benchInterleave(
        [&] {
            const long before = pageFaults();
            leanConversion(*source, faces);
            floorFaults = pageFaults() - before;
        },
        [&] {
            const long before = pageFaults();
            GFXAPI::txtDestroy(txtResampleEquirectangularToCubemap(*source, {kSize, 0}));
            passFaults = pageFaults() - before;
        },
        rounds);
    benchPrintRatio("CPU step, a task a face", resample, "lean six faces, a thread each");
    std::printf("  wall clock (medians): %.1f ms, floor %.1f ms, on %u hardware threads\n", resample.pass.wall,
                resample.floor.wall, std::thread::hardware_concurrency());
    std::printf("  page faults of the last call: pass %ld, floor %ld\n", passFaults, floorFaults);

    // The whole conversion, and its GPU steps apart on a resampled cube.
    GFXAPI::Texture holder;
    holder.images.push_back(source);
    BenchSeries whole;
    for (int round = 0; round < 3; ++round) {
        GFXAPI::Texture* cube = nullptr;
        whole.add("conversion", benchTimeFinished([&] { cube = txtConvertEquirectangularToCubemap(&holder); }));
        GFXAPI::txtDestroy(cube);
        cube = txtResampleEquirectangularToCubemap(*source, {kSize, 0});
        whole.add("mips", benchTimeFinished([&] { GFXAPI::txtGenerateMipMaps(cube); }));
        whole.add("filter", benchTimeFinished([&] { txtFilterCubemap(cube, 2.0f); }));
        GFXAPI::txtDestroy(cube);
    }
    holder.images.clear();
    std::printf("  whole conversion: %.1f ms wall, %.1f ms processor (medians of 3), of which\n",
                whole.medianWall("conversion"), whole.median("conversion"));
    std::printf("    upload and GPU mips: %.1f ms wall, %.1f ms processor\n", whole.medianWall("mips"),
                whole.median("mips"));
    std::printf("    cone filter, 60 passes: %.1f ms wall, %.1f ms processor\n", whole.medianWall("filter"),
                whole.median("filter"));
    GFXAPI::imgDestroy(source);
    return 0;
}
