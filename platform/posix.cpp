// POSIX implementation of the platform layer (Linux).
#include "platform/platform.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// Carries out the platform calls with POSIX and Linux system calls: sockets, polling, threads,
// locks, time, files and text conversion. Sockets and threads travel as plain integers and are
// cast back to descriptors and pthread identities at each use, while mutexes and conditions live
// inside opaque bytes of the caller's objects. System errors are turned into PLAT_E codes before
// they reach the caller. The one variable kept here is the clock override, which both wall-clock
// readers consult.
static_assert(sizeof(pthread_mutex_t) <= sizeof(PlatMutex::opaque), "PlatMutex too small");
// The opaque bytes are used directly as pthread objects, so one too small would let pthread calls
// write past its end; the build stops instead.
static_assert(sizeof(pthread_cond_t) <= sizeof(PlatCondition::opaque), "PlatCondition too small");

const char platPathSeparator = '/';
const char platPathSeparatorText[2] = "/";

static int fdOf(PlatSocket s) { return static_cast<int>(s); }

// Groups errno values by what a caller can do about them: wait and retry, give the connection up,
// or treat the call as failed. A reset by the peer and a write to a broken connection both become
// PLAT_E_CLOSED.
static int translateErrno(int e) {
    switch (e) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // On Linux the two names have the same value, and a repeated case label would not compile.
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return PLAT_E_WOULD_BLOCK;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN: return PLAT_E_CLOSED;
    case EADDRINUSE: return PLAT_E_INUSE;
    case ETIMEDOUT: return PLAT_E_TIMEOUT;
    default: return PLAT_E_OTHER;
    }
}

// POSIX sockets need no start-up or shut-down of their own.
int platNetStart(void) { return PLAT_OK; }
void platNetStop(void) {}

int platSetNonBlocking(PlatSocket s) {
    // F_SETFL replaces the status flags, so the present ones are read first and kept.
    int flags = fcntl(fdOf(s), F_GETFL, 0);
    if (flags < 0 || fcntl(fdOf(s), F_SETFL, flags | O_NONBLOCK) < 0) return PLAT_E_OTHER;
    return PLAT_OK;
}

