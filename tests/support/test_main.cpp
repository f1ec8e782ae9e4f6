// Main of every test executable: each test process runs in a fresh working
// folder of its own, so files written there ("app_log.txt", caches) never mix
// between test processes that CTest runs side by side.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Libraries that keep allocations for the life of the process (Mesa's
// driver, GLFW and X, and SDL's D-Bus session for audio): leak checking stays
// on for our code and off for them only. Here, so that every test executable
// has it once.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n"
           "leak:libglfw.so\n"
           "leak:libX11.so\n"
           "leak:libdrm\n"
           "leak:libgallium\n"
           "leak:libdbus-1.so\n";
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
