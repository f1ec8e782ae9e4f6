// The whole program under Xvfb: its window, a normal close and what it saves,
// the player's end after 310 s, fatal audio, backups loaded at start-up, the
// picture the player shows, the bundled sample production played as the
// README says.

#include "silent_wav.h"
#include "support/demo_run.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kEnvironment = programEnvironment();

// Ctrl+C, as a user of the README's command ends the player; a run that
// ignores it is killed, so the test fails instead of waiting.
void endWithCtrlC(int pid, const std::function<bool()>& ended)
{
    kill(pid, SIGINT);
    if (!waitFor(ended, [] { return false; }, 120))
        kill(pid, SIGKILL);
}

// Sends the window close request once the window exists and the run has
// reached its frame loop (the log says so), then waits for the end.
WhileRunning closeWhenRunning(const TempDir& dir, int* width = nullptr, int* height = nullptr)
{
    return [&dir, width, height](int pid, const std::function<bool()>& ended) {
        const auto deadline = Clock::now() + std::chrono::seconds(kFrameLoopSeconds);
        while (!ended() && Clock::now() < deadline) {
            const bool looping = dir.read("app_log.txt").find("Created frame") != std::string::npos;
            if (looping && width && height)
                windowSizeOfProcess(pid, width, height);
            if (looping && requestWindowClose(pid))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
}

// Sends the window close request as soon as the window exists: for runs
// that leave no log file to watch.
WhileRunning closeOnceTheWindowIsOpen()
{
    return [](int pid, const std::function<bool()>& ended) {
        waitFor([pid] { return requestWindowClose(pid); }, ended, 60);
    };
}

ProcessResult runDemotool(const TempDir& dir, const std::vector<std::string>& args, const WhileRunning& whileRunning,
                          std::vector<std::string> environment = kEnvironment)
{
    return runProcessWhile(DEMOTOOL_EXECUTABLE, args, dir.path(), environment, whileRunning);
}

// The test folder's "assets/", made an assets folder when it is not one (an
// "-assets" folder must hold a "shaders/" folder).
std::vector<std::string> withAssets(const TempDir& dir, std::vector<std::string> args)
{
    fs::create_directories(dir.path() + "assets/shaders");
    args.push_back("-assets");
    args.push_back(dir.path() + "assets/");
    return args;
}

// The saves of `path` (as the program names it: full, or in the working
// folder) by process `pid` fail from now on: a folder is in the way of its
// temporary, and the program leaves it there. Answers the reason it gives.
std::string blockSaves(const TempDir& dir, const std::string& path, int pid)
{
    const std::string temporary = path + ".tmp" + std::to_string(pid);
    fs::create_directories(temporary.starts_with('/') ? temporary : dir.path() + temporary);
    return "a folder is in the way of its temporary <" + temporary + ">";
}

size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Every file renamed into place under the watched folders, in order.
class WriteOrder {
public:
    WriteOrder() : m_fd(inotify_init1(IN_NONBLOCK)) {}
    ~WriteOrder() { close(m_fd); }

    void watch(const std::string& folder, const std::string& label)
    {
        fs::create_directories(folder);
        m_labels[inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE)] = label;
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> order;
        alignas(inotify_event) char buffer[65536];
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                std::string name = event->len ? event->name : "";
                // The atomic writer renames a temporary file over the target.
                if ((event->mask & IN_MOVED_TO) && name.find(".json") != std::string::npos)
                    order.push_back(m_labels[event->wd] + "/" + name);
                p += sizeof(inotify_event) + event->len;
            }
        }
        return order;
    }

private:
    int m_fd;
    std::map<int, std::string> m_labels;
};

}  // namespace

TEST(Program, NormalCloseWritesEveryProjectsFilesInCallbackOrderAndExits0)
{
    TempDir dir;
    // "a" is an empty folder: it gets the default graph; "b" does not exist yet.
    fs::create_directories(dir.path() + "assets/projects/a");
    WriteOrder order;
    order.watch(dir.path() + "assets/projects/a", "a");
    order.watch(dir.path() + "assets/projects/b", "b");
    order.watch(dir.path() + "assets/projects/global", "global");

    ProcessResult result =
        runDemotool(dir, withAssets(dir, {"-ui", "-project", "a", "-project", "b"}), closeWhenRunning(dir));
    ASSERT_EQ(result.exitCode, 0) << result.output;

    // Per project: the view settings, the editor's project writer (graph,
    // resources, global gradients), the timeline and the whole parameter tree.
    const std::vector<std::string> expected = {
        "a/ui_state.json",  "a/graph.json",     "a/resources.json", "global/resources.json",
        "a/sequencer.json", "a/variables.json", "b/ui_state.json",  "b/graph.json",
        "b/resources.json", "global/resources.json", "b/sequencer.json", "b/variables.json",
    };
    EXPECT_EQ(order.names(), expected);
    // The editor's window settings are kept at a normal close, however short the session.
    EXPECT_TRUE(fs::exists(dir.path() + "imgui.ini"));

    // The default graph was saved as the graph writer writes it.
    EXPECT_TRUE(nlohmann::json::accept(dir.read("assets/projects/a/graph.json")));
    const std::string log = dir.read("app_log.txt");
    EXPECT_NE(log.find("ProjectLoading : "), std::string::npos) << log;
}

// Ctrl+C and SIGTERM end either mode through the normal close: the project's
// files are written as on a window close and the exit code is 0, also once
// the player's audio has started (the audio library would swallow both). The
// first says at once, on standard error, that the program closes and saves;
// further ones, of either kind, sent until the run has ended, never end the
// close before every file is written (they ended the run by the signal).
TEST(Program, CtrlCAndSigtermCloseEitherModeLikeTheWindowAndFurtherOnesDoNotEndTheClose)
{
    struct Case {
        bool editor;
        int signal;
    };
    const Case cases[] = {{false, SIGINT}, {false, SIGTERM}, {true, SIGINT}, {true, SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.editor ? "editor, " : "player, ") + strsignal(c.signal));
        TempDir dir;
        fs::create_directories(dir.path() + "assets/projects/p");
        std::vector<std::string> args = withAssets(dir, {"-project", "p"});
        if (c.editor)
            args.push_back("-ui");
        int further = 0;
        ProcessResult result = runDemotool(dir, args, [&](int pid, const std::function<bool()>& ended) {
            if (!frameLoopStarted(dir, ended))
                return;
            kill(pid, c.signal);
            // As one who sees nothing happen presses again and again; a run
            // that does not end is killed, so that the test fails instead of waiting.
            const auto deadline = Clock::now() + std::chrono::seconds(120);
            while (!ended() && Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                kill(pid, further++ % 2 ? SIGTERM : SIGINT);
            }
            if (!ended())
                kill(pid, SIGKILL);
        });
        ASSERT_EQ(result.exitCode, 0) << result.output;
        for (const char* name : {"ui_state.json", "graph.json", "resources.json", "sequencer.json", "variables.json"})
            EXPECT_TRUE(fs::exists(dir.path() + "assets/projects/p/" + name)) << name;
        EXPECT_TRUE(fs::exists(dir.path() + "assets/materials.json"));
        const std::string notice = "demotool: closing: every project is saved first, which can take a while; a "
                                   "further Ctrl+C or SIGTERM does not stop it, but Ctrl+\\ or kill -9 ends the "
                                   "run at once and loses what is not yet written\n";
        const size_t said = result.output.find(notice);
        EXPECT_NE(said, std::string::npos) << result.output;
        EXPECT_EQ(result.output.find(notice, said + 1), std::string::npos) << "said once\n" << result.output;
    }
}

