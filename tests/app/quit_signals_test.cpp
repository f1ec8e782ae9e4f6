#include "app/quit_signals.h"

#include "support/process.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

// Ctrl+C asks for the close and says once that it closes and what still
// ends it; Ctrl+\ (SIGQUIT) is left to the system, as that line says: it
// ends the run at once. The child puts the signals at their default first:
// a test process started as a shell's background job ignores SIGQUIT.
TEST(QuitSignalsDeathTest, CtrlCAsksForTheCloseAndCtrlBackslashEndsTheRunAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rlimit noCoreFile {};
            setrlimit(RLIMIT_CORE, &noCoreFile);
            processDefaultQuitSignals();
            QuitSignalsInstall();
            std::raise(SIGINT);
            std::raise(SIGINT);
            if (!QuitSignalRequested())
                std::exit(1);
            std::raise(SIGQUIT);
            std::exit(2);
        },
        ::testing::KilledBySignal(SIGQUIT),
        "^demotool: closing: every project is saved first, which can take a while; a further Ctrl\\+C or SIGTERM "
        "does not stop it, but Ctrl\\+\\\\ or kill -9 ends the run at once and loses what is not yet written\n$");
}
