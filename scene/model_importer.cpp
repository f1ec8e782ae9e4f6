/*
 * Runs the model library in a helper process that is started on demand and kept for later files. A
 * request is one byte on a Unix socket pair that carries the file's and the folder's descriptors.
 * The answer is a fixed header followed by the library's messages and the encoded result. It is
 * read under one deadline while the helper's standard output and error are drained from a pipe.
 * All state lives in the one RunningImporter that running() returns; stop resets it, so the next
 * call starts a new helper. An idle helper that has already exited gets one retry with a fresh
 * process.
 */
#include "scene/model_importer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The one helper process and its descriptors. program and memoryMb are kept so that a call with
// other settings restarts it.
struct RunningImporter {
    pid_t pid = -1;
    int socket = -1;    // requests out, answers in
    int messages = -1;  // its standard output and error
    std::string program;
    int memoryMb = 0;
};

RunningImporter& running()
{
    static RunningImporter importer;
    return importer;
}

bool executable(const std::string& path)
{
    // access with X_OK checks that this process may execute the path.
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// Builds a null-terminated argv whose pointers point into texts, which must outlive the spawn.
std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Reads what is there, keeping at most `keep` bytes; false at the end of the stream.
bool drain(int fd, std::string& into, size_t keep)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // Bytes past keep are read and thrown away, so the pipe keeps emptying. Example: with
            // 10 bytes held, keep at 16 and 100 bytes read, 6 are appended.
            if (into.size() < keep)
                into.append(buffer, std::min(size_t(n), keep - into.size()));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN on the non-blocking pipe means it is empty for now (true). End of stream or any
        // other error returns false.
        return n < 0 && errno == EAGAIN;
    }
}

std::string endText(int status)
{
    // A clean exit gives the text with exit code 0, which modelImporterImport compares against to
    // spot a helper that simply ended.
    if (WIFSIGNALED(status)) {
        const char* name = strsignal(WTERMSIG(status));
        return fmt::format("the importer ended with signal {} ({})", WTERMSIG(status), name ? name : "unknown");
    }
    if (WIFEXITED(status))
        return fmt::format("the importer ended with exit code {}", WEXITSTATUS(status));
    return "the importer ended in an unknown way";
}

