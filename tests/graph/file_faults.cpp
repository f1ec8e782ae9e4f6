/*
 * Defines rename, linkat, renameat2 and unlink with C linkage. In this executable these
 * definitions take the place of the C library's. Each one asks inject whether the fault set for
 * that call fires. If it does not, the call is passed on through renameat, unlinkat or a raw
 * syscall, none of which goes back through these wrappers. ScopedFileFaults installs the faults in
 * the global g_faults and clears them again.
 */
#include "file_faults.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace {

FileFaults g_faults;

// True when the call is to fail now.
bool inject(FileFault& fault, const char* destination)
{
    // FailLater lets the call through once and then turns into Fail. TakenFirst turns back into
    // None, creates the destination exclusively (O_EXCL fails if it already exists), writes into
    // it, and then lets the real call proceed.
    switch (fault) {
    case FileFault::None:
        return false;
    case FileFault::FailLater:
        fault = FileFault::Fail;
        return false;
    case FileFault::Fail:
        errno = g_faults.error;
        return true;
    case FileFault::Die:
        // _exit ends the process without running destructors or atexit handlers.
        _exit(3);
    case FileFault::TakenFirst: {
        fault = FileFault::None;
        const int fd = open(destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written = write(fd, "taken", 5);
            close(fd);
        }
        return false;
    }
    }
    return false;
}

}  // namespace

ScopedFileFaults::ScopedFileFaults(const FileFaults& faults)
{
    g_faults = faults;
}

ScopedFileFaults::~ScopedFileFaults()
{
    g_faults = FileFaults{};
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    if (inject(g_faults.rename, to))
        return -1;
    // renameat is used here because calling rename would come back into this definition.
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept
{
    if (inject(g_faults.link, to))
        return -1;
    return int(syscall(SYS_linkat, fromFolder, from, toFolder, to, flags));
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept
{
    if (inject(g_faults.renameNoReplace, to))
        return -1;
    return int(syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

extern "C" int unlink(const char* path) noexcept
{
    if (inject(g_faults.unlink, path))
        return -1;
    return unlinkat(AT_FDCWD, path, 0);
}
