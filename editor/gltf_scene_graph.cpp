/*
 * Builds graph components from the chosen scene of a glTF file. The file is parsed, and a
 * collapsed scene group is created and placed. The node hierarchy is then walked, and each node
 * with a valid mesh becomes a mesh renderer carrying that node's translation, rotation and scale.
 * Renderers are collected during the walk and wired to the group only afterwards, then stacked in
 * a column left of it before the layout is restored.
 */
#include "editor/gltf_scene_graph.h"

#include "components/scene/meshrendererfx.h"
#include "components/scene/scenegroupfx.h"
#include "editor/node_editor.h"
#include "engine/log.h"
#include "engine/timer.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "scene/gltf.h"
#include "scene/gltf_import.h"

#include <fmt/format.h>
#include <tiny_gltf.h>

#include <cmath>
#include <set>

namespace {

// Euler angles in degrees that Matrix::FromEulerDegrees turns back into the
// quaternion's rotation.
Vec3 eulerDegreesOf(const tinygltf::Node& node)
{
    const float q[4] = {float(node.rotation[0]), float(node.rotation[1]), float(node.rotation[2]),
                        float(node.rotation[3])};
    const Matrix m = quatToMatrix(q);
    auto at = [&m](int r, int c) { return double(m.m[4 * r + c]); };
    const double toDegrees = 180.0 / M_PI;
    // Row 1, column 2 holds minus the sine of the x angle; clamping keeps asin defined when
    // rounding pushes it just past ±1.
    const double sx = std::clamp(-at(1, 2), -1.0, 1.0);
    return {float(std::asin(sx) * toDegrees), float(std::atan2(at(0, 2), at(2, 2)) * toDegrees),
            float(std::atan2(at(1, 0), at(1, 1)) * toDegrees)};
}

bool finite(const std::vector<double>& values, size_t size)
{
    // Exact counts are required: glTF leaves an absent transform field empty, so it fails here and
    // the renderer's parameter keeps its own value.
    if (values.size() != size)
        return false;
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

void setVec3(Cvar* parameter, Vec3 v)
{
    if (!parameter)
        return;
    parameter->value[0] = v.x;
    parameter->value[1] = v.y;
    parameter->value[2] = v.z;
}

}  // namespace

bool graph_load_scene(const std::string& path)
{
    ScopedTimer timer(fmt::format("LoadScene:{0}", path).c_str());
    tinygltf::Model model;
    const bool parsed = gltfParseFile(path, model);
    LOG_INFO("Result: %d", parsed ? 0 : 1);
    if (!parsed || !CurrentComponents)
        return false;
    // A file without a default scene has a negative index here; that, or any out-of-range index,
    // falls back to scene 0 with a warning, and only a file with no scenes is refused.
    int sceneIndex = model.defaultScene;
    if (sceneIndex < 0 || size_t(sceneIndex) >= model.scenes.size()) {
        if (model.scenes.empty()) {
            LOG_ERROR("glTF file <%s> has no scene", path.c_str());
            return false;
        }
        LOG_WARNING("glTF file <%s> has no default scene: using scene 0", path.c_str());
        sceneIndex = 0;
    }
    const tinygltf::Scene& scene = model.scenes[size_t(sceneIndex)];

    const std::string groupName = scene.name.empty() ? gltfFileNamePart(path) : scene.name;
    EngineComponent* group = scenegroupfx::create(groupName);
    group->AddChildPin();
    group->AddEntityPin();
    PlaceNewNode(group);
    CurrentComponents->push_back(group);
    group->collapsed = true;

    // Depth first from each root, children in file order; a node is visited
    // once, so a file whose hierarchy loops still ends.
    std::vector<EngineComponent*> renderers;
    std::set<int> visited;
    std::vector<int> stack;
    // Roots, and later each node's children, are pushed in reverse so that popping from the back
    // visits them in file order.
    for (auto root = scene.nodes.rbegin(); root != scene.nodes.rend(); ++root)
        stack.push_back(*root);
    while (!stack.empty()) {
        const int index = stack.back();
        stack.pop_back();
        // Indices outside the node array are skipped, and a node reached again, through a shared
        // child or a cycle, yields no second renderer.
        if (index < 0 || size_t(index) >= model.nodes.size() || !visited.insert(index).second)
            continue;
        const tinygltf::Node& node = model.nodes[size_t(index)];
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
            stack.push_back(*child);
        // A node without a valid mesh makes nothing, but its children are already queued, so
        // meshes below it are still found.
        if (node.mesh < 0 || size_t(node.mesh) >= model.meshes.size())
            continue;
        const std::string& meshName = model.meshes[size_t(node.mesh)].name;
        EngineComponent* renderer = meshrendererfx::create(meshName.empty() ? "<unnamed>" : meshName);
        const std::string objectName = gltfMeshResourceName(path, node.mesh, meshName);
        // The renderer is pointed at the imported mesh object only when a resource of that name
        // and type exists; otherwise its object parameter stays as created.
        if (ResourceManagerStorage::get_by_name_type(objectName, PinType::Object)) {
            if (Cvar* object = CvarTreeNode::FindCvar("object", renderer->GetParameterTree()))
                object->text = objectName;
            renderer->Rebuild();
        }
        Cvar* position = nullptr;
        Cvar* rotation = nullptr;
        Cvar* scale = nullptr;
        if (renderer->GetTransformHandles(&position, &rotation, &scale)) {
            // Only the node's own transform: the group stands for the file.
            if (finite(node.translation, 3))
                setVec3(position, {float(node.translation[0]), float(node.translation[1]), float(node.translation[2])});
            if (finite(node.rotation, 4))
                setVec3(rotation, eulerDegreesOf(node));
            if (finite(node.scale, 3))
                setVec3(scale, {float(node.scale[0]), float(node.scale[1]), float(node.scale[2])});
        }
        renderer->AddChildPin();
        renderer->AddEntityPin();
        CurrentComponents->push_back(renderer);
        renderers.push_back(renderer);
    }

    // Renderer k sits 150 px left of the group and 75 px lower per index: the first at y + 75, the
    // third at y + 225.
    for (size_t k = 0; k < renderers.size(); ++k) {
        EngineComponent* renderer = renderers[k];
        if (group->childPin && renderer->entityPin)
            group->childPin->connections.push_back(renderer->entityPin->id);
        renderer->parentId = group->id;
        renderer->editorPosition = {group->editorPosition.x - 150.0f,
                                    group->editorPosition.y + 75.0f * float(k + 1)};
    }
    RestoreGraphLayout();
    return true;
}
