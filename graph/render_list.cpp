#include "graph/render_list.h"

#include "engine/log.h"
#include "graph/component.h"
#include "graph/frame_scratch.h"

#include <algorithm>
#include <set>
#include <utility>

namespace {

const char* const kPassNames[Renderer::kPassCount] = {
    "Deferred",
    "Shadowmap",
    "Alpha",
    "Geometry",
    "GeometryPartition",
    "Raytrace",
    "Voxelization",
    "VoxelLighting",
    "VolumetricFog",
    "ScreenSpaceAmbientOcclusion",
    "Background",
    "Lighting",
    "Composite",
    "VoxelizationDebug",
    "RenderBegin",
    "RenderEnd",
    "SceneHierarchy",
    "RenderWireframe",
    "Function",
    "ShadowmapCleanup",
};

const char* ownerName(const EngineComponent* owner)
{
    return owner ? owner->name.c_str() : "";
}

// Cycles are a property of the graph, which changes only by edits: each is
// reported once, not every frame.
void reportCycle(const RenderItemPass& metAgain)
{
    static std::set<std::pair<uint64_t, int32_t>> reported;
    const EngineComponent* owner = metAgain.item->owner;
    if (!reported.emplace(owner ? owner->uuid : 0, metAgain.pass).second)
        return;
    LOG_WARNING_AT("InsertRenderItemPassDependencyChain",
                   "Render items of component <%s> in pass %s depend on themselves through a cycle; the dependency "
                   "that closes it is ignored",
                   ownerName(owner), PassName(metAgain.pass));
}

}  // namespace

const char* PassName(Renderer::Pass pass)
{
    if (pass < 0 || pass >= Renderer::kPassCount)
        return "Unknown";
    return kPassNames[pass];
}

RenderItem::RenderItem(Callback callback_, EngineComponent* owner_, const Matrix& matrix_)
    : callback(std::move(callback_)), owner(owner_), matrix(matrix_)
{
}

// ---- Ordered sequence under construction ----

struct RenderItemPassOrder::Storage {
    bool busy = false;
    bool anyDependencies = false;
    // Item entries by (owner, pass), chained in entries order: the first per
    // key, then the next of each. Owners are numbered from 1 (0: no owner).
    ComponentSlots owners;
    std::vector<int32_t> firstMatch;  // (owner number * kPassCount + pass) -> entry, -1
    struct OddPass {
        int32_t owner;
        int32_t pass;
        int32_t first;
    };
    std::vector<OddPass> oddPasses;  // passes outside the 20, rarely any
    std::vector<int32_t> nextMatch;  // per entry
    std::vector<int32_t> slotOf;     // per entry: its position among the appended ones, else -1
    std::vector<uint8_t> inProgress; // per entry: its dependencies are being placed
    std::vector<uint32_t> appended;  // entries in the order they were appended
    // Pass entries put right after an appended entry: the last one put there
    // first (per appended position), then the one put there before it (per entry).
    std::vector<int32_t> afterFirst;
    std::vector<int32_t> afterNext;
    std::vector<int32_t> hits;  // scratch of the pass-entry walk

    int32_t ownerKey(EngineComponent* owner) { return owner ? owners.SlotOf(owner) + 1 : 0; }
    int32_t findOwnerKey(const EngineComponent* owner) const
    {
        if (!owner)
            return 0;
        int32_t slot = owners.Find(owner);
        return slot < 0 ? -1 : slot + 1;
    }
};

namespace {

RenderItemPassOrder::Storage& keptOrderStorage()
{
    static RenderItemPassOrder::Storage storage;
    return storage;
}

bool isTablePass(int32_t pass)
{
    return pass >= 0 && pass < Renderer::kPassCount;
}

}  // namespace

