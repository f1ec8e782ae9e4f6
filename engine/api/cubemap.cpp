#include "engine/api/cubemap.h"

#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/half_float.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "engine/timer.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace gl;
using namespace GFXAPI;

namespace {

constexpr float kPi = 3.14159265358979323846f;

struct FaceEntry {
    float longitudeOffset;
    int pole;  // 0 none, -1 the top of the picture, +1 the bottom
};

const FaceEntry kFaces[6] = {
    {0.0f, 0},         // +X
    {kPi, 0},          // -X
    {0.0f, -1},        // +Y
    {0.0f, 1},         // -Y
    {-kPi / 2.0f, 0},  // +Z
    {kPi / 2.0f, 0},   // -Z
};

// How a source image stores one pixel.
struct SourceLayout {
    uint32_t channels = 0;
    bool bytes = false;
};

bool sourceLayout(ImageType type, SourceLayout* layout)
{
    switch (type) {
    case RGB32F: *layout = {3, false}; return true;
    case RGBA32F: *layout = {4, false}; return true;
    case RGB8: *layout = {3, true}; return true;
    case RGBA8: *layout = {4, true}; return true;
    default: return false;
    }
}

struct FreeSampleMap {
    void operator()(CubemapSamplePosition* positions) const { std::free(positions); }
};
using SampleMap = std::unique_ptr<CubemapSamplePosition[], FreeSampleMap>;

struct Resample {
    const Image* source = nullptr;
    SourceLayout layout;
    uint32_t faceSize = 0;
    ImageType faceType = RGB16F;
    Texture* cube = nullptr;
    // Each face's map of sample positions, taken from the calling thread's
    // heap: freed in a worker's, it would stay there, touched, for the rest of
    // the run (start-up keeps heaps whole, and no other thread takes from a
    // worker's), while the calling thread's reuses it. Null where memory ran out.
    SampleMap maps[6];
    std::atomic<uint32_t> nextFace{0};
};

// Column or row i of a face as a coordinate on the face's plane.
inline float faceAxis(uint32_t i, uint32_t faceSize, float s)
{
    return (float(i) / float(faceSize) - 0.5f) * 2.0f * s;
}

// Longitude and latitude to the source pixel: wrapped into the picture, then
// scaled to its last column and row.
inline CubemapSamplePosition picturePosition(float longitude, float latitude, float lastColumn, float lastRow)
{
    float u = longitude / kPi;
    float v = latitude / (kPi / 2.0f);
    while (v < -1.0f) {
        v += 2.0f;
        u += 1.0f;
    }
    while (v > 1.0f) {
        v -= 2.0f;
        u += 1.0f;
    }
    while (u < -1.0f)
        u += 2.0f;
    while (u > 1.0f)
        u -= 2.0f;
    return {lastColumn * (u * 0.5f + 0.5f), lastRow * (v * 0.5f + 0.5f)};
}

inline CubemapSamplePosition polePosition(int pole, float a, float b, float c, float lastColumn, float lastRow)
{
    const float r = std::sqrt(a * a + b * b);
    if (pole > 0)
        return picturePosition(std::atan2(b, a), kPi / 2.0f - std::atan2(r, c), lastColumn, lastRow);
    return picturePosition(std::atan2(-b, a), std::atan2(r, c) - kPi / 2.0f, lastColumn, lastRow);
}

// The sample position of every pixel of a face, row-major: the per-pixel
// formula of cubemapFaceSamplePosition, with what depends on the column alone
// worked out once a column.
void faceMap(int face, uint32_t size, uint32_t sourceWidth, uint32_t sourceHeight, CubemapSamplePosition* map)
{
    const float s = std::sin(kPi / 4.0f);
    const float c = std::cos(kPi / 4.0f);
    const FaceEntry& entry = kFaces[face];
    const float lastColumn = float(sourceWidth - 1);
    const float lastRow = float(sourceHeight - 1);
    std::vector<float> axis(size);
    for (uint32_t i = 0; i < size; ++i)
        axis[i] = faceAxis(i, size, s);
    if (entry.pole != 0) {
        for (uint32_t j = 0; j < size; ++j) {
            CubemapSamplePosition* out = map + size_t(j) * size;
            for (uint32_t i = 0; i < size; ++i)
                out[i] = polePosition(entry.pole, axis[i], axis[j], c, lastColumn, lastRow);
        }
        return;
    }
    std::vector<float> longitude(size);
    std::vector<float> cosine(size);
    for (uint32_t i = 0; i < size; ++i) {
        const float longitude0 = std::atan2(axis[i], c);
        cosine[i] = std::cos(longitude0);
        longitude[i] = longitude0 + entry.longitudeOffset;
    }
    for (uint32_t j = 0; j < size; ++j) {
        const float b = axis[j];
        CubemapSamplePosition* out = map + size_t(j) * size;
        for (uint32_t i = 0; i < size; ++i)
            out[i] = picturePosition(longitude[i], std::atan2(cosine[i] * b, c), lastColumn, lastRow);
    }
}

// Channel c of a source pixel, in the source's own units (bytes stay 0..255).
template <typename Channel>
inline float channelAt(const uint8_t* pixels, size_t index)
{
    Channel value;
    std::memcpy(&value, pixels + index * sizeof(Channel), sizeof value);
    return float(value);
}

// One run of a face row: the source sampled bilinearly at each map entry,
// four floats a pixel.
template <typename Channel, uint32_t Channels>
void sampleRun(const Image& source, const CubemapSamplePosition* positions, uint32_t count, float* out)
{
    const uint8_t* pixels = source.levels[0];
    const uint32_t width = source.width;
    const uint32_t height = source.height;
    const float opaque = sizeof(Channel) == 1 ? 255.0f : 1.0f;
    const float lastColumn = float(width - 1);
    const float lastRow = float(height - 1);
    for (uint32_t i = 0; i < count; ++i, out += 4) {
        // Positions lie in 0..W-1 and 0..H-1: there the integer part is the
        // floor. The clamps keep every neighbour inside the picture, where
        // the weight of the clamped one is 0.
        const float x = std::min(positions[i].x > 0.0f ? positions[i].x : 0.0f, lastColumn);
        const float y = std::min(positions[i].y > 0.0f ? positions[i].y : 0.0f, lastRow);
        const uint32_t x0 = uint32_t(x);
        const uint32_t y0 = uint32_t(y);
        const uint32_t x1 = std::min(x0 + 1, width - 1);
        const uint32_t y1 = std::min(y0 + 1, height - 1);
        const float fx = x - float(x0);
        const float fy = y - float(y0);
        const size_t p00 = (size_t(y0) * width + x0) * Channels;
        const size_t p10 = (size_t(y0) * width + x1) * Channels;
        const size_t p01 = (size_t(y1) * width + x0) * Channels;
        const size_t p11 = (size_t(y1) * width + x1) * Channels;
        for (uint32_t c = 0; c < Channels; ++c) {
            const float top = channelAt<Channel>(pixels, p00 + c) * (1.0f - fx) + channelAt<Channel>(pixels, p10 + c) * fx;
            const float bottom =
                channelAt<Channel>(pixels, p01 + c) * (1.0f - fx) + channelAt<Channel>(pixels, p11 + c) * fx;
            out[c] = top * (1.0f - fy) + bottom * fy;
        }
        if (Channels == 3)
            out[3] = opaque;
    }
}

using SampleRun = void (*)(const Image&, const CubemapSamplePosition*, uint32_t, float*);

SampleRun sampleRunFor(const SourceLayout& layout)
{
    if (layout.bytes)
        return layout.channels == 3 ? sampleRun<uint8_t, 3> : sampleRun<uint8_t, 4>;
    return layout.channels == 3 ? sampleRun<float, 3> : sampleRun<float, 4>;
}

inline uint8_t toByte(float value)
{
    return uint8_t(std::lround(std::clamp(value, 0.0f, 255.0f)));
}

// `count` pixels of four floats into the face type.
void writeRun(ImageType faceType, const float* row, uint32_t count, uint8_t* destination)
{
    switch (faceType) {
    case RGB16F: {
        uint16_t* out = reinterpret_cast<uint16_t*>(destination);
        for (uint32_t i = 0; i < count; ++i)
            for (uint32_t c = 0; c < 3; ++c)
                out[i * 3 + c] = floatToHalf(row[i * 4 + c]);
        break;
    }
    case RGBA16F: {
        uint16_t* out = reinterpret_cast<uint16_t*>(destination);
        for (uint32_t i = 0; i < count * 4; ++i)
            out[i] = floatToHalf(row[i]);
        break;
    }
    case RGB8:
        for (uint32_t i = 0; i < count; ++i)
            for (uint32_t c = 0; c < 3; ++c)
                destination[i * 3 + c] = toByte(row[i * 4 + c]);
        break;
    case RGBA8:
        for (uint32_t i = 0; i < count * 4; ++i)
            destination[i] = toByte(row[i]);
        break;
    default:
        break;
    }
}

constexpr uint32_t kRowBufferPixels = 8192;

// One face: its image, its map of sample positions, and every pixel sampled
// through the map. The face's slot stays empty when memory runs out.
void convertFace(Resample& job, int face)
{
    const uint32_t size = job.faceSize;
    ScopedTimer timer(fmt::format("ConvertEqurectToCubemap:{0}x{1} Face:{2}\n", size, size, face).c_str());
    Image* image = imgCreate(size, size, job.faceType);
    CubemapSamplePosition* map = job.maps[face].get();
    if (!image || !map) {
        imgDestroy(image);
        return;
    }
    job.cube->images[size_t(face)] = image;
    faceMap(face, size, job.source->width, job.source->height, map);

    ScopedTimer mapping("Mapping");
    const SampleRun sample = sampleRunFor(job.layout);
    const size_t pixelBytes = imgBytesForImageType(job.faceType);
    std::vector<float> row(size_t(std::min(size, kRowBufferPixels)) * 4);
    for (uint32_t j = 0; j < size; ++j) {
        for (uint32_t start = 0; start < size; start += kRowBufferPixels) {
            const uint32_t count = std::min(kRowBufferPixels, size - start);
            const size_t pixel = size_t(j) * size + start;
            sample(*job.source, map + pixel, count, row.data());
            writeRun(job.faceType, row.data(), count, image->levels[0] + pixel * pixelBytes);
        }
    }
}

// One face a task: each thread takes the next face until none is left.
void faceTasks(Resample* job, int thread)
{
    for (uint32_t face = job->nextFace.fetch_add(1); face < 6; face = job->nextFace.fetch_add(1)) {
        LOG_INFO("Thread:%d , range:%d : %d", thread, int(face), int(face + 1));
        convertFace(*job, int(face));
    }
}

uint32_t threadCount(uint32_t requested)
{
    if (requested)
        return requested;
    unsigned hardware = std::thread::hardware_concurrency();
    return hardware ? hardware : 1;
}

// ---- Blur pass ----

struct BlurPass {
    ShaderProgram* program = nullptr;
    Framebuffer* framebuffer = nullptr;
    bool built = false;
};
BlurPass g_blur;

RenderState blurState()
{
    RenderState state;
    state.cullMode = CULL_NONE;
    state.depthFunc = 5;
    state.blendSrc = 1;
    state.blendDst = 1;
    state.blendEquation = 0;
    state.clipDepthMode = 0;
    state.stencilFail = state.stencilDepthFail = state.stencilPass = 0;
    state.stencilFunc = 1;
    state.stencilRef = 0;
    state.stencilReadMask = 0xFFFFFFFFu;
    state.depthWrite = state.depthTest = state.stencilTest = state.stencilWrite = state.conservativeRaster = 0;
    return state;
}

}  // namespace

