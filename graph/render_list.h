#pragma once
// What one graph evaluation collects for its frame: render items (something
// drawn with a transform in one or more passes) and pass entries (per-frame
// work), and the ordered sequence of RenderItemPass entries they become before
// anything runs. Everything here lives for one evaluation only.

#include "engine/matrix.h"
#include "engine/timestep.h"

#include <cstdint>
#include <functional>
#include <vector>

class EngineComponent;
struct Camera;

namespace Renderer {
// Stored and compared as plain integers: never renumber.
enum Pass : int32_t {
    Deferred = 0,
    Shadowmap = 1,
    Alpha = 2,
    Geometry = 3,
    GeometryPartition = 4,
    Raytrace = 5,
    Voxelization = 6,
    VoxelLighting = 7,
    VolumetricFog = 8,
    ScreenSpaceAmbientOcclusion = 9,
    Background = 10,
    Lighting = 11,
    Composite = 12,
    VoxelizationDebug = 13,
    RenderBegin = 14,
    RenderEnd = 15,
    SceneHierarchy = 16,
    RenderWireframe = 17,
    Function = 18,
    ShadowmapCleanup = 19,
};
constexpr int32_t kPassCount = 20;
}  // namespace Renderer

// "Deferred", "Shadowmap", ...; "Unknown" for a value outside the 20.
const char* PassName(Renderer::Pass pass);

// The render items of `owner` at `pass` are waited for.
struct RenderItemDependency {
    EngineComponent* owner = nullptr;
    Renderer::Pass pass = Renderer::Deferred;
};

struct RenderItem {
    using Callback = std::function<void(Camera* camera, const Matrix* matrix, Renderer::Pass pass,
                                        const Timestep& timestep)>;
    // Where the item's "Deferred" pass draws.
    enum Target : int32_t { TargetGBuffer = 1, TargetParticles = 2 };

    RenderItem(Callback callback, EngineComponent* owner, const Matrix& matrix);

    Callback callback;
    EngineComponent* owner = nullptr;
    // The owner's transform (identity without one); the scene hierarchy puts
    // it into the parent's frame.
    Matrix matrix;
    std::vector<RenderItemDependency> dependencies;
    int32_t target = TargetGBuffer;
};

// Per-frame work with a camera; it has no pass of its own and runs as a
// "Function" entry.
struct PassEntry {
    using Callback = std::function<void(Camera* camera, const Timestep& timestep)>;

    Callback callback;
    EngineComponent* owner = nullptr;  // its name labels the work in the profiler
    std::vector<RenderItemDependency> dependencies;
};

struct RenderList {
    std::vector<RenderItem> items;      // appended by Update
    std::vector<PassEntry> functions;   // appended by Update
    std::vector<RenderItem> extraItems; // copied to the end of items when the order is built

    // Empties the list and keeps its storage for the next frame.
    void Clear()
    {
        items.clear();
        functions.clear();
        extraItems.clear();
    }
};

// One element of the frame's ordered sequence: one item or one pass entry at
// one pass. An entry with neither is never placed and never runs.
struct RenderItemPass {
    Matrix view = Matrix::Identity();        // copied into the camera before "Deferred" and "Shadowmap" draws
    Matrix projection = Matrix::Identity();
    Camera* camera = nullptr;                // a Light for "Shadowmap" entries
    RenderItem* item = nullptr;
    PassEntry* passEntry = nullptr;
    Renderer::Pass pass = Renderer::Deferred;
    bool placed = false;
};

// The ordered sequence while it is being built. Items only ever go to the
// end; a pass entry with dependencies goes right after the item entry where
// its dependencies are complete, ahead of entries put there before it.
// Everything it needs lives in flat arrays kept between frames.
class RenderItemPassOrder {
public:
    // Orders the entries of `entries`, which must not change size meanwhile.
    explicit RenderItemPassOrder(std::vector<RenderItemPass>& entries);
    ~RenderItemPassOrder();
    RenderItemPassOrder(const RenderItemPassOrder&) = delete;
    RenderItemPassOrder& operator=(const RenderItemPassOrder&) = delete;

    // Copies the placed entries, in order, into `out` (emptied first).
    void TakeOrdered(std::vector<RenderItemPass>& out) const;

    struct Storage;

private:
    friend void InsertRenderItemPassDependencyChain(uint32_t entry, RenderItemPassOrder& order);

    // First item entry (in entries order) that matches the dependency; -1 when none.
    int32_t FirstMatch(const RenderItemDependency& dependency) const;
    int32_t NextMatch(int32_t entry) const;
    void Append(uint32_t entry);
    void InsertAfter(uint32_t itemEntry, uint32_t entry);

    std::vector<RenderItemPass>& m_entries;
    Storage* m_storage;
    bool m_ownStorage;
};

// Places one entry (by its index in the order's entries) after what it depends
// on. A dependency cycle is broken at the entry met again, with a warning
// once per owner and pass; a pass entry whose dependencies are not all in the
// order is dropped for the frame.
void InsertRenderItemPassDependencyChain(uint32_t entry, RenderItemPassOrder& order);

// Turns the list into the frame's ordered sequence: every component's
// RegisterPasses, then the list's pass entries as "Function" entries, all put
// after their dependencies. Copies extraItems to the end of items first.
void build_render_item_order(std::vector<RenderItemPass>& out, const std::vector<EngineComponent*>& components,
                             RenderList& list);