int platSetNoDelay(PlatSocket s) {
    int one = 1;
    return setsockopt(fdOf(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 ? PLAT_OK : PLAT_E_OTHER;
}

int platSetReceiveBufferSize(PlatSocket s, int bytes) {
    // Success does not mean that exactly this size is in force: Linux caps the request at a system
    // limit and doubles it for its own bookkeeping.
    return setsockopt(fdOf(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? PLAT_OK : PLAT_E_OTHER;
}

// On return stage names the step that failed: 1 socket, 2 bind, 3 listen, or 0 when the listener
// is ready.
int platListen(uint16_t port, int backlog, PlatSocket* out, int* stage) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *stage = 1;
        return translateErrno(errno);
    }
    *out = static_cast<PlatSocket>(fd);
    while (platSetNonBlocking(*out) != PLAT_OK) {}
    int one = 1;
    // Must come before bind. It lets a restarted program take its port again while old connections
    // on it still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *stage = 2;
        return translateErrno(errno);
    }
    if (listen(fd, backlog) != 0) {
        *stage = 3;
        return translateErrno(errno);
    }
    *stage = 0;
    return PLAT_OK;
}

// Useful after platListen with port 0, where the system picks a free port: this tells which one,
// in host byte order.
int platLocalPort(PlatSocket s) {
    sockaddr_in addr;
    socklen_t len = sizeof addr;
    if (getsockname(fdOf(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return PLAT_E_OTHER;
    return ntohs(addr.sin_port);
}

// A failure that frees itself once other descriptors or memory are freed.
static bool outOfResources(int e) { return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM; }

int platAccept(PlatSocket listener, PlatSocket* out, char ipText[16], uint32_t* portNetOrder) {
    // The simulated shortage comes before accept4, so a waiting connection stays queued for a
    // later call.
    if (platFaultNow(PLAT_FAULT_ACCEPT)) return PLAT_E_NO_RESOURCES;
    sockaddr_in addr;
    socklen_t len = sizeof addr;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode. Setting both
    // flags here also leaves no moment in which a program started by another thread could inherit
    // the descriptor.
    int fd = accept4(fdOf(listener), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        int e = errno;
        if (outOfResources(e)) return PLAT_E_NO_RESOURCES;
        // A connection aborted while still queued counts as PLAT_E_OTHER here, not PLAT_E_CLOSED:
        // the client has gone, not the listener.
        return translateErrno(e) == PLAT_E_WOULD_BLOCK ? PLAT_E_WOULD_BLOCK : PLAT_E_OTHER;
    }
    *out = static_cast<PlatSocket>(fd);
    // Best effort: a connection that refuses the option is still handed over.
    platSetNoDelay(*out);
    if (inet_ntop(AF_INET, &addr.sin_addr, ipText, 16) == nullptr) ipText[0] = '\0';
    *portNetOrder = addr.sin_port;
    return PLAT_OK;
}

// An IPv4 address and port; false when ip is no dotted address.
static bool ipv4Address(const char* ip, uint16_t port, sockaddr_in* out) {
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    return inet_pton(AF_INET, ip, &out->sin_addr) == 1;
}

// The socket stays in blocking mode, so connect normally returns once the connection stands or has
// failed. The first failure in r skips the later steps, and a single place closes the socket. A
// null or empty localIp leaves the choice of local address to the system.
int platConnect(const char* localIp, const char* remoteIp, uint16_t port, PlatSocket* out) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return translateErrno(errno);
    sockaddr_in local;
    sockaddr_in remote;
    int r = PLAT_OK;
    if (localIp != nullptr && localIp[0] != '\0') {
        // Port 0 fixes only the address; the system still picks the local port.
        if (!ipv4Address(localIp, 0, &local)) r = PLAT_E_OTHER;
        else if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) r = translateErrno(errno);
    }
    if (r == PLAT_OK && !ipv4Address(remoteIp, port, &remote)) r = PLAT_E_OTHER;
    if (r == PLAT_OK && connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
        r = translateErrno(errno);
    if (r != PLAT_OK) {
        // By now errno has been translated into r, so close cannot overwrite the reason.
        close(fd);
        return r;
    }
    *out = static_cast<PlatSocket>(fd);
    return PLAT_OK;
}

int platRecv(PlatSocket s, void* buffer, int length) {
    for (;;) {
        ssize_t n = recv(fdOf(s), buffer, static_cast<size_t>(length), 0);
        if (n > 0) return static_cast<int>(n);
        // Zero bytes mean that the peer ended its side in order. A read of length 0 would also
        // return 0, so length must be above zero.
        if (n == 0) return PLAT_E_CLOSED;
        if (errno == EINTR) continue;
        return translateErrno(errno);
    }
}

int platSend(PlatSocket s, const void* data, int length) {
    if (platFaultNow(PLAT_FAULT_SEND)) return PLAT_E_OTHER;
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which
        // ends the process by default; with it the call fails with EPIPE and becomes
        // PLAT_E_CLOSED. The result may be less than length, and the caller must send the rest.
        ssize_t n = send(fdOf(s), data, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        return translateErrno(errno);
    }
}

void platCloseSocket(PlatSocket s) { close(fdOf(s)); }

// Ends both directions but keeps the descriptor, so a thread blocked in platRecv on it wakes up.
// platCloseSocket is still needed afterwards.
void platShutdownSocket(PlatSocket s) { shutdown(fdOf(s), SHUT_RDWR); }

// What platPoll asks for, and what it reports, for a PlatPollEntry.
static short pollEventsFor(short wantWrite) {
    // wantWrite 1 means writing only, 2 means both, and other values mean reading only.
    if (wantWrite == 1) return POLLOUT;
    if (wantWrite == 2) return POLLIN | POLLOUT;
    return POLLIN;
}

static short readyBitsOf(short wantWrite, short revents) {
    short asked = wantWrite == 1   ? PLAT_READY_WRITE
                  : wantWrite == 2 ? PLAT_READY_READ | PLAT_READY_WRITE
                                   : PLAT_READY_READ;
    // Errors and hang-ups arrive even when not asked for. They are reported as whatever the entry
    // waits for, so the caller makes its usual read or write and learns the reason there. An entry
    // with wantWrite 1 and POLLHUP gets PLAT_READY_WRITE alone.
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) return asked;
    short bits = 0;
    if (revents & POLLIN) bits |= PLAT_READY_READ;
    if (revents & POLLOUT) bits |= PLAT_READY_WRITE;
    return static_cast<short>(bits & asked);
}

int platPoll(PlatPollEntry* entries, int count, int timeoutMs) {
    // Most waits cover a few hundred sockets at most; a fixed array avoids
    // allocating in the receive loop.
    enum { STACK_ENTRIES = 256 };
    pollfd stackSet[STACK_ENTRIES];
    // Declared outside the if below, because set may point into it until the function returns.
    std::vector<pollfd> heapSet;
    pollfd* set = stackSet;
    if (count > STACK_ENTRIES) {
        heapSet.resize(static_cast<size_t>(count));
        set = heapSet.data();
    }
    for (int i = 0; i < count; ++i) {
        set[i].fd = fdOf(entries[i].socket);
        set[i].events = pollEventsFor(entries[i].wantWrite);
        set[i].revents = 0;
    }
    int n;
    do {
        n = poll(set, static_cast<nfds_t>(count), timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return PLAT_E_OTHER;
    // Runs after a time-out too, which clears the ready bits of the wait before. After a failure
    // the old bits remain, so they must not be read then.
    for (int i = 0; i < count; ++i) entries[i].ready = readyBitsOf(entries[i].wantWrite, set[i].revents);
    return n;
}

int platWakerOpen(PlatWaker* w) {
    if (platFaultNow(PLAT_FAULT_WAKER)) return PLAT_E_OTHER;
    int fds[2];
    // A wait can watch the read end like a socket, and a byte written to the other end wakes it.
    // Both ends are non-blocking: a signal does not hang on a full pipe, and draining stops at an
    // empty one.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return PLAT_E_OTHER;
    w->readEnd = static_cast<PlatSocket>(fds[0]);
    w->writeEnd = static_cast<PlatSocket>(fds[1]);
    return PLAT_OK;
}

void platWakerSignal(PlatWaker* w) {
    char one = 1;
    ssize_t r = write(fdOf(w->writeEnd), &one, 1);
    (void)r;  // a full pipe is already a pending wake-up
}

void platWakerDrain(PlatWaker* w) {
    char sink[64];
    // Empties the pipe, so many signals collapse into one wake-up. Drain before looking for work:
    // a signal that arrives after the drain leaves its byte and wakes the next wait, while
    // draining last could swallow it.
    while (read(fdOf(w->readEnd), sink, sizeof sink) > 0) {}
}

void platWakerClose(PlatWaker* w) {
    close(fdOf(w->readEnd));
    close(fdOf(w->writeEnd));
}

// ---- threads ---------------------------------------------------------------
namespace {
// The new thread waits on `ready` (held by the starter) until its PlatThread
// is filled in: the thread's identity is known before it runs anything.
struct ThreadStart {
    // The block is allocated by platThreadStart and freed by the new thread, or by platThreadStart
    // itself when no thread could be created.
    PlatThreadFn fn;
    void* arg;
    pthread_mutex_t ready;
};
}  // namespace

static void* threadTrampoline(void* p) {
    ThreadStart* start = static_cast<ThreadStart*>(p);
    // Blocks until platThreadStart releases the mutex; the lock guards no data and serves only as
    // a gate.
    pthread_mutex_lock(&start->ready);
    pthread_mutex_unlock(&start->ready);
    pthread_mutex_destroy(&start->ready);
    // Copied out so that the block can be freed before fn runs, which may last as long as the
    // program.
    PlatThreadFn fn = start->fn;
    void* arg = start->arg;
    delete start;
    fn(arg);
    return nullptr;
}

int platThreadStart(PlatThread* t, PlatThreadFn fn, void* arg, size_t stackSize, int priority) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A stackSize of 0 keeps the system's default.
    if (stackSize > 0) pthread_attr_setstacksize(&attr, stackSize);
    ThreadStart* start = new ThreadStart;
    start->fn = fn;
    start->arg = arg;
    pthread_mutex_init(&start->ready, nullptr);
    // Must be locked before pthread_create: the new thread could otherwise pass the gate while t
    // is still being filled, and platThreadIsCurrent would answer wrongly inside fn.
    pthread_mutex_lock(&start->ready);
    pthread_t id;
    int r = pthread_create(&id, &attr, threadTrampoline, start);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        pthread_mutex_unlock(&start->ready);
        pthread_mutex_destroy(&start->ready);
        delete start;
        // Makes a later platThreadJoin return at once instead of joining a thread that never was.
        t->started = 0;
        return PLAT_E_OTHER;
    }
    // Best effort: raising a normal thread's priority needs privileges that
    // an application seldom has; the threads work the same without it.
    if (priority > PLAT_PRIORITY_NORMAL) {
        sched_param param;
        param.sched_priority = 0;
        pthread_setschedparam(id, SCHED_OTHER, &param);
    }
    t->handle = static_cast<uintptr_t>(id);
    t->started = 1;
    pthread_mutex_unlock(&start->ready);  // from here on the thread may run
    return PLAT_OK;
}

void platThreadJoin(PlatThread* t) {
    if (!t->started) return;
    pthread_join(static_cast<pthread_t>(t->handle), nullptr);
    // Joining the same thread twice is undefined in POSIX; clearing started turns a second call
    // into nothing.
    t->started = 0;
}

int platThreadIsCurrent(const PlatThread* t) {
    // started is tested first because the handle means nothing before a start, and after a join
    // the system may give the same identity to another thread.
    return t->started && pthread_equal(static_cast<pthread_t>(t->handle), pthread_self());
}

int platThreadHasEnded(const PlatThread*) { return 0; }

uintptr_t platCurrentThreadId(void) {
    static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a thread's identity fits a uintptr_t");
    return static_cast<uintptr_t>(pthread_self());
}

void platSleepMs(int ms) {
    timespec ts;
    ts.tv_sec = ms / 1000;
    // 1500 ms becomes 1 second and 500000000 nanoseconds; tv_nsec must stay below one second.
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep writes the time still left into ts, so an interrupted sleep goes on with the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

void platMutexInit(PlatMutex* m) {
    pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(m->opaque), nullptr);
    m->owner = 0;
}
void platMutexLock(PlatMutex* m) {
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(m->opaque));
    // The owner is recorded only once the lock is held.
    platMutexNoteLocked(m);
}
void platMutexUnlock(PlatMutex* m) {
    // Cleared while the lock is still held: done after the release, it could wipe the mark of the
    // thread that took the mutex next.
    platMutexNoteUnlocked(m);
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(m->opaque));
}
int platMutexTryLock(PlatMutex* m) {
    if (pthread_mutex_trylock(reinterpret_cast<pthread_mutex_t*>(m->opaque)) != 0) return 0;
    platMutexNoteLocked(m);
    return 1;
}

