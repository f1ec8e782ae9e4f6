#pragma once
// What the program holds in GPU storage: every buffer and texture is charged,
// at its creation, to the owner current then (a project, or nobody), and its
// bytes leave that owner's tally when it is deleted. A texture counts as a
// render target once a framebuffer draws into it. On a software rasteriser
// this storage is process memory. Main thread only.

#include <glbinding/gl/types.h>

#include <cstdint>
#include <vector>

namespace GFXAPI {

enum GpuMemoryKind : uint8_t {
    GpuMemoryBuffers,
    GpuMemoryTextures,
    GpuMemoryTargets,
    kGpuMemoryKinds,
};

struct GpuMemoryTally {
    uint64_t bytes[kGpuMemoryKinds] = {};
};

// Null: charged to nobody (the program's own resources).
void gpuMemorySetOwner(const void* owner);
const void* gpuMemoryOwner();

// The owner for the scope's lifetime, the one before it afterwards.
class GpuMemoryOwnerScope {
public:
    explicit GpuMemoryOwnerScope(const void* owner) : m_previous(gpuMemoryOwner()) { gpuMemorySetOwner(owner); }
    ~GpuMemoryOwnerScope() { gpuMemorySetOwner(m_previous); }
    GpuMemoryOwnerScope(const GpuMemoryOwnerScope&) = delete;
    GpuMemoryOwnerScope& operator=(const GpuMemoryOwnerScope&) = delete;

private:
    const void* m_previous;
};

// Live bytes charged to the owner, and of all owners together.
GpuMemoryTally gpuMemoryOf(const void* owner);
GpuMemoryTally gpuMemoryTotal();

// One live buffer or texture, for listing what an owner holds.
struct GpuMemoryAllocation {
    gl::GLuint name = 0;
    bool texture = false;
    const void* owner = nullptr;
    GpuMemoryKind kind = GpuMemoryBuffers;
    uint64_t bytes = 0;
};
std::vector<GpuMemoryAllocation> gpuMemoryAllocations();

// Called by the buffer, texture and framebuffer modules.
void gpuMemoryAddBuffer(gl::GLuint name, uint64_t bytes);
void gpuMemoryRemoveBuffer(gl::GLuint name);
void gpuMemoryAddTexture(gl::GLuint name, uint64_t bytes);
void gpuMemoryRemoveTexture(gl::GLuint name);
void gpuMemoryMarkTarget(gl::GLuint texture);

}  // namespace GFXAPI
