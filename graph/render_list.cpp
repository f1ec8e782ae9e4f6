#include "graph/render_list.h"

#include "engine/log.h"
#include "graph/component.h"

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

// First occurrence, then every 50th.
int g_droppedCountdown = 1;

bool countDown(int& countdown)
{
    if (--countdown > 0)
        return false;
    countdown = 50;
    return true;
}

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

void ResetRenderOrderWarnings()
{
    g_droppedCountdown = 1;
}

// ---- Ordered sequence under construction ----

size_t RenderItemPassOrder::DependencyKeyHash::operator()(const DependencyKey& key) const
{
    return std::hash<const void*>()(key.owner) ^ (size_t(uint32_t(key.pass)) * 0x9E3779B97F4A7C15ull);
}

RenderItemPassOrder::RenderItemPassOrder(std::vector<RenderItemPass>& entries)
    : m_entries(entries), m_slotOf(entries.size(), -1), m_inProgress(entries.size(), 0)
{
    m_slots.reserve(entries.size());
    bool anyDependencies = false;
    for (const RenderItemPass& entry : entries) {
        if ((entry.item && !entry.item->dependencies.empty()) ||
            (!entry.item && entry.passEntry && !entry.passEntry->dependencies.empty())) {
            anyDependencies = true;
            break;
        }
    }
    if (!anyDependencies)
        return;
    // Chained from the back so that each chain runs in entries order.
    m_nextMatch.assign(entries.size(), -1);
    for (size_t i = entries.size(); i-- > 0;) {
        const RenderItemPass& entry = entries[i];
        if (!entry.item)
            continue;
        auto [slot, inserted] = m_firstMatch.try_emplace(DependencyKey{entry.item->owner, entry.pass}, int32_t(i));
        if (!inserted) {
            m_nextMatch[i] = slot->second;
            slot.value() = int32_t(i);
        }
    }
}

int32_t RenderItemPassOrder::FirstMatch(const RenderItemDependency& dependency) const
{
    auto found = m_firstMatch.find(DependencyKey{dependency.owner, dependency.pass});
    return found == m_firstMatch.end() ? -1 : found->second;
}

void RenderItemPassOrder::Append(uint32_t entry)
{
    m_slotOf[entry] = int32_t(m_slots.size());
    m_slots.push_back(Slot{entry, {}});
}

void RenderItemPassOrder::InsertAfter(uint32_t itemEntry, uint32_t entry)
{
    m_slots[size_t(m_slotOf[itemEntry])].after.push_back(entry);
}

void RenderItemPassOrder::TakeOrdered(std::vector<RenderItemPass>& out) const
{
    out.clear();
    out.reserve(m_entries.size());
    for (const Slot& slot : m_slots) {
        out.push_back(m_entries[slot.entry]);
        // Each later insertion went directly after the item, ahead of the earlier ones.
        for (auto after = slot.after.rbegin(); after != slot.after.rend(); ++after)
            out.push_back(m_entries[*after]);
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

    // Everything it waits for first. Marked while its dependencies are placed,
    // so that a cycle ends at the entry met again.
    order.m_inProgress[index] = 1;
    for (const RenderItemDependency& dependency : *dependencies) {
        for (int32_t match = order.FirstMatch(dependency); match >= 0; match = order.NextMatch(match)) {
            const RenderItemPass& candidate = order.m_entries[size_t(match)];
            if (candidate.placed)
                continue;
            if (order.m_inProgress[size_t(match)]) {
                reportCycle(candidate);
                continue;
            }
            InsertRenderItemPassDependencyChain(uint32_t(match), order);
        }
    }
    order.m_inProgress[index] = 0;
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
    std::vector<int32_t>& hits = order.m_hits;
    hits.clear();
    for (const RenderItemDependency& dependency : *dependencies) {
        for (int32_t match = order.FirstMatch(dependency); match >= 0; match = order.NextMatch(match)) {
            if (order.m_slotOf[size_t(match)] >= 0)
                hits.push_back(match);
        }
    }
    std::sort(hits.begin(), hits.end(), [&order](int32_t a, int32_t b) {
        return order.m_slotOf[size_t(a)] < order.m_slotOf[size_t(b)];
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
    entry.placed = true;
    if (countDown(g_droppedCountdown))
        LOG_WARNING_AT("InsertRenderItemPassDependencyChain",
                       "Pass entry of component <%s> dropped for this frame: %lld of its dependencies have no render "
                       "item in the order",
                       ownerName(entry.passEntry->owner), static_cast<long long>(remaining));
}

void build_render_item_order(std::vector<RenderItemPass>& out, const std::vector<EngineComponent*>& components,
                             RenderList& list)
{
    out.clear();
    std::vector<RenderItemPass> working;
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