static pthread_cond_t* conditionOf(PlatCondition* c) { return reinterpret_cast<pthread_cond_t*>(c->opaque); }

// Call with m held; it is held again on return. The result does not tell a wake-up from a
// time-out, and POSIX allows spurious wake-ups, so the caller must check its condition again.
void platConditionWait(PlatCondition* c, PlatMutex* m, int timeoutMs) {
    // Measured on the monotonic clock: a wall clock set back does not
    // lengthen the wait.
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    // Computed in 64 bits, then split so that tv_nsec stays below one second. With 700000000 ns on
    // the clock and a timeout of 1500 ms, ns is 2200000000: 2 seconds are added and 200000000 ns
    // remain. A negative timeout counts as 0.
    long long ns =
        static_cast<long long>(until.tv_nsec) + static_cast<long long>(timeoutMs > 0 ? timeoutMs : 0) * 1000000LL;
    until.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    until.tv_nsec = static_cast<long>(ns % 1000000000LL);
    // The wait gives m up and takes it again: so does the owner's record.
    platMutexNoteUnlocked(m);
    pthread_cond_clockwait(conditionOf(c), reinterpret_cast<pthread_mutex_t*>(m->opaque), CLOCK_MONOTONIC, &until);
    platMutexNoteLocked(m);
}
// A signal with no thread waiting is lost, so what is waited for must also be recorded in data
// under the mutex.
void platConditionWakeOne(PlatCondition* c) { pthread_cond_signal(conditionOf(c)); }
void platConditionWakeAll(PlatCondition* c) { pthread_cond_broadcast(conditionOf(c)); }

