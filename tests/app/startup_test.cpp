#include "app/startup.h"

#include "app/args.h"
#include "graph/project.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::string> projectNamesFor(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    ArgsStore(int(argv.size()), argv.data());
    ProjectList.clear();
    CreateProjectsFromCommandLine();
    std::vector<std::string> names;
    for (Project* p : ProjectList)
        names.push_back(p->name);
    EXPECT_EQ(GlobalProject->name, "global");
    EXPECT_EQ(CurrentProject, ProjectList.empty() ? nullptr : ProjectList.back());
    ArgsStore(0, nullptr);
    return names;
}

ProcessResult runDemotool(const TempDir& dir, const std::vector<std::string>& args)
{
    return runProcess(DEMOTOOL_EXECUTABLE, args, dir.path());
}

}  // namespace

TEST(Startup, ProjectListFromCommandLine)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> projects;
    };
    const std::vector<std::string> builtIn(std::begin(kBuiltInProjects), std::end(kBuiltInProjects));
    const Case cases[] = {
        {{"demotool"}, builtIn},
        {{"demotool", "-project", "a", "-project", "b"}, {"a", "b"}},
        {{"demotool", "-PROJECT", "a", "-project", "a"}, {"a", "a"}},
        {{"demotool", "-project", "a", "-project"}, {"a"}},
        {{"demotool", "-project", "-ui"}, {"-ui"}},
        {{"demotool", "-ui", "-project", "sub/../x"}, {"sub/../x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(projectNamesFor(c.args), c.projects);
    EXPECT_EQ(builtIn.front(), "quorlin_5");
    EXPECT_EQ(builtIn.back(), "quorlin_4_1");
}

TEST(Startup, FatalCommandLinesExitWith10AndLogTheError)
{
    struct Case {
        std::vector<std::string> args;
        std::string logged;
    };
    const Case cases[] = {
        {{"-project"}, "\033[31m[main : "},
        {{"-project"}, "\"-project param requires a value\""},
        {{"-project", "../../etc"}, "-project name <../../etc> leaves the assets folder"},
        {{"-project", "a/../../.."}, "-project name <a/../../..> leaves the assets folder"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ProcessResult result = runDemotool(dir, c.args);
        EXPECT_EQ(result.exitCode, 10) << result.output;
        EXPECT_NE(dir.read("app_log.txt").find(c.logged), std::string::npos) << dir.read("app_log.txt");
    }
}

TEST(Startup, PlayerRunLogsToFileOnlyAndSecondRunTruncates)
{
    TempDir dir;
    ProcessResult first = runDemotool(dir, {"-project", "sample", "-assets", "first/"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    std::string log = dir.read("app_log.txt");
    EXPECT_NE(log.find("New base path for assets:<first/>"), std::string::npos) << log;
    EXPECT_NE(log.find("\"Initialize demosystem...\""), std::string::npos) << log;
    // Player mode: prewarm lines on standard output, no log lines.
    EXPECT_NE(first.output.find("Prewarming fx. 1 frames....\n"), std::string::npos) << first.output;
    EXPECT_EQ(first.output.find("Initialize demosystem"), std::string::npos) << first.output;

    ProcessResult second = runDemotool(dir, {"-project", "sample", "-assets", "second/", "-ui"});
    ASSERT_EQ(second.exitCode, 0) << second.output;
    log = dir.read("app_log.txt");
    EXPECT_EQ(log.find("first/"), std::string::npos) << log;
    EXPECT_NE(log.find("New base path for assets:<second/>"), std::string::npos) << log;
    // Editor mode: the console shows the log with the colour reset, and no prewarm.
    EXPECT_NE(second.output.find("\"Initialize demosystem...\"\033[39m\n"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("Prewarming"), std::string::npos);
}

TEST(Startup, AssetsBaseFolderChoice)
{
    struct Case {
        std::vector<std::string> args;
        std::string base;
    };
    const Case cases[] = {
        {{"-project", "p"}, "assets/"},
        {{"-project", "p", "-ui"}, "../Halvendt/assets/"},
        {{"-project", "p", "-UI"}, "../Halvendt/assets/"},
        {{"-project", "p", "-assets", "mine/"}, "mine/"},
        {{"-ui", "-project", "p", "-Assets", "mine/"}, "mine/"},
        // A final "-assets" has no value: paths resolve against the working folder.
        {{"-project", "p", "-assets"}, ""},
        {{"-project", "p", "-ui", "-assets"}, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ProcessResult result = runDemotool(dir, c.args);
        std::string log = dir.read("app_log.txt");
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(log.find("[dataSetBasePath : "), std::string::npos) << log;
        EXPECT_NE(log.find("]\"New base path for assets:<" + c.base + ">\""), std::string::npos) << log;
    }
}

// A working folder where the log file cannot be made (here a folder holds its
// name): the run goes on, logging to the console only in editor mode, and says
// so once there.
TEST(Startup, ALogFileThatCannotBeCreated)
{
    for (bool editor : {true, false}) {
        TempDir dir;
        std::filesystem::create_directories(dir.path() + "app_log.txt");
        std::vector<std::string> args = {"-project", "p"};
        if (editor)
            args.push_back("-ui");
        ProcessResult result = runDemotool(dir, args);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "app_log.txt"));
        const std::string failure = "]\"Failed to initialize log file <app_log.txt>\"\033[39m\n";
        size_t at = result.output.find(failure);
        if (!editor) {
            EXPECT_EQ(at, std::string::npos) << result.output;
            EXPECT_EQ(result.output.find("Initialize demosystem"), std::string::npos) << result.output;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << result.output;
        EXPECT_EQ(result.output.find(failure, at + 1), std::string::npos) << "reported once";
        EXPECT_NE(result.output.rfind("\033[31m[log_init : ", at), std::string::npos) << result.output;
        // Later lines still reach the console.
        EXPECT_NE(result.output.find("\"Initialize demosystem...\"\033[39m\n"), std::string::npos) << result.output;
    }
}
