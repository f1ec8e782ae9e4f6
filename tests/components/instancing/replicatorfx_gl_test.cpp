/*
 * Tests a replicator component on a real GL context. The fixture builds a project in which a frame
 * root pulls in a group, and the group's child is a mesh renderer that draws a cube object; the
 * replicator's output feeds the renderer's "inst" input. Each frame evaluates the project graph,
 * keeps only the renderer's item and draws it in the deferred pass, then samples the albedo target
 * and counts its separate regions. Other tests read the replicator's instance buffers back from
 * the GPU to check counts, hashes, colours, parameter blocks and transforms, including how hostile
 * counts are limited, and check which input events reach a linked consumer.
 */
#include "components/instancing/instancing_components.h"
#include "components/instancing/replicatorfx.h"

#include "../../renderer/deferred_fixture.h"
#include "../scene/scene_component_fixtures.h"
#include "engine/api/half_float.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "renderer/modifier_injection.h"
#include "support/log_capture.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace gl;

namespace {

// Type ids, passed to makeSceneComponent or used as an index into ComponentTypeTable.
constexpr int32_t kMeshRenderer = 1;
constexpr int32_t kPrimitive = 36;
constexpr int32_t kSceneGroup = 62;
constexpr int32_t kReplicator = 30;

template <class T>
std::vector<T> readBack(const GFXAPI::Buffer* buffer, size_t count)
{
    // Value-initialised, so any element the read does not fill stays zero.
    std::vector<T> values(count);
    // Reads from offset 0, so the buffer must hold at least count * sizeof(T) bytes.
    glGetNamedBufferSubData(buffer->glName, 0, GLsizeiptr(count * sizeof(T)), values.data());
    return values;
}

// Four-connected regions of the mask (width x height, row by row).
int countBlobs(std::vector<uint8_t> mask, int width, int height)
{
    // The mask is taken by value, so clearing cells here leaves the caller's copy intact; each
    // cell is cleared when first pushed, so no cell enters the stack twice.
    int blobs = 0;
    std::vector<int> stack;
    for (int start = 0; start < width * height; ++start) {
        if (!mask[size_t(start)])
            continue;
        ++blobs;
        stack.assign(1, start);
        mask[size_t(start)] = 0;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            // Example: at = 7 with width 4 gives x = 3, y = 1.
            const int x = at % width, y = at / width;
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : next) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= width || n[1] >= height)
                    continue;
                const size_t index = size_t(n[1] * width + n[0]);
                if (mask[index]) {
                    mask[index] = 0;
                    stack.push_back(int(index));
                }
            }
        }
    }
    return blobs;
}

