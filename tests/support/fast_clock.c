// Preloaded into a program under test: its monotonic clock runs
// FAST_CLOCK_FACTOR times faster than real time from the first reading, so a
// test of something that happens minutes into a run takes seconds. With
// FAST_CLOCK_FILE instead, the clock stands at the first reading plus the
// seconds written in that file, so a test sets the program's time itself.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);

static clock_gettime_fn real = 0;
static double factor = 1.0;
static double origin = 0.0;
static const char* file = 0;
static pthread_once_t once = PTHREAD_ONCE_INIT;
static pthread_mutex_t fileLock = PTHREAD_MUTEX_INITIALIZER;
static double fileSeconds = 0.0;
static double lastRead = -1.0;

static double seconds(const struct timespec* t)
{
    return (double)t->tv_sec + (double)t->tv_nsec * 1e-9;
}

static void init(void)
{
    real = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
    const char* text = getenv("FAST_CLOCK_FACTOR");
    if (text && atof(text) > 0.0)
        factor = atof(text);
    file = getenv("FAST_CLOCK_FILE");
    struct timespec start;
    real(CLOCK_MONOTONIC, &start);
    origin = seconds(&start);
}

// Read again at most every 10 ms of real time: the clock is read often.
static double secondsFromFile(double now)
{
    pthread_mutex_lock(&fileLock);
    if (lastRead < 0.0 || now - lastRead > 0.01) {
        lastRead = now;
        int fd = open(file, O_RDONLY);
        if (fd >= 0) {
            char text[64];
            ssize_t count = read(fd, text, sizeof(text) - 1);
            close(fd);
            if (count > 0) {
                text[count] = 0;
                fileSeconds = atof(text);
            }
        }
    }
    double result = fileSeconds;
    pthread_mutex_unlock(&fileLock);
    return result;
}

int clock_gettime(clockid_t clock, struct timespec* result)
{
    pthread_once(&once, init);
    int status = real(clock, result);
    if (status != 0 || clock != CLOCK_MONOTONIC)
        return status;
    double now = seconds(result);
    double scaled = file ? origin + secondsFromFile(now) : origin + (now - origin) * factor;
    result->tv_sec = (time_t)scaled;
    result->tv_nsec = (long)((scaled - (double)result->tv_sec) * 1e9);
    return 0;
}
