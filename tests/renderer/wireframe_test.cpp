/*
 * Tests the outline registry behind wireframeSubmit, wireframeCollect, wireframeEntries and
 * wireframeClear. Submissions are stored per component and can be listed with wireframeEntries,
 * while wireframeCollect returns only those whose component is in the current project's component
 * list. The fixture saves the global current project, storage and component list, clears the
 * registry, and makes one of two fresh projects current; its destructor clears and restores them
 * so no test leaks state. Outlined is a minimal component that starts selected, and submit derives
 * every request field from one number so assertions can trace each value back.
 */
#include "renderer/wireframe.h"

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Minimal component whose parameter tree is its own member and whose input hooks do nothing.
class Outlined : public EngineComponent {
public:
    // Starts selected, because a submission from an unselected component is never kept, as the
    // first test's unselected component shows.
    explicit Outlined(const char* name) : EngineComponent(6, name), m_tree(name, nullptr) { selected = true; }
    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}

private:
    CvarTreeNode m_tree;
};

// Only m[3] differs from identity, so tests can tell placement from transform by reading that one
// element.
Matrix translation(float x)
{
    Matrix m = Matrix::Identity();
    m.m[3] = x;
    return m;
}

class WireframeTest : public ::testing::Test {
protected:
    // The globals are copied before MakeProjectCurrent replaces them, and the registry is cleared
    // first so entries left by an earlier test cannot be collected here.
    WireframeTest()
        : m_savedProject(CurrentProject), m_savedStorage(CurrentStorage), m_savedComponents(CurrentComponents)
    {
        wireframeClear();
        current = CreateProject("wireframe-current");
        other = CreateProject("wireframe-other");
        MakeProjectCurrent(current);
    }
    ~WireframeTest() override
    {
        wireframeClear();
        CurrentProject = m_savedProject;
        CurrentStorage = m_savedStorage;
        CurrentComponents = m_savedComponents;
    }

    // Example: submit(c, 3) gives placement m[3] = 3, transform m[3] = 6, corners at x = -3 and 3,
    // and a null camera, which the first test reads back field by field.
    void submit(EngineComponent& component, float x, int32_t shape = WireframeBox)
    {
        const Vec3 corners[2] = {{-x, 0, 0}, {x, 1, 1}};
        wireframeSubmit(component, nullptr, translation(x), translation(2 * x), corners, shape);
    }

    Project* current = nullptr;
    Project* other = nullptr;

private:
    Project* m_savedProject;
    ResourceManagerStorage* m_savedStorage;
    std::vector<EngineComponent*>* m_savedComponents;
};

TEST_F(WireframeTest, TheLastSubmissionOfASelectedComponentWins)
{
    Outlined light("light");
    Outlined unselected("unselected");
    unselected.selected = false;
    current->components->assign({&light, &unselected});

    // The second submission for the same component replaces the first, so only the cone at x = 3
    // should survive.
    submit(light, 1.0f, WireframeSphere);
    submit(light, 3.0f, WireframeCone);
    submit(unselected, 5.0f);

    const std::vector<WireframeItem> items = wireframeCollect();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].component, &light);
    const WireframeRequest& request = items[0].request;
    EXPECT_EQ(request.shape, WireframeCone);
    EXPECT_EQ(request.placement.m[3], 3.0f);
    EXPECT_EQ(request.transform.m[3], 6.0f);
    EXPECT_EQ(request.cornerA.x, -3.0f);
    EXPECT_EQ(request.cornerB.x, 3.0f);
    EXPECT_EQ(request.camera, nullptr);
    // A single stored entry shows the replaced request is not kept beside the new one and the
    // unselected submission was never stored.
    EXPECT_EQ(wireframeEntries().size(), 1u);
}

TEST_F(WireframeTest, ADeselectedComponentIsStillCollectedUntilTheRegistryIsEmptied)
{
    Outlined a("a");
    Outlined b("b");
    current->components->assign({&a, &b});
    submit(a, 1.0f);
    submit(b, 1.0f);  // same shape and matrices: still two outlines
    // Deselecting after submitting does not drop the stored outline.
    a.selected = false;

    std::vector<WireframeItem> items = wireframeCollect();
    ASSERT_EQ(items.size(), 2u);
    // The test does not rely on the order of collected items, so owners are compared as sorted
    // pointer lists.
    std::vector<EngineComponent*> owners = {items[0].component, items[1].component};
    std::sort(owners.begin(), owners.end());
    std::vector<EngineComponent*> expected = {&a, &b};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(owners, expected);

    wireframeClear();
    EXPECT_TRUE(wireframeCollect().empty());
    EXPECT_TRUE(wireframeEntries().empty());
}

TEST_F(WireframeTest, OutlinesOfComponentsOutsideTheCurrentProjectAreSkippedAndKept)
{
    Outlined kept("kept");
    Outlined elsewhere("elsewhere");
    Outlined removed("removed");
    current->components->assign({&kept, &removed});
    other->components->assign({&elsewhere});
    submit(kept, 1.0f);
    submit(elsewhere, 2.0f);
    submit(removed, 3.0f);
    // The component keeps its submission but leaves the current project's list.
    current->components->pop_back();  // deleted from the project

    std::vector<WireframeItem> items = wireframeCollect();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].component, &kept);
    // Collection skips the other two entries without removing them.
    EXPECT_EQ(wireframeEntries().size(), 3u);

    // Once the other project is current, its component's outline is collected again with its x = 2
    // placement intact.
    MakeProjectCurrent(other);
    items = wireframeCollect();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].component, &elsewhere);
    EXPECT_EQ(items[0].request.placement.m[3], 2.0f);
}

}  // namespace
