#include "app/startup.h"

#include "app/args.h"
#include "graph/project.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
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

// These runs end at once; one that runs on instead is ended, so that the
// test fails instead of waiting.
ProcessResult runDemotool(const TempDir& dir, const std::string& folder, const std::vector<std::string>& args)
{
    return runProcessWhile(DEMOTOOL_EXECUTABLE, args, dir.path() + folder, {}, [](int pid, const std::function<bool()>& ended) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!ended())
            kill(pid, SIGKILL);
    });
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
        {{"demotool", "-project", "Global", "-project", ".x", "-project", "global_2"}, {"Global", ".x", "global_2"}},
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
    };
    for (const Case& c : cases) {
        TempDir dir;
        ProcessResult result = runDemotool(dir, "", c.args);
        EXPECT_EQ(result.exitCode, 10) << result.output;
        EXPECT_NE(dir.read("app_log.txt").find(c.logged), std::string::npos) << dir.read("app_log.txt");
    }
}

// A "-project" value that cannot name a project's own folder and an assets
// folder that is not an existing folder holding the program's shaders
// ("-assets", a final "-assets" without a value or, without it, the mode's
// default) end the run at once with the reason in the log and on standard
// error; nothing is written anywhere but the log (before, an empty folder, the
// working folder or a home folder got a black window and, at close,
// "materials.json" and the projects' files; a file named as the assets folder got "<file>materials.json"
// and "<file>projects/..." beside it, a missing default got its projects'
// folders made, outside the working folder in editor mode, a final "-assets"
// wrote them into the working folder, names such as "", "." and "global"
// wrote a project's files into projects/ itself or over the global project's,
// and a long name hung the first frame).
TEST(Startup, NamesThatCannotBeFoldersAndAssetsThatAreNoFolderAreFatal)
{
    struct Case {
        std::vector<std::string> args;
        std::string reason;
        std::vector<std::string> made = {};  // under the working folder: "<folder>/" or a file
    };
    const std::string longest(255, 'n');
    const std::string hint = " (name the assets folder with -assets)";
    const std::string slash = "it holds a '/': a project is one folder of projects/";
    const std::string noShaders = "it has no shaders/ folder";
    const Case cases[] = {
        {{"-project", longest + "x"}, "-project name of 256 bytes is too long: a folder name holds at most 255 bytes"},
        {{"-project", std::string(100000, 'n')}, "-project name of 100000 bytes is too long"},
        {{"-project", ""}, "-project name <> cannot be used: it is empty"},
        {{"-project", "a", "-project", "."}, "-project name <.> cannot be used: it names no folder of its own"},
        {{"-project", ".."}, "-project name <..> cannot be used: it names no folder of its own"},
        {{"-project", "global"}, "-project name <global> cannot be used: it is the folder of the global project"},
        {{"-project", "two\nlines"}, "-project name <two\\nlines> cannot be used: it holds a control character"},
        {{"-project", "tab\there"}, "-project name <tab\\x09here> cannot be used: it holds a control character"},
        {{"-project", "a/b"}, "-project name <a/b> cannot be used: " + slash},
        {{"-project", "./"}, "-project name <./> cannot be used: " + slash},
        {{"-project", "x/../global"}, "-project name <x/../global> cannot be used: " + slash},
        {{"-project", "../../etc"}, "-project name <../../etc> cannot be used: " + slash},
        {{"-project", "p", "-assets"}, "-assets param requires a value"},
        {{"-project", "p", "-assets", ""}, "-assets folder <> does not exist"},
        {{"-project", "p", "-assets", "file"}, "-assets <file> is not a folder"},
        {{"-ui", "-project", "p", "-assets", "missing/"}, "-assets folder <missing/> does not exist"},
        {{"-project", "p", "-assets", "file/"}, "-assets folder <file/> cannot be used: Not a directory"},
        {{"-project", "sample"}, "Default assets folder <assets/> does not exist" + hint},
        {{}, "Default assets folder <assets/> does not exist" + hint},
        {{"-project", "sample", "-ui"}, "Default assets folder <../Halvendt/assets/> does not exist" + hint},
        {{"-project", "sample"}, "Default assets folder <assets/> cannot be used: Not a directory" + hint, {"assets"}},
        {{"-project", "p", "-assets", "empty"},
         "-assets folder <empty/> is not an assets folder: " + noShaders,
         {"empty/"}},
        {{"-ui", "-project", "p", "-assets", "."}, "-assets folder <./> is not an assets folder: " + noShaders},
        {{"-project", "p", "-assets", "mine/"},
         "-assets folder <mine/> is not an assets folder: " + noShaders,
         {"mine/projects/p/", "mine/shaders"}},
        {{"-project", "sample"}, "Default assets folder <assets/> is not an assets folder: " + noShaders + hint,
         {"assets/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The working folder is a folder of its own: "../" stays in the test's.
        TempDir dir;
        dir.write("work/file", "a file, not a folder");
        for (const std::string& made : c.made) {
            if (made.ends_with("/"))
                std::filesystem::create_directories(dir.path() + "work/" + made);
            else
                dir.write("work/" + made, "a file, not a folder");
        }
        const auto names = [&dir] {
            std::set<std::string> found;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
                found.insert(entry.path().lexically_relative(dir.path()).string());
            return found;
        };
        std::set<std::string> expected = names();
        expected.insert("work/app_log.txt");
        ProcessResult result = runDemotool(dir, "work/", c.args);
        EXPECT_EQ(result.exitCode, 10) << result.output;
        const std::string log = dir.read("work/app_log.txt");
        EXPECT_NE(log.find("\033[31m[main : "), std::string::npos) << log;
        EXPECT_NE(log.find("]\"" + c.reason), std::string::npos) << log;
        EXPECT_NE(result.output.find("demotool: " + c.reason), std::string::npos) << result.output;
        EXPECT_EQ(names(), expected);
    }
}
