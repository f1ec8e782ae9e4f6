#include "engine/log.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::string> logFileLines()
{
    std::ifstream in("app_log.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct ConsoleGuard {
    bool previous = logConsoleEnabled();
    ~ConsoleGuard() { logSetConsole(previous); }
};

}  // namespace

namespace ns {
struct Widget {
    static void method() { LOG_INFO("from a method"); }
};
void freeFunction()
{
    LOG_WARNING("from a free function");
}
}  // namespace ns

TEST(Log, LineFormHasFunctionNameLineAndColour)
{
    LogCapture capture;
    ns::Widget::method();
    ns::freeFunction();
    LOG_ERROR_AT("log_init", "fixed %d", 7);
    ASSERT_EQ(capture.lines().size(), 3u);
    EXPECT_TRUE(std::regex_match(capture.lines()[0], std::regex(R"(\[ns::Widget::method : +\d+\]"from a method")")))
        << capture.lines()[0];
    EXPECT_TRUE(std::regex_match(capture.lines()[1], std::regex("\033\\[33m\\[ns::freeFunction : +\\d+\\]\"from a free function\"")))
        << capture.lines()[1];
    // The line number is right-aligned in four columns and the quoted message
    // follows the bracket directly.
    EXPECT_TRUE(std::regex_match(capture.lines()[2], std::regex("\033\\[31m\\[log_init : [ \\d]{4}\\]\"fixed 7\"")))
        << capture.lines()[2];
}

TEST(Log, QualifiedFunctionNames)
{
    struct Case {
        const char* pretty;
        const char* expected;
    };
    const Case cases[] = {
        {"int main(int, char**)", "main"},
        {"bool GFXAPI::fbPush(GFXAPI::Framebuffer*)", "GFXAPI::fbPush"},
        {"static void ResourceManagerStorage::get_by_name(const string&)", "ResourceManagerStorage::get_by_name"},
        {"void foo()::<lambda()>", "foo"},
        {"std::vector<int> make(int) [with T = int]", "make"},
        {"void ns::Box<T>::put(T) [with T = int]", "ns::Box::put"},
        {"ScopedTimer::~ScopedTimer()", "ScopedTimer::~ScopedTimer"},
        // clang puts the space before a returned pointer's or reference's mark.
        {"Image *GFXAPI::imgLoad(std::string_view)", "GFXAPI::imgLoad"},
        {"const std::string &Cvar::label() const", "Cvar::label"},
        {"char **argvOf(int)", "argvOf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logdetail::qualifiedFunctionName(c.pretty), c.expected) << c.pretty;
}

TEST(Log, LongMessageIsCutAt32767Characters)
{
    LogCapture capture;
    std::string text(40000, 'x');
    log_print("%s", text.c_str());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].size(), 32767u);

    std::vector<std::string> file = logFileLines();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.back(), std::string(32767, 'x'));
}

TEST(Log, ConsoleGetsTextVerbatimOnlyInEditorMode)
{
    ConsoleGuard guard;
    logSetConsole(true);
    testing::internal::CaptureStdout();
    LOG_INFO("path %s", "a%sb%d");
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("\"path a%sb%d\"\033[39m\n"), std::string::npos) << console;

    logSetConsole(false);
    testing::internal::CaptureStdout();
    LOG_INFO("player mode line");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(logFileLines().back().find("player mode line"), std::string::npos);
}

TEST(Log, ConcurrentLinesStayWhole)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                LOG_INFO("concurrent thread %d line %d %s", t, i, "padding-padding-padding-padding");
        });
    }
    for (auto& thread : threads)
        thread.join();

    const std::regex whole(R"(\[.* : +\d+\]"concurrent thread \d+ line \d+ padding-padding-padding-padding")");
    int seen = 0;
    for (const std::string& line : logFileLines()) {
        if (line.find("concurrent thread") == std::string::npos)
            continue;
        ++seen;
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
    }
    EXPECT_EQ(seen, kThreads * kLines);
}

TEST(LogDeathTest, DieEndsWithCodeTenAndNamesTheLastErrorOnStandardError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            logSetConsole(false);
            LOG_ERROR_AT("main", "an earlier error");
            LOG_ERROR_AT("main", "-project param requires a value");
            LOG_WARNING_AT("main", "a warning is no error");
            LOG_INFO_AT("main", "nor is information");
            die();
        },
        ::testing::ExitedWithCode(10), "^demotool: -project param requires a value\n$");
}

