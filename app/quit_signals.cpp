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
    // A second signal, should the close hang, ends the process at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool QuitSignalRequested()
{
    return g_requested.load(std::memory_order_relaxed);
}
