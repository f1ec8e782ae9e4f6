/*
 * Tests pass naming, a new render item's defaults, and how render entries are ordered. OrderTest
 * builds working sequences from short words and runs the engine's chain insertion over them in
 * sequence order. It reads the result back as owner names and checks each entry's placed flag and
 * the log lines written. The last two tests evaluate a whole project graph into a RenderList and
 * check which entries build_render_item_order schedules and in what order.
 */
#include "graph/render_list.h"

#include "evaluation_fixtures.h"
#include "graph/graph_evaluation.h"
#include "graph_fixtures.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Pass values 0 to 19 map to these names in order; any value outside that range, above or below,
// names itself Unknown.
TEST(PassNameTest, NamesTheTwentyPassesInOrder)
{
    const std::vector<std::string> expected = {
        "Deferred",   "Shadowmap", "Alpha",           "Geometry",      "GeometryPartition",
        "Raytrace",   "Voxelization", "VoxelLighting", "VolumetricFog", "ScreenSpaceAmbientOcclusion",
        "Background", "Lighting",  "Composite",       "VoxelizationDebug", "RenderBegin",
        "RenderEnd",  "SceneHierarchy", "RenderWireframe", "Function",  "ShadowmapCleanup",
    };
    for (int32_t pass = 0; pass < Renderer::kPassCount; ++pass)
        EXPECT_EQ(PassName(Renderer::Pass(pass)), expected[size_t(pass)]) << pass;
    EXPECT_STREQ(PassName(Renderer::Pass(20)), "Unknown");
    EXPECT_STREQ(PassName(Renderer::Pass(-1)), "Unknown");
}

// A new item has no dependencies and target 1, and it holds the matrix it was given, checked
// through the altered element m[3].
TEST(RenderItemTest, StartsWithoutDependenciesAndDrawsIntoTheGBuffer)
{
    Matrix matrix = Matrix::Identity();
    matrix.m[3] = 4.0f;
    RenderItem item(RenderItem::Callback{}, nullptr, matrix);
    EXPECT_TRUE(item.dependencies.empty());
    EXPECT_EQ(item.target, 1);
    EXPECT_EQ(item.matrix.m[3], 4.0f);
}

// ---- Dependency order ----

// Entries written as words: "X" an item of component X (pass "Deferred"),
// "X<Y+Z" an item of X waiting for the items of Y and Z, "F:X+Y" a pass entry
// of F waiting for the items of X and Y, "F" a pass entry without dependencies.
class OrderTest : public ::testing::Test {
protected:
    void SetUp() override { ResetEvaluationErrorCounters(); }

    // Gives one component per name, made on first use, so every word naming X refers to the same
    // owner.
    EngineComponent* component(const std::string& name)
    {
        auto found = m_components.find(name);
        if (found != m_components.end())
            return found->second.get();
        auto made = std::make_unique<EvalComponent>(name, nullptr);
        EngineComponent* result = made.get();
        m_components.emplace(name, std::move(made));
        return result;
    }

    // Splits on '+'. Each dependency asks for the named component's items in the Deferred pass,
    // the pass every item entry here gets.
    std::vector<RenderItemDependency> dependencies(const std::string& list)
    {
        std::vector<RenderItemDependency> result;
        std::stringstream words(list);
        std::string name;
        while (std::getline(words, name, '+'))
            result.push_back({component(name), Renderer::Deferred});
        return result;
    }

    // A word with a colon, or one listed in m_passEntryNames, becomes a Function pass entry owned
    // by the name before the colon (the whole word when there is none). Any other word becomes a
    // Deferred item owned by the name before '<'.
    std::vector<RenderItemPass> entries(const std::vector<std::string>& words)
    {
        std::vector<RenderItemPass> result;
        for (const std::string& word : words) {
            RenderItemPass entry;
            const size_t colon = word.find(':');
            const size_t waits = word.find('<');
            if (colon != std::string::npos || m_passEntryNames.count(word)) {
                PassEntry& passEntry = m_passEntries.emplace_back();
                passEntry.owner = component(word.substr(0, colon));
                if (colon != std::string::npos)
                    passEntry.dependencies = dependencies(word.substr(colon + 1));
                entry.passEntry = &passEntry;
                entry.pass = Renderer::Function;
            } else {
                RenderItem& item = m_items.emplace_back(RenderItem::Callback{}, component(word.substr(0, waits)),
                                                        Matrix::Identity());
                if (waits != std::string::npos)
                    item.dependencies = dependencies(word.substr(waits + 1));
                entry.item = &item;
                entry.pass = Renderer::Deferred;
            }
            result.push_back(entry);
        }
        return result;
    }

