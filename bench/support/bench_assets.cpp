/*
 * Makes the process's private copy of the source tree's assets on the first call only, through a
 * static lambda. mkdtemp creates a uniquely named temporary folder, an atexit handler removes it
 * recursively, and each top-level entry except the shader cache folder is copied recursively. The
 * first copy error stops the loop and ends the process with a message.
 */
#include "bench/support/bench_assets.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string g_root;

void removeCopy()
{
    std::error_code error;
    fs::remove_all(g_root, error);
}

}  // namespace

const std::string& benchAssetsCopy()
{
    static const std::string assets = [] {
        std::string folder = (fs::temp_directory_path() / "demotool-bench-XXXXXX").string();
        std::error_code error;
        // mkdtemp replaces the X characters inside folder's own buffer, so afterwards folder holds
        // the real name.
        if (!mkdtemp(folder.data())) {
            std::fprintf(stderr, "bench: no temporary folder for the assets copy\n");
            std::exit(1);
        }
        g_root = folder;
        std::atexit(removeCopy);
        const fs::path source = DEMOTOOL_SOURCE_DIR "/assets";
        const fs::path copy = fs::path(folder) / "assets";
        fs::create_directories(copy, error);
        for (const fs::directory_entry& entry : fs::directory_iterator(source, error)) {
            // A cache left by an earlier run in the checkout is not the bench's.
            if (entry.path().filename() == "shaders_cache_ogl")
                continue;
            fs::copy(entry.path(), copy / entry.path().filename(), fs::copy_options::recursive, error);
            if (error)
                break;
        }
        if (error) {
            std::fprintf(stderr, "bench: cannot copy %s to %s: %s\n", source.c_str(), copy.c_str(),
                         error.message().c_str());
            std::exit(1);
        }
        return copy.string() + "/";
    }();
    return assets;
}
