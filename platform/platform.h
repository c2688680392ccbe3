// The one boundary between the library and the operating system.
//
// Everything that touches sockets, threads, locks, clocks, files, folders or
// the console is declared here and implemented twice: posix.cpp and
// win32.cpp, with portable.cpp for what is the same on both. No file
// outside this folder includes a system header.
// System errors are translated here, once, into the PLAT_E codes below.
#ifndef DURIRERA_PLATFORM_H
#define DURIRERA_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Marks a printf-style function: f is the format's argument number, a the
// first of the values. MinGW prints with its C99 printf (gnu_printf).
#if defined(__MINGW32__)
#define PLAT_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define PLAT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define PLAT_PRINTF(f, a)
#endif

// ---- result codes -------------------------------------------------------
enum {
    PLAT_OK = 0,
    PLAT_E_WOULD_BLOCK = -1,  // non-blocking call found nothing to do
    PLAT_E_CLOSED = -2,       // peer closed, connection reset or aborted
    PLAT_E_INUSE = -3,        // address already in use
    PLAT_E_TIMEOUT = -4,
    PLAT_E_OTHER = -5,
    PLAT_E_NO_RESOURCES = -6,  // out of descriptors, buffers or memory for now
    PLAT_E_NOT_REGULAR = -7    // a path that names no ordinary file
};

// ---- sockets -------------------------------------------------------------
// A socket handle is 64 bits wide on both systems (SOCKET on Windows, an int
// file descriptor widened on POSIX).
typedef uint64_t PlatSocket;

int platNetStart(void);  // Winsock start-up (version 2.0); no-op on POSIX
void platNetStop(void);

// IPv4 TCP listening socket on every local address, non-blocking, with the
// given backlog. POSIX sets SO_REUSEADDR (a restarted server binds again at
// once); Windows sets SO_EXCLUSIVEADDRUSE (no other program may share it).
// Returns PLAT_OK; PLAT_E_INUSE when the port is taken; stage tells where
// it failed: 1 socket, 2 bind, 3 listen.
int platListen(uint16_t port, int backlog, PlatSocket* out, int* stage);
// Port that a listening socket is bound to (tests use port 0).
int platLocalPort(PlatSocket s);

// Accepts one pending connection. The new socket is non-blocking and sends
// small writes at once (TCP_NODELAY). ipText receives the peer's dotted
// address (16 bytes), port the peer's port in network byte order.
// PLAT_OK, PLAT_E_WOULD_BLOCK, PLAT_E_NO_RESOURCES (the process or system
// is out of descriptors, buffers or memory: the connection stays pending)
// or PLAT_E_OTHER.
int platAccept(PlatSocket listener, PlatSocket* out, char ipText[16], uint32_t* portNetOrder);
// Tests make chosen calls fail, to reach the branches that handle it:
//   PLAT_FAULT_ACCEPT  platAccept fails with PLAT_E_NO_RESOURCES without
//                      taking a connection
//   PLAT_FAULT_WAKER   platWakerOpen fails with PLAT_E_OTHER, opening nothing
//   PLAT_FAULT_SEND    platSend fails with PLAT_E_OTHER, sending nothing
//   PLAT_FAULT_SIZE_SHORT  platOpenRegularFile reports a size one byte short
//                      of the file's (as when it grows after the size was taken)
//   PLAT_FAULT_SIZE_LONG   ... one byte more than the file holds (it shrank)
//   PLAT_FAULT_MD5     md5Begin fails (as when the system refuses MD5)
// The next `count` calls at that point fail (a negative count: every call
// until reset with 0). Returns how many of the previously set failures were
// used.
enum PlatFaultPoint {
    PLAT_FAULT_ACCEPT,
    PLAT_FAULT_WAKER,
    PLAT_FAULT_SEND,
    PLAT_FAULT_SIZE_SHORT,
    PLAT_FAULT_SIZE_LONG,
    PLAT_FAULT_MD5,
    PLAT_FAULT_POINTS
};
int platFailForTests(int point, int count);
// Only the nth call from now at that point fails (n >= 1).
void platFailNthForTests(int point, int n);
int platFailAcceptsForTests(int count);  // platFailForTests(PLAT_FAULT_ACCEPT, count)
// Non-zero when this call at `point` is to fail (used by posix.cpp and
// win32.cpp; counts the failure).
int platFaultNow(int point);
// Tests: every platCreateNewFile first waits ms (0: no wait), as on a
// network share whose writes stall.
void platStallFileCreatesForTests(int ms);
// Used by posix.cpp and win32.cpp at the start of platCreateNewFile.
void platFileCreateStall(void);

