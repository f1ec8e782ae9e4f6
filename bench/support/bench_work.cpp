/*
 * Gives benchmarks a private working folder and a copy of the source assets inside it. The folder
 * is made once under the system temporary folder, becomes the current directory, and is deleted at
 * exit. Both results are function-local statics built by a lambda on first call, so
 * benchAssetsCopy always makes the folder before copying into it. Every failure prints a line to
 * stderr and exits with status 1.
 */
#include "bench/support/bench_work.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Holds the folder's path for the atexit handler, which cannot capture anything.
std::string g_folder;

void removeFolder()
{
    std::error_code error;
    // The error_code overload keeps a failed removal at exit from throwing. The failure is
    // ignored.
    fs::remove_all(g_folder, error);
}

[[noreturn]] void fail(const char* what, const std::string& path, const std::error_code& error)
{
    std::fprintf(stderr, "bench: %s %s: %s\n", what, path.c_str(), error.message().c_str());
    std::exit(1);
}

}  // namespace

const std::string& benchWorkFolder()
{
    static const std::string folder = [] {
        std::string path = (fs::temp_directory_path() / "demotool-bench-XXXXXX").string();
        // mkdtemp writes the unique name over the trailing XXXXXX in `path`'s own buffer, so
        // `path` names the folder it made.
        if (!mkdtemp(path.data()))
            fail("cannot make", path, std::error_code(errno, std::generic_category()));
        g_folder = path;
        // Registered only once the folder exists, so the handler never removes an empty path.
        std::atexit(removeFolder);
        std::error_code error;
        fs::current_path(path, error);
        if (error)
            fail("cannot enter", path, error);
        return path + "/";
    }();
    return folder;
}

const std::string& benchAssetsCopy()
{
    static const std::string assets = [] {
        const fs::path source = DEMOTOOL_SOURCE_DIR "/assets";
        const fs::path copy = fs::path(benchWorkFolder()) / "assets";
        std::error_code error;
        fs::create_directories(copy, error);
        // When the source cannot be opened, the iterator is empty and `error` stays set for the
        // check below the loop.
        for (const fs::directory_entry& entry : fs::directory_iterator(source, error)) {
            // A cache left by an earlier run in the checkout is not the bench's.
            if (entry.path().filename() == "shaders_cache_ogl")
                continue;
            fs::copy(entry.path(), copy / entry.path().filename(), fs::copy_options::recursive, error);
            // The first failed copy stops the loop and leaves `error` set, so later entries are
            // not tried.
            if (error)
                break;
        }
        if (error)
            fail("cannot copy the assets to", copy.string(), error);
        return copy.string() + "/";
    }();
    return assets;
}
