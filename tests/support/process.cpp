/*
 * Starts a program as a child with fork and execv, in a given folder and with extra environment
 * settings, and collects its standard output and standard error through one pipe until every
 * holder of the pipe's write end has closed it. runProcess is runProcessWhile with an empty
 * callback. When a callback is given, it runs on a thread of its own, with the child's pid and a
 * test that turns true only after waitpid has reaped the child. The exit code stays -1 when the
 * pipe cannot be made or the child did not exit normally, and it is 127 when chdir or execv fails
 * in the child.
 */
#include "support/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

void processDefaultQuitSignals()
{
    sigset_t quit;
    sigemptyset(&quit);
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        // An ignored disposition survives execv, so each signal is set back to its default before
        // it is unblocked; a signal already pending then acts by default.
        std::signal(signal, SIG_DFL);
        sigaddset(&quit, signal);
    }
    sigprocmask(SIG_UNBLOCK, &quit, nullptr);
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workingDirectory, const std::vector<std::string>& environment)
{
    return runProcessWhile(program, args, workingDirectory, environment, {});
}

ProcessResult runProcessWhile(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workingDirectory, const std::vector<std::string>& environment,
                              const WhileRunning& whileRunning)
{
    ProcessResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return result;
    pid_t child = fork();
    // Child side: every failure ends it with _exit(127), which skips the atexit handlers and stdio
    // flushes that the forked copy of the parent carries.
    if (child == 0) {
        processDefaultQuitSignals();
        // Both streams share one write end, so output holds them interleaved in the order the
        // child wrote them.
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (chdir(workingDirectory.c_str()) != 0)
            _exit(127);
        // putenv keeps the pointers themselves; the child's copy of the caller's strings stays
        // alive until execv copies the environment.
        for (const std::string& setting : environment)
            putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Unless the parent closes its own write end, read never sees end of file and the loop below
    // blocks.
    close(pipeFds[1]);
    std::atomic<bool> ended{false};
    std::thread watcher;
    if (whileRunning)
        watcher = std::thread([&] { whileRunning(int(child), [&] { return ended.load(); }); });
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0;)
        result.output.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Set only after waitpid, so the callback's test never reports an end before the child is
    // reaped.
    ended = true;
    if (watcher.joinable())
        watcher.join();
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}