// Outgoing connection from a chosen local address (0 = any): the camera
// simulator and tests only. Blocking connect, then the socket stays
// blocking unless platSetNonBlocking is called.
int platConnect(const char* localIp, const char* remoteIp, uint16_t port, PlatSocket* out);
int platSetNonBlocking(PlatSocket s);
int platSetNoDelay(PlatSocket s);
// Caps the socket's receive buffer (the camera simulator plays a camera
// whose window closes soon after it stops reading). PLAT_OK or PLAT_E_OTHER.
int platSetReceiveBufferSize(PlatSocket s, int bytes);

// Bytes received (>0), PLAT_E_CLOSED for an orderly close or a reset,
// PLAT_E_WOULD_BLOCK, or PLAT_E_OTHER.
int platRecv(PlatSocket s, void* buffer, int length);
// Bytes sent (>=0), PLAT_E_WOULD_BLOCK, PLAT_E_CLOSED or PLAT_E_OTHER.
// Never raises SIGPIPE.
int platSend(PlatSocket s, const void* data, int length);
void platCloseSocket(PlatSocket s);
// Ends both directions; wakes a thread blocked in platRecv on s.
void platShutdownSocket(PlatSocket s);

// Readiness wait over any number of sockets (poll / WSAPoll).
enum { PLAT_READY_READ = 1, PLAT_READY_WRITE = 2 };
struct PlatPollEntry {
    PlatSocket socket;
    short wantWrite;  // 0: wait for readability, 1: for writability, 2: for either
    short ready;      // out: the PLAT_READY_ bits asked for that hold; a
                      // hang-up or an error counts as every one asked for
};
// Number of ready entries, 0 on time-out, PLAT_E_OTHER on failure.
int platPoll(PlatPollEntry* entries, int count, int timeoutMs);

// A socket-like handle that another thread can make readable, so that a
// thread waiting in platPoll wakes at once.
struct PlatWaker {
    PlatSocket readEnd;
    PlatSocket writeEnd;
};
int platWakerOpen(PlatWaker* w);
void platWakerSignal(PlatWaker* w);
void platWakerDrain(PlatWaker* w);
void platWakerClose(PlatWaker* w);

// ---- threads, locks, sleeping -------------------------------------------
typedef void (*PlatThreadFn)(void* arg);
struct PlatThread {
    uintptr_t handle;
    int started;
};
enum { PLAT_PRIORITY_NORMAL = 0, PLAT_PRIORITY_ABOVE_NORMAL = 1, PLAT_PRIORITY_HIGHEST = 2 };
// Starts fn(arg); the priority is best effort (POSIX ignores what it may not
// set). stackSize 0 is the system default. PLAT_OK or PLAT_E_OTHER.
// t is filled in before fn runs, so fn may ask platThreadIsCurrent(t) at
// once. On Windows the thread holds a reference to the module that holds
// this code while it runs and drops it as it exits, so an application that
// unloads the library while a thread still runs does not pull the code
// from under it.
int platThreadStart(PlatThread* t, PlatThreadFn fn, void* arg, size_t stackSize, int priority);
void platThreadJoin(PlatThread* t);
// Non-zero when the calling thread is t.
int platThreadIsCurrent(const PlatThread* t);
// A number for the calling thread, never 0 and unlike that of any other
// thread running at the same time.
uintptr_t platCurrentThreadId(void);
// Non-zero when the started thread t no longer runs although nobody joined
// it: Windows ends every other thread of an exiting process before the
// library's own exit code runs. POSIX ends no thread that way: 0.
int platThreadHasEnded(const PlatThread* t);
void platSleepMs(int ms);

