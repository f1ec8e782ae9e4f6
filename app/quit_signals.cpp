#include "app/quit_signals.h"

#include <SDL2/SDL_hints.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

const char kQuitSignalNotice[] =
    "demotool: closing: every project is saved first, which can take a while; a further Ctrl+C or SIGTERM does "
    "not stop it, but Ctrl+\\ or kill -9 ends the run at once and loses what is not yet written\n";

std::atomic<bool> g_requested{false};
std::atomic<bool> g_noticeSaid{false};
bool g_fatal = false;
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

extern "C" void onQuitSignal(int signal)
{
    g_requested.store(true, std::memory_order_relaxed);
    // No one may be left to read it after a hang-up.
    if (signal == SIGHUP || g_noticeSaid.exchange(true, std::memory_order_relaxed))
        return;
    // write() is one of the few calls a signal handler may make.
    const int error = errno;
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kQuitSignalNotice, sizeof kQuitSignalNotice - 1);
    errno = error;
}

}  // namespace

void QuitSignalsInstall()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Every further signal is taken as the first was: none ends the close.
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // After a hang-up the console's reader may be gone: the close still logs
    // lines while it saves.
    std::signal(SIGPIPE, SIG_IGN);
}

bool QuitSignalRequested()
{
    return g_requested.load(std::memory_order_relaxed);
}

void QuitForFatalError()
{
    g_fatal = true;
}

bool QuitForFatalErrorRequested()
{
    return g_fatal;
}