// A cube primitive's object drawn by a mesh renderer whose "inst" input is a
// replicator, the renderer hung under a group a root pulls in.
class ReplicatorGLTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        // The comma expression runs the two initialisers only on the first SetUp in the process;
        // later tests reuse what they built.
        static const bool built = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)built;
        sceneComponentsRegister();
        instancingComponentsRegister();
        root = project.adopt(new FrameRoot);
        EngineComponent* group = makeSceneComponent(project, kSceneGroup, "Group");
        cube = makeSceneComponent(project, kPrimitive, "Cube");
        renderer = makeSceneComponent(project, kMeshRenderer, "Mesh");
        replicator = project.adopt(ComponentTypeTable[kReplicator].factory("Replicator"));
        // Root to group, then group to renderer, so evaluating the graph from the root reaches the
        // renderer.
        LinkProject::link(root->fx, group->entityPin->id);
        LinkProject::link(group->childPin, renderer->entityPin->id);

        parameter(cube, "type")->value[0] = 1.0f;
        parameter(cube, "bevel size")->value[0] = 0.0f;
        parameter(cube, "radius 1")->value[0] = 1.0f;
        // Reported once, after all three values are written.
        cube->OnParameterChanged(parameter(cube, "type"));
        InputPin* obj = renderer->FindInput("obj");
        LinkProject::link(obj, cube->outputs.at(0)->id);
        // Each link is followed by telling the renderer, in the same way for both inputs.
        renderer->OnInputConnected(obj->id);
        InputPin* inst = renderer->FindInput("inst");
        LinkProject::link(inst, replicator->outputs.at(0)->id);
        renderer->OnInputConnected(inst->id);
        parameter(renderer, "position")->SetVec3({0.0f, 0.0f, 20.0f});
    }

    static Cvar* parameter(EngineComponent* component, const std::string& name)
    {
        Cvar* cvar = CvarTreeNode::FindCvar(name, component->GetParameterTree());
        // A missing name is a non-fatal failure that names the parameter.
        EXPECT_NE(cvar, nullptr) << name;
        return cvar;
    }

    void frame()
    {
        GFXAPI::gpuPoolsAdvanceFrame();
        // The table is reset before evaluation and uploaded after it, before any pass draws.
        materialTableReset();
        EXPECT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
        RenderList list;
        evaluate_project_graph(list, Timestep{});
        materialTableUpload();
        std::vector<RenderItemPass> ordered;
        for (RenderItem& item : list.items) {
            // Items from other owners are dropped, so the G-buffer holds only the renderer's draw;
            // exactly one such item is expected.
            if (item.owner != renderer)
                continue;
            RenderItemPass entry;
            entry.view = camera.view;
            entry.projection = camera.projection;
            entry.camera = &camera;
            entry.item = &item;
            entry.pass = Renderer::Deferred;
            ordered.push_back(entry);
        }
        EXPECT_EQ(ordered.size(), 1u);
        execute_render_item_passes(ordered, Timestep{});
        GFXAPI::fbPop();
    }

    // Regions with albedo in the G-buffer, looked at every 4th pixel.
    int albedoBlobs() const
    {
        const int width = int(GFXAPI::kRenderWidth), height = int(GFXAPI::kRenderHeight);
        // Reads the colour target of the current parity as RGBA floats, four per pixel.
        const std::vector<float> texels = readRegion<float>(set()->color[set()->parity], 0, 0, width, height,
                                                            GL_RGBA, GL_FLOAT, 4);
        const int w = width / 4, h = height / 4;
        std::vector<uint8_t> mask(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Samples pixel (4x, 4y). Example: x = 2, y = 1 reads pixel (8, 4), that is,
                // floats from (4 * width + 8) * 4.
                const float* t = &texels[(size_t(y) * 4 * size_t(width) + size_t(x) * 4) * 4];
                // A cell counts as covered when its red, green and blue sum to more than zero.
                mask[size_t(y) * size_t(w) + size_t(x)] = t[0] + t[1] + t[2] > 0.0f ? 1 : 0;
            }
        return countBlobs(std::move(mask), w, h);
    }

    LinkProject project;
    FrameRoot* root = nullptr;
    EngineComponent* cube = nullptr;
    EngineComponent* renderer = nullptr;
    EngineComponent* replicator = nullptr;
    Camera camera = frontCamera();
};

InstanceBuffers* instancesOf(EngineComponent* replicator)
{
    // Only valid for components made by the replicator factory.
    return static_cast<replicatorfx*>(replicator)->Instances();
}

}  // namespace

