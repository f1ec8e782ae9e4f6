/*
 * Keeps the latest outline request per selected component id in a process-wide map and hands the
 * requests back joined to their live components. Requests whose id no longer resolves stay in the
 * map until wireframeClear empties it.
 */
#include "renderer/wireframe.h"

#include "graph/component.h"
#include "graph/project.h"

namespace {

WireframeRegistry& registry()
{
    // A function-local static, built on first use.
    static WireframeRegistry entries;
    return entries;
}

}  // namespace

void wireframeSubmit(EngineComponent& component, Camera* camera, const Matrix& placement, const Matrix& transform,
                     const Vec3 (&corners)[2], int32_t shape)
{
    if (!component.selected)
        return;
    registry()[component.id] = WireframeRequest{camera, placement, transform, corners[0], corners[1], shape};
}

std::vector<WireframeItem> wireframeCollect()
{
    const WireframeRegistry& entries = registry();
    std::vector<WireframeItem> items;
    items.reserve(entries.size());
    for (const auto& [id, request] : entries) {
        if (EngineComponent* component = FindComponentById(id))
            items.push_back({component, request});
    }
    return items;
}

const WireframeRegistry& wireframeEntries()
{
    return registry();
}

void wireframeClear()
{
    registry().clear();
}
