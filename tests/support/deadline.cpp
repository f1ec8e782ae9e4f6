#include "support/deadline.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {

char g_message[512];
int g_length = 0;
struct sigaction g_previous {};
sigset_t g_previousMask;

void expired(int)
{
    // Only calls that are safe in a signal handler: the message was made before.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, g_message, size_t(g_length));
    _exit(1);
}

}  // namespace

TestDeadline::TestDeadline(unsigned seconds)
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    g_length = std::snprintf(g_message, sizeof g_message,
                             "\n%s.%s failed: still running after %u s, waiting for something that never comes "
                             "(a named pipe opened?)\n",
                             test ? test->test_suite_name() : "?", test ? test->name() : "?", seconds);
    if (g_length < 0 || g_length >= int(sizeof g_message))
        g_length = int(sizeof g_message) - 1;
    // The signal must interrupt the wait: no restart, and not blocked here.
    struct sigaction action {};
    action.sa_handler = expired;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &g_previous);
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarmOnly, &g_previousMask);
    alarm(seconds);
}

TestDeadline::~TestDeadline()
{
    alarm(0);
    pthread_sigmask(SIG_SETMASK, &g_previousMask, nullptr);
    sigaction(SIGALRM, &g_previous, nullptr);
}
