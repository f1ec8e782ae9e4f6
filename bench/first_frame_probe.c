// Preloaded into the program by startup_bench.py: when the frame loop's first
// frame has been handed to the window system, writes the monotonic clock's
// seconds to the file that FIRST_FRAME_FILE names. The loop is told apart by
// the one call only it makes, the focus query after each of its frames: the
// loading screen and the prewarm swap buffers and ask whether the window
// should close too. So every swap is noted, and at the first focus query the
// swap just before it, the loop's first, is written. The program calls these
// functions through GLFW's shared library, where a preloaded definition comes
// first. With FRAME_TIMES_FILE and FRAME_TIMES_COUNT set it also writes the
// clock at each of the loop's first FRAME_TIMES_COUNT swaps, one a line, for
// frame rates.
// Each line holds three figures in seconds: the monotonic clock, the
// processor time of the whole process and that of the thread that swaps (the
// main thread): on a shared machine the processor times say what the work
// cost, whatever else runs. The clocks are read by system call, past any
// other preloaded library that sets the program's time (tests/support's
// fast_clock). The frame lines add the process's minor and major page faults
// so far: a frame that first touches memory shows apart from one that works.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

typedef struct GLFWwindow GLFWwindow;
typedef void (*swap_fn)(GLFWwindow*);
typedef int (*attrib_fn)(GLFWwindow*, int);

struct Times {
    double wall;
    double process;
    double thread;
    long minorFaults;
    long majorFaults;
};

static int looping = 0;
static int swaps = 0;
static int swapped = 0;
static struct Times lastSwap;

static double clockSeconds(clockid_t clock)
{
    struct timespec now;
    syscall(SYS_clock_gettime, clock, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

static struct Times timesNow(void)
{
    struct Times times;
    times.wall = clockSeconds(CLOCK_MONOTONIC);
    times.process = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    times.thread = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    times.minorFaults = usage.ru_minflt;
    times.majorFaults = usage.ru_majflt;
    return times;
}

static void writeTimes(FILE* file, const struct Times* times)
{
    fprintf(file, "%.6f %.6f %.6f", times->wall, times->process, times->thread);
}

static void noteFrame(const struct Times* times)
{
    const char* path = getenv("FRAME_TIMES_FILE");
    const char* count = getenv("FRAME_TIMES_COUNT");
    if (!path || !count || swaps >= atoi(count))
        return;
    FILE* file = fopen(path, swaps == 0 ? "w" : "a");
    if (!file)
        return;
    writeTimes(file, times);
    fprintf(file, " %ld %ld\n", times->minorFaults, times->majorFaults);
    fclose(file);
    ++swaps;
}

static void noteFirstFrame(const struct Times* times)
{
    const char* path = getenv("FIRST_FRAME_FILE");
    FILE* file = path ? fopen(path, "w") : 0;
    if (!file)
        return;
    writeTimes(file, times);
    fputc('\n', file);
    fclose(file);
}

int glfwGetWindowAttrib(GLFWwindow* window, int attrib)
{
    static attrib_fn real = 0;
    if (!real)
        real = (attrib_fn)dlsym(RTLD_NEXT, "glfwGetWindowAttrib");
    if (!looping && swapped) {
        looping = 1;
        noteFirstFrame(&lastSwap);
        noteFrame(&lastSwap);
    }
    return real(window, attrib);
}

void glfwSwapBuffers(GLFWwindow* window)
{
    static swap_fn real = 0;
    if (!real)
        real = (swap_fn)dlsym(RTLD_NEXT, "glfwSwapBuffers");
    real(window);
    lastSwap = timesNow();
    swapped = 1;
    if (looping)
        noteFrame(&lastSwap);
}
