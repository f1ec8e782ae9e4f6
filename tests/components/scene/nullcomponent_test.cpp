/*
 * Checks a scene null component built through the fixture's make(). Each edit of its parameters
 * notifies the inputs linked to its entity output, and its parameter tree holds three keyframable
 * cvars. When selected, its Update emits one render item whose callback records a wireframe box
 * request under the component's id. That request takes the camera and world matrix passed in at
 * draw time, and the placement from the component's position.
 */
#include "components/scene/nullcomponent.h"

#include "renderer/wireframe.h"
#include "scene/camera.h"
#include "scene_component_fixtures.h"

namespace {

constexpr int32_t kNull = 9;

// Hears which of its inputs changed.
class Listener : public PayloadSource {
public:
    using PayloadSource::PayloadSource;
    void OnInputChanged(int32_t pinId) override { changed.push_back(pinId); }
    std::vector<int32_t> changed;
};

}  // namespace

TEST_F(SceneComponentTest, NullTellsItsLinksAboutEveryEdit)
{
    EngineComponent* null = make(kNull, "Pivot");
    ASSERT_EQ(null->allOutputs.size(), 1u);  // the "entity" output only
    auto* listener = project.adopt(new Listener("listener"));
    InputPin* input = listener->AddInput("fx", {PinType::Entity}, true);
    LinkProject::link(input, null->entityPin->id);

    edit(null, "scale", Vec3{2.0f, 2.0f, 2.0f});
    edit(null, "rotation", Vec3{0.0f, 90.0f, 0.0f});
    // Two edits give two notifications, both naming the listener's one pin, so each edit fires
    // exactly once.
    EXPECT_EQ(listener->changed, (std::vector<int32_t>{input->id, input->id}));

    const CvarTreeNode* tree = null->GetParameterTree();
    ASSERT_EQ(tree->cvars.size(), 3u);
    EXPECT_EQ(tree->cvars[0]->name, "position");
    EXPECT_EQ(tree->cvars[2]->name, "scale");
    for (const Cvar* cvar : tree->cvars)
        EXPECT_EQ(cvar->keyframable, 1);
}

TEST_F(SceneComponentTest, NullGizmoUsesTheDrawsCamera)
{
    // Cleared before and after, so the lookup by null->id sees only this draw's request.
    wireframeClear();
    EngineComponent* null = make(kNull, "Pivot");
    edit(null, "position", Vec3{0.0f, 3.0f, 0.0f});
    null->selected = true;
    RenderList list;
    null->Update(list, Timestep{});
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].matrix.m[7], 3.0f);
    Camera camera;
    Matrix world = Matrix::Identity();
    world.m[3] = 9.0f;
    // The world matrix passed in has m[3] = 9, unlike the item's own matrix with m[7] = 3 from the
    // position, so each field of the request shows which source it came from.
    list.items[0].callback(&camera, &world, Renderer::Geometry, Timestep{});
    const WireframeRequest& request = wireframeEntries().at(null->id);
    EXPECT_EQ(request.camera, &camera);
    EXPECT_EQ(request.shape, WireframeBox);
    EXPECT_EQ(request.transform.m[3], 9.0f);
    EXPECT_EQ(request.placement.m[7], 3.0f);
    wireframeClear();
}
