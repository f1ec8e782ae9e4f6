#include "app/compositor.h"

#include "app/sequence.h"
#include "engine/api/framebuffer.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "support/gl_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Hears what a storage is told, in order.
class Listener : public ResourceModifiedListener {
public:
    void OnResourceModified(ResourceHead* record) override { names.push_back(record->name); }
    std::vector<std::string> names;
};

bool holdsLayerRecords(const Project* project)
{
    for (const auto& [name, record] : project->resources->records) {
        if (name.rfind("layer/", 0) == 0)
            return true;
    }
    return false;
}

class Compositor : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        GFXAPI::fbCurrent = nullptr;
        saved = ProjectList;
        a = CreateProject("A");
        b = CreateProject("B");
        ProjectList = {a, b};
        Sequence* sequence = EnsureGlobalSequence();
        sequence->FindOrAddProjectItem(a).ranges = {{0, 100}};
        sequence->FindOrAddProjectItem(b).ranges = {{50, 300}};
        sequence->export_time_to_global = 1;
        a->resources->modifiedListeners.push_back(&heardByA);
        b->resources->modifiedListeners.push_back(&heardByB);
    }
    void TearDown() override
    {
        ProjectList = saved;
        editFrame = 0;
        GLTest::TearDown();
    }

    std::vector<Project*> saved;
    Project* a = nullptr;
    Project* b = nullptr;
    Listener heardByA;
    Listener heardByB;
};

}  // namespace

TEST(Timestep, DeltaIsZeroOnTheFirstFrameAndWhenTimeGoesBack)
{
    ResetFrameTime();
    struct Case {
        float time;
        float delta;
    };
    const Case cases[] = {{5.0f, 0.0f}, {5.5f, 0.5f}, {3.0f, 0.0f}, {3.25f, 0.25f}, {3.25f, 0.0f}};
    for (const Case& c : cases) {
        const Timestep step = NextTimestep(c.time);
        EXPECT_EQ(step.time, c.time);
        EXPECT_FLOAT_EQ(step.delta, c.delta) << c.time;
        EXPECT_EQ(step.flag, 0);
    }
}

TEST_F(Compositor, TwoActiveProjectsLendTheEarlierLayerToTheLater)
{
    const uint32_t frames = FrameCounter;
    CompositeProjectLayers({}, 0.75f);  // frame 75: both active

    EXPECT_EQ(FrameCounter, frames + 1);
    EXPECT_EQ(heardByB.names, (std::vector<std::string>{"layer/A", "layer/A/color", "layer/A/depth"}));
    EXPECT_TRUE(heardByA.names.empty());
    ASSERT_GE(LayerGBufferSets().size(), 2u);
    EXPECT_EQ(a->gbuffers, LayerGBufferSets()[0]);
    EXPECT_EQ(b->gbuffers, LayerGBufferSets()[1]);
    EXPECT_EQ(currentGBufferSet, b->gbuffers);
    EXPECT_EQ(CurrentProject, b);

    const LayerRecords* layer = FindLayerRecords(a);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->buffer->hidden);
    EXPECT_EQ(layer->color->kind, PinType::Texture);
    // Lent only while the later project renders.
    EXPECT_FALSE(holdsLayerRecords(a));
    EXPECT_FALSE(holdsLayerRecords(b));
}

TEST_F(Compositor, ActiveProjectsFollowTheTimeOrTheEditingFrame)
{
    struct Case {
        uint8_t exportTime;
        int32_t editingFrame;
        float time;
        bool aRenders;
        bool bRenders;
    };
    const Case cases[] = {
        {1, 0, 2.5f, false, true},   // frame 250: B alone
        {1, 0, 0.3f, true, false},   // frame 30: A alone
        {0, 30, 2.5f, true, false},  // the editor's frame wins over the time
        {0, 250, 0.3f, false, true},
        {1, 0, 5.0f, true, false},   // nothing active: the first project alone
    };
    for (const Case& c : cases) {
        globalSequence->export_time_to_global = c.exportTime;
        editFrame = c.editingFrame;
        heardByA.names.clear();
        heardByB.names.clear();
        CompositeProjectLayers({}, c.time);
        EXPECT_EQ(a->gbuffers != nullptr, c.aRenders) << c.time;
        EXPECT_EQ(b->gbuffers != nullptr, c.bRenders) << c.time;
        // One active project lends nothing.
        EXPECT_TRUE(heardByA.names.empty());
        EXPECT_TRUE(heardByB.names.empty());
        EXPECT_EQ((a->gbuffers ? a->gbuffers : b->gbuffers), LayerGBufferSets()[0]);
    }
}
