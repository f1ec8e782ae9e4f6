/*
 * Implements TestDeadline with one watcher thread that waits on a condition variable until the
 * test ends or the time runs out. The constructor clears the shared flag and starts the thread.
 * The destructor sets the flag under the mutex, wakes the thread and joins it. g_watcher holds a
 * single thread, so a deadline must end before the next begins.
 */
#include "support/deadline.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_testEnded = false;
std::thread g_watcher;

}  // namespace

TestDeadline::TestDeadline(unsigned seconds)
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // The name is read in the test's own thread. Outside a test, "?" is shown.
    const std::string message = "\n" + std::string(test ? test->test_suite_name() : "?") + "." +
                                (test ? test->name() : "?") + " failed: still running after " +
                                std::to_string(seconds) +
                                " s, waiting for something that never comes (a named pipe opened?)\n";
    g_testEnded = false;
    g_watcher = std::thread([message, seconds] {
        std::unique_lock lock(g_mutex);
        // The predicate guards against spurious wake-ups. True means the test ended in time.
        if (g_changed.wait_for(lock, std::chrono::seconds(seconds), [] { return g_testEnded; }))
            return;
        // The result of write is discarded, since the process ends next either way.
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message.data(), message.size());
        // Not exit(): the test's thread is still inside the code under test,
        // whose objects exit() would destroy under it.
        std::quick_exit(1);
    });
}

TestDeadline::~TestDeadline()
{
    {
        std::lock_guard lock(g_mutex);
        g_testEnded = true;
    }
    g_changed.notify_all();
    g_watcher.join();
}
