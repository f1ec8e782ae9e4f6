// The importer process, driven with small scripts standing in for it where
// it goes wrong: every way it can end or answer badly is named, and the next
// import starts a new one.

#include "scene/model_importer.h"

#include "importer_stand_in.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

class ModelImporterTest : public ::testing::Test {
protected:
    ~ModelImporterTest() override { modelImporterStop(); }

    // A stand-in importer: a shell script (never a shell string of ours).
    ModelImporterSettings standIn(const std::string& script)
    {
        const std::string path = dir.write("importer" + std::to_string(++scripts), "#!/bin/sh\n" + script + "\n");
        chmod(path.c_str(), 0755);
        ModelImporterSettings settings;
        settings.program = path;
        settings.memoryMb = 0;
        return settings;
    }
    ImporterRun import(const ModelImporterSettings& settings, const std::string& contents = "v 0 0 0\n")
    {
        const int file = open(dir.write("model.obj", contents).c_str(), O_RDONLY | O_CLOEXEC);
        const int folder = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ImporterRun run = modelImporterImport(file, folder, settings);
        close(file);
        close(folder);
        return run;
    }

    TempDir dir;
    int scripts = 0;
};

// An answer: the header (magic, code, message and result sizes), then the bytes.
std::string answerOf(uint32_t code, uint64_t messageBytes, uint64_t resultBytes)
{
    auto octal = [](const void* bytes, size_t size) {
        std::string text;
        for (size_t i = 0; i < size; ++i) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "\\%03o", static_cast<const unsigned char*>(bytes)[i]);
            text += digits;
        }
        return text;
    };
    return "printf 'DTIA" + octal(&code, 4) + octal(&messageBytes, 8) + octal(&resultBytes, 8) + "' >&0";
}

}  // namespace

TEST_F(ModelImporterTest, EveryBadEndOrAnswerIsNamed)
{
    struct Case {
        const char* what;
        std::string script;
        int timeoutMs;
        std::string failure;
    };
    const Case cases[] = {
        {"crash", "kill -SEGV $$", 60000, "the importer ended with signal 11 (Segmentation fault)"},
        {"abort", "kill -ABRT $$", 60000, "the importer ended with signal 6 (Aborted)"},
        {"exit", "exit 3", 60000, "the importer ended with exit code 3"},
        {"no answer", "sleep 30", 300, "the importer took longer than 0.3 s"},
        {"socket closed, still running", "exec 0<&-; sleep 30", 300, "the importer took longer than 0.3 s"},
        {"not an answer", "printf 'Warn, T0: this is no answer at all\\n' >&0; sleep 30", 60000,
         "the importer's answer is malformed"},
        {"a result past the limit", answerOf(0, 0, uint64_t(1) << 40) + "; sleep 30", 60000,
         "the importer's result is larger than 2147483648 bytes"},
        {"messages past their limit", answerOf(0, 1 << 20, 0) + "; sleep 30", 60000,
         "the importer's answer is malformed"},
        {"half an answer", answerOf(0, 0, 100) + "; printf 'DTMI' >&0", 60000, "the importer ended with exit code 0"},
    };
    for (const Case& c : cases) {
        ModelImporterSettings settings = standIn(c.script);
        settings.timeoutMs = c.timeoutMs;
        EXPECT_EQ(import(settings).failure, c.failure) << c.what;
    }
    // No file to hand over: said at once, not after the time limit.
    EXPECT_EQ(modelImporterImport(-1, -1, ModelImporterSettings{}).failure,
              "the file could not be handed to the importer: Bad file descriptor");
    ModelImporterSettings missing;
    missing.program = "/no/such/importer";
    EXPECT_EQ(import(missing).failure,
              "the importer </no/such/importer> could not be started: No such file or directory");
}