// A mutex. One in static storage is initialised by PLAT_MUTEX_INIT at load
// time, before any code runs (all zero bits is an unlocked mutex on both
// systems: SRWLOCK_INIT, and PTHREAD_MUTEX_INITIALIZER of the GNU and musl
// C libraries); any other is set up with platMutexInit before first use.
struct PlatMutex {
    alignas(16) unsigned char opaque[56];
    // Debug builds: a mark of the thread that holds the mutex, 0 while it
    // is free (written by the holder, read by platMutexAssertHeld). Release
    // builds never write it.
    uintptr_t owner;
};
#define PLAT_MUTEX_INIT \
    { {0}, 0 }
void platMutexInit(PlatMutex* m);
void platMutexLock(PlatMutex* m);
void platMutexUnlock(PlatMutex* m);
// Takes m if it is free: 1, or 0 without waiting.
int platMutexTryLock(PlatMutex* m);

// A condition variable used with one PlatMutex. One in static storage is
// initialised by PLAT_CONDITION_INIT (all zero bits on both systems, as for
// the mutex).
struct PlatCondition {
    alignas(16) unsigned char opaque[64];
};
#define PLAT_CONDITION_INIT \
    {                       \
        { 0 }               \
    }
// Caller holds m: gives it up, waits until woken or timeoutMs have passed
// (or for no reason: callers test their condition again), takes m again.
void platConditionWait(PlatCondition* c, PlatMutex* m, int timeoutMs);
void platConditionWakeOne(PlatCondition* c);
void platConditionWakeAll(PlatCondition* c);
// The check at the top of every function that its caller must call with a
// lock held (the functions named ..._locked): in debug builds, when the
// calling thread does not hold m, a line naming the function goes to
// stderr and the process aborts. Release builds check nothing.
#if defined(NDEBUG)
#define PLAT_LOCK_CHECKS 0
inline void platMutexAssertHeld(const PlatMutex*, const char*) {}
#else
#define PLAT_LOCK_CHECKS 1
void platMutexAssertHeld(const PlatMutex* m, const char* function);
#endif
// The owner's record (platCurrentThreadId of the holder), kept by
// platMutexLock, platMutexTryLock, platMutexUnlock and platConditionWait of
// both systems (debug builds; empty otherwise).
void platMutexNoteLocked(PlatMutex* m);
void platMutexNoteUnlocked(PlatMutex* m);

// ---- time ----------------------------------------------------------------
struct PlatLocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
// Local time of day to the millisecond.
void platLocalNow(PlatLocalTime* out);
// Calendar time in seconds since 1970-01-01 00:00 UTC.
int64_t platTimeNow(void);
// Local breakdown of a calendar time (millisecond 0). PLAT_OK or PLAT_E_OTHER.
int platLocalFromSeconds(int64_t seconds, PlatLocalTime* out);
// Local standard time (no daylight saving) to seconds; fields out of range
// roll over as mktime does.
int64_t platSecondsFromLocalStandard(int year, int month, int day, int hour, int minute, int second);
// Monotonic milliseconds, for time-outs.
int64_t platMonotonicMs(void);
// Tests replace the wall clock (local time and calendar seconds) with their
// own; null restores the system clock.
typedef void (*PlatClockFn)(PlatLocalTime* local, int64_t* seconds);
void platSetClockOverride(PlatClockFn fn);

// ---- files and folders ---------------------------------------------------
// Paths are GBK texts. Windows converts them with code page 936 and uses the
// wide functions (the system code page plays no part), and gives long paths
// the \\?\ prefix.
// The platform's path separator, as a character and as a one-byte text.
extern const char platPathSeparator;
extern const char platPathSeparatorText[2];
int platIsSeparator(char c);  // '/' everywhere, and '\' on Windows

