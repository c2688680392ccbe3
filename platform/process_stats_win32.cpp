// Process figures on Windows: process and thread times, working set,
// handle count.
#include <windows.h>
#include <psapi.h>

#include "platform/process_stats.h"

// Process and thread times arrive as FILETIME pairs, kernel and user, which are converted to
// microseconds and added; memory and handle figures come from one query per call. No state is
// kept, and a failed query gives -1.
static int64_t micros(const FILETIME& t) {
    // The two 32-bit halves are joined through the union, as a FILETIME need not be aligned for a
    // 64-bit read.
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<int64_t>(v.QuadPart / 10);  // 100 ns units
}

int64_t platProcessCpuMicros(void) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1;
    return micros(kernel) + micros(user);
}

static int64_t threadMicros(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return -1;
    return micros(kernel) + micros(user);
}

int64_t platThreadCpuMicros(const PlatThread* t) {
    // platThreadJoin clears started before closing the handle, so the handle is used only while
    // started is set.
    if (t == nullptr || !t->started) return -1;
    return threadMicros(reinterpret_cast<HANDLE>(t->handle));
}

// GetCurrentThread returns a pseudo handle, which needs no closing.
int64_t platCurrentThreadCpuMicros(void) { return threadMicros(GetCurrentThread()); }

static bool memoryCounters(PROCESS_MEMORY_COUNTERS* c) {
    ZeroMemory(c, sizeof *c);
    return K32GetProcessMemoryInfo(GetCurrentProcess(), c, sizeof *c) != 0;
}

int64_t platPeakMemoryKb(void) {
    PROCESS_MEMORY_COUNTERS c;
    // The counters are read only after a successful query; bytes round down to KiB, so 5000000
    // gives 4882.
    return memoryCounters(&c) ? static_cast<int64_t>(c.PeakWorkingSetSize / 1024) : -1;
}

int64_t platCurrentMemoryKb(void) {
    PROCESS_MEMORY_COUNTERS c;
    return memoryCounters(&c) ? static_cast<int64_t>(c.WorkingSetSize / 1024) : -1;
}

int platOpenHandleCount(void) {
    DWORD count = 0;
    // A live process always holds handles; Wine's stub reports none.
    if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) return -1;
    return static_cast<int>(count);
}