// A quit request while the importer does not answer stops it at once,
// instead of waiting for the time limit; the next import starts a new one.
TEST_F(ModelImporterTest, AnAbandonedWaitStopsTheImporterAtOnce)
{
    struct Case {
        const char* what;
        const char* script;
    };
    const Case cases[] = {
        {"no answer", "sleep 30"},
        {"socket closed, still running", "exec 0<&-; sleep 30"},
    };
    for (const Case& c : cases) {
        ModelImporterSettings settings = standIn(c.script);
        settings.abandon = [] { return true; };
        EXPECT_EQ(import(settings).failure, kImporterAbandoned) << c.what;
        EXPECT_EQ(modelImporterProcessId(), 0) << c.what;
    }
    ModelImporterSettings settings;
    EXPECT_EQ(import(settings, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n").code, kImporterImported);
}

// A quit request after the importer closed its connection while it still
// runs (here it would for ten minutes, past the two-minute time limit): the
// wait ends at once, well within the limit, and the importer is gone.
TEST_F(ModelImporterTest, AQuitAfterTheImporterClosedItsConnectionEndsItAtOnce)
{
    static std::string closed;
    closed = dir.path() + "closed";
    const std::string pidFile = dir.path() + "pid";
    ModelImporterSettings settings =
        standIn("echo $$ > " + pidFile + "; exec 0<&-; touch " + closed + "; exec sleep 600");
    ASSERT_EQ(settings.timeoutMs, 120000);
    settings.abandon = [] { return access(closed.c_str(), F_OK) == 0; };
    const auto started = std::chrono::steady_clock::now();
    const ImporterRun run = import(settings);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.failure, kImporterAbandoned);
    EXPECT_LT(waited, std::chrono::milliseconds(settings.timeoutMs / 2));
    EXPECT_EQ(modelImporterProcessId(), 0);
    std::ifstream pidText(pidFile);
    pid_t pid = 0;
    ASSERT_TRUE(pidText >> pid);
    EXPECT_EQ(kill(pid, 0), -1) << "the importer still runs";
    EXPECT_EQ(errno, ESRCH);
}

// A flood on its output is read and dropped past its limit, so the importer
// never waits on a full pipe; the descriptors of this process (here a file
// opened without close-on-exec) do not reach it.
TEST_F(ModelImporterTest, AFloodOfMessagesIsCutAndNoOtherDescriptorIsInherited)
{
    const int kept = open(dir.write("kept", "x").c_str(), O_RDONLY);
    ASSERT_GE(kept, 3);
    ModelImporterSettings settings = standIn("test -e /proc/$$/fd/" + std::to_string(kept) +
                                             " && echo inherited || echo closed; head -c 1000000 /dev/zero; " +
                                             answerOf(7, 0, 0) + "; sleep 30");
    ImporterRun run = import(settings);
    close(kept);
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.code, 7u);
    EXPECT_EQ(run.messages.size(), kImporterMessageBytes);
    EXPECT_EQ(run.messages.rfind("closed\n", 0), 0u) << run.messages.substr(0, 20);
}

// The real importer answers request after request from one process; a file
// it dies on takes only its own import with it.
TEST_F(ModelImporterTest, TheImporterAnswersOneFileAfterAnother)
{
    ModelImporterSettings settings;
    ASSERT_FALSE(modelImporterPath().empty());
    for (int round = 0; round < 2; ++round) {
        ImporterRun run = import(settings, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        EXPECT_EQ(run.failure, "");
        EXPECT_EQ(run.code, kImporterImported);
        EXPECT_FALSE(run.output.empty());
        EXPECT_NE(run.messages.find("Info,  T0: Found a matching importer for this file format"), std::string::npos)
            << run.messages;
    }
    ImporterRun empty = import(settings, "");
    EXPECT_EQ(empty.code, kImporterNoInput);
    ImporterRun junk = import(settings, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    EXPECT_EQ(junk.code, kImporterRejected);
    EXPECT_NE(junk.messages.find("Error, the model library read no scene: "), std::string::npos) << junk.messages;
}

class CountingImporterTest : public ModelImporterTest {
protected:
    ModelImporterSettings counting(const std::string& after = "")
    {
        ModelImporterSettings settings;
        settings.program = writeCountingImporter(dir, after);
        settings.memoryMb = 0;
        return settings;
    }
};

// The library may be left in any state by a file it refused: the next file
// goes to a new importer (whose first answer this stand-in gives again).
TEST_F(CountingImporterTest, AFileRefusedStartsANewImporterForTheNext)
{
    writeImporterAnswer(dir, 1, kImporterRejected);
    writeImporterAnswer(dir, 2, kImporterImported);
    const ModelImporterSettings settings = counting();
    EXPECT_EQ(import(settings).code, kImporterRejected);
    EXPECT_EQ(import(settings).code, kImporterRejected);
}

// An importer ends by itself when idle: a request that finds it gone goes
// to a new one without a failure; one that answered stays for the next.
TEST_F(CountingImporterTest, AnImporterThatEndedByItselfIsReplacedQuietly)
{
    writeImporterAnswer(dir, 1, kImporterImported);
    writeImporterAnswer(dir, 2, 9);
    ModelImporterSettings settings = counting();
    EXPECT_EQ(import(settings).code, kImporterImported);
    EXPECT_EQ(import(settings).code, 9u);
    modelImporterStop();
    settings = counting("exit 0; ");
    for (int round = 0; round < 3; ++round) {
        ImporterRun run = import(settings);
        EXPECT_EQ(run.failure, "") << round;
        EXPECT_EQ(run.code, kImporterImported) << round;
    }
}
