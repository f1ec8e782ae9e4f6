// Main of every test executable: each test process runs in a fresh working
// folder of its own, so files written there ("app_log.txt", caches) never mix
// between test processes that CTest runs side by side. It is also the
// temporary folder of the process and of what it starts, a death test's
// child (this program run again, which ends without returning here) among
// them: whatever they leave is removed with it. Only the process that made
// the folder removes it, however it ends short of a signal: from main, by
// exit() or at a test's deadline (quick_exit); a child of a fork() shares it.

#include "engine/api/gl_leak_suppressions.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Here, so that every test executable has it once (a test of audio may also
// open a GL context).
extern "C" const char* __lsan_default_suppressions()
{
    return GL_LEAK_SUPPRESSIONS;
}

namespace {

std::string g_folder;
pid_t g_maker = 0;

void removeFolder()
{
    if (getpid() != g_maker)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::string folder = (std::filesystem::temp_directory_path() / "demotool-cwd-XXXXXX").string();
    if (!mkdtemp(folder.data()) || chdir(folder.c_str()) != 0)
        return 2;
    g_folder = folder;
    g_maker = getpid();
    std::atexit(removeFolder);
    std::at_quick_exit(removeFolder);
    setenv("TMPDIR", folder.c_str(), 1);
    return RUN_ALL_TESTS();
}
