#pragma once
// Runs a program in a given working folder and collects its exit code and output.

#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string output;  // standard output and standard error together
};

#include <functional>

// Called on a thread of its own while the program runs, with its process id
// and a test of whether it has ended.
using WhileRunning = std::function<void(int pid, const std::function<bool()>& ended)>;

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workingDirectory, const std::vector<std::string>& environment = {});
ProcessResult runProcessWhile(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workingDirectory, const std::vector<std::string>& environment,
                              const WhileRunning& whileRunning);

// SIGHUP, SIGINT, SIGQUIT and SIGTERM at their default and unblocked in the
// calling process, whatever it inherited: a shell starts a background job with
// SIGINT and SIGQUIT ignored. For a child that a test signals, before it runs.
void processDefaultQuitSignals();
