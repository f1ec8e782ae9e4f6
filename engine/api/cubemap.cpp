#include "engine/api/cubemap.h"

#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/half_float.h"
#include "engine/data.h"
#include "engine/log.h"
#include "engine/murmurhash3.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "engine/timer.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <new>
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

struct Resample {
    const Image* source = nullptr;
    SourceLayout layout;
    uint32_t faceSize = 0;
    ImageType faceType = RGB16F;
    Texture* cube = nullptr;
    uint32_t bandsPerFace = 1;
    std::atomic<uint32_t> nextItem{0};
};

// Channel c of pixel (x, y), in the source's own units (bytes stay 0..255).
inline float sourceChannel(const Resample& job, size_t pixel, uint32_t c)
{
    size_t index = pixel * job.layout.channels + c;
    if (job.layout.bytes)
        return float(job.source->levels[0][index]);
    float value;
    std::memcpy(&value, job.source->levels[0] + index * sizeof(float), sizeof value);
    return value;
}

void sampleBilinear(const Resample& job, float x, float y, float out[4])
{
    uint32_t width = job.source->width;
    uint32_t height = job.source->height;
    // Positions lie in 0..W-1 and 0..H-1; the clamps keep every neighbour
    // inside the picture, where the weight of the clamped one is 0.
    float fx0 = std::clamp(std::floor(x), 0.0f, float(width - 1));
    float fy0 = std::clamp(std::floor(y), 0.0f, float(height - 1));
    uint32_t x0 = uint32_t(fx0);
    uint32_t y0 = uint32_t(fy0);
    uint32_t x1 = std::min(x0 + 1, width - 1);
    uint32_t y1 = std::min(y0 + 1, height - 1);
    float fx = std::clamp(x - fx0, 0.0f, 1.0f);
    float fy = std::clamp(y - fy0, 0.0f, 1.0f);
    size_t p00 = size_t(y0) * width + x0;
    size_t p10 = size_t(y0) * width + x1;
    size_t p01 = size_t(y1) * width + x0;
    size_t p11 = size_t(y1) * width + x1;
    uint32_t channels = job.layout.channels;
    for (uint32_t c = 0; c < channels; ++c) {
        float top = sourceChannel(job, p00, c) * (1.0f - fx) + sourceChannel(job, p10, c) * fx;
        float bottom = sourceChannel(job, p01, c) * (1.0f - fx) + sourceChannel(job, p11, c) * fx;
        out[c] = top * (1.0f - fy) + bottom * fy;
    }
    if (channels == 3)
        out[3] = job.layout.bytes ? 255.0f : 1.0f;
}

inline uint8_t toByte(float value)
{
    return uint8_t(std::lround(std::clamp(value, 0.0f, 255.0f)));
}

