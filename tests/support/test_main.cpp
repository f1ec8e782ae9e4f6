// Main of every test executable: each test process runs in a fresh working
// folder of its own, so files written there ("app_log.txt", caches) never mix
// between test processes that CTest runs side by side.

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

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::string folder = (std::filesystem::temp_directory_path() / "demotool-cwd-XXXXXX").string();
    if (!mkdtemp(folder.data()) || chdir(folder.c_str()) != 0)
        return 2;
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