RenderItemPassOrder::RenderItemPassOrder(std::vector<RenderItemPass>& entries)
    : m_entries(entries), m_storage(&keptOrderStorage()), m_ownStorage(false)
{
    if (m_storage->busy) {
        m_storage = new Storage;
        m_ownStorage = true;
    }
    Storage& s = *m_storage;
    s.busy = true;
    const size_t count = entries.size();
    s.slotOf.assign(count, -1);
    s.inProgress.assign(count, 0);
    s.afterNext.assign(count, -1);
    s.appended.clear();
    s.afterFirst.clear();
    s.appended.reserve(count);
    s.afterFirst.reserve(count);
    s.anyDependencies = false;
    for (const RenderItemPass& entry : entries) {
        if ((entry.item && !entry.item->dependencies.empty()) ||
            (!entry.item && entry.passEntry && !entry.passEntry->dependencies.empty())) {
            s.anyDependencies = true;
            break;
        }
    }
    if (!s.anyDependencies)
        return;
    // Chained from the back so that each chain runs in entries order.
    s.owners.Begin();
    s.firstMatch.clear();
    s.oddPasses.clear();
    s.nextMatch.assign(count, -1);
    for (size_t i = count; i-- > 0;) {
        const RenderItemPass& entry = entries[i];
        if (!entry.item)
            continue;
        const int32_t owner = s.ownerKey(entry.item->owner);
        int32_t* first = nullptr;
        if (isTablePass(entry.pass)) {
            const size_t key = size_t(owner) * Renderer::kPassCount + size_t(entry.pass);
            if (key >= s.firstMatch.size())
                s.firstMatch.resize(size_t(owner + 1) * Renderer::kPassCount, -1);
            first = &s.firstMatch[key];
        } else {
            for (Storage::OddPass& odd : s.oddPasses) {
                if (odd.owner == owner && odd.pass == entry.pass)
                    first = &odd.first;
            }
            if (!first)
                first = &s.oddPasses.emplace_back(Storage::OddPass{owner, entry.pass, -1}).first;
        }
        s.nextMatch[i] = *first;
        *first = int32_t(i);
    }
}

RenderItemPassOrder::~RenderItemPassOrder()
{
    if (m_ownStorage)
        delete m_storage;
    else
        m_storage->busy = false;
}

int32_t RenderItemPassOrder::FirstMatch(const RenderItemDependency& dependency) const
{
    const Storage& s = *m_storage;
    if (!s.anyDependencies)
        return -1;
    const int32_t owner = s.findOwnerKey(dependency.owner);
    if (owner < 0)
        return -1;
    if (isTablePass(dependency.pass)) {
        const size_t key = size_t(owner) * Renderer::kPassCount + size_t(dependency.pass);
        return key < s.firstMatch.size() ? s.firstMatch[key] : -1;
    }
    for (const Storage::OddPass& odd : s.oddPasses) {
        if (odd.owner == owner && odd.pass == dependency.pass)
            return odd.first;
    }
    return -1;
}

int32_t RenderItemPassOrder::NextMatch(int32_t entry) const
{
    return m_storage->nextMatch[size_t(entry)];
}

void RenderItemPassOrder::Append(uint32_t entry)
{
    Storage& s = *m_storage;
    s.slotOf[entry] = int32_t(s.appended.size());
    s.appended.push_back(entry);
    s.afterFirst.push_back(-1);
}

void RenderItemPassOrder::InsertAfter(uint32_t itemEntry, uint32_t entry)
{
    Storage& s = *m_storage;
    int32_t& first = s.afterFirst[size_t(s.slotOf[itemEntry])];
    s.afterNext[entry] = first;
    first = int32_t(entry);
}

void RenderItemPassOrder::TakeOrdered(std::vector<RenderItemPass>& out) const
{
    const Storage& s = *m_storage;
    out.clear();
    out.reserve(m_entries.size());
    for (size_t position = 0; position < s.appended.size(); ++position) {
        out.push_back(m_entries[s.appended[position]]);
        // Each later insertion went directly after the item, ahead of the earlier ones.
        for (int32_t after = s.afterFirst[position]; after >= 0; after = s.afterNext[size_t(after)])
            out.push_back(m_entries[size_t(after)]);
    }
}