// ---- Equirectangular conversion ----

CubemapSamplePosition cubemapFaceSamplePosition(int face, uint32_t column, uint32_t row, uint32_t faceSize,
                                                uint32_t sourceWidth, uint32_t sourceHeight)
{
    const float s = std::sin(kPi / 4.0f);
    const float c = std::cos(kPi / 4.0f);
    const FaceEntry& entry = kFaces[std::clamp(face, 0, 5)];
    const float a = faceAxis(column, faceSize, s);
    const float b = faceAxis(row, faceSize, s);
    const float lastColumn = float(sourceWidth - 1);
    const float lastRow = float(sourceHeight - 1);
    if (entry.pole != 0)
        return polePosition(entry.pole, a, b, c, lastColumn, lastRow);
    const float longitude0 = std::atan2(a, c);
    const float latitude = std::atan2(std::cos(longitude0) * b, c);
    return picturePosition(longitude0 + entry.longitudeOffset, latitude, lastColumn, lastRow);
}

bool cubemapFaceType(ImageType sourceType, ImageType* faceType)
{
    SourceLayout layout;
    if (!sourceLayout(sourceType, &layout))
        return false;
    *faceType = sourceType == RGB32F ? RGB16F : sourceType == RGBA32F ? RGBA16F : sourceType;
    return true;
}