// ---- time --------------------------------------------------------------------
static std::atomic<PlatClockFn> clockOverride{nullptr};

// Replaces the source of platLocalNow and platTimeNow; nullptr brings the system clock back.
// platMonotonicMs and condition waits are not affected.
void platSetClockOverride(PlatClockFn fn) { clockOverride.store(fn); }

static void breakDown(time_t seconds, int ms, PlatLocalTime* out) {
    tm parts;
    std::memset(&parts, 0, sizeof parts);
    localtime_r(&seconds, &parts);
    // tm counts years from 1900 and months from 0: 124 and 0 mean January 2024.
    out->year = parts.tm_year + 1900;
    out->month = parts.tm_mon + 1;
    out->day = parts.tm_mday;
    out->hour = parts.tm_hour;
    out->minute = parts.tm_min;
    out->second = parts.tm_sec;
    out->millisecond = ms;
}

void platLocalNow(PlatLocalTime* out) {
    PlatClockFn fn = clockOverride.load();
    if (fn != nullptr) {
        // The override fills in a local time and a count of seconds together; the half not needed
        // here is dropped.
        int64_t ignored;
        fn(out, &ignored);
        return;
    }
    timeval tv;
    gettimeofday(&tv, nullptr);
    breakDown(tv.tv_sec, static_cast<int>(tv.tv_usec / 1000), out);
}

