/*
 * Keeps a record of each buffer and texture name with its size, and beside them running byte
 * tallies per owner and kind. add charges the owner set by gpuMemorySetOwner at that moment.
 * remove takes the same bytes out of the tally they went into, and gpuMemoryMarkTarget moves them
 * to another kind, so each tally stays the sum of its owner's records. Totals and listings are
 * worked out from these maps on request.
 */
#include "engine/api/gpu_memory.h"

#include <unordered_map>

namespace GFXAPI {

namespace {

// Keeps the owner and kind that were charged, so removal debits that same tally.
struct Allocation {
    const void* owner = nullptr;
    GpuMemoryKind kind = GpuMemoryBuffers;
    uint64_t bytes = 0;
};

struct MemoryState {
    // Owner charged by the next add; null is nobody.
    const void* owner = nullptr;
    // Buffer and texture names are separate name spaces.
    std::unordered_map<gl::GLuint, Allocation> buffers;
    std::unordered_map<gl::GLuint, Allocation> textures;
    std::unordered_map<const void*, GpuMemoryTally> tallies;
};

// Never destroyed: objects may still be deleted while statics go away.
MemoryState& state()
{
    static MemoryState* s = new MemoryState;
    return *s;
}

void add(std::unordered_map<gl::GLuint, Allocation>& table, gl::GLuint name, GpuMemoryKind kind, uint64_t bytes)
{
    // Name 0 is never recorded.
    if (!name)
        return;
    MemoryState& s = state();
    // A name given out again after its object went without a word (another context's).
    if (auto old = table.find(name); old != table.end())
        s.tallies[old->second.owner].bytes[old->second.kind] -= old->second.bytes;
    // The record keeps the owner current at creation, even if the owner changes later.
    table[name] = {s.owner, kind, bytes};
    s.tallies[s.owner].bytes[kind] += bytes;
}

void remove(std::unordered_map<gl::GLuint, Allocation>& table, gl::GLuint name)
{
    auto it = table.find(name);
    // Unknown names, including 0, are ignored.
    if (it == table.end())
        return;
    state().tallies[it->second.owner].bytes[it->second.kind] -= it->second.bytes;
    table.erase(it);
}

}  // namespace

void gpuMemorySetOwner(const void* owner)
{
    state().owner = owner;
}

const void* gpuMemoryOwner()
{
    return state().owner;
}

GpuMemoryTally gpuMemoryOf(const void* owner)
{
    const auto& tallies = state().tallies;
    auto it = tallies.find(owner);
    return it == tallies.end() ? GpuMemoryTally{} : it->second;
}

GpuMemoryTally gpuMemoryTotal()
{
    GpuMemoryTally total;
    // The null owner's tally is included.
    for (const auto& [owner, tally] : state().tallies) {
        for (int kind = 0; kind < kGpuMemoryKinds; ++kind)
            total.bytes[kind] += tally.bytes[kind];
    }
    return total;
}

// Buffers come first, then textures; order within each follows the hash maps.
std::vector<GpuMemoryAllocation> gpuMemoryAllocations()
{
    std::vector<GpuMemoryAllocation> out;
    for (const auto& [name, a] : state().buffers)
        out.push_back({name, false, a.owner, a.kind, a.bytes});
    for (const auto& [name, a] : state().textures)
        out.push_back({name, true, a.owner, a.kind, a.bytes});
    return out;
}

void gpuMemoryAddBuffer(gl::GLuint name, uint64_t bytes)
{
    add(state().buffers, name, GpuMemoryBuffers, bytes);
}

void gpuMemoryRemoveBuffer(gl::GLuint name)
{
    remove(state().buffers, name);
}

void gpuMemoryAddTexture(gl::GLuint name, uint64_t bytes)
{
    add(state().textures, name, GpuMemoryTextures, bytes);
}

void gpuMemoryRemoveTexture(gl::GLuint name)
{
    remove(state().textures, name);
}

void gpuMemoryMarkTarget(gl::GLuint texture)
{
    auto it = state().textures.find(texture);
    // Unknown textures and ones already counted as targets are left alone, so a texture attached
    // again is not moved twice.
    if (it == state().textures.end() || it->second.kind == GpuMemoryTargets)
        return;
    GpuMemoryTally& tally = state().tallies[it->second.owner];
    tally.bytes[it->second.kind] -= it->second.bytes;
    it->second.kind = GpuMemoryTargets;
    tally.bytes[GpuMemoryTargets] += it->second.bytes;
}

}  // namespace GFXAPI
