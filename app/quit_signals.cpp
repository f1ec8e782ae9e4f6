#include "app/quit_signals.h"

#include <SDL2/SDL_hints.h>

#include <atomic>
#include <csignal>

namespace {

std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

extern "C" void onQuitSignal(int)
{
    g_requested.store(true, std::memory_order_relaxed);
}

}  // namespace

void QuitSignalsInstall()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A hang-up may come twice (from the kernel and from the shell that
    // ran the program): it never ends the close.
    sigaction(SIGHUP, &action, nullptr);
    // A second Ctrl+C or SIGTERM, should the close hang, ends the process at once.
    action.sa_flags |= SA_RESETHAND;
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