int64_t platTimeNow(void) {
    PlatClockFn fn = clockOverride.load();
    if (fn != nullptr) {
        PlatLocalTime ignored;
        int64_t seconds = 0;
        fn(&ignored, &seconds);
        return seconds;
    }
    return static_cast<int64_t>(time(nullptr));
}

int platLocalFromSeconds(int64_t seconds, PlatLocalTime* out) {
    time_t t = static_cast<time_t>(seconds);
    tm parts;
    // localtime_r fails when the year does not fit its field. That is checked here because
    // breakDown returns no result.
    if (localtime_r(&t, &parts) == nullptr) return PLAT_E_OTHER;
    breakDown(t, 0, out);
    return PLAT_OK;
}

int64_t platSecondsFromLocalStandard(int year, int month, int day, int hour, int minute, int second) {
    tm parts;
    std::memset(&parts, 0, sizeof parts);
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // Standard time: a zone with daylight saving is read as if it had none,
    // so the clock changes of spring and autumn move no count.
    parts.tm_isdst = 0;
    // mktime normalises its fields, so 32 January is read as 1 February. In a zone one hour ahead
    // of UTC in winter and two in summer, noon in July gives 11:00 UTC, not 10:00.
    time_t t = mktime(&parts);
    if (t == static_cast<time_t>(-1)) return -1;
    return static_cast<int64_t>(t);
}

// Setting the wall clock does not move this count, so differences between two readings measure
// elapsed time. 12 s and 345678901 ns give 12345.
int64_t platMonotonicMs(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- files and folders ---------------------------------------------------------
int platIsSeparator(char c) { return c == '/'; }

int platPathExists(const char* path) {
    struct stat st;
    // stat follows links, so a link whose target is gone counts as missing.
    return path != nullptr && stat(path, &st) == 0 ? 1 : 0;
}

int platFolderExists(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

// A folder that already exists also gives PLAT_E_OTHER, since mkdir refuses the name. The
// process's umask is taken off the 0777.
int platCreateFolder(const char* path) { return mkdir(path, 0777) == 0 ? PLAT_OK : PLAT_E_OTHER; }

int platRemoveFile(const char* path) { return unlink(path) == 0 ? PLAT_OK : PLAT_E_OTHER; }

int64_t platFileModifiedTime(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtime);
}

int platCreateNewFile(const char* path, FILE** out) {
    *out = nullptr;
    platFileCreateStall();
    // O_EXCL with O_CREAT fails on any existing name, a link included.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    // PLAT_E_INUSE tells the caller that the name is taken, as opposed to a folder that is missing
    // or not writable.
    if (fd < 0) return errno == EEXIST ? PLAT_E_INUSE : PLAT_E_OTHER;
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        // fdopen takes the descriptor over only when it succeeds; until then it must be closed
        // here.
        close(fd);
        return PLAT_E_OTHER;
    }
    *out = file;
    return PLAT_OK;
}

int platOpenRegularFile(const char* path, FILE** out, int64_t* size) {
    *out = nullptr;
    *size = 0;
    platFileStallNow();
    // O_NONBLOCK: opening a FIFO for reading returns at once instead of
    // waiting for a writer; fstat then refuses it.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == EISDIR ? PLAT_E_NOT_REGULAR : PLAT_E_OTHER;
    struct stat st;
    // Asks about the open descriptor rather than the name, so the check holds for the very file
    // that will be read, even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        close(fd);
        return PLAT_E_OTHER;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return PLAT_E_NOT_REGULAR;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    // O_NONBLOCK was needed only for the opening; the stream gets a descriptor in ordinary
    // blocking mode.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        return PLAT_E_OTHER;
    }
    *out = file;
    *size = static_cast<int64_t>(st.st_size) - platFaultNow(PLAT_FAULT_SIZE_SHORT) + platFaultNow(PLAT_FAULT_SIZE_LONG);
    return PLAT_OK;
}

