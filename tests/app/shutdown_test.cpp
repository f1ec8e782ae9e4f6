#include "app/shutdown.h"

#include "graph/project.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Shutdown, RunsEveryCallbackPerProjectInOrder)
{
    std::vector<Project*> saved = ProjectList;
    ProjectList.clear();
    std::vector<Project*> projects = {CreateProject("p0"), CreateProject("p1"), CreateProject("p2")};
    ProjectList = projects;

    std::vector<std::string> calls;
    ShutdownCallbacks.clear();
    for (int i = 0; i < 5; ++i)
        RegisterShutdownCallback([&calls, i] { calls.push_back(CurrentProject->name + "/" + std::to_string(i)); });
    RunShutdownCallbacks();

    ASSERT_EQ(calls.size(), 15u);
    EXPECT_EQ(calls[0], "p0/0");
    EXPECT_EQ(calls[4], "p0/4");
    EXPECT_EQ(calls[5], "p1/0");
    EXPECT_EQ(calls[14], "p2/4");
    EXPECT_EQ(CurrentProject, projects.back());

    ShutdownCallbacks.clear();
    ProjectList = saved;
}