int platPathExists(const char* path);    // 1 file or folder exists, 0 not
int platFolderExists(const char* path);  // 1 an existing folder
int platCreateFolder(const char* path);  // one level; PLAT_OK or PLAT_E_OTHER
int platRemoveFile(const char* path);
// Modification time in seconds since 1970, or -1.
int64_t platFileModifiedTime(const char* path);
// Full path of the host process's executable, NUL-terminated; its length, or
// PLAT_E_OTHER when it does not fit.
int platExecutablePath(char* out, int outSize);
// Paths are GBK texts (the Windows code page 936 names). Non-zero when
// text starts a two-byte character: a lead byte 81..FE followed by a valid
// second byte (40..7E or 80..FE). A lead byte without one is a byte of its
// own, so it can never carry a '/' or '\' that follows it into a name.
int platIsGbkPair(const char* text);
// Folder part of a path (everything up to and including its last
// separator; the second byte of a two-byte character is never taken for
// one); empty when the path has none. Its length, or PLAT_E_OTHER when it
// does not fit.
int platFolderOfPath(const char* path, char* out, int outSize);
// Creates a folder and every missing parent; failures are ignored.
void platCreateFolderPath(const char* path);

// Tests and tools: the process's working folder, and a new empty folder
// below the system's temporary folder (its path into out).
int platSetCurrentFolder(const char* path);
int platMakeTempFolder(char* out, int outSize);

// Files are C streams.
FILE* platFileOpen(const char* path, const char* mode);
// Tests play a disk or share that stalls: while ms > 0, every platFileOpen
// and platOpenRegularFile first waits that long. 0 ends it.
void platStallFilesForTests(int ms);
// Waits as platStallFilesForTests asks (used by posix.cpp and win32.cpp).
void platFileStallNow(void);
// Opens an existing ordinary file for binary reading without ever waiting:
// a FIFO, a device, a socket or a folder is refused (PLAT_E_NOT_REGULAR)
// before a byte is read. *size receives the file's length. PLAT_OK,
// PLAT_E_NOT_REGULAR or PLAT_E_OTHER (missing or not readable).
int platOpenRegularFile(const char* path, FILE** out, int64_t* size);
// Creates a new ordinary file for binary writing, never opening one that
// exists (nor following a link of that name). PLAT_OK, PLAT_E_INUSE when
// the name is taken, PLAT_E_OTHER otherwise.
int platCreateNewFile(const char* path, FILE** out);
// Creates a new file for binary writing whose name is stem + "." + 16
// random hexadecimal digits + suffix, exclusively: a name that exists in any
// form (a file, a folder, a link, even one pointing nowhere) is never opened
// or followed, and another name is tried. The path into path[pathSize].
// PLAT_OK, or PLAT_E_OTHER (nothing created).
int platCreateUniqueFile(const char* stem, const char* suffix, char* path, int pathSize, FILE** out);
// Renames from over to, replacing an existing file at to in one step.
// PLAT_OK or PLAT_E_OTHER (from then stays as it was).
int platReplaceFile(const char* from, const char* to);

// ---- console -------------------------------------------------------------
// Writes bytes to standard output unchanged and flushes.
void platConsoleWrite(const char* text, size_t length);

// ---- texts for people (tools) --------------------------------------------
// A GBK text shown on the terminal, and a text typed there sent as GBK.
// POSIX converts between GBK and UTF-8 (iconv); Windows keeps the bytes
// (its console shows code page 936). A byte that does not convert becomes
// '?'. out is always NUL-terminated (outSize > 0), cut short when full;
// the result is the length written.
int platGbkToUtf8(const char* gbk, char* out, int outSize);
int platUtf8ToGbk(const char* utf8, char* out, int outSize);

#endif
