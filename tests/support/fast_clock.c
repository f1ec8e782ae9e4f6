// Preloaded into a program under test: its monotonic clock runs
// FAST_CLOCK_FACTOR times faster than real time from the first reading, so a
// test of something that happens minutes into a run takes seconds.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);

static clock_gettime_fn real = 0;
static double factor = 1.0;
static double origin = 0.0;
static pthread_once_t once = PTHREAD_ONCE_INIT;

static void init(void)
{
    real = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
    const char* text = getenv("FAST_CLOCK_FACTOR");
    if (text && atof(text) > 0.0)
        factor = atof(text);
    struct timespec start;
    real(CLOCK_MONOTONIC, &start);
    origin = (double)start.tv_sec + (double)start.tv_nsec * 1e-9;
}

int clock_gettime(clockid_t clock, struct timespec* result)
{
    pthread_once(&once, init);
    int status = real(clock, result);
    if (status != 0 || clock != CLOCK_MONOTONIC)
        return status;
    double now = (double)result->tv_sec + (double)result->tv_nsec * 1e-9;
    double scaled = origin + (now - origin) * factor;
    result->tv_sec = (time_t)scaled;
    result->tv_nsec = (long)((scaled - (double)result->tv_sec) * 1e9);
    return 0;
}