// ---- Dependency order ----

void InsertRenderItemPassDependencyChain(uint32_t index, RenderItemPassOrder& order)
{
    RenderItemPass& entry = order.m_entries[index];
    if (entry.placed)
        return;
    const std::vector<RenderItemDependency>* dependencies = nullptr;
    if (entry.item)
        dependencies = &entry.item->dependencies;
    else if (entry.passEntry)
        dependencies = &entry.passEntry->dependencies;
    else
        return;

    if (dependencies->empty()) {
        entry.placed = true;
        order.Append(index);
        return;
    }

    RenderItemPassOrder::Storage& storage = *order.m_storage;
    // Everything it waits for first. Marked while its dependencies are placed,
    // so that a cycle ends at the entry met again.
    storage.inProgress[index] = 1;
    for (const RenderItemDependency& dependency : *dependencies) {
        for (int32_t match = order.FirstMatch(dependency); match >= 0; match = order.NextMatch(match)) {
            const RenderItemPass& candidate = order.m_entries[size_t(match)];
            if (candidate.placed)
                continue;
            if (storage.inProgress[size_t(match)]) {
                reportCycle(candidate);
                continue;
            }
            InsertRenderItemPassDependencyChain(uint32_t(match), order);
        }
    }
    storage.inProgress[index] = 0;
    if (entry.placed)
        return;

    if (entry.item) {
        entry.placed = true;
        order.Append(index);
        return;
    }

    // A pass entry goes right after the item entry at which the count of
    // matched dependencies reaches the number it has. Item entries keep their
    // relative order in the sequence, so their slots give the walk's order.
    std::vector<int32_t>& hits = storage.hits;
    hits.clear();
    for (const RenderItemDependency& dependency : *dependencies) {
        for (int32_t match = order.FirstMatch(dependency); match >= 0; match = order.NextMatch(match)) {
            if (storage.slotOf[size_t(match)] >= 0)
                hits.push_back(match);
        }
    }
    std::sort(hits.begin(), hits.end(), [&storage](int32_t a, int32_t b) {
        return storage.slotOf[size_t(a)] < storage.slotOf[size_t(b)];
    });
    int64_t remaining = int64_t(dependencies->size());
    for (size_t i = 0; i < hits.size();) {
        size_t next = i;
        while (next < hits.size() && hits[next] == hits[i])
            ++next;
        remaining -= int64_t(next - i);
        if (remaining < 0)
            LOG_WARNING_AT("InsertRenderItemPassDependencyChain", "Component <%s> provided weird dependency list",
                           ownerName(entry.passEntry->owner));
        if (remaining <= 0) {
            order.InsertAfter(uint32_t(hits[i]), index);
            entry.placed = true;
            return;
        }
        i = next;
    }
    // Not all of what it waits for is in the order: dropped for this frame.
    entry.placed = true;
}

void build_render_item_order(std::vector<RenderItemPass>& out, const std::vector<EngineComponent*>& components,
                             RenderList& list)
{
    out.clear();
    // Kept between frames, with room for at least 1024 entries.
    static FrameScratch<std::vector<RenderItemPass>> scratch;
    FrameScratch<std::vector<RenderItemPass>>::Lease lease(scratch);
    std::vector<RenderItemPass>& working = lease.get();
    working.clear();
    working.reserve(1024);
    list.items.insert(list.items.end(), list.extraItems.begin(), list.extraItems.end());

    for (EngineComponent* component : components)
        component->RegisterPasses(list, working);
    for (PassEntry& function : list.functions) {
        RenderItemPass entry;
        entry.passEntry = &function;
        entry.pass = Renderer::Function;
        working.push_back(entry);
    }

    RenderItemPassOrder order(working);
    for (size_t i = 0; i < working.size(); ++i)
        InsertRenderItemPassDependencyChain(uint32_t(i), order);
    order.TakeOrdered(out);
}
