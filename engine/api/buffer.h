#pragma once
// GPU buffers with an optional CPU copy, and the three per-frame pools that
// take short-lived GPU data (constants copied in during the frame, GPU-built
// indirect arguments, generic storage). Main thread only.

#include <glbinding/gl/types.h>

#include <cstdint>
#include <string_view>

namespace GFXAPI {

struct Buffer {
    gl::GLuint glName = 0;
    uint64_t size = 0;       // as requested; the GL store is rounded up to 32 bytes
    uint8_t* cpu = nullptr;  // zero-filled copy of `size` bytes, or null
    uint8_t dynamic = 0;     // 1 when the GL store may be updated from the CPU
    // Set when the CPU copy changed since it was last sent; writers of the
    // copy set it, the uploader that sends it clears it.
    uint8_t dirty = 0;
};

struct BufferRange {
    Buffer* buffer = nullptr;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// GL store zero-filled, usage GL_DYNAMIC_DRAW, with a zero-filled CPU copy; dirty.
Buffer* bufCreate(std::string_view name, uint64_t size);
// A zero-filled CPU copy only, dirty: the GL store is made by the first
// bufUpload, so such buffers can be built and filled without a GL context.
Buffer* bufCreateDeferred(uint64_t size);
// Sends the whole CPU copy, first making the GL store when there is none.
// Leaves the dirty flag to the caller. Nothing for a buffer without a CPU copy.
void bufUpload(Buffer* buffer);
// Immutable store without flags: only the GPU writes it. No CPU copy.
Buffer* bufCreateStorage(std::string_view name, uint64_t size);
// GL store cleared to zero on the GPU, usage GL_DYNAMIC_DRAW. No CPU copy.
Buffer* bufCreateZeroed(std::string_view name, uint64_t size);
// A buffer that never reached the GPU is freed without any GL call.
void bufDestroy(Buffer* buffer);
uint64_t bufStoreSize(uint64_t size);

// ---- Per-frame pools ----

constexpr int kGpuPoolFrames = 3;
constexpr uint32_t kGpuPoolAlignment = 256;
constexpr uint64_t kConstBufferSize = 2000000;
constexpr uint64_t kGenericStorageBufferSize = 8000000;
constexpr uint64_t kIndirectCommandBufferSize = 1000000;

struct GpuPool {
    Buffer* buffers[kGpuPoolFrames] = {};
    uint32_t frameIndex = 0;
    uint32_t frameCount = kGpuPoolFrames;
    uint64_t offset = 0;  // running offset in this frame's buffer
    const char* name = "";
};

extern GpuPool constBufferPool;
extern GpuPool genericStoragePool;
extern GpuPool indirectCommandPool;

// Once, after the GL context exists.
void gpuPoolsCreate();
// Once per frame, after the buffer swap: next buffer of every pool, offset 0.
void gpuPoolsAdvanceFrame();

// A range of this frame's buffer at the running offset; the offset advances by
// the size rounded up to 256. A range that does not fit is refused with a
// logged error and answered empty (null buffer).
BufferRange gpuPoolAlloc(GpuPool& pool, uint32_t size);
// The same from the constant pool, with the bytes copied in.
BufferRange constBufferAlloc(const void* data, uint32_t size);

}  // namespace GFXAPI
