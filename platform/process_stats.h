// What the process costs: CPU time, memory and open handles. Benchmarks
// report these; tests check that handles come back after cameras leave.
// Implemented in process_stats_posix.cpp and process_stats_win32.cpp.
#ifndef DURIRERA_PROCESS_STATS_H
#define DURIRERA_PROCESS_STATS_H

#include <cstdint>

#include "platform/platform.h"

// User plus system CPU time of the whole process, in microseconds.
int64_t platProcessCpuMicros(void);
// User plus system CPU time of a running thread started by
// platThreadStart, in microseconds; -1 when it cannot be read.
int64_t platThreadCpuMicros(const PlatThread* t);
// CPU time of the calling thread, in microseconds; -1 when unknown.
int64_t platCurrentThreadCpuMicros(void);
// Peak and current resident memory of the process in KiB (Linux VmHWM and
// VmRSS, Windows peak and current working set); -1 when unknown.
int64_t platPeakMemoryKb(void);
int64_t platCurrentMemoryKb(void);
// Open descriptors (Linux: entries of /proc/self/fd, less the one that
// reads it) or handles (Windows: GetProcessHandleCount); -1 when unknown
// (also under Wine, whose GetProcessHandleCount always reports 0).
int platOpenHandleCount(void);

#endif
