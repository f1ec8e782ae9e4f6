#pragma once
// What every harness needs once: a folder of its own that is both the working
// folder and the assets base folder (files the readers read or keep stay
// there), made before anything is logged.

#include "engine/data.h"
#include "engine/log.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

inline const std::string& fuzzFolder()
{
    // Never destroyed: the removal at exit still needs it.
    static const std::string* folder = [] {
        // In memory where there is such a folder: the readers' saves sync their files.
        std::error_code error;
        std::filesystem::path parent = std::filesystem::is_directory("/dev/shm", error)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
        std::string path = (parent / "demotool-fuzz-XXXXXX").string();
        if (!mkdtemp(path.data()) || chdir(path.c_str()) != 0)
            std::abort();
        // No log file (a folder holds its name) and nothing on standard
        // output: writing them would be most of the time of a run.
        std::filesystem::create_directory(path + "/app_log.txt");
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
        logSetConsole(false);
        dataSetBasePath(path + "/");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(fuzzFolder(), ignored);
        });
        return new std::string(path + "/");
    }();
    return *folder;
}

// Writes a file under the folder, making its folders.
inline void fuzzWrite(const std::string& relative, std::string_view bytes)
{
    std::filesystem::path path = fuzzFolder() + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Writes the input as the only file of an emptied "projects/fuzz" folder:
// copies a reader kept beside an earlier input are not this one's business.
inline void fuzzWriteProjectFile(const std::string& name, std::string_view bytes)
{
    std::error_code ignored;
    std::filesystem::remove_all(fuzzFolder() + "projects/fuzz", ignored);
    fuzzWrite("projects/fuzz/" + name, bytes);
}

inline std::string_view fuzzText(const uint8_t* data, size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}
