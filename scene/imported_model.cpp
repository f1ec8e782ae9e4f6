/*
 * Checks an imported model before anything is built from it, stopping at the first fault.
 * importedModelCheck runs checkMesh on each mesh in order and prefixes any fault with the mesh
 * index. It then totals the vertices against kImportedMaxVertices and finally lets checkNodes test
 * the node indices and the parent chains. A mesh fault is therefore reported before an oversized
 * total, and that before any node fault.
 */
#include "scene/imported_model.h"

#include <fmt/format.h>

namespace {

std::string checkMesh(const ImportedModel& model, const ImportedMesh& mesh)
{
    if (mesh.positions.size() % 3 != 0)
        return fmt::format("{} position values are no whole vertices", mesh.positions.size());
    const size_t vertices = mesh.positions.size() / 3;
    if (!mesh.normals.empty() && mesh.normals.size() != mesh.positions.size())
        return fmt::format("{} normal values for {} vertices", mesh.normals.size(), vertices);
    if (!mesh.colors.empty() && mesh.colors.size() != mesh.positions.size())
        return fmt::format("{} colour values for {} vertices", mesh.colors.size(), vertices);
    // The material index must name an element of model.materials.
    if (mesh.material >= model.materials.size())
        return fmt::format("material {} of {}", mesh.material, model.materials.size());
    if (mesh.triangles.size() % 3 != 0)
        return fmt::format("{} indices are no whole triangles", mesh.triangles.size());
    for (size_t i = 0; i < mesh.triangles.size(); ++i) {
        // i / 3 names the triangle: index 7 is in triangle 2.
        if (mesh.triangles[i] >= vertices)
            return fmt::format("triangle {} uses vertex {} of {}", i / 3, mesh.triangles[i], vertices);
    }
    for (size_t b = 0; b < mesh.bones.size(); ++b) {
        const ImportedBone& bone = mesh.bones[b];
        if (bone.node >= model.nodes.size())
            return fmt::format("bone {} names node {} of {}", b, bone.node, model.nodes.size());
        for (const ImportedWeight& weight : bone.weights) {
            if (weight.vertex >= vertices)
                return fmt::format("bone {} weighs vertex {} of {}", b, weight.vertex, vertices);
        }
    }
    return {};
}

// Every chain of parents ends at a root: each node is walked once, and a
// walk that meets a node of its own path has found a cycle.
std::string checkNodes(const ImportedModel& model)
{
    const size_t count = model.nodes.size();
    for (size_t n = 0; n < count; ++n) {
        const ImportedNode& node = model.nodes[n];
        // Parents are range-checked here, before the walk below uses them as indices.
        if (node.parent != kImportedNoParent && node.parent >= count)
            return fmt::format("node {}: parent {} of {}", n, node.parent, count);
        for (uint32_t mesh : node.meshes) {
            if (mesh >= model.meshes.size())
                return fmt::format("node {}: mesh {} of {}", n, mesh, model.meshes.size());
        }
    }
    enum : uint8_t { Unseen, OnPath, ReachesRoot };
    std::vector<uint8_t> state(count, Unseen);
    std::vector<uint32_t> path;
    for (size_t start = 0; start < count; ++start) {
        path.clear();
        uint32_t at = uint32_t(start);
        // The walk climbs parents until it reaches a root or a node seen before. Since every node
        // is marked on its first visit, all walks together take time linear in the node count.
        while (at != kImportedNoParent && state[at] == Unseen) {
            state[at] = OnPath;
            path.push_back(at);
            at = model.nodes[at].parent;
        }
        // Stopping on a node of this same walk means a cycle. With 0's parent 1 and 1's parent 0,
        // the walk from 0 visits 0, then 1, then meets 0 again.
        if (at != kImportedNoParent && state[at] == OnPath)
            return fmt::format("node {}: its parents form a cycle", at);
        // Nodes that end at a root, or at a node already known to, need no further walks.
        for (uint32_t n : path)
            state[n] = ReachesRoot;
    }
    return {};
}

}  // namespace

std::string importedModelCheck(const ImportedModel& model)
{
    // A 64-bit total, so many large meshes cannot wrap the sum below the limit.
    uint64_t vertices = 0;
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        std::string fault = checkMesh(model, model.meshes[m]);
        if (!fault.empty())
            return fmt::format("mesh {}: {}", m, fault);
        vertices += model.meshes[m].positions.size() / 3;
    }
    if (vertices > kImportedMaxVertices)
        return fmt::format("{} vertices, more than {}", vertices, kImportedMaxVertices);
    return checkNodes(model);
}
