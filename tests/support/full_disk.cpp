/*
 * Replaces write() for the whole executable. fillDiskForFile and fillDiskForWrite queue an
 * absolute path and arm the check. The next write whose descriptor resolves to a queued path fails
 * once with ENOSPC and removes that path. Every other write goes straight to the system call.
 */
#include "support/full_disk.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

// Checked first, so that every other write costs one load.
std::atomic<bool> g_armed{false};
std::mutex g_lock;
// Full paths of the temporaries, as the system names open files.
std::vector<std::string> g_full;

// Resolves the descriptor through /proc/self/fd, so a match needs the same spelling that
// fillDiskForFile builds from the canonical folder.
bool takeFull(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t size = readlink(link, target, sizeof target);
    // A failed readlink, or a target that fills the whole buffer and may be cut short, counts as
    // no match.
    if (size <= 0 || size_t(size) >= sizeof target)
        return false;
    const std::string path(target, size_t(size));
    std::lock_guard<std::mutex> lock(g_lock);
    const auto found = std::find(g_full.begin(), g_full.end(), path);
    if (found == g_full.end())
        return false;
    g_full.erase(found);
    // Disarms only when the last queued path is used, so a path queued twice fails two writes.
    g_armed = !g_full.empty();
    return true;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    if (g_armed.load() && takeFull(fd)) {
        errno = ENOSPC;
        return -1;
    }
    // Calls the kernel directly, because calling write() here would come back into this function.
    return ssize_t(syscall(SYS_write, fd, buffer, count));
}

bool fillDiskForFile(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path file(path);
    // Only the folder is canonicalised, because the file itself may not exist yet and canonical
    // fails on a missing path.
    const fs::path folder = fs::canonical(file.parent_path(), error);
    if (error)
        return false;
    std::lock_guard<std::mutex> lock(g_lock);
    g_full.push_back((folder / file.filename()).string());
    g_armed = true;
    return true;
}

bool fillDiskForWrite(const std::string& path)
{
    // For "scene.json" in process 4242, this queues "<folder>/scene.json.tmp4242".
    return fillDiskForFile(path + ".tmp" + std::to_string(getpid()));
}