TEST_F(ReplicatorGLTest, GridOfCubesLeavesNineBlobs)
{
    frame();
    // The default replicator gives one instance, so there is one cube.
    EXPECT_EQ(albedoBlobs(), 1);

    parameter(replicator, "replicas")->SetVec3({3.0f, 3.0f, 1.0f});
    // A 3 x 3 x 1 grid spaced 4 apart keeps the nine cubes apart on screen, so each one is its own
    // region.
    parameter(replicator, "instance position")->SetVec3({4.0f, 4.0f, 0.0f});
    frame();
    EXPECT_EQ(albedoBlobs(), 9);

    // What the consumers read: nine white instances hashed 0 to 8.
    InstanceBuffers* set = instancesOf(replicator);
    ASSERT_EQ(set->count, 9u);
    const std::vector<uint32_t> hashes = readBack<uint32_t>(set->hashes, 9);
    for (uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(hashes[i], i);
    // Four half floats per instance: 9 * 4 = 36, and index 35 is the last channel of instance 8.
    EXPECT_EQ(readBack<uint16_t>(set->colors, 36)[35], floatToHalf(1.0f));
    // The first and last entries carry the instance count; compare {1, 3, 0, 1} for the default.
    EXPECT_EQ(readBack<int32_t>(set->paramsBuffer, 4), (std::vector<int32_t>{9, 3, 0, 9}));
    // Twelve floats per instance, three rows of four, with the translation in each row's last
    // column.
    const std::vector<float> rows = readBack<float>(set->transforms, 9 * 12);
    // Three replicas at spacing 4 sit at -4, 0 and 4, so instance 0 has x = y = -4 and instance 8
    // has x = 4.
    EXPECT_EQ(rows[3], -4.0f);
    EXPECT_EQ(rows[7], -4.0f);
    EXPECT_EQ(rows[8 * 12 + 3], 4.0f);
}

TEST_F(ReplicatorGLTest, DefaultIsOneIdentityInstanceWithItsBlock)
{
    RenderList list;
    // Update alone fills the buffers without a drawn frame.
    replicator->Update(list, Timestep{});
    InstanceBuffers* set = instancesOf(replicator);
    EXPECT_EQ(readBack<int32_t>(set->paramsBuffer, 4), (std::vector<int32_t>{1, 3, 0, 1}));
    EXPECT_EQ(readBack<float>(set->transforms, 12), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
    // 0x3C00 is 1.0 as a half float, so the default instance is white.
    EXPECT_EQ(readBack<uint16_t>(set->colors, 4), (std::vector<uint16_t>{0x3C00, 0x3C00, 0x3C00, 0x3C00}));
    // The replicator adds nothing to the render list.
    EXPECT_TRUE(list.items.empty());
    EXPECT_TRUE(list.functions.empty());
}

// Counts a project may hold: negative, NaN, past the 32-bit product, huge per
// axis. Each is limited before anything is allocated, and the buffers the
// set holds always cover its count.
TEST_F(ReplicatorGLTest, HostileCountsAreLimitedBeforeAllocation)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float type;
        Vec3 replicas;
        uint32_t count;
    };
    // Negative and NaN counts fall to 1, and oversize ones to kInstanceMaxCount, for each type
    // value tried.
    const std::vector<Case> cases = {
        {0, {-5, -5, -5}, 1},
        {0, {nan, nan, nan}, 1},
        {0, {2e9f, 1, 1}, kInstanceMaxCount},
        {0, {1e5f, 1e5f, 1e5f}, kInstanceMaxCount},
        {1, {-3, 0, 0}, 1},
        {2, {2e9f, 0, 0}, kInstanceMaxCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.replicas.x);
        // Held only for this iteration and not given to the project.
        std::unique_ptr<EngineComponent> own(ComponentTypeTable[kReplicator].factory("Hostile"));
        InstanceBuffers* set = instancesOf(own.get());
        // A fresh replicator starts with a capacity of one instance.
        EXPECT_EQ(set->capacity, 1u);
        parameter(own.get(), "type")->value[0] = c.type;
        parameter(own.get(), "replicas")->SetVec3(c.replicas);
        RenderList list;
        {
            // Scoped to the Update call alone.
            LogCapture log;
            own->Update(list, Timestep{});
        }
        EXPECT_EQ(set->count, c.count);
        EXPECT_GE(set->capacity, set->count);
        // Growth may overshoot the count, but by no more than a tenth of the maximum.
        EXPECT_LE(set->capacity, kInstanceMaxCount + kInstanceMaxCount / 10);
        // The transform buffer must cover every counted instance.
        EXPECT_GE(set->transforms->size, uint64_t(set->count) * kInstanceTransformBytes);
        EXPECT_EQ(readBack<int32_t>(set->paramsBuffer, 4)[3], int32_t(c.count));
    }
}

// Told of every change of its "inst" input.
class InstanceConsumer : public EngineComponent {
public:
    // A minimal component with its own empty parameter tree.
    InstanceConsumer() : EngineComponent(0, "consumer"), m_tree("consumer", nullptr)
    {
        inst = AddInput("inst", {PinType::Instances}, false);
    }
    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    // Records each pin id it is told of, in order; connect and disconnect are ignored.
    void OnInputChanged(int32_t pinId) override { changes.push_back(pinId); }

    InputPin* inst = nullptr;
    std::vector<int32_t> changes;

private:
    CvarTreeNode m_tree;
};

TEST_F(ReplicatorGLTest, OnlyAModifierLinkTellsTheConsumers)
{
    auto* consumer = project.adopt(new InstanceConsumer);
    // Linked without calling OnInputConnected, so any entry in changes comes from the replicator.
    LinkProject::link(consumer->inst, replicator->outputs.at(0)->id);
    ModifierInjection record;
    record.pinType = PinType::InstanceModifier;
    InputPin* im = replicator->FindInput("im");
    LinkProject::link(im, project.source("modifier")->offer(PinType::InstanceModifier, &record));
    // Connecting the modifier input notifies the consumer once, with the consumer's own "inst" pin
    // id.
    replicator->OnInputConnected(im->id);
    EXPECT_EQ(consumer->changes, std::vector<int32_t>{consumer->inst->id});
    // An id that is not the "im" pin leaves the count at one.
    replicator->OnInputChanged(im->id + 1000);
    EXPECT_EQ(consumer->changes.size(), 1u);
    // A record without templates or block: the chain runs and the picture stays.
    frame();
    // The empty record leaves the single default cube in place.
    EXPECT_EQ(albedoBlobs(), 1);
}
