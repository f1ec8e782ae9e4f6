/*
 * Tests the scene group component. Its position carries down through attached children to what
 * they draw, its parameters come in scale, rotation, position order, and a selected group outlines
 * a sphere with no camera.
 */
#include "components/scene/scenegroupfx.h"

#include "renderer/wireframe.h"
#include "scene/camera.h"
#include "scene_component_fixtures.h"

#include <algorithm>
#include <vector>

namespace {

// Indices into ComponentTypeTable handed to make.
constexpr int32_t kSceneGroup = 62;
constexpr int32_t kNull = 9;
constexpr int32_t kMeshRenderer = 1;

const RenderItem& itemOf(const RenderList& list, const EngineComponent* owner)
{
    auto found = std::find_if(list.items.begin(), list.items.end(),
                              [owner](const RenderItem& item) { return item.owner == owner; });
    EXPECT_NE(found, list.items.end());
    return *found;
}

}  // namespace

TEST_F(SceneComponentTest, GroupMovesWhatHangsUnderIt)
{
    auto* root = project.adopt(new FrameRoot);
    EngineComponent* group = make(kSceneGroup, "Scene");
    EngineComponent* child = make(kNull, "Child");
    EngineComponent* grandchild = make(kNull, "Grandchild");
    ensureFlatRoot();
    EngineComponent* mesh = make(kMeshRenderer, "Mesh");
    attach(group, child);
    attach(child, grandchild);
    attach(group, mesh);
    // Linking the group into the root's fx input pulls it and everything attached under it into
    // the frame's evaluation.
    LinkProject::link(root->fx, group->entityPin->id);

    edit(group, "position", Vec3{1.0f, 0.0f, 0.0f});
    edit(child, "position", Vec3{0.0f, 2.0f, 0.0f});
    edit(grandchild, "scale", Vec3{3.0f, 3.0f, 3.0f});
    RenderList list;
    evaluate_project_graph(list, Timestep{});
    ASSERT_EQ(list.items.size(), 4u);
    const Matrix& drawn = itemOf(list, mesh).matrix;
    // Translation is in m[3], m[7] and m[11], so the mesh takes only the group's x offset of 1.
    EXPECT_EQ((std::vector<float>{drawn.m[3], drawn.m[7], drawn.m[11]}), (std::vector<float>{1.0f, 0.0f, 0.0f}));
    const Matrix& placed = itemOf(list, grandchild).matrix;
    // The grandchild adds the child's y offset of 2 to the group's x of 1, and with no rotation
    // its own scale of 3 shows directly in m[0].
    EXPECT_FLOAT_EQ(placed.m[3], 1.0f);
    EXPECT_FLOAT_EQ(placed.m[7], 2.0f);
    EXPECT_FLOAT_EQ(placed.m[0], 3.0f);
    EXPECT_FLOAT_EQ(itemOf(list, child).matrix.m[3], 1.0f);

    // Its parameters are declared scale first.
    const CvarTreeNode* tree = group->GetParameterTree();
    ASSERT_EQ(tree->cvars.size(), 3u);
    EXPECT_EQ(tree->cvars[0]->name, "scale");
    EXPECT_EQ(tree->cvars[1]->name, "rotation");
    EXPECT_EQ(tree->cvars[2]->name, "position");
}

TEST_F(SceneComponentTest, GroupGizmoIsASphereWithoutCamera)
{
    // Clearing the registry first means the lookup by id finds only this update's request.
    wireframeClear();
    EngineComponent* group = make(kSceneGroup, "Scene");
    group->selected = true;
    edit(group, "rotation", Vec3{0.0f, 0.0f, 90.0f});
    RenderList list;
    group->Update(list, Timestep{});
    Camera drawCamera;
    // The draw callback is handed a camera, yet the request is expected to keep a null one.
    list.items[0].callback(&drawCamera, &list.items[0].matrix, Renderer::Deferred, Timestep{});
    const WireframeRequest& request = wireframeEntries().at(group->id);
    EXPECT_EQ(request.camera, nullptr);
    EXPECT_EQ(request.shape, WireframeSphere);
    EXPECT_NEAR(request.placement.m[4], 1.0f, 1e-6f);  // z rotation by 90 degrees turns x into y
    wireframeClear();
}