// Each death test below runs in a process of its own, in an empty working
// folder: the first line logged there is the process's first.
TEST(LogDeathTest, EachRunStartsItsFileAfresh)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FILE* earlier = std::fopen("app_log.txt", "w");
            std::fputs("a line of the run before\n", earlier);
            std::fclose(earlier);
            logSetConsole(false);
            LOG_INFO("this run");
            std::ifstream in("app_log.txt");
            std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::fputs(contents.c_str(), stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^\\[[^]]*\\]\"this run\"\n$");
}

namespace {

// What stands in the log file's place: a folder (not even root can create
// the file there) or a named pipe, which is never opened (that would wait
// for a reader: the run would hang at its first line) and stays a pipe.
struct LogFileInTheWay {
    const char* what;
    const char* reason;
    void make() const
    {
        if (std::string(what) == "folder")
            std::filesystem::create_directory("app_log.txt");
        else
            mkfifo("app_log.txt", 0600);
    }
    bool leftAsItWas() const
    {
        const auto type = std::filesystem::symlink_status("app_log.txt").type();
        return type == (std::string(what) == "folder" ? std::filesystem::file_type::directory
                                                      : std::filesystem::file_type::fifo);
    }
};
const LogFileInTheWay kLogFilesInTheWay[] = {{"folder", "Is a directory"}, {"named pipe", "it is a named pipe"}};

}  // namespace

// The editor's console shows the error line once, standard error the reason.
TEST(LogDeathTest, AFileThatCannotBeMadeIsReportedOnceOnTheConsole)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const LogFileInTheWay& c : kLogFilesInTheWay) {
        EXPECT_EXIT(
            {
                // A first line that waits on the pipe ends the child instead.
                alarm(60);
                c.make();
                logSetConsole(true);
                dup2(2, 1);
                LOG_INFO("first");
                LOG_WARNING("second");
                std::fflush(stdout);
                std::exit(c.leftAsItWas() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0),
            std::string("^\033\\[31m\\[log_init : +[0-9]+\\]\"Failed to initialize log file <app_log.txt>\"\033\\[39m\n"
                        "demotool: the log file app_log.txt could not be created: ") +
                c.reason +
                "\n"
                "\\[[^\033]*\\]\"first\"\033\\[39m\n"
                "\033\\[33m\\[[^\033]*\\]\"second\"\033\\[39m\n$")
            << c.what;
    }
}

// The player has no console: a log file it cannot make is said once on
// standard error, with the reason, and the run goes on without one.
TEST(LogDeathTest, APlayerWithoutItsFileSaysSoOnStandardError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const LogFileInTheWay& c : kLogFilesInTheWay) {
        EXPECT_EXIT(
            {
                alarm(60);
                c.make();
                logSetConsole(false);
                dup2(2, 1);  // anything on the console would show in the match too
                LOG_INFO("first");
                LOG_ERROR("second");
                std::fflush(stdout);
                std::exit(c.leftAsItWas() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0),
            std::string("^demotool: the log file app_log.txt could not be created: ") + c.reason + "\n$")
            << c.what;
    }
}

// A link of the log's name, to a user's file or to nothing, is removed as the
// link, and a second name of a file (an earlier log kept with "ln") as that
// name; the log is made new in its place: opened as it was, the run's log
// emptied the file the other name leads to and filled it. The log's first
// line names what was removed.
TEST(LogDeathTest, ALinkOrASecondNameOfTheLogsNameIsRemovedNotWrittenThrough)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* target;
        bool hardLink;
        const char* said;
    };
    const Case cases[] = {
        {"notes.txt", false, "a link in place of the log file; what it leads to is left as it is"},
        {"gone.txt", false, "a link in place of the log file; what it leads to is left as it is"},
        {"notes.txt", true,
         "a second name \\(a hard link\\) of a file that has another; what that name holds is left as it is"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                const std::string notes = "forty bytes of the user's notes, no more\n";
                std::ofstream("notes.txt") << notes;
                if (c.hardLink)
                    link(c.target, "app_log.txt");
                else
                    symlink(c.target, "app_log.txt");
                logSetConsole(false);
                LOG_INFO("this run");
                std::ifstream in("notes.txt");
                const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                const bool untouched = after == notes && !std::filesystem::exists("gone.txt");
                struct stat log {};
                if (!untouched || lstat("app_log.txt", &log) != 0 || !S_ISREG(log.st_mode) || log.st_nlink != 1)
                    std::exit(1);
                for (const std::string& line : logFileLines())
                    std::fprintf(stderr, "%s\n", line.c_str());
                std::exit(0);
            },
            ::testing::ExitedWithCode(0),
            std::string("^\033\\[33m\\[log_init : +[0-9]+\\]\"Removed <app_log.txt>, ") + c.said +
                "\"\n"
                "\\[[^]]*\\]\"this run\"\n$")
            << c.target << (c.hardLink ? ", a second name" : ", a link");
    }
}
