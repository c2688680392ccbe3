// Process figures on Linux: getrusage, thread CPU clocks, /proc/self.
#include "platform/process_stats.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>

// Every figure is asked of the kernel afresh on each call, with nothing kept in between, and a
// source that cannot be opened or queried gives -1. Thread times pass through a clock id and one
// shared clock reader, while both memory figures are picked by field name from the same status
// text. CPU times come out in whole microseconds.
static int64_t micros(const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; }

static int64_t clockMicros(clockid_t clock) {
    timespec t;
    if (clock_gettime(clock, &t) != 0) return -1;
    // The division drops the part below a microsecond: 2 s and 1999 ns give 2000001.
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int64_t platProcessCpuMicros(void) {
    rusage u;
    if (getrusage(RUSAGE_SELF, &u) != 0) return -1;
    return micros(u.ru_utime) + micros(u.ru_stime);
}

int64_t platThreadCpuMicros(const PlatThread* t) {
    if (t == nullptr || !t->started) return -1;
    clockid_t clock;
    if (pthread_getcpuclockid(static_cast<pthread_t>(t->handle), &clock) != 0) return -1;
    return clockMicros(clock);
}

int64_t platCurrentThreadCpuMicros(void) { return clockMicros(CLOCK_THREAD_CPUTIME_ID); }

// A "Name:   1234 kB" line of /proc/self/status.
static int64_t statusKb(const char* name) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    int64_t value = -1;
    size_t n = std::strlen(name);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The colon check rejects a longer field name that merely begins with this one; after a
        // match of n characters, line[n] is at worst the terminator.
        if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
            long long kb = -1;
            if (std::sscanf(line + n + 1, "%lld", &kb) == 1) value = kb;
            break;
        }
    }
    std::fclose(f);
    return value;
}

int64_t platPeakMemoryKb(void) { return statusKb("VmHWM"); }
int64_t platCurrentMemoryKb(void) { return statusKb("VmRSS"); }

int platOpenHandleCount(void) {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int count = 0;
    while (dirent* e = readdir(d)) {
        // Descriptor entries are plain numbers, so this skips just "." and "..".
        if (e->d_name[0] != '.') ++count;
    }
    closedir(d);
    return count - 1;  // the descriptor that reads the folder
}
