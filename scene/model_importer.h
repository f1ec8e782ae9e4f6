#pragma once
// The model library runs in a process of its own, the importer: it reads one
// model file from its standard input and writes the model in the wire form
// (scene/model_wire.h) to its standard output, the library's own log lines
// to its standard error. Whatever the file does to it there (a crash, an
// abort, a hang, memory without end), this process goes on.

#include <string>
#include <vector>

// Exit codes of the importer besides 0.
constexpr int kImporterRejected = 2;    // the model library read no scene
constexpr int kImporterNoInput = 3;     // the input could not be read
constexpr int kImporterUsage = 4;       // wrong arguments

struct ModelImporterSettings {
    // The importer's file; empty for modelImporterPath().
    std::string program;
    int timeoutMs = 120000;
    // Address space of the importer, in MiB; 0 for no limit.
    int memoryMb = 8192;
    // Bytes of model data taken back at most.
    size_t outputBytes = size_t(1) << 31;
};
// What every import uses; tests, fuzzers and benchmarks set their own.
ModelImporterSettings& modelImporterSettings();

// The importer's file: "model_importer" beside the running executable, else
// the one the build made; empty when neither exists.
const std::string& modelImporterPath();

struct ImporterRun {
    std::string output;    // standard output
    std::string messages;  // standard error
    int exitCode = -1;     // when it exited
    // Empty when the program exited (with any code) in time and its output
    // fitted; else why not, as "the importer ended with signal 11 (...)".
    std::string failure;
};

// Starts `arguments` (the program's path first, no shell) with `input` as its
// standard input and collects what it writes until it ends, is killed at the
// time limit or writes more than the limit allows.
ImporterRun modelImporterRun(const std::vector<std::string>& arguments, int input, const ModelImporterSettings& limits);
