/*
 * Checks that a new project gets a path under projects/, its own storage and an empty component
 * list, and no gbuffers or camera controller, and that making a project current repoints all three
 * globals at it.
 */
#include "graph/project.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Projects, CreateAndMakeCurrentSwitchesAllThreeReferences)
{
    Project* a = CreateProject("alpha");
    Project* b = CreateProject("beta");
    EXPECT_EQ(a->path, "projects/alpha");
    EXPECT_EQ(a->name, "alpha");
    EXPECT_EQ(a->gbuffers, nullptr);
    EXPECT_EQ(a->cameraController, nullptr);
    ASSERT_NE(a->resources, nullptr);
    ASSERT_NE(a->components, nullptr);
    EXPECT_TRUE(a->components->empty());

    MakeProjectCurrent(a);
    EXPECT_EQ(CurrentProject, a);
    EXPECT_EQ(CurrentStorage, a->resources.get());
    EXPECT_EQ(CurrentComponents, a->components.get());
    // A second switch shows that every global follows the latest call.
    MakeProjectCurrent(b);
    EXPECT_EQ(CurrentProject, b);
    EXPECT_EQ(CurrentStorage, b->resources.get());
    EXPECT_EQ(CurrentComponents, b->components.get());
}