void writeRow(const Resample& job, const float* row, uint8_t* destination)
{
    uint32_t count = job.faceSize;
    switch (job.faceType) {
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

void resampleRows(const Resample& job, int face, uint32_t rowStart, uint32_t rowEnd)
{
    uint32_t size = job.faceSize;
    Image* image = job.cube->images[size_t(face)];
    size_t rowBytes = size_t(size) * imgBytesForImageType(job.faceType);
    std::vector<float> row(size_t(size) * 4);
    for (uint32_t j = rowStart; j < rowEnd; ++j) {
        for (uint32_t i = 0; i < size; ++i) {
            CubemapSamplePosition position =
                cubemapFaceSamplePosition(face, i, j, size, job.source->width, job.source->height);
            sampleBilinear(job, position.x, position.y, &row[size_t(i) * 4]);
        }
        writeRow(job, row.data(), image->levels[0] + size_t(j) * rowBytes);
    }
}

// Faces are cut into bands of rows so that every thread has work, also on
// machines with more threads than faces.
void worker(Resample* job, int thread)
{
    uint32_t items = 6 * job->bandsPerFace;
    for (uint32_t item = job->nextItem.fetch_add(1); item < items; item = job->nextItem.fetch_add(1)) {
        int face = int(item / job->bandsPerFace);
        uint32_t band = item % job->bandsPerFace;
        uint32_t rowStart = uint32_t(uint64_t(job->faceSize) * band / job->bandsPerFace);
        uint32_t rowEnd = uint32_t(uint64_t(job->faceSize) * (band + 1) / job->bandsPerFace);
        // The work is a range of faces (one each); the thread that starts a
        // face reports its range, however many threads share its bands.
        if (band == 0)
            LOG_INFO("Thread:%d , range:%d : %d", thread, face, face + 1);
        resampleRows(*job, face, rowStart, rowEnd);
    }
}

uint32_t threadCount(uint32_t requested)
{
    if (requested)
        return requested;
    unsigned hardware = std::thread::hardware_concurrency();
    return hardware ? hardware : 1;
}

// Faces with CPU pixels to fill, or without them for a cube filled on the GPU.
Texture* newCubeRecord(uint32_t size, ImageType faceType, bool pixels = true)
{
    Texture* cube = new (std::nothrow) Texture;
    if (!cube)
        return nullptr;
    cube->type = TEXTURE_CUBE;
    for (int face = 0; face < 6; ++face) {
        Image* image = pixels ? imgCreate(size, size, faceType) : imgCreateEmpty(size, size, 1, faceType);
        if (!image) {
            txtDestroy(cube);
            return nullptr;
        }
        cube->images.push_back(image);
    }
    return cube;
}

// ---- Blur pass ----

struct BlurPass {
    ShaderProgram* program = nullptr;
    Framebuffer* framebuffer = nullptr;
    bool built = false;
    bool reported = false;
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
    float a = (float(column) / float(faceSize) - 0.5f) * 2.0f * s;
    float b = (float(row) / float(faceSize) - 0.5f) * 2.0f * s;
    float latitude;
    float longitude;
    if (entry.pole == 0) {
        float longitude0 = std::atan2(a, c);
        latitude = std::atan2(std::cos(longitude0) * b, c);
        longitude = longitude0 + entry.longitudeOffset;
    } else if (entry.pole > 0) {
        float r = std::sqrt(a * a + b * b);
        latitude = kPi / 2.0f - std::atan2(r, c);
        longitude = std::atan2(b, a);
    } else {
        float r = std::sqrt(a * a + b * b);
        latitude = std::atan2(r, c) - kPi / 2.0f;
        longitude = std::atan2(-b, a);
    }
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
    return {float(sourceWidth - 1) * (u * 0.5f + 0.5f), float(sourceHeight - 1) * (v * 0.5f + 0.5f)};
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
    job.cube = newCubeRecord(size, job.faceType);
    if (!job.cube) {
        LOG_ERROR("Not enough memory for texture: %d %d x %d %d", int(TEXTURE_CUBE), int(size), int(size),
                  int(job.faceType));
        return nullptr;
    }

    uint32_t threads = threadCount(options.workerCount);
    // About four bands per thread even out faces that finish at different times.
    job.bandsPerFace = std::clamp<uint32_t>((threads * 4 + 5) / 6, 1, size);
    {
        ScopedTimer timer("Mapping");
        std::vector<std::thread> workers;
        for (uint32_t i = 1; i < threads; ++i) {
            try {
                workers.emplace_back(worker, &job, int(i));
            } catch (const std::system_error&) {
                break;  // the threads that started, and this one, do the rest
            }
        }
        worker(&job, 0);
        for (std::thread& thread : workers)
            thread.join();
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
    return g_blur.program && g_blur.program->error == 0 && g_blur.framebuffer;
}

void skyboxBlurProgramReset()
{
    shaderProgramRelease(g_blur.program);
    g_blur.program = nullptr;
    g_blur.built = false;
    g_blur.reported = false;
}

void txtFilterCubemap(Texture* cube, float coneScale)
{
    if (!cube || cube->type != TEXTURE_CUBE || cube->images.empty() || !cube->images[0])
        return;
    if (!skyboxBlurProgramGet()) {
        if (!g_blur.reported)
            LOG_ERROR("Cubemap blur program not available: mip levels stay unfiltered");
        g_blur.reported = true;
        return;
    }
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

// ---- Disk cache ----

namespace {

constexpr uint32_t kCacheMagic = 0x45425543u;  // "CUBE"
constexpr uint32_t kCacheVersion = 1;

struct CacheHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t imageType;
    uint32_t faceSize;
    uint32_t levelCount;
};

// The pixel transfer of a face type: half floats for the float types, bytes
// otherwise; 0 bytes per pixel for types the cache does not hold.
struct CacheTransfer {
    GLenum format = GL_RGBA;
    GLenum type = GL_UNSIGNED_BYTE;
    uint32_t bytesPerPixel = 0;
};

CacheTransfer cacheTransfer(ImageType imageType)
{
    switch (imageType) {
    case RGB16F: return {GL_RGB, GL_HALF_FLOAT, 6};
    case RGBA16F: return {GL_RGBA, GL_HALF_FLOAT, 8};
    case RGB8: return {GL_RGB, GL_UNSIGNED_BYTE, 3};
    case RGBA8: return {GL_RGBA, GL_UNSIGNED_BYTE, 4};
    default: return {};
    }
}

size_t cacheLevelBytes(uint32_t faceSize, uint32_t level, uint32_t bytesPerPixel)
{
    const size_t side = std::max<size_t>(1, faceSize >> level);
    return side * side * 6 * bytesPerPixel;
}

}  // namespace

std::string cubemapCacheFileName(std::string_view sourceBytes, uint32_t faceSize)
{
    uint64_t hash[2] = {};
    murmurHash3_x64_128Seed(sourceBytes.data(), int32_t(sourceBytes.size()), faceSize, hash);
    return fmt::format("envmaps_cache/{:x}{:x}_{}.cube", hash[0], hash[1], faceSize);
}

Texture* txtCubemapCacheRead(const std::string& fileName)
{
    if (dataFileSize(fileName) == 0)
        return nullptr;
    DataBuffer file = dataLoadFile(fileName);
    if (!file)
        return nullptr;
    CacheHeader header{};
    bool valid = file.size >= sizeof header;
    if (valid)
        std::memcpy(&header, file.data(), sizeof header);
    const CacheTransfer transfer = cacheTransfer(ImageType(header.imageType));
    valid = valid && header.magic == kCacheMagic && header.version == kCacheVersion && transfer.bytesPerPixel != 0 &&
            header.faceSize > 0 && header.faceSize <= 16384 && header.levelCount >= 1 &&
            header.levelCount <= imgFullLevelCount(header.faceSize);
    size_t expected = sizeof header;
    for (uint32_t level = 0; valid && level < header.levelCount; ++level)
        expected += cacheLevelBytes(header.faceSize, level, transfer.bytesPerPixel);
    if (!valid || expected != file.size) {
        LOG_ERROR("Damaged cube-map cache file <%s>: converting again", fileName.c_str());
        return nullptr;
    }

    Texture* cube = newCubeRecord(header.faceSize, ImageType(header.imageType), false);
    if (!cube)
        return nullptr;
    cube->images[0]->levelCount = header.levelCount;
    txtUploadStorage(cube);
    if (!cube->glName) {
        txtDestroy(cube);
        return nullptr;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const char* data = file.data() + sizeof header;
    for (uint32_t level = 0; level < header.levelCount; ++level) {
        const GLsizei side = GLsizei(std::max(1u, header.faceSize >> level));
        glTextureSubImage3D(cube->glName, GLint(level), 0, 0, 0, side, side, 6, transfer.format, transfer.type, data);
        data += cacheLevelBytes(header.faceSize, level, transfer.bytesPerPixel);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Levels the file does not hold read as zero, as an upload leaves them.
    for (uint32_t level = header.levelCount; level < imgFullLevelCount(header.faceSize); ++level)
        glClearTexImage(cube->glName, GLint(level), transfer.format, transfer.type, nullptr);
    return cube;
}

bool txtCubemapCacheWrite(const Texture* cube, const std::string& fileName)
{
    if (!cube || cube->type != TEXTURE_CUBE || !cube->glName || cube->images.empty() || !cube->images[0])
        return false;
    const Image& first = *cube->images[0];
    const CacheTransfer transfer = cacheTransfer(first.type);
    if (transfer.bytesPerPixel == 0 || first.width != first.height)
        return false;
    const CacheHeader header{kCacheMagic, kCacheVersion, uint32_t(first.type), first.width,
                             std::max(1u, first.levelCount)};
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (uint32_t level = 0; level < header.levelCount; ++level) {
        const size_t size = cacheLevelBytes(header.faceSize, level, transfer.bytesPerPixel);
        const size_t offset = bytes.size();
        bytes.resize(offset + size);
        glGetTextureImage(cube->glName, GLint(level), transfer.format, transfer.type, GLsizei(size), bytes.data() + offset);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    const std::string path = dataJoinPath(fileName);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    return dataWriteFileAtomic(path, bytes);
}