    static std::string names(const std::vector<RenderItemPass>& ordered)
    {
        std::string result;
        for (const RenderItemPass& entry : ordered) {
            if (!result.empty())
                result += ' ';
            // Both kinds of entry are written as their owner's name, so the result reads like the
            // input words without the dependencies.
            result += entry.item ? entry.item->owner->name : entry.passEntry->owner->name;
        }
        return result;
    }

    // Feeds each index to the engine's chain insertion in sequence order, as the literal Order
    // does, then takes the finished order out.
    std::string order(std::vector<RenderItemPass>& working)
    {
        RenderItemPassOrder ordering(working);
        for (size_t i = 0; i < working.size(); ++i)
            InsertRenderItemPassDependencyChain(uint32_t(i), ordering);
        std::vector<RenderItemPass> ordered;
        ordering.TakeOrdered(ordered);
        return names(ordered);
    }

    // Later words name new components; the old ones stay alive for the entries.
    void retireComponents()
    {
        // The components are moved rather than destroyed because entries made earlier still point
        // at them.
        for (auto& [name, made] : m_components)
            m_retired.push_back(std::move(made));
        m_components.clear();
    }

    // Names that stand for pass entries without dependencies.
    std::set<std::string> m_passEntryNames = {"F", "G"};

private:
    std::map<std::string, std::unique_ptr<EvalComponent>> m_components;
    std::vector<std::unique_ptr<EvalComponent>> m_retired;
    // Stable addresses: entries point at them.
    std::deque<RenderItem> m_items;
    std::deque<PassEntry> m_passEntries;
};

TEST_F(OrderTest, EntriesFollowWhatTheyWaitFor)
{
    struct Case {
        std::vector<std::string> entries;
        std::string expected;
        const char* warning;  // null: no log line at all
    };
    const Case cases[] = {
        // Without dependencies everything keeps its order.
        {{"F", "X", "G", "Y"}, "F X G Y", nullptr},
        // Right after the later of its two dependencies, ahead of items that come after.
        {{"X", "Y", "Z", "F:X+Y"}, "X Y F Z", nullptr},
        {{"X", "Y", "Z", "F:Y+X"}, "X Y F Z", nullptr},
        {{"X", "Y", "Z", "F:Z+X"}, "X Y Z F", nullptr},
        // What it waits for is placed first; a later entry at the same spot goes ahead of it.
        {{"F:X", "G:X", "X", "Y"}, "X G F Y", nullptr},
        {{"X<Y+Z", "Y", "Z<Y"}, "Y Z X", nullptr},
        // A dependency is met by the first item that matches it.
        {{"X", "Y", "X", "F:X"}, "X F Y X", nullptr},
        // More matches than dependencies: after the entry where the count went below zero.
        {{"X", "X", "Y", "F:X+Y+Y"}, "X X Y F", "Component <F> provided weird dependency list"},
        // A dependency without any item: the entry is dropped for the frame, silently.
        {{"X", "Y", "Z", "F:X+Q"}, "X Y Z", nullptr},
        {{"F:Q"}, "", nullptr},
    };
    // Each case starts with cleared error counters and its own log capture, so a warning from one
    // case cannot satisfy or spoil another.
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& word : c.entries)
            words += word + " ";
        SCOPED_TRACE(words);
        ResetEvaluationErrorCounters();
        LogCapture log;
        std::vector<RenderItemPass> working = entries(c.entries);
        EXPECT_EQ(order(working), c.expected);
        // Dropped pass entries are marked placed as well, so nothing is retried within the frame.
        for (const RenderItemPass& entry : working)
            EXPECT_TRUE(entry.placed);
        if (c.warning) {
            EXPECT_EQ(log.lines().size(), 1u) << log.dump();
            EXPECT_EQ(log.count(c.warning), 1) << log.dump();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.dump();
        }
    }
}

// An entry with neither an item nor a pass entry is skipped. It leaves no trace in the order and
// stays unplaced.
TEST_F(OrderTest, EntryWithNeitherItemNorPassEntryIsNeverPlaced)
{
    std::vector<RenderItemPass> working = entries({"X"});
    working.insert(working.begin(), RenderItemPass{});
    EXPECT_EQ(order(working), "X");
    EXPECT_FALSE(working[0].placed);
}

