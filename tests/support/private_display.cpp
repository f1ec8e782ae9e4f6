// Every test process that runs the whole program gets an X server of its own
// (Xvfb, picked by the server itself with -displayfd) instead of the display
// it was given. A shared server is not the test's to rely on: one started
// without -noreset refuses connections while it resets after its last client
// left, which is exactly when a test starts the program a second time; other
// runs on the same server move its pointer and focus and cover its windows;
// and its life and client limit are someone else's.

#include "support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

class PrivateDisplay : public testing::Environment {
public:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        m_server = fork();
        if (m_server == 0) {
            // The server goes with the test process, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Its end at SIGTERM must not hang on what the test process inherited.
            processDefaultQuitSignals();
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-noreset", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        ASSERT_GT(m_server, 0);
        // The server writes its display number once it accepts connections.
        std::string number;
        pollfd ready = {fds[0], POLLIN, 0};
        char c = 0;
        while (number.find('\n') == std::string::npos && poll(&ready, 1, 60000) > 0 && read(fds[0], &c, 1) == 1)
            number += c;
        close(fds[0]);
        ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start (is the xvfb package installed?)";
        setenv("DISPLAY", (':' + number.substr(0, number.find('\n'))).c_str(), 1);
    }

    void TearDown() override
    {
        if (m_server <= 0)
            return;
        kill(m_server, SIGTERM);
        waitpid(m_server, nullptr, 0);
        m_server = 0;
    }

private:
    pid_t m_server = 0;
};

const bool g_registered = (testing::AddGlobalTestEnvironment(new PrivateDisplay), true);

}  // namespace