Texture* txtResampleEquirectangularToCubemap(const Image& source, const CubemapConversion& options)
{
    uint32_t size = options.faceSize;
    Resample job;
    if (!sourceLayout(source.type, &job.layout) || !cubemapFaceType(source.type, &job.faceType)) {
        LOG_ERROR("Equirectangular source of image type 0x%x (%s) not supported", unsigned(source.type),
                  imgGetInternalImageTypeName(source.type).c_str());
        return nullptr;
    }
    if (!source.levels[0] || source.width == 0 || source.height == 0 || size == 0) {
        LOG_ERROR("Equirectangular source %u x %u has no pixels", source.width, source.height);
        return nullptr;
    }
    job.source = &source;
    job.faceSize = size;
    // Every entry is written by its face's task.
    const size_t positions = size_t(size) * size;
    for (SampleMap& map : job.maps) {
        if (positions <= SIZE_MAX / sizeof(CubemapSamplePosition))
            map.reset(static_cast<CubemapSamplePosition*>(std::malloc(positions * sizeof(CubemapSamplePosition))));
    }
    // Six empty face slots; each face's task fills its own.
    job.cube = new (std::nothrow) Texture;
    if (job.cube) {
        job.cube->type = TEXTURE_CUBE;
        job.cube->images.assign(6, nullptr);
        // The calling thread is thread 0 and takes faces too.
        const uint32_t threads = threadCount(options.workerCount);
        std::vector<std::thread> workers;
        for (uint32_t i = 1; i < threads; ++i) {
            try {
                workers.emplace_back(faceTasks, &job, int(i));
            } catch (const std::system_error&) {
                break;  // the threads that started, and this one, do the rest
            }
        }
        faceTasks(&job, 0);
        for (std::thread& thread : workers)
            thread.join();
    }
    if (!job.cube || std::find(job.cube->images.begin(), job.cube->images.end(), nullptr) != job.cube->images.end()) {
        LOG_ERROR("Not enough memory for texture: %d %d x %d %d", int(TEXTURE_CUBE), int(size), int(size),
                  int(job.faceType));
        txtDestroy(job.cube);
        return nullptr;
    }
    return job.cube;
}

