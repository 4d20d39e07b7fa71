/* The document renderer's clock without a date.
 *
 * A document is compiled in a world that gives it no date: asking for today's
 * date must fail at compilation. The typesetting engine reads the date from
 * the wall clock and offers no switch to withhold it, but it refuses a date
 * past the year 9999 as unavailable. Loaded into the renderer process only
 * (LD_PRELOAD), this library moves the wall clock 10,000 years ahead; the
 * clocks that measure intervals (monotonic, boot time, CPU time) are left
 * alone, so time-outs and timers work as before. The PDF's creation time is
 * passed with each request instead, as a number the program reads from its
 * own clock.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <sys/time.h>
#include <time.h>

/* 10,000 years of 365.2425 days. */
#define NO_DATE_SHIFT_SECONDS 315569520000LL

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);
typedef int (*gettimeofday_fn)(struct timeval*, void*);

static int wall_clock(clockid_t id) {
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI || id == CLOCK_REALTIME_ALARM;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
    static clock_gettime_fn next;
    if (next == NULL) next = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
    if (next == NULL) return -1;
    const int result = next(id, ts);
    if (result == 0 && ts != NULL && wall_clock(id)) ts->tv_sec += NO_DATE_SHIFT_SECONDS;
    return result;
}

int gettimeofday(struct timeval* tv, void* tz) {
    static gettimeofday_fn next;
    if (next == NULL) next = (gettimeofday_fn)dlsym(RTLD_NEXT, "gettimeofday");
    if (next == NULL) return -1;
    const int result = next(tv, tz);
    if (result == 0 && tv != NULL) tv->tv_sec += NO_DATE_SHIFT_SECONDS;
    return result;
}

time_t time(time_t* out) {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return (time_t)-1;
    if (out != NULL) *out = ts.tv_sec;
    return ts.tv_sec;
}
