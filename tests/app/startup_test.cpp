#include "app/startup.h"

#include "app/args.h"
#include "graph/project.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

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
