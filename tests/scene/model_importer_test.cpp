// The importer process's runner, driven with small system programs standing
// in for the importer: what they write comes back, and every way they can
// end badly is named.

#include "scene/model_importer.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct InputFile {
    explicit InputFile(const std::string& text)
    {
        path = dir.write("input", text);
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~InputFile() { close(fd); }
    TempDir dir;
    std::string path;
    int fd = -1;
};

ImporterRun runWith(const std::vector<std::string>& arguments, const std::string& input = "model",
                    ModelImporterSettings settings = {})
{
    InputFile file(input);
    return modelImporterRun(arguments, file.fd, settings);
}

}  // namespace

TEST(ModelImporterRun, TheInputFileComesInAndBothStreamsComeBack)
{
    const std::string model("bytes\0of a model", 16);
    ImporterRun run = runWith({"/bin/sh", "-c", "cat; echo line >&2; exit 3"}, model);
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, model);
    EXPECT_EQ(run.messages, "line\n");
}

TEST(ModelImporterRun, EveryBadEndIsNamed)
{
    ModelImporterSettings quick;
    quick.timeoutMs = 300;
    ModelImporterSettings small;
    small.outputBytes = 100;
    struct Case {
        std::vector<std::string> arguments;
        ModelImporterSettings settings;
        std::string failure;
    };
    const Case cases[] = {
        {{"/bin/sh", "-c", "kill -SEGV $$"}, {}, "the importer ended with signal 11 (Segmentation fault)"},
        {{"/bin/sh", "-c", "kill -ABRT $$"}, {}, "the importer ended with signal 6 (Aborted)"},
        // It never ends by itself, nor closes its output.
        {{"/bin/sleep", "30"}, quick, "the importer took longer than 0.3 s"},
        // It closes its output but goes on.
        {{"/bin/sh", "-c", "exec >&- 2>&-; sleep 30"}, quick, "the importer took longer than 0.3 s"},
        {{"/bin/sh", "-c", "head -c 1000 /dev/zero"}, small, "the importer's result is larger than 100 bytes"},
        {{"/no/such/importer"}, {}, "the importer </no/such/importer> could not be started: No such file or directory"},
        {{""}, {}, "the importer program was not found"},
    };
    for (const Case& c : cases) {
        ImporterRun run = runWith(c.arguments, "model", c.settings);
        EXPECT_EQ(run.failure, c.failure) << c.arguments.back();
    }
}

// A flood on standard error is read and dropped past its limit, so the
// program never waits on a full pipe; the descriptors of this process (here
// a file opened without close-on-exec) do not reach it.
TEST(ModelImporterRun, AFloodOfMessagesIsCutAndNoOtherDescriptorIsInherited)
{
    TempDir dir;
    const int open = ::open(dir.write("kept", "x").c_str(), O_RDONLY);
    ASSERT_GE(open, 3);
    const std::string script = "head -c 1000000 /dev/zero >&2; test -e /proc/$$/fd/" + std::to_string(open) +
                               " && echo inherited || echo closed";
    ImporterRun run = runWith({"/bin/sh", "-c", script});
    close(open);
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "closed\n");
    EXPECT_EQ(run.messages.size(), 64u * 1024u);
}

TEST(ModelImporterRun, TheBuildsImporterIsFound)
{
    const std::string& path = modelImporterPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(access(path.c_str(), X_OK), 0) << path;
    // Without input it says so in its exit code instead of importing nothing.
    ImporterRun run = runWith({path}, "");
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.exitCode, kImporterNoInput);
}
