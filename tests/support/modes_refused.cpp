/*
 * Replaces fchmod for the whole executable. While a ModeChangesRefused lives, each call fails with
 * EPERM and is counted; otherwise it goes straight to the kernel.
 */
#include "support/modes_refused.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> g_refusing{false};
std::atomic<int> g_refused{0};
}  // namespace

extern "C" int fchmod(int fd, mode_t mode)
{
    if (g_refusing.load()) {
        ++g_refused;
        errno = EPERM;
        return -1;
    }
    return int(syscall(SYS_fchmod, fd, mode));
}

ModeChangesRefused::ModeChangesRefused()
{
    // Each new guard restarts the count from zero.
    g_refused = 0;
    g_refusing = true;
}

ModeChangesRefused::~ModeChangesRefused()
{
    g_refusing = false;
}

int ModeChangesRefused::refused() const
{
    return g_refused.load();
}
