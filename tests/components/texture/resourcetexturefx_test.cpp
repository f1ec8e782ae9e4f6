/*
 * Checks the two resource nodes. resourcetexturefx looks up its texture name on each edit, puts
 * the found record or null on its output, and tells its readers every time. resourceimagebufferfx
 * puts the named image buffer on one output and the buffer's colour and depth textures on two
 * others, through records of its own that its per-frame function refreshes. Consumer counts change
 * notices, fakeTexture gives distinct pointers that are only stored and compared, and add puts a
 * node into the scoped project's component list.
 */
#include "components/texture/resourcetexturefx.h"

#include "graph/render_list.h"
#include "graph/scoped_project.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Counts what its input is told.
class Consumer : public EngineComponent {
public:
    explicit Consumer(int32_t pinType) : EngineComponent(0, "consumer") { input = AddInput("in", {pinType}, false); }
    CvarTreeNode* GetParameterTree() override { return nullptr; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void OnInputChanged(int32_t) override { ++changes; }

    InputPin* input = nullptr;
    int changes = 0;
};

GFXAPI::Texture* fakeTexture(uintptr_t n)
{
    // Multiples of 64 keep the values distinct, aligned and non-null for n of 1 or more.
    return reinterpret_cast<GFXAPI::Texture*>(n * 64);
}

template <class Node>
Node* add(CurrentProjectScope& scope, Node* node)
{
    scope.project->components->push_back(node);
    return node;
}

}  // namespace

TEST(ResourceNodes, TextureNodeResolvesFoundAbsentAndWrongKind)
{
    CurrentProjectScope scope;
    ResourceRecord* wood = ResourceManagerStorage::AddTexture(CurrentStorage, "wood", fakeTexture(1));
    ResourceManagerStorage::AddImageBuffer("frame");
    auto* node = add(scope, static_cast<resourcetexturefx*>(resourcetexturefx::create("R")));
    auto* consumer = add(scope, new Consumer(PinType::Texture));
    // The connection is made by hand, without OnInputConnected, so the counter sees only change
    // notices.
    consumer->input->connections.push_back(node->textureOutput->id);
    EXPECT_EQ(node->textureOutput->payload, nullptr);
    EXPECT_EQ(node->textureOutput->flags, uint32_t(PinFlagPreview | PinFlagSquarePreview));
    EXPECT_TRUE(node->IsDependencyOnly());

    struct Case {
        const char* name;
        ResourceRecord* payload;
        const char* warning;
    };
    // The cases are found, absent, registered under another kind, and empty. Only the found name
    // yields a record, and only the wrong kind logs a warning.
    const Case cases[] = {
        {"wood", wood, nullptr},
        {"nothing", nullptr, nullptr},
        {"frame", nullptr, "Resource <frame> found but with different type. Found: 14, requested: 15"},
        {"", nullptr, nullptr},
    };
    int changes = 0;
    for (const Case& c : cases) {
        LogCapture log;
        node->texture.text = c.name;
        node->OnParameterChanged(&node->texture);
        EXPECT_EQ(node->textureOutput->payload, c.payload) << c.name;
        // Each edit notifies the reader once, even when the payload stays null from one case to
        // the next.
        EXPECT_EQ(consumer->changes, ++changes) << c.name;
        if (c.warning)
            EXPECT_TRUE(log.contains(c.warning)) << log.dump();
        else
            EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
}

TEST(ResourceNodes, ImageBufferNodeHandsOutTheBuffersTexturesInItsOwnRecords)
{
    CurrentProjectScope scope;
    ImageBuffer* image = ResourceManagerStorage::AddImageBuffer("N");
    image->color = fakeTexture(1);
    image->depth = fakeTexture(2);
    auto* node = add(scope, static_cast<resourceimagebufferfx*>(resourceimagebufferfx::create("R")));
    EXPECT_EQ(node->color.name, "<empty>/txt/color");
    EXPECT_EQ(node->depth.name, "<empty>/txt/depth");
    EXPECT_EQ(node->imageOutput->payload, nullptr);
    // The colour and depth pins point at the node's own records from creation on; only the
    // records' contents change.
    EXPECT_EQ(node->colorOutput->payload, &node->color);
    EXPECT_EQ(node->depthOutput->payload, &node->depth);
    // These records are not registered in storage under their names.
    EXPECT_EQ(CurrentStorage->Find("<empty>/txt/color"), nullptr);

    node->imageBuffer.text = "N";
    node->OnParameterChanged(&node->imageBuffer);
    EXPECT_EQ(node->imageOutput->payload, image);
    EXPECT_EQ(node->color.object, fakeTexture(1));
    EXPECT_EQ(node->depth.object, fakeTexture(2));
    EXPECT_EQ(node->color.name, "N/txt/color");
    EXPECT_EQ(node->depth.name, "N/txt/depth");
    EXPECT_EQ(CurrentStorage->Find("N/txt/color"), nullptr);

    // The buffer lets its colour go: the next frame hands out none, never the old one.
    image->color = nullptr;
    RenderList list;
    // Update appends one function, and running it re-reads the buffer's textures.
    node->Update(list, Timestep{});
    ASSERT_EQ(list.functions.size(), 1u);
    list.functions[0].callback(nullptr, Timestep{});
    EXPECT_EQ(node->color.object, nullptr);
    EXPECT_EQ(node->depth.object, fakeTexture(2));

    // A name nothing has: no image, no textures; the names stay.
    node->imageBuffer.text = "gone";
    node->OnParameterChanged(&node->imageBuffer);
    EXPECT_EQ(node->imageOutput->payload, nullptr);
    // With no buffer found, the textures are dropped, but the record names keep the last buffer's.
    EXPECT_EQ(node->depth.object, nullptr);
    EXPECT_EQ(node->depth.name, "N/txt/depth");
    // Clears the remaining fake pointer from the buffer before the scope ends.
    image->depth = nullptr;
}
