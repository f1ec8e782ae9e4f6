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