// Ends the importer: killed unless it ended already, reaped, its streams
// closed. Answers how it ended; `abandoned` is set when `abandon` cut the
// wait for its end short.
std::string stop(RunningImporter& importer, Clock::time_point deadline, bool (*abandon)() = nullptr,
                 bool* abandoned = nullptr)
{
    std::string end;
    if (importer.pid > 0) {
        int status = 0;
        Clock::time_point asked = Clock::now();
        // One that closed its socket is ending: given until the deadline.
        for (;;) {
            // Polls without blocking, once a millisecond, so the deadline and abandon can be
            // checked between tries.
            const pid_t ended = waitpid(importer.pid, &status, WNOHANG);
            if (ended == importer.pid) {
                end = endText(status);
                break;
            }
            bool giveUp = false;
            // abandon is asked at most once every 100 ms.
            if (abandon && Clock::now() - asked >= std::chrono::milliseconds(100)) {
                asked = Clock::now();
                giveUp = abandon();
                if (abandoned)
                    *abandoned = giveUp;
            }
            // The helper is killed on a waitpid error, at the deadline or when abandoned. A
            // deadline of now kills at once unless the helper has already ended. end stays empty
            // after a kill, which callers read as a timeout.
            if ((ended < 0 && errno != EINTR) || Clock::now() >= deadline || giveUp) {
                kill(importer.pid, SIGKILL);
                while (waitpid(importer.pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Runs even with no process, so a half-set-up importer is cleared. A pid of -1 makes the next
    // import start a new helper.
    closeFd(importer.socket);
    closeFd(importer.messages);
    importer.pid = -1;
    return end;
}

bool start(RunningImporter& importer, const std::string& program, int memoryMb, std::string& why)
{
    int sockets[2];
    int pipe[2];
    // Both ends are close-on-exec. The dup2 actions below give the child copies without that flag
    // on 0, 1 and 2, and the originals vanish at exec.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        why = fmt::format("the importer could not be started: {}", std::strerror(errno));
        return false;
    }
    if (pipe2(pipe, O_CLOEXEC) != 0) {
        why = fmt::format("the importer could not be started: {}", std::strerror(errno));
        close(sockets[0]);
        close(sockets[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    // Nothing else of this process (log file, GL driver, sockets) reaches it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> arguments = {program};
    // The memory limit goes to the helper as its only argument after its own path.
    if (memoryMb > 0)
        arguments.push_back(std::to_string(memoryMb));
    std::vector<char*> argv = pointersTo(arguments);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, hence strerror(spawned).
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so the child's exit shows up as end of stream on the
    // socket and the pipe.
    close(sockets[1]);
    close(pipe[1]);
    if (spawned != 0) {
        why = fmt::format("the importer <{}> could not be started: {}", program, std::strerror(spawned));
        close(sockets[0]);
        close(pipe[0]);
        return false;
    }
    // Only the pipe is non-blocking, so drain stops at EAGAIN. The socket is read only after poll
    // reports it ready.
    fcntl(pipe[0], F_SETFL, fcntl(pipe[0], F_GETFL) | O_NONBLOCK);
    importer = RunningImporter{pid, sockets[0], pipe[0], program, memoryMb};
    return true;
}

// One byte with the file's and the folder's descriptors; never a signal when
// the importer has gone. 0, or the error.
int sendFile(int socket, int file, int folder)
{
    ImporterRequest request;
    cmsghdr* descriptor = CMSG_FIRSTHDR(&request.message);
    descriptor->cmsg_level = SOL_SOCKET;
    descriptor->cmsg_type = SCM_RIGHTS;
    descriptor->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int descriptors[2] = {file, folder};
    std::memcpy(CMSG_DATA(descriptor), descriptors, sizeof descriptors);
    ssize_t sent;
    while ((sent = sendmsg(socket, &request.message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    // Exactly one byte counts as sent, and 0 bytes maps to EIO. EPIPE or ECONNRESET tell the
    // caller that the helper has gone.
    return sent == 1 ? 0 : sent < 0 ? errno : EIO;
}

enum class Answer { Complete, Ended, Failed };

// Reads one answer until it is whole, the importer closes its socket (Ended)
// or something is wrong with it (Failed, with run.failure).
Answer readAnswer(RunningImporter& importer, const ModelImporterSettings& settings, Clock::time_point deadline,
                  ImporterRun& run)
{
    ImporterAnswerHeader header{};
    size_t headerBytes = 0;
    std::string body;
    uint64_t bodyBytes = 0;
    bool messagesOpen = true;
    for (;;) {
        // Time left to the deadline, which modelImporterImport sets once for both attempts.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            run.failure = fmt::format("the importer took longer than {} s", settings.timeoutMs / 1000.0);
            return Answer::Failed;
        }
        // A closed stream is left out: it would report its end on every poll.
        pollfd fds[2] = {{importer.socket, POLLIN, 0}, {messagesOpen ? importer.messages : -1, POLLIN, 0}};
        // Waits at most 100 ms, so abandon is asked regularly even when nothing arrives.
        const int ready = poll(fds, 2, int(std::min<int64_t>(left, 100)));
        if (ready < 0 && errno != EINTR) {
            run.failure = fmt::format("the importer's answer could not be read: {}", std::strerror(errno));
            return Answer::Failed;
        }
        // Messages are drained whenever the pipe is ready, so a helper that prints a lot does not
        // block on a full pipe before it answers.
        if (ready > 0 && messagesOpen && fds[1].revents)
            messagesOpen = drain(importer.messages, run.messages, kImporterMessageBytes);
        if (ready <= 0 || !fds[0].revents) {
            // Asked only while no answer arrives: one that comes in time
            // still completes the import.
            if (settings.abandon && settings.abandon()) {
                run.failure = kImporterAbandoned;
                return Answer::Failed;
            }
            continue;
        }
        char buffer[65536];
        // The header is read in pieces straight into the struct until it is whole; body reads go
        // through buffer.
        const bool inHeader = headerBytes < sizeof header;
        char* into = inHeader ? reinterpret_cast<char*>(&header) + headerBytes : buffer;
        const size_t want = inHeader ? sizeof header - headerBytes
                                     : size_t(std::min<uint64_t>(bodyBytes - body.size(), sizeof buffer));
        const ssize_t n = read(importer.socket, into, want);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // 0 means the helper closed its socket; other read errors are handled the same way.
        if (n <= 0)
            return Answer::Ended;
        if (inHeader) {
            headerBytes += size_t(n);
            if (headerBytes < sizeof header)
                continue;
            // Sizes are checked before anything is reserved: the messages against
            // kImporterMessageBytes, the result against the configured limit.
            if (std::memcmp(header.magic, kImporterAnswerMagic, 4) != 0 ||
                header.messageBytes > kImporterMessageBytes) {
                run.failure = "the importer's answer is malformed";
                return Answer::Failed;
            }
            if (header.resultBytes > settings.resultBytes) {
                run.failure = fmt::format("the importer's result is larger than {} bytes", settings.resultBytes);
                return Answer::Failed;
            }
            bodyBytes = header.messageBytes + header.resultBytes;
            // The reserve is capped at 64 MiB; a larger body grows as it arrives.
            body.reserve(size_t(std::min<uint64_t>(bodyBytes, uint64_t(1) << 26)));
        } else {
            body.append(buffer, size_t(n));
        }
        // Also true right after a header that announces an empty body. Example: messageBytes 20
        // and resultBytes 100 give a 120-byte body, with messages in bytes 0 to 19 and the output
        // from byte 20 on.
        if (body.size() == bodyBytes) {
            run.code = header.code;
            run.messages.append(body, 0, size_t(header.messageBytes));
            run.output.assign(body, size_t(header.messageBytes));
            return Answer::Complete;
        }
    }
}

}  // namespace

ModelImporterSettings& modelImporterSettings()
{
    // Shared defaults; modelImporterImport takes its settings as a parameter, so a caller may pass
    // another set.
    static ModelImporterSettings settings;
    return settings;
}

const std::string& modelImporterPath()
{
    // Computed once per process: a model_importer executable beside this one, else the build-time
    // path if it is executable, else empty. An empty path makes each import fail with "not found"
    // unless the settings name a program.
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

ImporterRun modelImporterImport(int file, int folder, const ModelImporterSettings& settings)
{
    ImporterRun run;
    const std::string program = settings.program.empty() ? modelImporterPath() : settings.program;
    if (program.empty()) {
        run.failure = "the importer program was not found";
        return run;
    }
    // One deadline for the whole call, both attempts included.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(settings.timeoutMs);
    RunningImporter& importer = running();
    // A running helper started with another program or memory limit is killed at once.
    if (importer.pid > 0 && (importer.program != program || importer.memoryMb != settings.memoryMb))
        stop(importer, Clock::now());
    // An importer that was idle may have ended by itself just now: a second
    // one is started once for a request it never answered.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool fresh = importer.pid <= 0;
        // When start fails, it has already set run.failure, and the run returns with it.
        if (fresh && !start(importer, program, settings.memoryMb, run.failure))
            return run;
        Answer answer = Answer::Ended;
        // EPIPE or ECONNRESET leave answer as Ended, which is treated like a helper that closed
        // before answering.
        const int error = sendFile(importer.socket, file, folder);
        if (error == 0) {
            answer = readAnswer(importer, settings, deadline, run);
            // The rest of what it printed for this request.
            drain(importer.messages, run.messages, kImporterMessageBytes);
        } else if (error != EPIPE && error != ECONNRESET) {
            run.failure = fmt::format("the file could not be handed to the importer: {}", std::strerror(error));
            answer = Answer::Failed;
        }
        if (answer == Answer::Complete) {
            // The library may be left in any state by a file it refused.
            if (run.code != kImporterImported)
                stop(importer, Clock::now());
            return run;
        }
        bool abandoned = false;
        // Failed kills the helper at once. Ended waits until the deadline for the helper to exit,
        // so its status can be read.
        const std::string end =
            stop(importer, answer == Answer::Failed ? Clock::now() : deadline, settings.abandon, &abandoned);
        if (answer == Answer::Failed)
            return run;
        if (abandoned) {
            run.failure = kImporterAbandoned;
            return run;
        }
        // Only a helper that was already running and exited with code 0 earns the retry. For a
        // fresh helper, or any other end, the end text becomes the run's failure; an empty end
        // means the helper was killed before it ended.
        if (fresh || end != endText(0)) {
            run.failure = end.empty() ? fmt::format("the importer took longer than {} s", settings.timeoutMs / 1000.0)
                                      : end;
            return run;
        }
        // Messages from the failed attempt are dropped so that they do not mix with the retry's
        // lines.
        run.messages.clear();
    }
    return run;
}

void modelImporterStop()
{
    stop(running(), Clock::now());
}

int modelImporterProcessId()
{
    // 0 when no helper runs, never the -1 that marks an empty slot.
    return running().pid > 0 ? running().pid : 0;
}
