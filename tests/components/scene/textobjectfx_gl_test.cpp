#include "components/scene/textobjectfx.h"

#include "../../renderer/deferred_fixture.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "scene/material.h"
#include "scene/object.h"
#include "scene_component_fixtures.h"
#include "support/temp_dir.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int32_t kMeshRenderer = 1;
constexpr int32_t kTextObject = 35;
constexpr int32_t kSceneGroup = 62;

// A text object drawn by a mesh renderer hung under a group that a root
// pulls into every frame; the text is built from the installed font.
class TextObjectGLTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        static const bool built = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)built;
        sceneComponentsRegister();
        std::ifstream font("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", std::ios::binary);
        ASSERT_TRUE(font.good());
        fonts.write("fonts/OCTICITY.TTF",
                    std::string(std::istreambuf_iterator<char>(font), std::istreambuf_iterator<char>()));
        root = project.adopt(new FrameRoot);
        EngineComponent* group = make(kSceneGroup, "Group");
        renderer = make(kMeshRenderer, "Mesh");
        LinkProject::link(root->fx, group->entityPin->id);
        LinkProject::link(group->childPin, renderer->entityPin->id);
    }

    EngineComponent* make(int32_t typeId, const std::string& name)
    {
        return makeSceneComponent(project, typeId, name);
    }
    static Cvar* parameter(EngineComponent* component, const std::string& name)
    {
        return CvarTreeNode::FindCvar(name, component->GetParameterTree());
    }
    // The text's object, drawn by the renderer.
    Object* showText(const std::string& line)
    {
        EngineComponent* text = nullptr;
        {
            const ScopedAssetsBase base(fonts.path());
            text = make(kTextObject, "Text " + line);
            parameter(text, "text")->text = line;
            text->OnParameterChanged(parameter(text, "text"));
        }
        InputPin* obj = renderer->FindInput("obj");
        obj->connections.clear();
        LinkProject::link(obj, text->outputs.at(0)->id);
        renderer->OnInputConnected(obj->id);
        return static_cast<Object*>(static_cast<const ResourceRecord*>(text->outputs.at(0)->payload)->object);
    }
    // The renderer puts the object's point (x, y) of its front plane on the
    // camera's axis, 20 units ahead: the picture's centre shows that point.
    void aimAt(float x, float y) { parameter(renderer, "position")->SetVec3({-x, -y, 20.0f}); }

    // The G-buffer's albedo at the picture's centre after one frame.
    float centreAlbedo()
    {
        const Camera camera = frontCamera();
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        EXPECT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
        RenderList list;
        evaluate_project_graph(list, Timestep{});
        materialTableUpload();
        std::vector<RenderItemPass> ordered;
        for (RenderItem& item : list.items) {
            if (item.owner != renderer)
                continue;
            RenderItemPass entry;
            entry.view = camera.view;
            entry.projection = camera.projection;
            entry.camera = const_cast<Camera*>(&camera);
            entry.item = &item;
            entry.pass = Renderer::Deferred;
            ordered.push_back(entry);
        }
        EXPECT_EQ(ordered.size(), 1u);
        execute_render_item_passes(ordered, Timestep{});
        GFXAPI::fbPop();
        const std::array<float, 4> albedo = rgbaAt(set()->color[set()->parity], 960, 540);
        return albedo[0] + albedo[1] + albedo[2];
    }

    TempDir fonts;
    LinkProject project;
    FrameRoot* root = nullptr;
    EngineComponent* renderer = nullptr;
};

}  // namespace

// The letters' front caps face the camera and leave albedo where they are;
// an O's hole leaves none.
TEST_F(TextObjectGLTest, LettersRenderIntoTheGBuffer)
{
    const Object* stem = showText("I");
    aimAt((stem->boundsMin.x + stem->boundsMax.x) / 2, (stem->boundsMin.y + stem->boundsMax.y) / 2);
    EXPECT_GT(centreAlbedo(), 0.1f);
    aimAt(stem->boundsMax.x + 2.0f, stem->boundsMax.y);
    EXPECT_EQ(centreAlbedo(), 0.0f);

    const Object* ring = showText("O");
    const float middle = (ring->boundsMin.y + ring->boundsMax.y) / 2;
    aimAt((ring->boundsMin.x + ring->boundsMax.x) / 2, middle);
    EXPECT_EQ(centreAlbedo(), 0.0f) << "the hole is covered";
    aimAt(ring->boundsMin.x + 0.1f * (ring->boundsMax.x - ring->boundsMin.x), middle);
    EXPECT_GT(centreAlbedo(), 0.1f);
}

// Turned half a turn about each axis the letter still shows: from behind
// its back cap, upside down its front one.
TEST_F(TextObjectGLTest, TextTurnedHalfATurnStillDraws)
{
    const Object* stem = showText("I");
    const float x = (stem->boundsMin.x + stem->boundsMax.x) / 2;
    const float y = (stem->boundsMin.y + stem->boundsMax.y) / 2;
    struct Case {
        const char* name;
        Vec3 rotation;
        Vec3 position;  // puts the turned point (x, y) on the camera's axis
    };
    const Case cases[] = {
        {"unturned", {0.0f, 0.0f, 0.0f}, {-x, -y, 20.0f}},
        {"about y", {0.0f, 180.0f, 0.0f}, {x, -y, 20.0f}},
        {"about x", {180.0f, 0.0f, 0.0f}, {-x, y, 20.0f}},
        {"about z", {0.0f, 0.0f, 180.0f}, {x, y, 20.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        parameter(renderer, "rotation")->SetVec3(c.rotation);
        parameter(renderer, "position")->SetVec3(c.position);
        EXPECT_GT(centreAlbedo(), 0.1f);
        // Beside the letter there is nothing.
        parameter(renderer, "position")->SetVec3({c.position.x + 3.0f * (stem->boundsMax.x - stem->boundsMin.x),
                                                  c.position.y, c.position.z});
        EXPECT_EQ(centreAlbedo(), 0.0f);
    }
}