// Dropping depends only on the current frame. After three frames without Q, the frame that has Q
// places F right after it, and dropping never logs.
TEST_F(OrderTest, DroppedPassEntryRunsAgainOnceWhatItWaitsForIsThere)
{
    LogCapture log;
    for (int frame = 1; frame <= 3; ++frame) {
        std::vector<RenderItemPass> working = entries({"X", "F:Q"});
        EXPECT_EQ(order(working), "X") << frame;
    }
    std::vector<RenderItemPass> working = entries({"X", "F:Q", "Q"});
    EXPECT_EQ(order(working), "X Q F");
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

// In X<Y Y<X, X is in progress when Y asks for it, so Y is placed without X and X follows. The
// dependency of X<X on itself is likewise ignored.
TEST_F(OrderTest, DependencyCycleIsBrokenAndReportedOnce)
{
    struct Case {
        std::vector<std::string> entries;
        std::string expected;
        const char* warning;
    };
    const Case cases[] = {
        {{"X<Y", "Y<X", "Z"}, "Y X Z",
         "Render items of component <X> in pass Deferred depend on themselves through a cycle; the dependency that "
         "closes it is ignored"},
        {{"X<X", "Y"}, "X Y", "Render items of component <X> in pass Deferred depend on themselves"},
        {{"X<Y", "Y<Z", "Z<X", "F:X"}, "Z Y X F", "Render items of component <X> in pass Deferred"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        LogCapture log;
        // Fresh components per case: each cycle is reported once per process.
        retireComponents();
        // Three frames of the same cycle still give exactly one warning.
        for (int frame = 0; frame < 3; ++frame) {
            std::vector<RenderItemPass> working = entries(c.entries);
            EXPECT_EQ(order(working), c.expected);
        }
        EXPECT_EQ(log.count(c.warning), 1) << log.dump();
        EXPECT_EQ(log.lines().size(), 1u) << log.dump();
    }
}

// ---- Building the frame's order ----

TEST(BuildRenderItemOrderTest, WithoutAScenePlayerOnlyPassEntriesAreScheduled)
{
    // The mesh's item is emitted into the list, but without a StagePlayer component only the pass
    // entry is ordered, and it has no camera.
    ScopedProject project;
    auto* mesh = new EvalComponent("mesh", nullptr, true);
    auto* effect = new EvalComponent("fx", nullptr, true);
    project.project->components->push_back(mesh);
    project.project->components->push_back(effect);
    mesh->emitsItem = true;
    effect->emitsFunction = true;

    RenderList list;
    evaluate_project_graph(list, Timestep{});
    std::vector<RenderItemPass> ordered;
    build_render_item_order(ordered, *CurrentComponents, list);
    EXPECT_EQ(list.items.size(), 1u);
    ASSERT_EQ(ordered.size(), 1u);
    EXPECT_EQ(ordered[0].passEntry, &list.functions[0]);
    EXPECT_EQ(ordered[0].pass, Renderer::Function);
    EXPECT_EQ(ordered[0].camera, nullptr);
}

// Pass entries (a texture node's work among them) come after every entry a
// component registered, in the order they were appended, unless a dependency
// moves one earlier: a texture the items read is last frame's.
TEST(BuildRenderItemOrderTest, StagesThenItemsThenFunctionsWithExtraItemsAtTheEnd)
{
    ScopedProject project;
    auto* player = new StagePlayer("player", {Renderer::RenderBegin, Renderer::RenderEnd}, {Renderer::Deferred});
    auto* mesh = new EvalComponent("mesh", nullptr, true);
    auto* effect = new EvalComponent("fx", nullptr, true);
    auto* ramp = new EvalComponent("ramp", nullptr, true);
    auto* noise = new EvalComponent("noise", nullptr, true);
    for (EngineComponent* component : std::initializer_list<EngineComponent*>{player, mesh, ramp, effect, noise})
        project.project->components->push_back(component);
    mesh->emitsItem = true;
    effect->emitsFunction = true;
    effect->functionDependencies = {{mesh, Renderer::Deferred}};
    for (EvalComponent* texture : {ramp, noise})
        texture->emitsFunction = true;

    RenderList list;
    evaluate_project_graph(list, Timestep{});
    // Added after evaluation, so it lands behind the items the graph emitted; the checks below
    // find it as the second item.
    list.extraItems.emplace_back(RenderItem::Callback{}, effect, Matrix::Identity());
    std::vector<RenderItemPass> ordered;
    build_render_item_order(ordered, *CurrentComponents, list);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[1].owner, effect);

    describe_render_item_passes(ordered);
    // Trace: the player's two stages come first, then the items in list order (mesh, then the
    // extra item of fx). The pass entries follow in component order, except fx, which waits for
    // mesh's Deferred items. It is therefore inserted right after mesh, ahead of fx's own item.
    EXPECT_EQ(RenderPassDescriptions, (std::vector<std::string>{
                                          "RFI:player / RenderBegin",
                                          "RFI:player / RenderEnd",
                                          "RPI:mesh / Deferred   0 0 0",
                                          "RFI:fx / Function",
                                          "RPI:fx / Deferred   0 0 0",
                                          "RFI:ramp / Function",
                                          "RFI:noise / Function",
                                      }));
}

}  // namespace