// Runs the program as a terminal's job and hangs up once its frame loop
// runs: the terminal closes (the kernel sends SIGHUP to the program, which
// leads its session, and writes to the terminal fail from then on), or the
// reader of its output pipe goes and SIGHUP comes twice, from the kernel and
// from the shell, as when an ssh session without a terminal drops; the
// second once the close is under way (it has written a file into `saved`).
// Answers the exit code; -1 when the program did not end by itself.
int runAndHangUp(const TempDir& dir, const std::vector<std::string>& args, bool terminal, const std::string& saved)
{
    std::vector<std::string> words = {DEMOTOOL_EXECUTABLE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = kEnvironment;

    int output = -1;
    pid_t pid = -1;
    if (terminal) {
        pid = forkpty(&output, nullptr, nullptr, nullptr);
    } else {
        int fds[2];
        if (pipe(fds) != 0)
            return -1;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
        }
        close(fds[1]);
        output = fds[0];
        if (pid == 0)
            close(output);
    }
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(127);
        for (std::string& setting : environment)
            putenv(setting.data());
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return -1;

    int status = 0;
    const auto ended = [&] { return waitpid(pid, &status, WNOHANG) == pid; };
    // The output is read until then, so that the program never waits on it.
    bool gone = false;
    const auto deadline = Clock::now() + std::chrono::seconds(kFrameLoopSeconds);
    while (dir.read("app_log.txt").find("Created frame") == std::string::npos && Clock::now() < deadline) {
        if ((gone = ended()))
            break;
        pollfd readable = {output, POLLIN, 0};
        char buffer[4096];
        if (poll(&readable, 1, 50) > 0 && read(output, buffer, sizeof buffer) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(output);
    if (gone)
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!terminal) {
        WriteOrder order;
        order.watch(saved, "");
        kill(pid, SIGHUP);
        // Without a wait between them, the two would arrive as one.
        for (const auto until = Clock::now() + std::chrono::seconds(120); order.names().empty() && Clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(pid, SIGHUP);
    }
    if (!waitFor(ended, [] { return false; }, 120)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A hang-up closes either mode as Ctrl+C does: every file written, exit
// code 0, though the console the editor logs to is gone.
TEST(Program, AHangUpClosesAndSavesLikeSigterm)
{
    struct Case {
        const char* name;
        bool editor;
        bool terminal;
    };
    const Case cases[] = {
        {"editor, the terminal closes", true, true},
        {"player, the terminal closes", false, true},
        {"editor, the ssh session drops", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir.path() + "assets/projects/p");
        std::vector<std::string> args = withAssets(dir, {"-project", "p"});
        if (c.editor)
            args.push_back("-ui");
        EXPECT_EQ(runAndHangUp(dir, args, c.terminal, dir.path() + "assets/projects/p"), 0);
        for (const char* name : {"ui_state.json", "graph.json", "resources.json", "sequencer.json", "variables.json"})
            EXPECT_TRUE(fs::exists(dir.path() + "assets/projects/p/" + name)) << name;
        EXPECT_TRUE(fs::exists(dir.path() + "assets/materials.json"));
    }
}

// Another program ends the window: destroys it (as "xdotool windowclose"
// does) or kills the program's connection to the display (as "xkill" does).
// Either mode says so and closes as usual, every file written.
TEST(Program, AWindowEndedByAnotherProgramClosesAndSaves)
{
    struct Case {
        bool editor;
        bool (*end)(int pid);
        const char* said;
    };
    const Case cases[] = {
        {true, destroyWindowOfProcess, "The window was destroyed by another program: closing, every project is saved"},
        {false, destroyWindowOfProcess, "The window was destroyed by another program: closing, every project is saved"},
        {true, killDisplayClientOfProcess, "The connection to the display was lost: closing, every project is saved"},
        {false, killDisplayClientOfProcess, "The connection to the display was lost: closing, every project is saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.editor ? "editor, " : "player, ") + c.said);
        TempDir dir;
        fs::create_directories(dir.path() + "assets/projects/p");
        std::vector<std::string> args = withAssets(dir, {"-project", "p"});
        if (c.editor)
            args.push_back("-ui");
        bool closed = false;
        ProcessResult result = runDemotool(dir, args, [&](int pid, const std::function<bool()>& ended) {
            if (!frameLoopStarted(dir, ended) || !c.end(pid))
                return;
            closed = waitFor(ended, [] { return false; }, 120);
            if (!closed)
                kill(pid, SIGKILL);
        });
        ASSERT_TRUE(closed) << result.output;
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(dir.read("app_log.txt").find(c.said), std::string::npos) << dir.read("app_log.txt");
        EXPECT_NE(result.output.find(std::string("demotool: ") + c.said + "\n"), std::string::npos) << result.output;
        for (const char* name : {"ui_state.json", "graph.json", "resources.json", "sequencer.json", "variables.json"})
            EXPECT_TRUE(fs::exists(dir.path() + "assets/projects/p/" + name)) << name;
    }
}

// The window goes while the editor asks its size, as its frames begin (a
// preload takes it away at that moment), and the window system's answer for
// it is a size of billions of pixels, as it sometimes is: the frame keeps
// the size the window had, in a frame under way and in the frames that hand
// over the input still queued at a close, and the editor closes as usual,
// its layout saved within the window. Taken as the window's, such a size
// made the program's memory grow until the machine ran out of it.
TEST(Program, AWindowGoneAsTheEditorAsksItsSizeKeepsTheSizeItHad)
{
    struct Case {
        const char* what;
        const char* trigger;  // the preload's setting
        int signal;           // sent once the file is there: 0, none
    };
    const Case cases[] = {
        {"an editor frame under way", "WINDOW_GONE_FILE", 0},
        {"the frames of a close", "WINDOW_GONE_AT_CLOSE", SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir.path() + "assets/projects/p");
        std::vector<std::string> environment = kEnvironment;
        environment.push_back("LD_PRELOAD=" WINDOW_GONE_LIBRARY);
        environment.push_back(std::string(c.trigger) + "=" + dir.path() + "gone");
        bool closed = false;
        ProcessResult result = runDemotool(
            dir, withAssets(dir, {"-project", "p", "-ui"}),
            [&](int pid, const std::function<bool()>& ended) {
                if (!frameLoopStarted(dir, ended))
                    return;
                dir.write("gone", "");
                if (c.signal)
                    kill(pid, c.signal);
                closed = waitFor(ended, [] { return false; }, 120);
                if (!closed)
                    kill(pid, SIGKILL);
            },
            environment);
        ASSERT_TRUE(closed) << result.output;
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const std::string said = "The window was destroyed by another program: closing, every project is saved";
        EXPECT_NE(dir.read("app_log.txt").find(said), std::string::npos) << dir.read("app_log.txt");
        for (const char* name : {"ui_state.json", "graph.json", "resources.json", "sequencer.json", "variables.json"})
            EXPECT_TRUE(fs::exists(dir.path() + "assets/projects/p/" + name)) << name;
        const std::map<std::string, Rect> rects = windowRects(dir.read("imgui.ini"));
        EXPECT_FALSE(rects.empty());
        for (const auto& [name, rect] : rects) {
            EXPECT_LE(rect.width, 1920) << name;
            EXPECT_LE(rect.height, 1080) << name;
        }
    }
}

// A quit request while an import does not answer (a stand-in importer
// beside a copy of the program takes the file and never answers, as one that
// hangs on it would): the import is stopped and the program closes as usual,
// its files written, long before the importer's two-minute limit.
TEST(Program, AQuitDuringAHangingImportStopsItAndClosesAsUsual)
{
    struct Case {
        bool editor;
        int signal;  // 0: the window's close request
    };
    const Case cases[] = {{false, SIGTERM}, {true, SIGINT}, {true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.editor ? "editor, " : "player, ") + (c.signal ? strsignal(c.signal) : "window"));
        TempDir dir;
        fs::create_directories(dir.path() + "bin");
        fs::copy_file(DEMOTOOL_EXECUTABLE, dir.path() + "bin/demotool");
        const std::string importer = dir.write("bin/model_importer", "#!/bin/sh\nexec sleep 600\n");
        fs::permissions(importer, fs::perms::owner_all);
        dir.write("assets/projects/p/resources.json",
                  R"({"object_resources": [{"name": "hangs", "path": "models/hangs.obj"}]})");
        dir.write("assets/models/hangs.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        std::vector<std::string> args = withAssets(dir, {"-project", "p"});
        if (c.editor)
            args.push_back("-ui");
        bool closedInTime = false;
        ProcessResult result = runProcessWhile(
            dir.path() + "bin/demotool", args, dir.path(), kEnvironment,
            [&](int pid, const std::function<bool()>& ended) {
                const auto importing = [&] {
                    return dir.read("app_log.txt").find("Loading <models/hangs.obj>") != std::string::npos;
                };
                if (!waitFor(importing, ended, 60))
                    return;
                if (c.signal)
                    kill(pid, c.signal);
                else
                    waitFor([pid] { return requestWindowClose(pid); }, ended, 60);
                // Half the importer's limit: waiting for it would end the run here.
                closedInTime = waitFor(ended, [] { return false; }, 60);
                if (!closedInTime)
                    kill(pid, SIGKILL);
            });
        EXPECT_TRUE(closedInTime) << "the program waited for the importer";
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const std::string log = dir.read("app_log.txt");
        EXPECT_NE(log.find("Model import failed for <models/hangs.obj>: the import was stopped because the program is "
                           "closing"),
                  std::string::npos)
            << log;
        for (const char* name : {"ui_state.json", "graph.json", "resources.json", "sequencer.json", "variables.json"})
            EXPECT_TRUE(fs::exists(dir.path() + "assets/projects/p/" + name)) << name;
        EXPECT_NE(dir.read("assets/projects/p/resources.json").find("models/hangs.obj"), std::string::npos);
    }
}

// A quit request while the projects load ends start-up once the project under
// way is loaded: no later project is loaded, nothing is prewarmed and no frame
// runs. The projects loaded are saved as at any close; the project not loaded
// and the window layout keep their files byte for byte. A stand-in importer
// that never answers holds the second project's load until the quit.
TEST(Program, AQuitWhileProjectsLoadSavesTheLoadedOnesAndLeavesTheOthers)
{
    struct Case {
        bool editor;
        int signal;  // 0: the window's close request
    };
    const Case cases[] = {{false, SIGTERM}, {true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.editor ? "editor, " : "player, ") + (c.signal ? strsignal(c.signal) : "window"));
        TempDir dir;
        fs::create_directories(dir.path() + "bin");
        fs::copy_file(DEMOTOOL_EXECUTABLE, dir.path() + "bin/demotool");
        const std::string importer = dir.write("bin/model_importer", "#!/bin/sh\nexec sleep 600\n");
        fs::permissions(importer, fs::perms::owner_all);
        dir.write("assets/projects/b/resources.json",
                  R"({"object_resources": [{"name": "hangs", "path": "models/hangs.obj"}]})");
        dir.write("assets/models/hangs.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        // "c" is current: the view settings and parameters come from its
        // folder. Every file is in a form a save would write differently.
        const std::map<std::string, std::string> kept = {
            {"assets/projects/c/graph.json", R"({"components":[]})"},
            {"assets/projects/c/resources.json", R"({"texture_resources":[]})"},
            {"assets/projects/c/sequencer.json", R"({"rows":[]})"},
            {"assets/projects/c/ui_state.json", R"({"rendering":{"bbox":1}})"},
            {"assets/projects/c/variables.json", R"({"branch_name":"","variables":[]})"},
            {"imgui.ini", "[Window][Event log]\nPos=10,10\nSize=300,200\n"},
        };
        for (const auto& [path, text] : kept)
            dir.write(path, text);
        std::vector<std::string> args = withAssets(dir, {"-project", "a", "-project", "b", "-project", "c"});
        if (c.editor)
            args.push_back("-ui");
        bool closed = false;
        ProcessResult result = runProcessWhile(
            dir.path() + "bin/demotool", args, dir.path(), kEnvironment,
            [&](int pid, const std::function<bool()>& ended) {
                const auto importing = [&] {
                    return dir.read("app_log.txt").find("Loading <models/hangs.obj>") != std::string::npos;
                };
                if (!waitFor(importing, ended, 60))
                    return;
                if (c.signal)
                    kill(pid, c.signal);
                else
                    waitFor([pid] { return requestWindowClose(pid); }, ended, 60);
                closed = waitFor(ended, [] { return false; }, 120);
                if (!closed)
                    kill(pid, SIGKILL);
            });
        ASSERT_TRUE(closed);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const std::string log = dir.read("app_log.txt");
        EXPECT_NE(log.find("Closing during loading: 2 of 3 projects loaded, the others are not saved"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("Created frame"), std::string::npos) << log;
        EXPECT_EQ(result.output.find("Prewarming"), std::string::npos) << result.output;
        for (const char* project : {"a", "b"}) {
            for (const char* name : {"graph.json", "resources.json", "sequencer.json"})
                EXPECT_TRUE(fs::exists(dir.path() + "assets/projects/" + project + "/" + name)) << project << name;
        }
        EXPECT_NE(dir.read("assets/projects/b/resources.json").find("models/hangs.obj"), std::string::npos);
        for (const auto& [path, text] : kept)
            EXPECT_EQ(dir.read(path), text) << path;
    }
}

// A quit request during the prewarm ends it between two renders: the player
// runs no frame of its loop and every project, all of them loaded, is saved
// as at any close.
TEST(Program, AQuitDuringThePrewarmEndsItAndSavesEveryProject)
{
    TempDir dir;
    copyBundledAssets(dir.path());
    const std::vector<std::string> projects = {"sample", "signal", "particles"};
    std::vector<std::string> args = withAssets(dir, {});
    for (const std::string& project : projects) {
        args.push_back("-project");
        args.push_back(project);
    }
    WriteOrder order;
    for (const std::string& project : projects)
        order.watch(dir.path() + "assets/projects/" + project, project);
    bool closed = false;
    ProcessResult result = runDemotool(dir, args, [&](int pid, const std::function<bool()>& ended) {
        // The prewarm follows the end of loading at once; its renders take
        // seconds each on a software rasteriser.
        const auto loaded = [&] { return dir.read("app_log.txt").find("ProjectLoading : ") != std::string::npos; };
        if (!waitFor(loaded, ended, kFrameLoopSeconds))
            return;
        kill(pid, SIGTERM);
        closed = waitFor(ended, [] { return false; }, 120);
        if (!closed)
            kill(pid, SIGKILL);
    });
    ASSERT_TRUE(closed);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string log = dir.read("app_log.txt");
    EXPECT_EQ(log.find("Created frame"), std::string::npos) << log;
    size_t prewarmed = 0;
    for (size_t at = 0; (at = result.output.find("Prewarming fx.... ", at)) != std::string::npos; ++at)
        ++prewarmed;
    EXPECT_LT(prewarmed, projects.size()) << result.output;
    const std::vector<std::string> written = order.names();
    for (const std::string& project : projects) {
        for (const char* name : {"graph.json", "resources.json", "sequencer.json"}) {
            const std::string file = project + "/" + name;
            EXPECT_NE(std::find(written.begin(), written.end(), file), written.end()) << file;
        }
    }
    EXPECT_NE(std::find(written.begin(), written.end(), "particles/variables.json"), written.end());
}

// A project folder with the longest name a folder can have: its profile
// scopes are named after it, and the player draws its frames and closes.
TEST(Program, AProjectWithTheLongestFolderNameDrawsItsFirstFrame)
{
    TempDir dir;
    const std::string name(255, 'n');
    bool looping = false;
    ProcessResult result = runDemotool(dir, withAssets(dir, {"-project", name}), [&](int pid, const auto& ended) {
        looping = frameLoopStarted(dir, ended);
        if (looping)
            waitFor([pid] { return requestWindowClose(pid); }, ended, 60);
        if (!waitFor(ended, [] { return false; }, 120))
            kill(pid, SIGKILL);
    });
    ASSERT_TRUE(looping) << "no frame drawn";
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(fs::exists(dir.path() + "assets/projects/" + name + "/graph.json"));
}

TEST(Program, EditorWindowTakesTheCommandLineSize)
{
    struct Case {
        std::vector<std::string> args;
        int width;
        int height;
        const char* said;  // on standard error, or nothing
    };
    const Case cases[] = {
        {{"-width", "1280", "-height", "720"}, 1280, 720, nullptr},
        {{"-width", "5000", "-height", "700"}, 1920, 1080, "demotool: -width <5000> is not from 1280 to 3840: the window takes 1920\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> args = withAssets(dir, {"-ui", "-project", "p"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        int width = 0;
        int height = 0;
        ProcessResult result = runDemotool(dir, args, closeWhenRunning(dir, &width, &height));
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        if (c.said)
            EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
        else
            EXPECT_EQ(result.output.find("demotool: "), std::string::npos) << result.output;
    }
}

TEST(Program, PlayerEndsAfter310SecondsWithoutSaving)
{
    TempDir dir;
    fs::create_directories(dir.path() + "assets/projects/p");
    std::vector<std::string> environment = kEnvironment;
    // 310 s of program time in about three seconds; no music named, so the
    // player keeps to the clock.
    environment.push_back("LD_PRELOAD=" FAST_CLOCK_LIBRARY);
    environment.push_back("FAST_CLOCK_FACTOR=100");
    environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    // Nothing asks it to close: a run that does not end by itself is killed
    // (exit code -1) instead of holding the test.
    ProcessResult result = runDemotool(dir, withAssets(dir, {"-project", "p"}), [](int pid, const std::function<bool()>& ended) {
        if (!waitFor(ended, [] { return false; }, 600))
            kill(pid, SIGKILL);
    }, environment);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(fs::is_empty(dir.path() + "assets/projects/p"));
    EXPECT_NE(dir.read("app_log.txt").find("No music is named"), std::string::npos);
}

// A section that starts after 300 s: the prewarm renders it at 302 s and
// 311 s behind the loading screen, and the player still plays it, on its
// own clock, until that clock passes 310 s.
TEST(Program, APrewarmPast310SecondsDoesNotEndThePlayer)
{
    TempDir dir;
    copyBundledAssets(dir.path());
    const std::string timelinePath = "assets/projects/sample/sequencer.json";
    nlohmann::json timeline = nlohmann::json::parse(dir.read(timelinePath));
    timeline["projects"] = {{{"name", "sample"}, {"ranges", {{{"frame_start", 30100}, {"frame_end", 31000}}}}}};
    dir.write(timelinePath, timeline.dump(2));
    DemoPicture window;
    bool looping = false;
    bool endedByItself = false;
    ProcessResult result = runDemotool(
        dir, {"-assets", "assets/", "-project", "sample"},
        [&](int pid, const std::function<bool()>& ended) {
            looping = frameLoopStarted(dir, ended);
            if (!looping)
                return;
            setClock(dir, 305);
            waitFor([&] { return window.take(pid) && window.rendered(); }, ended, 60);
            setClock(dir, 311);
            endedByItself = waitFor(ended, [] { return false; }, 120);
            if (!endedByItself)
                endWithCtrlC(pid, ended);
        },
        heldClockEnvironment(dir));
    EXPECT_NE(result.output.find("Prewarming fx.... 30100\n"), std::string::npos) << result.output;
    ASSERT_TRUE(looping) << "the player ended before its first frame\n" << result.output;
    EXPECT_TRUE(window.rendered()) << "no picture of the section at 305 s";
    EXPECT_TRUE(endedByItself) << "still playing past 310 s";
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

// Music shorter than the demo: once it has played to its end the time goes
// on without it, a line says so, and the player ends at 310 s as with the
// whole track (without saving, as at that end).
TEST(Program, APlayerWhoseMusicEndsEarlyGoesOnToItsEnd)
{
    TempDir dir;
    dir.write("assets/music/short.wav", silentWav(1.0));
    dir.write("assets/projects/p/sequencer.json",
              nlohmann::json{{"global",
                              {{"audio_track_name", "music/short.wav"}, {"export_time_to_global", true},
                               {"export_variables", true}, {"preview_selected_layer", false}, {"frame_current", 0},
                               {"frame_end", 31000}, {"loop_start", 0}, {"loop_end", 0}}},
                             {"projects", {{{"name", "p"}, {"ranges", {{{"frame_start", 0}, {"frame_end", 31000}}}}}}}}
                  .dump());
    const std::string timeline = dir.read("assets/projects/p/sequencer.json");
    std::vector<std::string> environment = kEnvironment;
    // 310 s of program time in about three seconds; the track plays in real time.
    environment.push_back("LD_PRELOAD=" FAST_CLOCK_LIBRARY);
    environment.push_back("FAST_CLOCK_FACTOR=100");
    environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    bool endedByItself = false;
    ProcessResult result = runDemotool(
        dir, withAssets(dir, {"-project", "p"}),
        [&](int pid, const std::function<bool()>& ended) {
            endedByItself = waitFor(ended, [] { return false; }, kFrameLoopSeconds);
            if (!endedByItself)
                endWithCtrlC(pid, ended);
        },
        environment);
    EXPECT_TRUE(endedByItself) << "still playing when the music had long ended";
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string line = "The music <music/short.wav> ended at 1.00 s, before the end of the demo at 310 s: the "
                             "time goes on without it";
    EXPECT_NE(dir.read("app_log.txt").find(line), std::string::npos) << dir.read("app_log.txt");
    EXPECT_NE(result.output.find("demotool: " + line + "\n"), std::string::npos) << result.output;
    EXPECT_EQ(dir.read("assets/projects/p/sequencer.json"), timeline);
}

// The middles of the buttons on a row of the Sequencer's controls (0: the
// first row), left to right: runs of the buttons' colour along the row's top
// line, above their labels.
std::vector<Point> sequencerButtons(const WindowPicture& picture, const Rect& sequencer, size_t row)
{
    constexpr int kButton[3] = {35, 69, 109};
    std::vector<int> rowTops;
    bool inRow = false;
    for (int y = sequencer.y; y < sequencer.y + sequencer.height; ++y) {
        const Rect line{sequencer.x, y, sequencer.width, 1};
        const bool buttons = picture.count(line, kButton[0], kButton[1], kButton[2]) > 10;
        if (buttons && !inRow)
            rowTops.push_back(y);
        inRow = buttons;
    }
    std::vector<Point> found;
    if (rowTops.size() <= row)
        return found;
    const int y = rowTops[row] + 1;
    int start = -1;
    for (int x = sequencer.x; x <= sequencer.x + sequencer.width; ++x) {
        const bool button =
            x < sequencer.x + sequencer.width && nearColour(picture.at(x, y), kButton[0], kButton[1], kButton[2]);
        if (button && start < 0)
            start = x;
        if (!button && start >= 0) {
            found.push_back(Point{(start + x) / 2, y + 5});
            start = -1;
        }
    }
    return found;
}

// The Sequencer's "Start" button in the editor's picture: the rightmost
// button of the window's second row of controls (the "Audio Track" field
// beside it has another colour).
bool findStartButton(const WindowPicture& picture, const Rect& sequencer, Point* at)
{
    const std::vector<Point> buttons = sequencerButtons(picture, sequencer, 1);
    if (buttons.empty())
        return false;
    *at = buttons.back();
    return true;
}

// Audio that cannot start is fatal: exit code 10, "Failed to init bass!\n".
// The player starts its music at start-up and ends at once, writing nothing;
// the editor, whose Sequencer "Start" meets it, saves every project first as
// at any close (a graph removed from disk since start-up is written back).
// Standard error gives the audio library's reason and what to do.
TEST(Program, AudioThatCannotStartIsFatalAndTheEditorSavesFirst)
{
    for (const bool editor : {false, true}) {
        SCOPED_TRACE(editor ? "editor" : "player");
        TempDir dir;
        std::vector<std::string> environment = kEnvironment;
        environment.back() = "SDL_AUDIODRIVER=no_such_driver";
        const std::string graph = "assets/projects/p/graph.json";
        const std::string userGraph = R"({"components": [{"id": 1, "name": "Mine", "type": "ValueLinear"}]})";
        dir.write(graph, userGraph);
        std::vector<std::string> args = withAssets(dir, {"-project", "p"});
        if (editor)
            args.push_back("-ui");
        bool clicked = false;
        ProcessResult result = runDemotool(
            dir, args,
            [&](int pid, const std::function<bool()>& ended) {
                if (!editor || !frameLoopStarted(dir, ended))
                    return;
                fs::remove(dir.path() + graph);
                const std::map<std::string, Rect> rects = saveLayoutPreset(pid, dir.path(), ended);
                WindowPicture picture;
                Point start;
                const auto found = [&] {
                    return rects.count("Sequencer") && picture.take(pid) &&
                           findStartButton(picture, rects.at("Sequencer"), &start);
                };
                if (!waitFor(found, ended, 120)) {
                    requestWindowClose(pid);
                    return;
                }
                // A click the program did not take changes nothing: click again.
                for (int attempt = 0; attempt < 3 && !ended(); ++attempt) {
                    clicked = clickInWindowOfProcess(pid, start.x, start.y);
                    if (waitFor(ended, [] { return false; }, 60))
                        return;
                }
                kill(pid, SIGKILL);
            },
            environment);
        EXPECT_EQ(result.exitCode, 10) << result.output;
        const std::string log = dir.read("app_log.txt");
        EXPECT_NE(log.find("\033[31m[die : "), std::string::npos) << log;
        EXPECT_NE(log.find("\"Failed to init bass!\\n\"\n"), std::string::npos) << log;
        // Standard error: the audio library's reason first, then what to do,
        // then the fatal line; the editor's console lines come between them.
        std::vector<std::string> said = {
            "demotool: Failed to initialise audio: Audio target 'no_such_driver' not available\n",
            "demotool: without a sound device, set SDL_AUDIODRIVER=dummy before the command to run without sound\n",
            "demotool: Failed to init bass!\\n\n"};
        if (editor)
            said.push_back("demotool: closing: every project is saved first\n");
        size_t at = 0;
        for (const std::string& line : said) {
            at = result.output.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << result.output;
        }
        if (!editor) {
            EXPECT_EQ(dir.read(graph), userGraph);
            EXPECT_FALSE(fs::exists(dir.path() + "assets/projects/p/sequencer.json"));
            continue;
        }
        ASSERT_TRUE(clicked) << "no \"Start\" button found";
        EXPECT_NE(dir.read(graph).find("\"Mine\""), std::string::npos) << dir.read(graph);
        for (const char* name : {"ui_state.json", "resources.json", "sequencer.json", "variables.json"})
            EXPECT_TRUE(fs::exists(dir.path() + "assets/projects/p/" + name)) << name;
        EXPECT_TRUE(fs::exists(dir.path() + "imgui.ini"));
    }
}

TEST(Program, AWindowThatCannotBeOpenedIsFatalAndSaysWhy)
{
    struct Case {
        const char* name;
        const char* setting;  // added to the environment
        const char* reason;   // on standard error after the fatal line's text
    };
    const Case cases[] = {
        {"no display", "DISPLAY=:9876", "Failed to create the window with an OpenGL 4.6 context: X11: Failed to open display :9876"},
        {"a 4.5 context", "MESA_GL_VERSION_OVERRIDE=4.5",
         "Failed to create the window with an OpenGL 4.6 context: the driver offers OpenGL 4.5 (with Mesa, set "
         "MESA_GL_VERSION_OVERRIDE=4.6 MESA_GLSL_VERSION_OVERRIDE=460)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> environment = kEnvironment;
        std::erase_if(environment, [&](const std::string& setting) {
            return setting.substr(0, setting.find('=')) == std::string(c.setting).substr(0, std::string(c.setting).find('='));
        });
        environment.push_back(c.setting);
        ProcessResult result = runDemotool(dir, withAssets(dir, {"-project", "p"}), {}, environment);
        EXPECT_EQ(result.exitCode, 10) << result.output;
        const std::string log = dir.read("app_log.txt");
        EXPECT_NE(log.find(std::string("\"") + c.reason), std::string::npos) << log;
        EXPECT_EQ(log.find("Initialize demosystem"), std::string::npos) << log;
        EXPECT_NE(result.output.find(std::string("demotool: ") + c.reason), std::string::npos) << result.output;
    }
}

TEST(Program, LoadBackupReadsTheNewestBackupAndSavesToTheProjectFolder)
{
    TempDir dir;
    // Two whole backups of one day; the later one holds a timeline of 4321 frames.
    const std::string project = "assets/projects/p/";
    auto timeline = [](int frames) {
        return nlohmann::json{{"global",
                               {{"export_time_to_global", false}, {"export_variables", false},
                                {"preview_selected_layer", false}, {"frame_current", 0}, {"frame_end", frames},
                                {"loop_start", 0}, {"loop_end", 0}}}}
            .dump();
    };
    for (const char* backup : {"backup_202401011200/", "backup_202401011203/"}) {
        dir.write(project + backup + "graph.json", R"({"components": []})");
        dir.write(project + backup + "resources.json", "{}");
    }
    dir.write(project + "backup_202401011200/sequencer.json", timeline(1111));
    dir.write(project + "backup_202401011203/sequencer.json", timeline(4321));
    dir.write(project + "backup_notes/sequencer.json", timeline(9999));

    ProcessResult result =
        runDemotool(dir, withAssets(dir, {"-ui", "-load_backup", "-project", "p"}), closeWhenRunning(dir));
    ASSERT_EQ(result.exitCode, 0) << result.output;

    const std::string log = dir.read("app_log.txt");
    EXPECT_NE(log.find("\"Loading project from backup: projects/p/backup_202401011203\""), std::string::npos)
        << log;
    const nlohmann::json saved = nlohmann::json::parse(dir.read(project + "sequencer.json"));
    EXPECT_EQ(saved["global"]["frame_end"], 4321) << saved.dump();
    EXPECT_TRUE(fs::exists(dir.path() + project + "graph.json"));
    EXPECT_FALSE(fs::exists(dir.path() + project + "backup_202401011203/variables.json"));
    EXPECT_EQ(log.find("could not be read"), std::string::npos) << log;
}

// The newest backup cannot be read whole (no graph, as one left by an older
// build whose writes failed): what is loaded is not the user's work, and the
// project's own files are not written over at close.
TEST(Program, AProjectWhoseBackupCannotBeReadIsNotWrittenOver)
{
    TempDir dir;
    const std::string project = "assets/projects/p/";
    // The user's files, as another build may have written them: bytes to keep.
    const std::map<std::string, std::string> own = {{"graph.json", "{\"components\": [\n]}"},
                                                    {"resources.json", "{ \"envmap_resources\": [] }"},
                                                    {"sequencer.json", "{}\n"},
                                                    {"variables.json", "{\"branch_name\": \"\"}"}};
    for (const auto& file : own)
        dir.write(project + file.first, file.second);
    fs::create_directories(dir.path() + project + "backup_202401011203");
    dir.write(project + "backup_202401011203/sequencer.json", "{}");

    ProcessResult result =
        runDemotool(dir, withAssets(dir, {"-ui", "-load_backup", "-project", "p"}), closeWhenRunning(dir));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (const auto& file : own)
        EXPECT_EQ(dir.read(project + file.first), file.second) << file.first;
    const std::string log = dir.read("app_log.txt");
    EXPECT_NE(log.find("\"Backup <projects/p/backup_202401011203> could not be read: <projects/p> is kept as it is "
                       "and not saved\""),
              std::string::npos)
        << log;
}

// Work is not lost at close: a project named on the command line without a
// folder gets one; a "variables.json" the program cannot read is left as it
// is; a temporary of a save interrupted by a kill is removed at the next
// start, and so is an unfinished backup holding only a backup's files, but
// files of the user's own whose names end the same way, in the working
// folder, the assets folder and a project folder, are left as they are, and
// so is an unfinished backup folder that holds one of them.
TEST(Program, NewAndDamagedProjectFilesAreNotLostAtClose)
{
    TempDir dir;
    const std::string damaged = "{\"branch_name\": \"\", \"variables\": [";
    dir.write("assets/projects/p/variables.json", damaged);
    // A process id no process has: the run that wrote it ended.
    const std::string stale = "assets/projects/p/graph.json.tmp2147483000";
    dir.write(stale, "{\"comp");
    const std::string staleBackup = "assets/projects/p/backup_202401011200.tmp2147483000";
    dir.write(staleBackup + "/sequencer.json", "{}");
    dir.write(staleBackup + "/graph.json.tmp2147483000", "{\"comp");
    const std::vector<std::string> users = {
        "notes.json.tmp20240101",
        "settings.ini.tmp77777",
        "assets/scene.json.orig.tmp2147483000",
        "assets/projects/p/notes.json.tmp2147483000",
        "assets/projects/p/backup_202401011201.tmp2147483000/graph.json",
        "assets/projects/p/backup_202401011201.tmp2147483000/mine.txt",
    };
    for (const std::string& path : users)
        dir.write(path, "the user's own " + path);

    ProcessResult result = runDemotool(
        dir, withAssets(dir, {"-ui", "-project", "new", "-project", "p"}), closeWhenRunning(dir));
    ASSERT_EQ(result.exitCode, 0) << result.output;

    for (const char* name : {"graph.json", "resources.json", "sequencer.json"})
        EXPECT_TRUE(fs::exists(dir.path() + "assets/projects/new/" + name)) << name;
    for (const char* name : {"ui_state.json", "graph.json", "resources.json", "sequencer.json"})
        EXPECT_TRUE(fs::exists(dir.path() + "assets/projects/p/" + name)) << name;
    EXPECT_TRUE(fs::exists(dir.path() + "assets/projects/global/resources.json"));
    EXPECT_EQ(dir.read("assets/projects/p/variables.json"), damaged);
    EXPECT_FALSE(fs::exists(dir.path() + "assets/projects/p/variables.json.unreadable"));
    EXPECT_FALSE(fs::exists(dir.path() + stale));
    EXPECT_FALSE(fs::exists(dir.path() + staleBackup));
    for (const std::string& path : users)
        EXPECT_EQ(dir.read(path), "the user's own " + path) << path;
    const std::string log = dir.read("app_log.txt");
    EXPECT_EQ(log.find("Failed to write"), std::string::npos) << log;
}

// A value nested 65,000 levels deep under a key the program does not read,
// in every kind of file it reads as JSON (the five project files, the global
// gradients, a glTF scene loaded at start-up): each file is refused at read
// like any unreadable file and named, the project runs on what it could read,
// and the close leaves every one of them byte for byte.
TEST(Program, FilesNestedTooDeepAreRefusedAndKeptAsTheyAre)
{
    TempDir dir;
    const std::string deep = std::string(65000, '[') + std::string(65000, ']');
    const std::string p = "projects/p/";
    const std::map<std::string, std::string> files = {
        {p + "graph.json", R"({"components": [{"type": "ValueLinear", "id": 1, "name": "n", "notes": )" + deep + "}]}"},
        {p + "sequencer.json", R"({"comment": )" + deep +
                                   R"(, "global": {"frame_current": 0, "frame_end": 300, "loop_start": 0,
                                   "loop_end": 0}})"},
        {p + "ui_state.json", R"({"extra": )" + deep + "}"},
        {p + "variables.json", R"({"branch_name": "", "comment": )" + deep + "}"},
        {"projects/global/resources.json", R"({"gradient_resources": [], "notes": )" + deep + "}"},
        {"models/deep.gltf", R"({"asset": {"version": "2.0"}, "extras": )" + deep + "}"},
    };
    for (const auto& [path, text] : files)
        dir.write("assets/" + path, text);
    const nlohmann::json resources = nlohmann::json::parse(
        R"({"scene_uri_resources": [{"name": "deep", "path": "models/deep.gltf", "load_on_startup": true}]})");
    dir.write("assets/" + p + "resources.json", resources.dump());

    ProcessResult result = runDemotool(dir, withAssets(dir, {"-ui", "-project", "p"}), closeWhenRunning(dir));
    ASSERT_EQ(result.exitCode, 0) << result.output;

    const std::string log = dir.read("app_log.txt");
    for (const auto& [path, text] : files) {
        EXPECT_TRUE(dir.read("assets/" + path) == text) << path << " was written over";
        const std::string line = path.find(".gltf") != std::string::npos
                                     ? "Failed to load glTF file <" + path + ">: it nests deeper than 1000 levels"
                                     : "Could not read <" + dir.path() + "assets/" + path +
                                           ">: it nests deeper than 1000 levels";
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // The file that could be read was read and saved again.
    EXPECT_EQ(nlohmann::json::parse(dir.read("assets/" + p + "resources.json")),
              nlohmann::json::parse(R"({"scene_uri_resources": [{"load_on_startup": true, "name": "deep",
                                       "path": "models/deep.gltf"}]})"));
}

// The first backup folder of a project folder (a full path), empty until one
// is complete.
std::string backupFolderIn(const std::string& folder)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && name.rfind("backup_", 0) == 0 && name.find(".tmp") == std::string::npos)
            return entry.path().string() + "/";
    }
    return {};
}

// The text with "FAR" and "-FAR" written as 1e400 and -1e400, which a JSON
// value cannot hold.
std::string beyondTheDoubleRange(std::string text)
{
    for (const auto& [mark, number] : {std::pair{"\"FAR\"", "1e400"}, std::pair{"\"-FAR\"", "-1e400"}}) {
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, std::strlen(mark), number);
    }
    return text;
}

// What the user made is never lost, at close nor in a timed backup: the keys
// of a component whose type this build does not know come back with the
// timeline; a project whose graph cannot be read keeps its timeline byte for
// byte; a component that cannot be created is kept beside the graph; a
// private and a read-only file keep their permissions; a number beyond the
// double range costs neither the graph nor the timeline, and keys it lands
// on one frame are merged and counted. Keys the files' tables do not name are
// dropped, and nothing else is kept beside a file.
TEST(Program, WhatTheUserMadeIsKeptAtCloseAndInTheBackup)
{
    TempDir dir;
    const std::string p = "assets/projects/p/";
    const std::string q = "assets/projects/q/";
    const nlohmann::json drift = nlohmann::json::parse(R"({"id": 75, "name": "Drift", "notes": "slower at night",
        "outputs": [{"id": 76}], "parent_id": 0, "type": "ValueLinear", "uuid": 1840234870001,
        "variables": {"branch_name": "Drift", "color": "#000000ff", "open": true,
                      "variables": [{"name": "scale", "type": 0, "uuid": 1840234870003, "value": {"v": "FAR"}}]},
        "visual": {"position": {"x": 10.0, "y": 8.0}}})");
    const nlohmann::json future = {{"id", 90}, {"name", "Future"}, {"type", "FromAnotherBuild"}, {"uuid", 777}};
    dir.write(p + "graph.json",
              beyondTheDoubleRange(nlohmann::json{{"author", "someone"}, {"components", {drift, future}}}.dump(2)));
    nlohmann::json futureKeys = nlohmann::json::array();
    for (int k = 0; k < 10; ++k)
        futureKeys.push_back({{"frame", k * 100}, {"v0", k}, {"v1", 0}, {"v2", 0}, {"v3", 0}});
    const nlohmann::json futureTimeline = {
        {"uuid", 777}, {"cvars", {{{"uuid", 5}, {"linear", true}, {"keyframes", futureKeys}}}}};
    const nlohmann::json timeline = {
        {"comment", "cut at 1:20"},
        {"global", {{"frame_current", 0}, {"frame_end", 3000}, {"loop_start", 0}, {"loop_end", 0}}},
        {"components",
         {{{"uuid", 1840234870001},
           {"cvars",
            {{{"uuid", 1840234870003},
              {"keyframes",
               {{{"frame", 0}, {"v0", 0.5}, {"v1", 0}, {"v2", 0}, {"v3", 0}},
                {{"frame", "FAR"}, {"v0", 1}, {"v1", 0}, {"v2", 0}, {"v3", 0}},
                {{"frame", 4294967296}, {"v0", "-FAR"}, {"v1", 0}, {"v2", 0}, {"v3", 0}}}}}}}},
          futureTimeline}}};
    dir.write(p + "sequencer.json", beyondTheDoubleRange(timeline.dump(2)));
    dir.write(p + "resources.json", R"({"extra": [1, 2]})");
    dir.write(p + "ui_state.json", R"({"extra": {"a": 1}, "opengl": {"debug": false}, "rendering": {"bbox": 2}})");
    dir.write(p + "variables.json", R"({"branch_name": "", "comment": "mine"})");
    fs::permissions(dir.path() + p + "graph.json", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir.path() + p + "sequencer.json",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // A graph cut short: its timeline names components this run does not have.
    const std::string cutGraph = R"({"components": [{"type": "ValueLinear", "name": "Dri)";
    const std::string qTimeline = nlohmann::json{{"components", {futureTimeline}}}.dump();
    dir.write(q + "graph.json", cutGraph);
    dir.write(q + "sequencer.json", qTimeline);

    std::string pBackup;
    ProcessResult result = runDemotool(
        dir, withAssets(dir, {"-ui", "-project", "q", "-project", "p"}),
        [&](int pid, const std::function<bool()>& ended) {
            if (!frameLoopStarted(dir, ended))
                return;
            // Past the backup period: the next editor frame backs up every project.
            setClock(dir, 200.0);
            waitFor([&] { return !(pBackup = backupFolderIn(dir.path() + p)).empty(); }, ended, 120);
            requestWindowClose(pid);
        },
        heldClockEnvironment(dir));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_FALSE(pBackup.empty()) << "no backup was made";
    const std::string qBackup = backupFolderIn(dir.path() + q);
    ASSERT_FALSE(qBackup.empty());
    auto read = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };

    // The kept track in the form the program writes, its flags' defaults written.
    nlohmann::json futureWritten = futureTimeline;
    futureWritten["cvars"][0].update({{"active", true}, {"interpolated", true}});
    for (const std::string& folder : {dir.path() + p, pBackup}) {
        SCOPED_TRACE(folder);
        const nlohmann::json saved = nlohmann::json::parse(read(folder + "sequencer.json"));
        ASSERT_TRUE(saved.contains("components")) << saved.dump();
        EXPECT_NE(std::find(saved["components"].begin(), saved["components"].end(), futureWritten),
                  saved["components"].end())
            << saved.dump();
        EXPECT_FALSE(saved.contains("comment"));
        EXPECT_EQ(saved["components"][0]["cvars"][0]["keyframes"], nlohmann::json::parse(R"([
            {"frame": 0, "v0": 0.5, "v1": 0.0, "v2": 0.0, "v3": 0.0},
            {"frame": 2147483647, "v0": -1e39, "v1": 0.0, "v2": 0.0, "v3": 0.0}])"));
        const nlohmann::json graph = nlohmann::json::parse(read(folder + "graph.json"));
        EXPECT_FALSE(graph.contains("author"));
        const nlohmann::json& variables = graph["components"][0]["variables"]["variables"];
        const auto scale = std::find_if(variables.begin(), variables.end(),
                                        [](const nlohmann::json& v) { return v["name"] == "scale"; });
        ASSERT_NE(scale, variables.end()) << graph.dump();
        EXPECT_EQ((*scale)["value"]["v"], 1e39);
        EXPECT_EQ(graph.dump().find("notes"), std::string::npos);
        EXPECT_FALSE(nlohmann::json::parse(read(folder + "resources.json")).contains("extra"));
        EXPECT_FALSE(nlohmann::json::parse(read(folder + "ui_state.json")).contains("extra"));
        EXPECT_FALSE(nlohmann::json::parse(read(folder + "variables.json")).contains("comment"));
    }
    // Both files of the project whose graph could not be read, as they were.
    for (const std::string& folder : {dir.path() + q, qBackup}) {
        EXPECT_EQ(read(folder + "graph.json"), cutGraph) << folder;
        EXPECT_EQ(read(folder + "sequencer.json"), qTimeline) << folder;
    }
    // The skipped component is kept beside the graph, and nothing else is.
    EXPECT_NE(read(dir.path() + p + "graph.json.skipped").find("FromAnotherBuild"), std::string::npos);
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(dir.path() + p)) {
        if (entry.is_regular_file())
            beside.insert(entry.path().filename().string());
    }
    EXPECT_EQ(beside, (std::set<std::string>{"graph.json", "graph.json.skipped", "resources.json", "sequencer.json",
                                             "ui_state.json", "variables.json"}));
    struct stat status {};
    ASSERT_EQ(stat((dir.path() + p + "graph.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir.path() + p + "sequencer.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444u);

    const std::string log = dir.read("app_log.txt");
    for (const std::string& line : std::vector<std::string>{
             "\"Kept from <" + dir.path() + p +
                 "sequencer.json> and written back at every save as read (frames within 32 bits, values as 32-bit "
                 "floats, keys the timeline does not read left out): the keyframes of components not found: 1; of "
                 "parameters not found: 0\"",
             "\"Merged in <" + dir.path() + p +
                 "sequencer.json>: 1 keyframes fell on the frame of a later keyframe of their parameter, which "
                 "replaced them (frames read as whole numbers within 32 bits: 1)\"",
          "is kept as it is and not saved over unless that part is changed: <" + dir.path() + q +
              "graph.json> could not be read\""}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

// Five backups dated after now (a clock that was wrong): the backup the
// editor makes now stays, they stay too, and the log says why. The window
// layout's timed save comes due in the same frame (a start without a layout
// file leaves its new windows' places to be saved, 5 s of the UI's clock
// later) and meets a named pipe put in place of "imgui.ini" while the editor
// runs: it is refused without a wait, and SIGTERM then closes as documented,
// every project saved, the layout named as not saved (exit code 11), the pipe
// left. (The UI library's own timed save opened the pipe and waited for good,
// past every signal, nothing saved.)
TEST(Program, TimedSavesKeepLaterBackupsAndPassOverAPipeInPlaceOfTheLayout)
{
    TempDir dir;
    const std::string project = dir.path() + "assets/projects/p/";
    std::set<std::string> later;
    for (int minute = 0; minute < 5; ++minute) {
        later.insert(fmt::format("backup_29990101000{}", minute));
        dir.write(fmt::format("assets/projects/p/backup_29990101000{}/sequencer.json", minute), "{}");
    }
    auto backups = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(project)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("backup_", 0) == 0 && name.find(".tmp") == std::string::npos)
                names.insert(name);
        }
        return names;
    };
    const std::string refused = "\"Failed to write <imgui.ini>: it is a named pipe\"";
    bool pipeMade = false;
    bool bothDue = false;
    ProcessResult result = runDemotool(
        dir, withAssets(dir, {"-ui", "-project", "p"}),
        [&](int pid, const std::function<bool()>& ended) {
            if (!frameLoopStarted(dir, ended))
                return;
            // The UI's clock stops (a held clock at its start gives every
            // frame 1/60 s): the layout's timed save waits for the jump.
            setClock(dir, 0.001);
            // A frame presented since watching began (the first report may be
            // the window's state): the first editor frame has looked for its
            // layout file. No preset key: its save would take the timed one away.
            WindowFrames frames;
            if (waitFor([&] { return frames.watch(pid) && frames.presented() >= 2; }, ended, 120))
                pipeMade = mkfifo((dir.path() + "imgui.ini").c_str(), 0600) == 0;
            setClock(dir, 200.0);
            bothDue = waitFor(
                [&] {
                    const std::string log = dir.read("app_log.txt");
                    return log.find("Creating projects backup") != std::string::npos &&
                           log.find(refused) != std::string::npos;
                },
                ended, 120);
            kill(pid, SIGTERM);
            if (!waitFor(ended, [] { return false; }, 120))
                kill(pid, SIGKILL);
        },
        heldClockEnvironment(dir));
    ASSERT_TRUE(pipeMade) << result.output;
    EXPECT_TRUE(bothDue) << result.output;
    EXPECT_EQ(result.exitCode, 11) << result.output;
    EXPECT_NE(result.output.find("Not saved at exit: <imgui.ini>: it is a named pipe\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(fs::symlink_status(dir.path() + "imgui.ini").type(), fs::file_type::fifo);
    const std::string log = dir.read("app_log.txt");
    EXPECT_EQ(log.find("neither read nor written in this run"), std::string::npos)
        << "the pipe was there before the first frame";
    EXPECT_EQ(countOf(log, refused), 2u) << "the timed save and the one at exit\n" << log;
    for (const char* name : {"ui_state.json", "graph.json", "resources.json", "sequencer.json", "variables.json"})
        EXPECT_TRUE(fs::exists(project + name)) << name;

    const std::set<std::string> names = backups();
    ASSERT_EQ(names.size(), 6u);
    std::set<std::string> now;
    std::set_difference(names.begin(), names.end(), later.begin(), later.end(), std::inserter(now, now.end()));
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(fs::exists(project + *now.begin() + "/sequencer.json"));
    EXPECT_NE(log.find("5 backups of <projects/p> are dated after now (" + now.begin()->substr(7) +
                       "): the clock was or is wrong"),
              std::string::npos)
        << log;
}

// Every project file that is there but cannot be read is left byte for byte
// as it was, in the player and in the editor, and the log says why and that
// it was not saved over; the program runs on its defaults.
TEST(Program, DamagedProjectFilesAreLeftAsTheyAreAtClose)
{
    const std::map<std::string, std::string> damaged = {
        {"projects/p/graph.json", "{\"components\": [{\"type\": \"Null\""},
        {"projects/p/sequencer.json", "[1, 2"},
        {"projects/p/resources.json", "{\"texture_resources\": [{\"name\": 1, \"path\": \"a.png\"}]}"},
        {"projects/global/resources.json", "{\"gradient_resources\": [{\"name\": \"g\""},
        {"projects/p/ui_state.json", std::string("\xff\xfe\0ui", 5)},
        {"projects/p/variables.json", "{\"branch_name\": 7}"},
    };
    for (const bool editor : {false, true}) {
        SCOPED_TRACE(editor ? "editor" : "player");
        TempDir dir;
        for (const auto& file : damaged)
            dir.write("assets/" + file.first, file.second);
        std::vector<std::string> args = withAssets(dir, {"-project", "p"});
        if (editor)
            args.push_back("-ui");
        ProcessResult result = runDemotool(dir, args, closeWhenRunning(dir));
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const std::string log = dir.read("app_log.txt");
        for (const auto& file : damaged) {
            const std::string full = dir.path() + "assets/" + file.first;
            EXPECT_EQ(dir.read("assets/" + file.first), file.second) << file.first;
            EXPECT_FALSE(fs::exists(full + ".unreadable")) << file.first;
            const std::string line = "Could not read <" + full + ">: ";
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
            // The player's log is not on the console: the reason is on standard error.
            if (!editor) {
                EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
            }
        }
        EXPECT_NE(log.find("It is kept as it is and not saved over unless that part is changed"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("Failed to write"), std::string::npos) << log;
    }
}

// Saves at close that fail (a folder in the way of the temporary file, a
// folder where the file should be) are named in the log and on standard
// error in both modes, the editor's window layout among them, and end the
// run with exit code 11; the other files are written.
TEST(Program, FilesNotWrittenAtCloseAreNamedAndTheExitCodeIs11)
{
    for (const bool editor : {false, true}) {
        SCOPED_TRACE(editor ? "editor" : "player");
        TempDir dir;
        const std::string project = dir.path() + "assets/projects/p/";
        fs::create_directories(project);
        std::vector<std::pair<std::string, std::string>> failed;
        std::vector<std::string> args = withAssets(dir, {"-project", "p"});
        if (editor)
            args.push_back("-ui");
        const WhileRunning blockAndClose = [&](int pid, const std::function<bool()>& ended) {
            failed.emplace_back(project + "graph.json", blockSaves(dir, project + "graph.json", pid));
            if (editor)
                failed.emplace_back("imgui.ini", blockSaves(dir, "imgui.ini", pid));
            // Made once the project is loaded: one found at start-up is not
            // written at all.
            if (frameLoopStarted(dir, ended))
                fs::create_directories(project + "resources.json");
            closeWhenRunning(dir)(pid, ended);
        };
        // The editor's clock held: the layout's timed saves do not come due
        // however slow the frames, which keeps the run short.
        ProcessResult result =
            runDemotool(dir, args, blockAndClose, editor ? heldClockEnvironment(dir) : kEnvironment);
        EXPECT_EQ(result.exitCode, 11) << result.output;
        // Each with the reason.
        failed.emplace_back(project + "resources.json", std::strerror(EISDIR));
        for (const auto& [path, reason] : failed) {
            const std::string line = "Not saved at exit: <" + path + ">: " + reason;
            EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
            EXPECT_NE(dir.read("app_log.txt").find(line), std::string::npos) << line;
        }
        EXPECT_FALSE(fs::exists(project + "graph.json"));
        for (const char* name : {"sequencer.json", "variables.json"})
            EXPECT_TRUE(fs::exists(project + name)) << name;
    }
}

// A project whose graph cannot be read keeps its timeline as it is until the
// timeline is changed (here with the Sequencer's first button of its second
// row: "<" takes frame 100 to 99). A save of it that fails then, by the
// Sequencer's "Save" and at close (a folder in the way of its temporary
// file), changes nothing on disk: "sequencer.json" stays where it was byte
// for byte, nothing is moved aside, the log names it, and the run ends with
// exit code 11.
TEST(Program, AFailedSaveOfAKeptTimelineChangesNothingOnDisk)
{
    TempDir dir;
    const std::string project = dir.path() + "assets/projects/p/";
    const std::string graph = "{\"components\": [{\"type\": \"Null\"";
    const std::string timeline =
        R"({"global": {"frame_current": 100, "frame_end": 3000, "loop_start": 0, "loop_end": 0}})";
    dir.write("assets/projects/p/graph.json", graph);
    dir.write("assets/projects/p/sequencer.json", timeline);
    std::string reason;
    bool saveFailed = false;
    ProcessResult result = runDemotool(
        dir, withAssets(dir, {"-ui", "-project", "p"}), [&](int pid, const std::function<bool()>& ended) {
            reason = blockSaves(dir, project + "sequencer.json", pid);
            const std::string failed = "Failed to write <" + project + "sequencer.json>: " + reason;
            if (frameLoopStarted(dir, ended)) {
                const std::map<std::string, Rect> rects = saveLayoutPreset(pid, dir.path(), ended);
                WindowPicture picture;
                std::vector<Point> first;
                std::vector<Point> second;
                const auto found = [&] {
                    if (!rects.count("Sequencer") || !picture.take(pid))
                        return false;
                    first = sequencerButtons(picture, rects.at("Sequencer"), 0);
                    second = sequencerButtons(picture, rects.at("Sequencer"), 1);
                    return !first.empty() && !second.empty();
                };
                // A click the program did not take changes nothing: click again.
                for (int attempt = 0; attempt < 3 && !saveFailed && waitFor(found, ended, 120); ++attempt) {
                    clickInWindowOfProcess(pid, second.front().x, second.front().y);
                    clickInWindowOfProcess(pid, first.front().x, first.front().y);
                    saveFailed = waitFor(
                        [&] { return dir.read("app_log.txt").find(failed) != std::string::npos; }, ended, 60);
                }
            }
            requestWindowClose(pid);
        });
    ASSERT_TRUE(saveFailed) << "the Sequencer's save did not fail\n" << result.output;
    EXPECT_EQ(result.exitCode, 11) << result.output;
    EXPECT_NE(result.output.find("Not saved at exit: <" + project + "sequencer.json>: " + reason), std::string::npos)
        << result.output;
    EXPECT_EQ(dir.read("assets/projects/p/sequencer.json"), timeline);
    EXPECT_EQ(dir.read("assets/projects/p/graph.json"), graph);
    for (const char* aside : {"sequencer.json.kept", "graph.json.unreadable"})
        EXPECT_FALSE(fs::exists(project + aside)) << aside;
    const std::string log = dir.read("app_log.txt");
    EXPECT_EQ(countOf(log, "\"Not saved: <" + project +
                               "sequencer.json> is left as it was: its new text could not be written\""),
              2u)
        << log;
}

TEST(Program, PlayerLogsToFileOnlyAndASecondRunTruncatesTheLog)
{
    TempDir dir;
    fs::create_directories(dir.path() + "first/shaders");
    fs::create_directories(dir.path() + "second/shaders");
    ProcessResult first = runDemotool(dir, {"-project", "sample", "-assets", "first/"}, closeWhenRunning(dir));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    std::string log = dir.read("app_log.txt");
    EXPECT_NE(log.find("New base path for assets:<first/>"), std::string::npos) << log;
    EXPECT_NE(log.find("\"Initialize demosystem...\""), std::string::npos) << log;
    // Player mode: prewarm lines on standard output, no log lines; the
    // timeline drives time and keyframes, and the music is started.
    EXPECT_NE(first.output.find("Prewarming fx. 1 frames....\n"), std::string::npos) << first.output;
    EXPECT_EQ(first.output.find("Initialize demosystem"), std::string::npos) << first.output;
    EXPECT_NE(log.find("No music is named: the timeline's \"Audio Track\" is empty"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to open music"), std::string::npos) << log;
    const nlohmann::json played = nlohmann::json::parse(dir.read("first/projects/sample/sequencer.json"));
    EXPECT_EQ(played["global"]["export_time_to_global"], true) << played.dump();
    EXPECT_EQ(played["global"]["export_variables"], true) << played.dump();

    ProcessResult second =
        runDemotool(dir, {"-project", "sample", "-assets", "second/", "-ui"}, closeWhenRunning(dir));
    ASSERT_EQ(second.exitCode, 0) << second.output;
    log = dir.read("app_log.txt");
    EXPECT_EQ(log.find("first/"), std::string::npos) << log;
    EXPECT_NE(log.find("New base path for assets:<second/>"), std::string::npos) << log;
    // Editor mode: the console shows the log with the colour reset, no
    // prewarm, the timeline's switches stay off and no music starts.
    EXPECT_NE(second.output.find("\"Initialize demosystem...\"\033[39m\n"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("Prewarming"), std::string::npos);
    EXPECT_EQ(log.find("Failed to open music"), std::string::npos) << log;
    const nlohmann::json edited = nlohmann::json::parse(dir.read("second/projects/sample/sequencer.json"));
    EXPECT_EQ(edited["global"]["export_time_to_global"], false) << edited.dump();
    EXPECT_EQ(edited["global"]["export_variables"], false) << edited.dump();
}

TEST(Program, PlayerWindowShowsTheOutputBuffersPicture)
{
    TempDir dir;
    for (const char* shader : {"shaders/basic.vsh", "shaders/post/tonemap.fsh", "shaders/post/glow.fsh"}) {
        std::ifstream file(std::string(DEMOTOOL_SOURCE_DIR "/assets/") + shader, std::ios::binary);
        dir.write(std::string("assets/") + shader,
                  std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
    }
    // Nothing renders a scene: the chain starts from black. The tone curve's
    // lift makes it (0.4, 0.3, 0.2); the glow adds what exceeds its 0.1
    // threshold, (0.3, 0.2, 0.1), everywhere.
    const nlohmann::json lift = {
        {"name", "Lift"}, {"type", 4}, {"value", {{"r", 0.1}, {"g", 0.0}, {"b", -0.1}, {"a", 0.3}}}};
    const nlohmann::json graph = {
        {"components",
         {{{"type", "PostTonemap"}, {"id", 1}, {"name", "Tonemap"}, {"outputs", {{{"id", 11}}}},
           {"visual", {{"position", {{"x", 0.0}, {"y", 0.0}}}}},
           {"variables", {{"branch_name", "Tonemap"}, {"variables", {lift}}}}},
          {{"type", "PostGlow"}, {"id", 2}, {"name", "Glow"}, {"outputs", {{{"id", 12}}}},
           {"visual", {{"position", {{"x", 0.0}, {"y", 100.0}}}}}},
          {{"type", "OutputBuffer"}, {"id", 3}, {"name", "Output"}, {"outputs", {{{"id", 13}}}},
           {"inputs", {{{"name", "img"}}, {{"name", "post"}, {"outputs", {11, 12}}}}}}}}};
    dir.write("assets/projects/p/graph.json", graph.dump());

    const int expected[3] = {179, 128, 77};
    const auto isExpected = [&](uint32_t pixel) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(int((pixel >> (8 * c)) & 0xFFu) - expected[c]) > 3)
                return false;
        }
        return true;
    };
    uint32_t seen = 0;
    bool sampled = false;
    ProcessResult result = runDemotool(
        dir, withAssets(dir, {"-project", "p"}), [&](int pid, const std::function<bool()>& ended) {
            const bool looping = frameLoopStarted(dir, ended);
            // The frame loop has started; the loading screen may still show
            // until the first frame is presented.
            if (looping) {
                waitFor(
                    [&] {
                        std::vector<uint32_t> window;
                        int width = 0;
                        int height = 0;
                        sampled = windowImageOfProcess(pid, &window, &width, &height) && width > 0 && height > 0;
                        if (sampled)
                            seen = window[size_t(height / 2) * size_t(width) + size_t(width / 2)];
                        return sampled && isExpected(seen);
                    },
                    ended, 120);
            }
            waitFor([pid] { return requestWindowClose(pid); }, ended, 60);
        });
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_TRUE(sampled);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(int((seen >> (8 * c)) & 0xFFu), expected[c], 3) << c << "\n" << dir.read("app_log.txt");
}

// A driver warning of a program's stage reaches the log in every run, not
// only in the first: nothing one run leaves in the assets folder keeps a
// later run from compiling. (Mesa's own shader cache would skip a compile it
// has seen, warnings and all: each run has an empty one of its own.)
TEST(Program, ACompileWarningIsLoggedOnEveryRun)
{
    TempDir dir;
    for (const char* shader : {"shaders/basic.vsh", "shaders/post/tonemap.fsh"}) {
        std::ifstream file(std::string(DEMOTOOL_SOURCE_DIR "/assets/") + shader, std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(file), {});
        if (std::string(shader).ends_with(".fsh"))
            text.insert(text.find('\n') + 1, "#extension GL_ARB_no_such_thing : warn\n");
        dir.write(std::string("assets/") + shader, text);
    }
    const nlohmann::json graph = {
        {"components",
         {{{"type", "PostTonemap"}, {"id", 1}, {"name", "Tonemap"}, {"outputs", {{{"id", 11}}}}},
          {{"type", "OutputBuffer"}, {"id", 3}, {"name", "Output"}, {"outputs", {{{"id", 13}}}},
           {"inputs", {{{"name", "img"}}, {{"name", "post"}, {"outputs", {11}}}}}}}}};
    dir.write("assets/projects/p/graph.json", graph.dump());
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<std::string> environment = kEnvironment;
        environment.push_back("MESA_SHADER_CACHE_DIR=" + dir.path() + "driver_cache_" + std::to_string(run));
        ProcessResult result = runDemotool(dir, withAssets(dir, {"-project", "p"}), closeWhenRunning(dir), environment);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const std::string log = dir.read("app_log.txt");
        EXPECT_NE(log.find("]\"Compiling shader <> from <shaders/post/tonemap.fsh>\""), std::string::npos) << log;
        const size_t warning = log.find("]\"Could not compile shader:");
        ASSERT_NE(warning, std::string::npos) << log;
        EXPECT_NE(log.find("GL_ARB_no_such_thing", warning), std::string::npos) << log;
    }
}

// The README's player command from a copy of the repository's assets: the
// sample production loads whole (no component skipped, no file set aside)
// and the window shows its rendered picture, kept as a PNG artefact. The
// clock is held at the start; the projects that begin later keep what their
// prewarm frames left in their parameters, as the committed files hold it.
TEST(Program, PlayerShowsTheBundledSampleProduction)
{
    TempDir dir;
    copyBundledAssets(dir.path());

    DemoPicture window;
    bool shown = false;
    ProcessResult result = runDemotool(
        dir, demoArguments(),
        [&](int pid, const std::function<bool()>& ended) {
            const bool looping = frameLoopStarted(dir, ended);
            if (looping)
                shown = waitFor([&] { return window.take(pid) && window.rendered(); }, ended, 60);
            endWithCtrlC(pid, ended);
        },
        heldClockEnvironment(dir));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_FALSE(window.pixels.empty()) << "no picture of the window";
    writeArtefact("player_sample.png", window.pixels, window.width, Rect{0, 0, window.width, window.height});
    EXPECT_TRUE(shown) << "the player's window shows no rendered picture";
    const std::string log = dir.read("app_log.txt");
    EXPECT_EQ(log.find("Skipped component"), std::string::npos) << log;
    // The copy has no music: the player plays on without sound and says so,
    // with the file's path, where errors go and in the log.
    const std::string missing = "Failed to open music <assets/music/sample_track.wav>";
    EXPECT_NE(result.output.find("demotool: " + missing), std::string::npos) << result.output;
    EXPECT_NE(log.find(missing), std::string::npos) << log;
    // The committed sample is in the form the program writes: loading and
    // saving it changes no byte and adds no file.
    const fs::path committed = fs::path(DEMOTOOL_SOURCE_DIR) / "assets/projects";
    const fs::path played = dir.path() + "assets/projects";
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(played)) {
        if (!entry.is_regular_file())
            continue;
        const fs::path relative = fs::relative(entry.path(), played);
        ASSERT_TRUE(fs::exists(committed / relative)) << "the program added " << relative;
        std::ifstream original(committed / relative, std::ios::binary);
        EXPECT_EQ(dir.read("assets/projects/" + relative.string()),
                  std::string(std::istreambuf_iterator<char>(original), {}))
            << relative << " changed by loading and saving it";
    }
}

// A voxelizer in a run without any ray tracer (the voxels project alone)
// voxelizes nothing: the shared storage is the ray tracer's, and without it
// the voxelizer's stages do nothing. The run goes on and ends cleanly, and
// its settled picture is the one the project shows without the voxelizer.
TEST(Program, AVoxelizerWithoutARayTracerVoxelizesNothing)
{
    const auto settledPicture = [](const std::set<std::string>& removed, const char* artefact) {
        TempDir dir;
        copyBundledAssets(dir.path());
        const std::string graphPath = "assets/projects/voxels/graph.json";
        nlohmann::json graph = nlohmann::json::parse(dir.read(graphPath));
        nlohmann::json kept = nlohmann::json::array();
        for (const nlohmann::json& component : graph["components"])
            if (!removed.count(component["type"].get<std::string>()))
                kept.push_back(component);
        graph["components"] = kept;
        dir.write(graphPath, graph.dump(2));
        DemoPicture picture;
        ProcessResult result = runDemotool(
            dir, {"-assets", "assets/", "-project", "voxels"},
            [&](int pid, const std::function<bool()>& ended) {
                if (frameLoopStarted(dir, ended)) {
                    WindowFrames frames;
                    picture = showDemoTime(pid, dir, DemoShot{262.0}, frames, ended);
                }
                endWithCtrlC(pid, ended);
            },
            heldClockEnvironment(dir));
        EXPECT_EQ(result.exitCode, 0) << result.output;
        if (!picture.pixels.empty())
            writeArtefact(artefact, picture.pixels, picture.width, Rect{0, 0, picture.width, picture.height});
        return picture;
    };
    const DemoPicture alone = settledPicture({"Raytracer"}, "voxels_voxelizer_alone.png");
    const DemoPicture without = settledPicture({"Raytracer", "Voxelizer"}, "voxels_without_voxelizer.png");
    ASSERT_TRUE(alone.rendered()) << "no rendered picture";
    ASSERT_TRUE(without.rendered()) << "no rendered picture";
    EXPECT_LT(pictureDifference(alone, without), 0.002);
}

// The assets base folder: "-assets" (in any letter case) wins, given its
// final "/" when it has none; without it "../Halvendt/assets/" in editor mode
// ("-ui" in any letter case), else "assets/". The files go into that folder
// and nowhere beside it.
TEST(Program, TheCommandLineChoosesTheAssetsBaseFolder)
{
    struct Case {
        std::vector<std::string> args;
        std::string base;
        std::string folder;  // where the project's files go, from the test's folder
    };
    const Case cases[] = {
        {{"-project", "p"}, "assets/", "work/assets/"},
        {{"-project", "p", "-ui"}, "../Halvendt/assets/", "Halvendt/assets/"},
        {{"-project", "p", "-UI"}, "../Halvendt/assets/", "Halvendt/assets/"},
        {{"-ui", "-project", "p", "-Assets", "mine/"}, "mine/", "work/mine/"},
        {{"-project", "p", "-assets", "mine"}, "mine/", "work/mine/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        // The working folder is a folder of its own: "../" stays in the test's.
        TempDir dir;
        for (const char* folder : {"work/assets", "work/mine", "Halvendt/assets"})
            fs::create_directories(dir.path() + folder + "/shaders");
        const auto closeOnceLooping = [&dir](int pid, const std::function<bool()>& ended) {
            const auto looping = [&] { return dir.read("work/app_log.txt").find("Created frame") != std::string::npos; };
            if (waitFor(looping, ended, kFrameLoopSeconds))
                waitFor([pid] { return requestWindowClose(pid); }, ended, 60);
        };
        ProcessResult result =
            runProcessWhile(DEMOTOOL_EXECUTABLE, c.args, dir.path() + "work/", kEnvironment, closeOnceLooping);
        const std::string log = dir.read("work/app_log.txt");
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(log.find("[dataSetBasePath : "), std::string::npos) << log;
        EXPECT_NE(log.find("]\"New base path for assets:<" + c.base + ">\""), std::string::npos) << log;
        EXPECT_TRUE(fs::exists(dir.path() + c.folder + "projects/p/graph.json"));
        EXPECT_TRUE(fs::exists(dir.path() + c.folder + "materials.json"));
        if (c.base == "mine/") {
            EXPECT_FALSE(fs::exists(dir.path() + "work/mineprojects"));
            EXPECT_FALSE(fs::exists(dir.path() + "work/minematerials.json"));
        }
    }
}

// A working folder where the log file cannot be made (a folder holds its
// name): the run goes on; in editor mode it says so once on the console and
// logs there only, in player mode one line on standard error says so.
TEST(Program, ALogFileThatCannotBeCreated)
{
    for (bool editor : {true, false}) {
        SCOPED_TRACE(editor ? "editor" : "player");
        TempDir dir;
        fs::create_directories(dir.path() + "app_log.txt");
        std::vector<std::string> args = withAssets(dir, {"-project", "p"});
        if (editor)
            args.push_back("-ui");
        ProcessResult result = runDemotool(dir, args, closeOnceTheWindowIsOpen());
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(fs::is_directory(dir.path() + "app_log.txt"));
        const std::string failure = "]\"Failed to initialize log file <app_log.txt>\"\033[39m\n";
        const size_t at = result.output.find(failure);
        if (!editor) {
            EXPECT_EQ(at, std::string::npos) << result.output;
            EXPECT_EQ(result.output.find("Initialize demosystem"), std::string::npos) << result.output;
            // The player's one line on standard error says so, and why.
            const std::string said = "demotool: the log file app_log.txt could not be created: Is a directory\n";
            const size_t first = result.output.find(said);
            EXPECT_NE(first, std::string::npos) << result.output;
            EXPECT_EQ(result.output.find(said, first + 1), std::string::npos) << "said once";
            continue;
        }
        ASSERT_NE(at, std::string::npos) << result.output;
        EXPECT_EQ(result.output.find(failure, at + 1), std::string::npos) << "reported once";
        EXPECT_NE(result.output.rfind("\033[31m[log_init : ", at), std::string::npos) << result.output;
        // Later lines still reach the console.
        EXPECT_NE(result.output.find("\"Initialize demosystem...\"\033[39m\n"), std::string::npos) << result.output;
    }
}

// Named pipes in place of the files the program opens in the working
// folder by their own names: the log (both modes), the editor's window
// layout and a layout preset. None is opened (that waited for the pipe's
// other end for good, past every signal): the run goes on without a log,
// saying so on standard error; the editor uses the default layout and does
// not write it at exit (exit code 11, the layout named), and loads and saves
// nothing at the preset's keys. Every pipe stays a pipe. A link to a
// user's file and a pipe where the editor's saves at close make the
// project's temporary files (another user of a shared folder can put them
// there) are removed as what they are: the file the link leads to is not
// written, and the pipe does not hold the close.
TEST(Program, NamedPipesInPlaceOfItsOwnFilesDoNotHangTheRun)
{
    for (const bool editor : {false, true}) {
        SCOPED_TRACE(editor ? "editor" : "player");
        TempDir dir;
        std::vector<std::string> pipes = {"app_log.txt"};
        if (editor)
            pipes.insert(pipes.end(), {"imgui.ini", "imgui_preset_1.ini"});
        for (const std::string& name : pipes)
            ASSERT_EQ(mkfifo((dir.path() + name).c_str(), 0600), 0) << name;
        const std::string notes = "forty bytes of the user's notes, no more\n";
        dir.write("notes.txt", notes);
        const std::string project = dir.path() + "assets/projects/p/";
        fs::create_directories(project);
        std::string linked;
        std::string piped;
        std::vector<std::string> args = withAssets(dir, {"-project", "p"});
        if (editor)
            args.push_back("-ui");
        bool looping = !editor;
        ProcessResult result = runDemotool(dir, args, [&](int pid, const std::function<bool()>& ended) {
            if (editor) {
                linked = project + "graph.json.tmp" + std::to_string(pid);
                piped = project + "sequencer.json.tmp" + std::to_string(pid);
                fs::create_symlink(dir.path() + "notes.txt", linked);
                mkfifo(piped.c_str(), 0600);
                // Without a log to watch: the preset that Shift+F9 writes shows the frame loop.
                // Keys pressed while the editor still loads are not seen: pressed again every 5 s.
                int width = 0;
                int height = 0;
                looping = waitFor([&] { return windowSizeOfProcess(pid, &width, &height); }, ended,
                                  kFrameLoopSeconds) &&
                          waitFor([&] { return !saveLayoutPreset(pid, dir.path(), ended, 5).empty(); }, ended,
                                  kFrameLoopSeconds);
                for (const bool shift : {false, true}) {
                    if (shift)
                        sendKeyToProcess(pid, "Shift_L", true, false);
                    sendKeyToProcess(pid, "F10", true, shift);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    sendKeyToProcess(pid, "F10", false, shift);
                    if (shift)
                        sendKeyToProcess(pid, "Shift_L", false, true);
                }
            }
            closeOnceTheWindowIsOpen()(pid, ended);
            // A run that hangs is killed, so that the test fails instead of waiting.
            if (!waitFor(ended, [] { return false; }, 120))
                kill(pid, SIGKILL);
        });
        ASSERT_TRUE(looping) << result.output;
        EXPECT_EQ(result.exitCode, editor ? 11 : 0) << result.output;
        std::vector<std::string> said = {
            "demotool: the log file app_log.txt could not be created: it is a named pipe\n"};
        if (editor) {
            said.insert(said.end(),
                        {"\"The window layout <imgui.ini> is neither read nor written in this run: it is a named "
                         "pipe. The default layout is used\"",
                         "\"The layout file <imgui_preset_1.ini> is not read: it is a named pipe\"",
                         "\"Failed to write <imgui_preset_1.ini>: it is a named pipe\"",
                         "Not saved at exit: <imgui.ini>: it is a named pipe\n"});
        }
        for (const std::string& line : said)
            EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
        for (const std::string& name : pipes)
            EXPECT_EQ(fs::symlink_status(dir.path() + name).type(), fs::file_type::fifo) << name;
        if (editor) {
            EXPECT_EQ(dir.read("notes.txt"), notes);
            for (const auto& [name, key] :
                 {std::pair{"graph.json", "components"}, std::pair{"sequencer.json", "global"}}) {
                // Read only when a regular file: opening a pipe would wait for a writer.
                const bool regular = fs::is_regular_file(fs::symlink_status(project + name));
                EXPECT_TRUE(regular) << name;
                const nlohmann::json saved =
                    nlohmann::json::parse(regular ? dir.read(project + name) : "", nullptr, false);
                EXPECT_TRUE(saved.is_object() && saved.contains(key)) << name << ": " << saved.dump();
            }
            for (const std::string& path : {linked, piped})
                EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
            EXPECT_NE(result.output.find("Removed <" + linked +
                                         ">, a link in the way of a temporary of this run; what it leads to is "
                                         "left as it is"),
                      std::string::npos)
                << result.output;
            EXPECT_NE(result.output.find("Removed <" + piped + ">, a named pipe in the way of a temporary of this run"),
                      std::string::npos)
                << result.output;
        }
    }
}

// Links at the names only the program writes, "materials.json" in the
// assets folder and "app_log.txt" in the working folder, to a user's notes:
// each is replaced by the program's own file, the log names both, and the
// notes stay as they were (they became the materials list and the run's
// log). A shader cache temporary that a killed run left is removed at start;
// a file of the user's named like one is not.
TEST(Program, LinksAtNamesOnlyTheProgramWritesAreReplacedNotWrittenThrough)
{
    TempDir dir;
    const std::string notes = "forty bytes of the user's notes, no more\n";
    const std::string otherNotes = "the other notes\n";
    dir.write("notes.txt", notes);
    dir.write("other.txt", otherNotes);
    fs::create_directories(dir.path() + "assets/projects/p");
    fs::create_symlink("../notes.txt", dir.path() + "assets/materials.json");
    fs::create_symlink(dir.path() + "other.txt", dir.path() + "app_log.txt");
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    waitpid(ended, nullptr, 0);
    const std::string stale = "assets/shaders_cache_ogl/00_COMP.spv.tmp" + std::to_string(ended);
    const std::string lookAlike = "assets/shaders_cache_ogl/notes.tmp" + std::to_string(ended);
    dir.write(stale, "a record");
    dir.write(lookAlike, "mine");

    ProcessResult result = runDemotool(dir, withAssets(dir, {"-project", "p"}), closeWhenRunning(dir));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(dir.read("notes.txt"), notes);
    EXPECT_EQ(dir.read("other.txt"), otherNotes);
    for (const char* name : {"assets/materials.json", "app_log.txt"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() + name))) << name;
    const nlohmann::json materials = nlohmann::json::parse(dir.read("assets/materials.json"), nullptr, false);
    EXPECT_TRUE(materials.is_object() && materials["materials"].is_array()) << materials.dump();
    const std::string log = dir.read("app_log.txt");
    for (const std::string& line :
         {std::string("\"Removed <app_log.txt>, a link in place of the log file; what it leads to is left as it is\""),
          "\"Replaced <" + dir.path() +
              "assets/materials.json>, a link in place of a file only this program writes; what it leads to is left "
              "as it is\"",
          "\"Removed <" + dir.path() + stale + ">, a temporary of a run that ended before it was renamed into place\"",
          std::string("\"Initialize demosystem...\"")})
        EXPECT_EQ(countOf(log, line), 1u) << line << "\n" << log;
    EXPECT_FALSE(fs::exists(dir.path() + stale));
    EXPECT_EQ(dir.read(lookAlike), "mine");
}

// The editor in a shared working folder (sticky and writable by all, as a
// shared machine's scratch folder), where another user put a link named
// "imgui.ini" to a file of the one who runs it: the layout is not written
// through it (the system would not follow it there either) and the link is
// left, the close names it and goes on, the projects are saved. Giving the
// link to another user takes root.
TEST(Program, AnotherUsersLinkAtTheLayoutInASharedFolderIsNotWrittenThrough)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a link to another user takes root";
    TempDir dir;
    const std::string notes = "forty bytes of the user's notes, no more\n";
    const std::string notesPath = dir.write("mine/notes.txt", notes);
    fs::create_directories(dir.path() + "assets/projects/p");
    const std::string link = dir.path() + "imgui.ini";
    fs::create_symlink(notesPath, link);
    ASSERT_EQ(lchown(link.c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);

    ProcessResult result = runDemotool(dir, withAssets(dir, {"-project", "p", "-ui"}), closeWhenRunning(dir));
    EXPECT_EQ(result.exitCode, 11) << result.output;
    EXPECT_EQ(dir.read("mine/notes.txt"), notes);
    EXPECT_EQ(fs::read_symlink(link), notesPath);
    EXPECT_NE(result.output.find("Not saved at exit: <imgui.ini>: <imgui.ini> is another user's link (uid 4321) in a "
                                 "shared folder (sticky and writable by all), which is not followed\n"),
              std::string::npos)
        << result.output;
    for (const char* name : {"ui_state.json", "graph.json", "resources.json", "sequencer.json", "variables.json"})
        EXPECT_TRUE(fs::exists(dir.path() + "assets/projects/p/" + name)) << name;
}

// A project whose "resources.json" names a file of each kind the model
// library crashes, aborts or stumbles on (a valid glTF among them), model
// paths that are a pipe, a folder and a device, glTF files whose buffer is a
// link out of their folder or a sparse file of 5 GiB (as objects and as
// scenes), a scene of a 200,000-node chain, and a good box that a mesh
// renderer draws. The player opens it in time, names each refused file and
// why, shows the box, and writes every file back byte for byte: the failed
// entries stay as written.
TEST(Program, HostileModelFilesFailOneByOneAndTheGoodModelDraws)
{
    TempDir dir;
    copyBundledAssets(dir.path());
    std::map<std::string, std::string> files;
    const std::pair<std::string, std::string> folders[] = {{"tests/app/data/hostile_project", "projects/hostile"},
                                                           {"tests/scene/data/hostile_models", "models/hostile"}};
    for (const auto& [from, to] : folders) {
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(DEMOTOOL_SOURCE_DIR) / from)) {
            std::ifstream file(entry.path(), std::ios::binary);
            const std::string relative = "assets/" + to + "/" + entry.path().filename().string();
            files[relative] = std::string(std::istreambuf_iterator<char>(file), {});
            dir.write(relative, files[relative]);
        }
    }
    const std::string models = dir.path() + "assets/models/hostile/";
    ASSERT_EQ(mkfifo((models + "pipe.obj").c_str(), 0600), 0);
    fs::create_directories(models + "folder.obj");
    fs::create_symlink("/dev/zero", models + "zero.obj");
    fs::create_symlink("/etc/passwd", models + "link.bin");
    const float triangle[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    dir.write("assets/models/hostile/huge.bin", std::string(reinterpret_cast<const char*>(triangle), sizeof triangle));
    fs::resize_file(models + "huge.bin", uintmax_t(5) << 30);
    std::string chain = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[)";
    for (int i = 0; i < 200000; ++i)
        chain += i + 1 < 200000 ? "{\"children\":[" + std::to_string(i + 1) + "]}," : std::string("{}]}");
    dir.write("assets/models/hostile/long_chain.gltf", chain);

    // The box is lit in the middle of a black picture: the mean of the three
    // channels over a part of the window, in fractions of its size.
    auto brightness = [](const DemoPicture& picture, double left, double top, double right, double bottom) {
        double sum = 0.0;
        int count = 0;
        for (int y = int(picture.height * top); y < int(picture.height * bottom); y += 4) {
            for (int x = int(picture.width * left); x < int(picture.width * right); x += 4, ++count) {
                const uint32_t pixel = picture.at(x, y);
                sum += double((pixel & 0xFFu) + ((pixel >> 8) & 0xFFu) + ((pixel >> 16) & 0xFFu)) / 3.0;
            }
        }
        return count ? sum / count : 0.0;
    };
    DemoPicture window;
    ProcessResult result = runDemotool(
        dir, {"-assets", "assets/", "-project", "hostile"},
        [&](int pid, const std::function<bool()>& ended) {
            if (frameLoopStarted(dir, ended))
                waitFor([&] { return window.take(pid) && brightness(window, 0.45, 0.4, 0.55, 0.6) > 40.0; }, ended, 60);
            endWithCtrlC(pid, ended);
        },
        heldClockEnvironment(dir));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_FALSE(window.pixels.empty()) << "no picture of the window";
    writeArtefact("hostile_models.png", window.pixels, window.width, Rect{0, 0, window.width, window.height});

    const std::string log = dir.read("app_log.txt");
    for (const char* line : {
             "Model import failed for <models/hostile/count0.dae>: the importer ended with signal 11",
             "Model import failed for <models/hostile/gltf1_no_scene.json>: the importer ended with signal 6",
             "Model import failed for <models/hostile/no_objects.fbx>: the model library could not read it",
             "Model import failed for <models/hostile/broken.gltf>: the model library could not read it",
             "Model import failed for <models/hostile/index7.ply>: the imported model does not hold together: mesh 0: "
             "triangle 0 uses vertex 7 of 3",
             "Model import failed for <models/hostile/skin_without_inverse_bind.gltf>: the importer ended with "
             "signal 11",
             "FBX-DOM no Objects dictionary found",
             "ai_assert failure",
             "LoadFile: models/hostile/pipe.obj: it is not a regular file",
             "Failed to load LWO file <models/hostile/pipe.obj>",
             "LoadFile: models/hostile/folder.obj: it is a folder",
             "LoadFile: models/hostile/zero.obj: it is not a regular file",
             "Model import failed for <models/hostile/link_out.gltf>: the model library could not read it",
             "Error, the file <link.bin> named by the model is not read: it lies outside the model's folder",
             "Model import failed for <models/hostile/huge_buffer.gltf>: the model library could not read it",
             "Error, the file <huge.bin> named by the model is not read: it is larger than 2 GiB",
             "Refusing glTF reference outside the model's folder: <assets/models/hostile/link.bin>",
             "Failed to load glTF file <models/hostile/link_out.gltf>",
             // The scene reads the 36 bytes its buffer asks for.
             "\"V:3 F:1 0.000,0.000,0.000 - 1.000,1.000,0.000\"",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("long_chain.gltf"), std::string::npos) << log;
    // The box.
    EXPECT_NE(log.find("\"V:24 F:12 -1.000,-1.000,-1.000 - 1.000,1.000,1.000\\n\""), std::string::npos) << log;
    EXPECT_GT(brightness(window, 0.45, 0.4, 0.55, 0.6), 40.0) << "no box in the middle";
    EXPECT_LT(brightness(window, 0.0, 0.0, 0.1, 0.1), 10.0) << "the corner is not the black background";

    for (const auto& [relative, bytes] : files)
        EXPECT_EQ(dir.read(relative), bytes) << relative << " changed by loading and saving it";
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() + "assets/projects/hostile"))
        EXPECT_EQ(files.count("assets/projects/hostile/" + entry.path().filename().string()), 1u)
            << "the program added " << entry.path();
}

