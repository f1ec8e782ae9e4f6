#include "app/shutdown.h"

#include "engine/data.h"
#include "engine/log.h"
#include "graph/cvar.h"
#include "graph/cvar_json.h"
#include "graph/cvar_register.h"
#include "graph/project.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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

TEST(Shutdown, FilesNotWrittenAreNamedOnceAndEndTheRunWithTheirOwnCode)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    std::vector<Project*> saved = ProjectList;
    ProjectList = {CreateProject("p0"), CreateProject("p1")};
    // The shared file cannot replace the folder in its place; p1's graph meets a full disk.
    std::filesystem::create_directories(dir.path() + "materials.json");
    const std::string fullGraph = dir.path() + "projects/p1/graph.json";
    std::filesystem::create_directories(dir.path() + "projects/p1");
    ASSERT_TRUE(fillDiskForWrite(fullGraph));
    ShutdownCallbacks = {
        [] { dataWriteFileAtomic(dataJoinPath(CurrentProject->path + "/graph.json"), "{}", DataLink::Follow); },
        [] { dataWriteFileAtomic(dataJoinPath("materials.json"), "{}", DataLink::Follow); },
    };
    LogCapture log;
    const std::vector<std::string> failed = RunShutdownCallbacks();
    ShutdownCallbacks.clear();
    ProjectList = saved;

    EXPECT_EQ(failed, (std::vector<std::string>{dir.path() + "materials.json", fullGraph}));
    EXPECT_EQ(dir.read("projects/p0/graph.json"), "{}");

    // Named in the log and on standard error, the player's log being off the
    // console and the editor's on standard output.
    const bool console = logConsoleEnabled();
    for (const bool editor : {false, true}) {
        log.clear();
        logSetConsole(editor);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = ReportFilesNotSavedAtExit(failed);
        const std::string standardError = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        logSetConsole(console);
        EXPECT_EQ(code, kExitCodeFilesNotSaved);
        EXPECT_NE(code, 10);  // the fatal error's
        // Each with the system's reason: the shared file meets a folder, the graph a full disk.
        const std::vector<int> reasons = {EISDIR, ENOSPC};
        for (size_t i = 0; i < failed.size(); ++i) {
            const std::string line = "Not saved at exit: <" + failed[i] + ">: " + std::strerror(reasons[i]);
            EXPECT_TRUE(log.contains(line)) << log.dump();
            EXPECT_NE(standardError.find(line + "\n"), std::string::npos)
                << (editor ? "editor: " : "player: ") << standardError;
        }
        EXPECT_EQ(log.count("Not saved at exit"), 2) << log.dump();
    }
    EXPECT_EQ(ReportFilesNotSavedAtExit({}), 0);
}

// A project whose folder cannot be made (here a link to nowhere in its
// place; an assets folder the user may not write, a volume of another user)
// fails each of its files with the folder's reason, not the system's "No
// such file or directory"; the other projects are saved.
TEST(Shutdown, FilesOfAFolderThatCannotBeMadeGiveTheFoldersReason)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    std::vector<Project*> saved = ProjectList;
    ProjectList = {CreateProject("p0"), CreateProject("p1")};
    std::filesystem::create_directories(dir.path() + "projects");
    std::filesystem::create_symlink("gone/p1", dir.path() + "projects/p1");
    std::error_code expected;
    std::filesystem::create_directories(dir.path() + "projects/p1", expected);
    ASSERT_TRUE(expected);
    ShutdownCallbacks = {
        [] { dataWriteFileAtomic(dataJoinPath(CurrentProject->path + "/graph.json"), "{}", DataLink::Follow); },
        [] { dataWriteFileAtomic(dataJoinPath(CurrentProject->path + "/sequencer.json"), "{}", DataLink::Follow); },
    };
    LogCapture log;
    const std::vector<std::string> failed = RunShutdownCallbacks();
    ShutdownCallbacks.clear();
    ProjectList = saved;

    const std::string folder = dir.path() + "projects/p1";
    EXPECT_EQ(failed, (std::vector<std::string>{folder + "/graph.json", folder + "/sequencer.json"}));
    EXPECT_EQ(dir.read("projects/p0/graph.json"), "{}");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReportFilesNotSavedAtExit(failed), kExitCodeFilesNotSaved);
    const std::string standardError = testing::internal::GetCapturedStderr();
    for (const std::string& path : failed) {
        const std::string line =
            "Not saved at exit: <" + path + ">: its folder <" + folder + "> could not be made: " + expected.message();
        EXPECT_NE(standardError.find(line + "\n"), std::string::npos) << standardError;
    }
}

// Every project's "variables.json" receives the same thing: the whole
// parameter tree, whichever project is being saved.
TEST(Shutdown, EveryProjectReceivesTheWholeParameterTree)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    const std::vector<Project*> saved = ProjectList;
    ProjectList = {CreateProject("p0"), CreateProject("p1"), CreateProject("p2")};
    CvarTreeNode branch("shutdown test", &cvarTreeRoot);
    cvarTreeRoot.children.push_back(&branch);
    Cvar gain;
    CvarTreeRegisterFloat(&gain, "Gain", 0.25f, 0.0f, 1.0f, 2, &branch);
    const std::vector<ShutdownCallback> callbacks = ShutdownCallbacks;
    ShutdownCallbacks = {SaveVariablesCallback};
    RunShutdownCallbacks();
    ShutdownCallbacks = callbacks;
    ProjectList = saved;

    const std::string tree = CvarTreeToJson(&cvarTreeRoot);
    EXPECT_NE(tree.find("\"shutdown test\""), std::string::npos) << tree;
    for (const char* project : {"p0", "p1", "p2"})
        EXPECT_EQ(dir.read(std::string("projects/") + project + "/variables.json"), tree) << project;
    std::erase(cvarTreeRoot.children, &branch);
}
