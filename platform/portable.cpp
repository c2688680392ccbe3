// The parts of the platform layer that are the same on every system: they
// use only the C library and the system-specific functions of this layer.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

static std::atomic<int> faultsSkipped[PLAT_FAULT_POINTS];  // calls that still succeed first
static std::atomic<int> faultsLeft[PLAT_FAULT_POINTS];
static std::atomic<int> faultsUsed[PLAT_FAULT_POINTS];

int platFailForTests(int point, int count) {
    if (point < 0 || point >= PLAT_FAULT_POINTS) return 0;
    faultsSkipped[point].store(0);
    faultsLeft[point].store(count);
    return faultsUsed[point].exchange(0);
}

void platFailNthForTests(int point, int n) {
    if (point < 0 || point >= PLAT_FAULT_POINTS || n < 1) return;
    faultsLeft[point].store(0);
    faultsUsed[point].store(0);
    faultsSkipped[point].store(n - 1);
    faultsLeft[point].store(1);
}

int platFailAcceptsForTests(int count) { return platFailForTests(PLAT_FAULT_ACCEPT, count); }

static std::atomic<int> fileCreateStallMs{0};

void platStallFileCreatesForTests(int ms) { fileCreateStallMs.store(ms > 0 ? ms : 0); }

void platFileCreateStall(void) {
    int ms = fileCreateStallMs.load();
    if (ms > 0) platSleepMs(ms);
}

int platFaultNow(int point) {
    int left = faultsLeft[point].load();
    if (left == 0) return 0;
    int skip = faultsSkipped[point].load();
    while (skip > 0)
        if (faultsSkipped[point].compare_exchange_weak(skip, skip - 1)) return 0;
    if (left > 0 && !faultsLeft[point].compare_exchange_strong(left, left - 1)) return platFaultNow(point);
    faultsUsed[point].fetch_add(1);
    return 1;
}

int platIsGbkPair(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    bool lead = p[0] >= 0x81 && p[0] <= 0xFE;
    bool trail = (p[1] >= 0x40 && p[1] <= 0x7E) || (p[1] >= 0x80 && p[1] <= 0xFE);
    return lead && trail;
}

int platFolderOfPath(const char* path, char* out, int outSize) {
    size_t end = 0;
    for (size_t i = 0; path[i] != '\0'; ++i) {
        if (platIsGbkPair(path + i)) {
            ++i;  // the second byte of a character is no separator
            continue;
        }
        if (platIsSeparator(path[i])) end = i + 1;
    }
    if (end + 1 > static_cast<size_t>(outSize)) return PLAT_E_OTHER;
    std::memcpy(out, path, end);
    out[end] = '\0';
    return static_cast<int>(end);
}

void platCreateFolderPath(const char* path) {
    char own[1024];
    size_t n = std::strlen(path);
    if (n == 0 || n >= sizeof own) return;
    std::memcpy(own, path, n + 1);
    if (n > 1 && platIsSeparator(own[n - 1])) own[--n] = '\0';
    char parent[1024];
    if (platFolderOfPath(own, parent, sizeof parent) > 0 && std::strlen(parent) < n && !platFolderExists(parent))
        platCreateFolderPath(parent);
    platCreateFolder(own);
}

#ifndef _WIN32
// Windows converts the GBK path and opens it wide (win32.cpp).
FILE* platFileOpen(const char* path, const char* mode) { return std::fopen(path, mode); }
#endif

void platConsoleWrite(const char* text, size_t length) {
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}

// ---- lock checks ------------------------------------------------------------
#if PLAT_LOCK_CHECKS
namespace {
// A mark unique to the calling thread while it lives (never 0). Not a
// thread-local variable: the library may be loaded and unloaded at run
// time, where such variables cost more and the sanitizers' exit scans
// stumble over them.
uintptr_t threadMark(void) { return platCurrentThreadMark(); }
}  // namespace

void platMutexNoteLocked(PlatMutex* m) { __atomic_store_n(&m->owner, threadMark(), __ATOMIC_RELAXED); }
void platMutexNoteUnlocked(PlatMutex* m) { __atomic_store_n(&m->owner, 0, __ATOMIC_RELAXED); }

void platMutexAssertHeld(const PlatMutex* m, const char* function) {
    // Only the holder writes its own mark, so a thread reads its own mark
    // here exactly when it holds the mutex.
    if (__atomic_load_n(&m->owner, __ATOMIC_RELAXED) == threadMark()) return;
    std::fprintf(stderr, "%s called without its lock held\n", function);
    std::fflush(stderr);
    std::abort();
}
#else
void platMutexNoteLocked(PlatMutex*) {}
void platMutexNoteUnlocked(PlatMutex*) {}
#endif