Texture* txtConvertEquirectangularToCubemap(Texture* source, const CubemapConversion& options)
{
    uint32_t size = options.faceSize;
    ScopedTimer timer(fmt::format("ConvertEqurectToCubemap:{0}x{1}", size, size).c_str());
    if (!source || source->images.empty() || !source->images[0]) {
        LOG_ERROR("Equirectangular source has no image");
        return nullptr;
    }
    Texture* cube = txtResampleEquirectangularToCubemap(*source->images[0], options);
    if (!cube)
        return nullptr;
    txtGenerateMipMaps(cube);
    txtFilterCubemap(cube, 2.0f);
    LOG_INFO("Converter env texture %d", int(cube->glName));
    return cube;
}

// ---- Cone filter ----

bool skyboxBlurProgramGet()
{
    if (!g_blur.built) {
        g_blur.built = true;
        g_blur.program =
            shaderBuildProgramFromFiles("shaders/basic.vsh", "shaders/composite_blurcube.fsh", "", "", "", {});
        if (!g_blur.framebuffer)
            g_blur.framebuffer = fbCreate("skybox_blur");
    }
    // A program whose build failed exists all the same: its draw scopes do
    // not begin, so every level keeps the plain mip chain.
    return g_blur.program && g_blur.framebuffer;
}

void skyboxBlurProgramReset()
{
    shaderProgramRelease(g_blur.program);
    g_blur.program = nullptr;
    g_blur.built = false;
}

void txtFilterCubemap(Texture* cube, float coneScale)
{
    if (!cube || cube->type != TEXTURE_CUBE || cube->images.empty() || !cube->images[0])
        return;
    if (!skyboxBlurProgramGet())
        return;
    uint32_t levels = cube->images[0]->levelCount;
    if (levels <= 1) {
        LOG_WARNING("Cubemap didn't have mips assigned to it");
        return;
    }
    txtUpload(cube);

    ShaderProgram* program = g_blur.program;
    Framebuffer* framebuffer = g_blur.framebuffer;
    RenderState state = blurState();
    const Timestep timestep{};
    GLint maxLevel = 1000;
    glGetTextureParameteriv(cube->glName, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, "txtFilterCubemap");
    fbPush();
    for (int face = 0; face < 6; ++face) {
        for (uint32_t level = 1; level < levels; ++level) {
            // Sampling stops at the source level: the level being written is
            // no input, or the pass would read its own output.
            glTextureParameteri(cube->glName, GL_TEXTURE_MAX_LEVEL, GLint(level - 1));
            fbAttachTexture(framebuffer, 2, cube, face, int32_t(level));
            fbCurrent = framebuffer;
            if (!setcurrent(framebuffer))
                continue;
            DrawScope scope;
            if (!drawScopeBeginProgram(scope, program, framebuffer, state, timestep))
                continue;
            const int32_t cubeFace = face;
            const float coneAngle = 0.0001f;
            const float mipLevel = float(level - 1);
            const float params[4] = {float(face), coneScale * float(level), 1.0f, 0.0f};
            shaderSetUniformValue(program, "cubeFace", UniformInt, &cubeFace, sizeof cubeFace);
            shaderSetUniformValue(program, "cone_angle", UniformFloat, &coneAngle, sizeof coneAngle);
            shaderSetUniformValue(program, "miplevel", UniformFloat, &mipLevel, sizeof mipLevel);
            shaderSetUniformValue(program, "params", UniformVec4, params, sizeof params);
            compositeCurrent(scope, {cube});
            drawScopeEnd(scope);
        }
    }
    glTextureParameteri(cube->glName, GL_TEXTURE_MAX_LEVEL, maxLevel);
    fbPop();
    // The framebuffer outlives the cube; it must not keep pointing at it.
    fbAttachTexture(framebuffer, 2, nullptr);
    glPopDebugGroup();
}