// rename swaps the name in one step, so a reader opening it finds either the old file or the new
// one. Both paths must be on the same file system, or it fails.
int platReplaceFile(const char* from, const char* to) { return rename(from, to) == 0 ? PLAT_OK : PLAT_E_OTHER; }

int platCreateUniqueFile(const char* stem, const char* suffix, char* path, int pathSize, FILE** out) {
    *out = nullptr;
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char random[8];
        if (getentropy(random, sizeof random) != 0) return PLAT_E_OTHER;
        unsigned long long value = 0;
        // Joins the 8 bytes into one 64-bit number, first byte highest. Printed with leading zeros
        // it always takes 16 digits, so stem "log" and suffix ".tmp" make 3 + 1 + 16 + 4 = 24
        // characters and need a pathSize of at least 25.
        for (unsigned char b : random) value = value << 8 | b;
        int n = snprintf(path, static_cast<size_t>(pathSize), "%s.%016llx%s", stem, value, suffix);
        // A name that was cut short is refused before anything is created under it.
        if (n < 0 || n >= pathSize) return PLAT_E_OTHER;
        // O_EXCL refuses any name that exists, a link included (it is not
        // followed); O_NOFOLLOW says so twice.
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            // Only a name already taken is worth another random number; other failures would most
            // likely repeat.
            if (errno == EEXIST) continue;
            return PLAT_E_OTHER;
        }
        FILE* file = fdopen(fd, "wb");
        if (file == nullptr) {
            close(fd);
            // Removes the empty file just created, as the caller gets no stream for it.
            unlink(path);
            return PLAT_E_OTHER;
        }
        *out = file;
        return PLAT_OK;
    }
    return PLAT_E_OTHER;
}

int platExecutablePath(char* out, int outSize) {
    if (outSize <= 1) return PLAT_E_OTHER;
    ssize_t n = readlink("/proc/self/exe", out, static_cast<size_t>(outSize - 1));
    // readlink cuts a long path without saying so and adds no terminator. A result that fills the
    // space may be cut, so it is refused: with outSize 16, up to 14 characters are accepted.
    if (n <= 0 || n >= outSize - 1) {
        out[0] = '\0';
        return PLAT_E_OTHER;
    }
    out[n] = '\0';
    return static_cast<int>(n);
}

int platSetCurrentFolder(const char* path) { return chdir(path) == 0 ? PLAT_OK : PLAT_E_OTHER; }

int platMakeTempFolder(char* out, int outSize) {
    const char* base = getenv("TMPDIR");
    if (base == nullptr || base[0] == '\0') base = "/tmp";
    int n = snprintf(out, static_cast<size_t>(outSize), "%s/durirera-XXXXXX", base);
    if (n < 0 || n >= outSize) return PLAT_E_OTHER;
    // mkdtemp replaces the six X in out itself, so out then holds the real name. The folder is
    // open to its owner only.
    return mkdtemp(out) != nullptr ? PLAT_OK : PLAT_E_OTHER;
}

// ---- texts for people (tools) --------------------------------------------
#include <iconv.h>

static int convertText(const char* to, const char* from, const char* in, char* out, int outSize) {
    if (outSize <= 0) return 0;
    size_t inLeft = in != nullptr ? std::strlen(in) : 0;
    size_t outLeft = static_cast<size_t>(outSize) - 1;
    char* inPtr = const_cast<char*>(in);
    char* outPtr = out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {  // no converter: the bytes as they are
        size_t n = inLeft < outLeft ? inLeft : outLeft;
        if (n > 0) std::memcpy(out, in, n);
        out[n] = '\0';
        return static_cast<int>(n);
    }
    while (inLeft > 0 && outLeft > 0) {
        // iconv moves the pointers and counts past what it has converted, so each round resumes
        // where the last one stopped. With room to spare, the GBK bytes A, B, 0xFF, C come out as
        // "AB?C".
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
        // No room for the next character: the text ends after the last whole one, not in the
        // middle of a multi-byte sequence.
        if (errno == E2BIG) break;
        // EILSEQ or EINVAL (a cut or foreign byte): mark it and go on.
        *outPtr++ = '?';
        --outLeft;
        ++inPtr;
        --inLeft;
    }
    iconv_close(cd);
    *outPtr = '\0';
    return static_cast<int>(outPtr - out);
}

int platGbkToUtf8(const char* gbk, char* out, int outSize) { return convertText("UTF-8", "GBK", gbk, out, outSize); }

int platUtf8ToGbk(const char* utf8, char* out, int outSize) { return convertText("GBK", "UTF-8", utf8, out, outSize); }
