// Preloaded into the program by startup_bench.py: when the frame loop's first
// frame has been handed to the window system (the first buffer swap after the
// loop first asks whether the window should close; the loading screen swaps
// before that), writes the monotonic clock's seconds to the file that
// FIRST_FRAME_FILE names. The loop calls both functions through GLFW's shared
// library, where a preloaded definition comes first. With FRAME_TIMES_FILE
// and FRAME_TIMES_COUNT set it also writes the clock at each of the loop's
// first FRAME_TIMES_COUNT swaps, one a line, for frame rates.
// Each line holds three figures in seconds: the monotonic clock, the
// processor time of the whole process and that of the thread that swaps (the
// main thread): on a shared machine the processor times say what the work
// cost, whatever else runs. The clocks are read by system call, past any
// other preloaded library that sets the program's time (tests/support's
// fast_clock).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

typedef struct GLFWwindow GLFWwindow;
typedef int (*should_close_fn)(GLFWwindow*);
typedef void (*swap_fn)(GLFWwindow*);

static int looping = 0;
static int written = 0;
static int swaps = 0;

static double clockSeconds(clockid_t clock)
{
    struct timespec now;
    syscall(SYS_clock_gettime, clock, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

static void writeTimes(FILE* file)
{
    fprintf(file, "%.6f %.6f %.6f\n", clockSeconds(CLOCK_MONOTONIC), clockSeconds(CLOCK_PROCESS_CPUTIME_ID),
            clockSeconds(CLOCK_THREAD_CPUTIME_ID));
}

static void noteSwap(void)
{
    const char* path = getenv("FRAME_TIMES_FILE");
    const char* count = getenv("FRAME_TIMES_COUNT");
    if (!path || !count || swaps >= atoi(count))
        return;
    FILE* file = fopen(path, swaps == 0 ? "w" : "a");
    if (!file)
        return;
    writeTimes(file);
    fclose(file);
    ++swaps;
}

int glfwWindowShouldClose(GLFWwindow* window)
{
    static should_close_fn real = 0;
    if (!real)
        real = (should_close_fn)dlsym(RTLD_NEXT, "glfwWindowShouldClose");
    looping = 1;
    return real(window);
}

void glfwSwapBuffers(GLFWwindow* window)
{
    static swap_fn real = 0;
    if (!real)
        real = (swap_fn)dlsym(RTLD_NEXT, "glfwSwapBuffers");
    real(window);
    if (!looping)
        return;
    noteSwap();
    if (written)
        return;
    written = 1;
    const char* path = getenv("FIRST_FRAME_FILE");
    FILE* file = path ? fopen(path, "w") : 0;
    if (!file)
        return;
    writeTimes(file);
    fclose(file);
}
