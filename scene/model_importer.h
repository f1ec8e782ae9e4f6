#pragma once
// The model library runs in a process of its own, the importer, so that a
// file it crashes, aborts or hangs on only fails its own import. The importer
// stays up between imports (it ends by itself when idle): its start and its
// empty heap would cost more than the import of a small file. One that ended
// badly is started again for the next import.
//
// Its standard input is one end of a socket pair: each request is one byte
// with two descriptors attached, the model file's and its folder's (the
// files the model names are read from there only); the answer is an
// ImporterAnswerHeader, the library's log lines, then the model in the wire
// form (scene/model_wire.h). Its standard output and error go to a pipe that
// this process reads as further messages (the library prints its assertion
// failures there before it aborts).

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Answer codes.
constexpr uint32_t kImporterImported = 0;
constexpr uint32_t kImporterRejected = 1;  // the model library read no scene
constexpr uint32_t kImporterNoInput = 2;   // the file could not be read, or is empty or too large

// A request's message, for sending and receiving: one byte and room for the
// two descriptors it carries, the model file first.
struct ImporterRequest {
    ImporterRequest()
    {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    ImporterRequest(const ImporterRequest&) = delete;
    ImporterRequest& operator=(const ImporterRequest&) = delete;

    char byte = 'I';
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
};

struct ImporterAnswerHeader {
    char magic[4];  // "DTIA"
    uint32_t code;
    uint64_t messageBytes;
    uint64_t resultBytes;
};
static_assert(sizeof(ImporterAnswerHeader) == 24);
constexpr char kImporterAnswerMagic[4] = {'D', 'T', 'I', 'A'};

// The library's log lines of one import kept at most.
constexpr size_t kImporterMessageBytes = 64 * 1024;

struct ModelImporterSettings {
    // The importer's file; empty for modelImporterPath().
    std::string program;
    // Time one import may take.
    int timeoutMs = 120000;
    // Address space of the importer, in MiB (its one argument); 0 for no limit.
    int memoryMb = 8192;
    // Bytes of model data taken back at most.
    uint64_t resultBytes = uint64_t(1) << 31;
    // Asked while an answer is awaited, at least every 100 ms: true stops the
    // importer and fails the import (the program is quitting).
    bool (*abandon)() = nullptr;
};
// What every import uses; tests, fuzzers and benchmarks set their own.
ModelImporterSettings& modelImporterSettings();

// The importer's file: "model_importer" beside the running executable, else
// the one the build made; empty when neither exists.
const std::string& modelImporterPath();

struct ImporterRun {
    uint32_t code = 0;     // of the answer, when there is one
    std::string output;    // the model in the wire form
    std::string messages;  // the library's lines and what the importer printed
    // Empty when an answer came in time and within the limits; else why
    // not, as "the importer ended with signal 11 (Segmentation fault)".
    std::string failure;
};

// Hands the open file and its folder (a descriptor, O_PATH will do) to the
// importer (started when none runs) and waits for its answer. Main thread only.
ImporterRun modelImporterImport(int file, int folder, const ModelImporterSettings& settings);

// The failure of an import that `abandon` stopped.
constexpr const char* kImporterAbandoned = "the import was stopped because the program is closing";

// Ends the running importer, if any.
void modelImporterStop();
// The running importer's process id; 0 when none runs.
int modelImporterProcessId();
