#pragma once
// A bound on how long a test may run, for a test that would otherwise wait for
// ever when the code under test regresses (a named pipe opened): past it, the
// test's name and the reason go to standard error and the test process ends
// with a failure, through quick_exit (which removes its working folder). A
// thread of the deadline's own waits meanwhile; one deadline at a time.

class TestDeadline {
public:
    explicit TestDeadline(unsigned seconds = 60);
    ~TestDeadline();
    TestDeadline(const TestDeadline&) = delete;
    TestDeadline& operator=(const TestDeadline&) = delete;
};
