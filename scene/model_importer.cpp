#include "scene/model_importer.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The library's log lines kept at most; the rest is read and dropped, or the
// importer would wait on a full pipe.
constexpr size_t kMessageBytes = 64 * 1024;

struct Pipe {
    int read = -1;
    int write = -1;
    bool open()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read = ends[0];
        write = ends[1];
        fcntl(read, F_SETFL, fcntl(read, F_GETFL) | O_NONBLOCK);
        return true;
    }
    void closeWrite()
    {
        if (write >= 0)
            close(write);
        write = -1;
    }
    ~Pipe()
    {
        closeWrite();
        if (read >= 0)
            close(read);
    }
};

bool executable(const std::string& path)
{
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// Reads what is there, keeping at most `keep` bytes; false at the end of the stream.
bool drain(int fd, std::string& into, size_t keep)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (into.size() < keep)
                into.append(buffer, std::min(size_t(n), keep - into.size()));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

std::string signalText(int signal)
{
    const char* name = strsignal(signal);
    return fmt::format("the importer ended with signal {} ({})", signal, name ? name : "unknown");
}

// Waits for the end of a process whose output is closed; false when the
// deadline passed first.
bool waitUntil(pid_t pid, Clock::time_point deadline, int& status)
{
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

ModelImporterSettings& modelImporterSettings()
{
    static ModelImporterSettings settings;
    return settings;
}

const std::string& modelImporterPath()
{
    static const std::string path = [] {
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) {
            std::string beside = (self.parent_path() / "model_importer").string();
            if (executable(beside))
                return beside;
        }
#ifdef DEMOTOOL_MODEL_IMPORTER
        if (executable(DEMOTOOL_MODEL_IMPORTER))
            return std::string(DEMOTOOL_MODEL_IMPORTER);
#endif
        return std::string();
    }();
    return path;
}

ImporterRun modelImporterRun(const std::vector<std::string>& arguments, int input, const ModelImporterSettings& limits)
{
    ImporterRun run;
    if (arguments.empty() || arguments[0].empty()) {
        run.failure = "the importer program was not found";
        return run;
    }
    Pipe out, err;
    if (!out.open() || !err.open()) {
        run.failure = fmt::format("the importer could not be started: {}", std::strerror(errno));
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    // Nothing else of this process (log file, GL driver, sockets) reaches it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    out.closeWrite();
    err.closeWrite();
    if (spawned != 0) {
        run.failure = fmt::format("the importer <{}> could not be started: {}", arguments[0], std::strerror(spawned));
        return run;
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.timeoutMs);
    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            run.failure = fmt::format("the importer took longer than {} s", limits.timeoutMs / 1000.0);
            break;
        }
        // A closed stream is left out: it would report its end on every poll.
        pollfd fds[2] = {{outOpen ? out.read : -1, POLLIN, 0}, {errOpen ? err.read : -1, POLLIN, 0}};
        if (poll(fds, 2, int(left)) < 0) {
            if (errno == EINTR)
                continue;
            run.failure = fmt::format("the importer's output could not be read: {}", std::strerror(errno));
            break;
        }
        if (outOpen && fds[0].revents)
            outOpen = drain(out.read, run.output, limits.outputBytes + 1);
        if (errOpen && fds[1].revents)
            errOpen = drain(err.read, run.messages, kMessageBytes);
        if (run.output.size() > limits.outputBytes) {
            run.failure = fmt::format("the importer's result is larger than {} bytes", limits.outputBytes);
            break;
        }
    }
    int status = 0;
    if (!run.failure.empty() || !waitUntil(pid, deadline, status)) {
        if (run.failure.empty())
            run.failure = fmt::format("the importer took longer than {} s", limits.timeoutMs / 1000.0);
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return run;
    }
    if (WIFSIGNALED(status))
        run.failure = signalText(WTERMSIG(status));
    else if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else
        run.failure = "the importer ended in an unknown way";
    return run;
}
