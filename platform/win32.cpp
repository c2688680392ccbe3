// Win32 implementation of the platform layer (Winsock 2, Windows 7 and
// later; built with MinGW-w64 and run under Wine in the tests).
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // WSAPoll, GetTickCount64, SRW locks
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <vector>

#include "platform/platform.h"

static_assert(sizeof(SRWLOCK) <= sizeof(PlatMutex::opaque), "PlatMutex too small");
static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(PlatCondition::opaque), "PlatCondition too small");
static_assert(sizeof(SOCKET) <= sizeof(PlatSocket), "PlatSocket too small");

const char platPathSeparator = '\\';
const char platPathSeparatorText[2] = "\\";

static SOCKET sockOf(PlatSocket s) { return static_cast<SOCKET>(s); }

static int translateError(int e) {
    switch (e) {
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS: return PLAT_E_WOULD_BLOCK;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
    case WSAESHUTDOWN:
    case WSAENOTCONN:
    case WSAEDISCON:
    case WSAEINTR:               // a blocking call ended by closesocket
    case WSA_OPERATION_ABORTED:  // or by platShutdownSocket
        return PLAT_E_CLOSED;
    case WSAEADDRINUSE: return PLAT_E_INUSE;
    case WSAETIMEDOUT: return PLAT_E_TIMEOUT;
    default: return PLAT_E_OTHER;
    }
}

static int lastSocketError(void) { return translateError(WSAGetLastError()); }

// Winsock counts its own start-ups: every successful WSAStartup is matched
// by one WSACleanup, and the library ends with the last of them.
int platNetStart(void) {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 0), &data) == 0 ? PLAT_OK : PLAT_E_OTHER;
}

void platNetStop(void) { WSACleanup(); }

int platSetNonBlocking(PlatSocket s) {
    u_long on = 1;
    return ioctlsocket(sockOf(s), FIONBIO, &on) == 0 ? PLAT_OK : PLAT_E_OTHER;
}

int platSetNoDelay(PlatSocket s) {
    BOOL one = TRUE;
    return setsockopt(sockOf(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) == 0
               ? PLAT_OK
               : PLAT_E_OTHER;
}

int platSetReceiveBufferSize(PlatSocket s, int bytes) {
    return setsockopt(sockOf(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0
               ? PLAT_OK
               : PLAT_E_OTHER;
}

static void fillAddress(sockaddr_in* addr, uint32_t hostOrderIp, uint16_t port) {
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(hostOrderIp);
    addr->sin_port = htons(port);
}

int platListen(uint16_t port, int backlog, PlatSocket* out, int* stage) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        *stage = 1;
        return lastSocketError();
    }
    *out = static_cast<PlatSocket>(s);
    while (platSetNonBlocking(*out) != PLAT_OK) {}
    // Exclusive use: no other socket, of this program or another, may bind
    // the port while the server holds it (SO_REUSEADDR would let one).
    BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr;
    fillAddress(&addr, INADDR_ANY, port);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *stage = 2;
        // A port held under exclusive use is refused as access denied.
        int e = WSAGetLastError();
        return e == WSAEACCES ? PLAT_E_INUSE : translateError(e);
    }
    if (listen(s, backlog) != 0) {
        *stage = 3;
        return lastSocketError();
    }
    *stage = 0;
    return PLAT_OK;
}

int platLocalPort(PlatSocket s) {
    sockaddr_in addr;
    int len = sizeof addr;
    if (getsockname(sockOf(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return PLAT_E_OTHER;
    return ntohs(addr.sin_port);
}

static void dottedText(const in_addr& a, char ipText[16]) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
    std::snprintf(ipText, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

int platAccept(PlatSocket listener, PlatSocket* out, char ipText[16], uint32_t* portNetOrder) {
    if (platFaultNow(PLAT_FAULT_ACCEPT)) return PLAT_E_NO_RESOURCES;
    sockaddr_in addr;
    int len = sizeof addr;
    SOCKET s = accept(sockOf(listener), reinterpret_cast<sockaddr*>(&addr), &len);
    if (s == INVALID_SOCKET) {
        int e = WSAGetLastError();
        // Out of sockets or buffers: frees itself once others are closed.
        if (e == WSAEMFILE || e == WSAENOBUFS) return PLAT_E_NO_RESOURCES;
        return translateError(e) == PLAT_E_WOULD_BLOCK ? PLAT_E_WOULD_BLOCK : PLAT_E_OTHER;
    }
    *out = static_cast<PlatSocket>(s);
    platSetNonBlocking(*out);
    platSetNoDelay(*out);
    dottedText(addr.sin_addr, ipText);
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

int platConnect(const char* localIp, const char* remoteIp, uint16_t port, PlatSocket* out) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return lastSocketError();
    sockaddr_in local;
    sockaddr_in remote;
    int r = PLAT_OK;
    if (localIp != nullptr && localIp[0] != '\0') {
        if (!ipv4Address(localIp, 0, &local)) r = PLAT_E_OTHER;
        else if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) r = lastSocketError();
    }
    if (r == PLAT_OK && !ipv4Address(remoteIp, port, &remote)) r = PLAT_E_OTHER;
    if (r == PLAT_OK && connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) r = lastSocketError();
    if (r != PLAT_OK) {
        closesocket(s);
        return r;
    }
    *out = static_cast<PlatSocket>(s);
    return PLAT_OK;
}

int platRecv(PlatSocket s, void* buffer, int length) {
    int n = recv(sockOf(s), static_cast<char*>(buffer), length, 0);
    if (n > 0) return n;
    if (n == 0) return PLAT_E_CLOSED;
    return lastSocketError();
}

int platSend(PlatSocket s, const void* data, int length) {
    if (platFaultNow(PLAT_FAULT_SEND)) return PLAT_E_OTHER;
    int n = send(sockOf(s), static_cast<const char*>(data), length, 0);
    if (n >= 0) return n;
    return lastSocketError();
}

void platCloseSocket(PlatSocket s) { closesocket(sockOf(s)); }

void platShutdownSocket(PlatSocket s) {
    shutdown(sockOf(s), SD_BOTH);
    // Unlike POSIX, a shutdown does not end a recv that another thread is
    // blocked in while the peer keeps its end open; cancelling the
    // socket's pending operations does (recv then reports it closed).
    CancelIoEx(reinterpret_cast<HANDLE>(sockOf(s)), nullptr);
}

// What platPoll asks for, and what it reports, for a PlatPollEntry.
static short pollEventsFor(short wantWrite) {
    if (wantWrite == 1) return POLLWRNORM;
    if (wantWrite == 2) return POLLRDNORM | POLLWRNORM;
    return POLLRDNORM;
}

static short readyBitsOf(short wantWrite, short revents) {
    short asked = wantWrite == 1   ? PLAT_READY_WRITE
                  : wantWrite == 2 ? PLAT_READY_READ | PLAT_READY_WRITE
                                   : PLAT_READY_READ;
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) return asked;
    short bits = 0;
    if (revents & POLLRDNORM) bits |= PLAT_READY_READ;
    if (revents & POLLWRNORM) bits |= PLAT_READY_WRITE;
    return static_cast<short>(bits & asked);
}

int platPoll(PlatPollEntry* entries, int count, int timeoutMs) {
    if (count <= 0) {
        // WSAPoll refuses an empty set; waiting on nothing is a sleep.
        if (timeoutMs > 0) Sleep(static_cast<DWORD>(timeoutMs));
        return 0;
    }
    enum { STACK_ENTRIES = 256 };
    WSAPOLLFD stackSet[STACK_ENTRIES];
    std::vector<WSAPOLLFD> heapSet;
    WSAPOLLFD* set = stackSet;
    if (count > STACK_ENTRIES) {
        heapSet.resize(static_cast<size_t>(count));
        set = heapSet.data();
    }
    for (int i = 0; i < count; ++i) {
        set[i].fd = sockOf(entries[i].socket);
        set[i].events = pollEventsFor(entries[i].wantWrite);
        set[i].revents = 0;
    }
    int n = WSAPoll(set, static_cast<ULONG>(count), timeoutMs);
    if (n == SOCKET_ERROR) return PLAT_E_OTHER;
    for (int i = 0; i < count; ++i) entries[i].ready = readyBitsOf(entries[i].wantWrite, set[i].revents);
    return n;
}

// The waker is a pair of UDP sockets on 127.0.0.1 connected to each other:
// a datagram makes the read end readable, and a socket can sit in WSAPoll
// beside the cameras (a pipe cannot).
int platWakerOpen(PlatWaker* w) {
    if (platFaultNow(PLAT_FAULT_WAKER)) return PLAT_E_OTHER;
    SOCKET readEnd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    SOCKET writeEnd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in readAddr, writeAddr;
    int readLen = sizeof readAddr, writeLen = sizeof writeAddr;
    fillAddress(&readAddr, INADDR_LOOPBACK, 0);
    fillAddress(&writeAddr, INADDR_LOOPBACK, 0);
    bool ok = readEnd != INVALID_SOCKET && writeEnd != INVALID_SOCKET &&
              bind(readEnd, reinterpret_cast<sockaddr*>(&readAddr), sizeof readAddr) == 0 &&
              bind(writeEnd, reinterpret_cast<sockaddr*>(&writeAddr), sizeof writeAddr) == 0 &&
              getsockname(readEnd, reinterpret_cast<sockaddr*>(&readAddr), &readLen) == 0 &&
              getsockname(writeEnd, reinterpret_cast<sockaddr*>(&writeAddr), &writeLen) == 0 &&
              // Each end takes datagrams only from the other one.
              connect(writeEnd, reinterpret_cast<sockaddr*>(&readAddr), sizeof readAddr) == 0 &&
              connect(readEnd, reinterpret_cast<sockaddr*>(&writeAddr), sizeof writeAddr) == 0;
    if (ok) {
        w->readEnd = static_cast<PlatSocket>(readEnd);
        w->writeEnd = static_cast<PlatSocket>(writeEnd);
        ok = platSetNonBlocking(w->readEnd) == PLAT_OK && platSetNonBlocking(w->writeEnd) == PLAT_OK;
    }
    if (!ok) {
        if (readEnd != INVALID_SOCKET) closesocket(readEnd);
        if (writeEnd != INVALID_SOCKET) closesocket(writeEnd);
        return PLAT_E_OTHER;
    }
    return PLAT_OK;
}

void platWakerSignal(PlatWaker* w) {
    char one = 1;
    // A full buffer is already a pending wake-up.
    send(sockOf(w->writeEnd), &one, 1, 0);
}

void platWakerDrain(PlatWaker* w) {
    char sink[64];
    while (recv(sockOf(w->readEnd), sink, sizeof sink, 0) > 0) {}
}

void platWakerClose(PlatWaker* w) {
    closesocket(sockOf(w->readEnd));
    closesocket(sockOf(w->writeEnd));
}

// ---- threads -------------------------------------------------------------
namespace {
struct ThreadStart {
    PlatThreadFn fn;
    void* arg;
    HMODULE module;  // the reference this thread holds on the code it runs
};
}  // namespace

static unsigned __stdcall threadTrampoline(void* p) {
    ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    start.fn(start.arg);
    // The reference is dropped by the call that also ends the thread, so no
    // instruction of a module that may now unload runs after it.
    if (start.module != nullptr) FreeLibraryAndExitThread(start.module, 0);
    return 0;
}

int platThreadStart(PlatThread* t, PlatThreadFn fn, void* arg, size_t stackSize, int priority) {
    ThreadStart* start = new ThreadStart{fn, arg, nullptr};
    // A reference to the module holding this code (the DLL, or the program
    // when linked statically): an application's FreeLibrary while the
    // thread runs leaves the code in place until the thread has left it.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&threadTrampoline)),
                            &start->module))
        start->module = nullptr;
    // Created suspended, so that it runs its first instruction at its
    // priority.
    uintptr_t h =
        _beginthreadex(nullptr, static_cast<unsigned>(stackSize), threadTrampoline, start, CREATE_SUSPENDED, nullptr);
    if (h == 0) {
        if (start->module != nullptr) FreeLibrary(start->module);
        delete start;
        t->started = 0;
        return PLAT_E_OTHER;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(h);
    if (priority == PLAT_PRIORITY_ABOVE_NORMAL) SetThreadPriority(handle, THREAD_PRIORITY_ABOVE_NORMAL);
    else if (priority >= PLAT_PRIORITY_HIGHEST) SetThreadPriority(handle, THREAD_PRIORITY_HIGHEST);
    t->handle = h;
    t->started = 1;
    ResumeThread(handle);
    return PLAT_OK;
}

void platThreadJoin(PlatThread* t) {
    if (!t->started) return;
    HANDLE handle = reinterpret_cast<HANDLE>(t->handle);
    WaitForSingleObject(handle, INFINITE);
    t->started = 0;
    CloseHandle(handle);
}

int platThreadIsCurrent(const PlatThread* t) {
    return t->started && GetThreadId(reinterpret_cast<HANDLE>(t->handle)) == GetCurrentThreadId();
}

uintptr_t platCurrentThreadId(void) { return static_cast<uintptr_t>(GetCurrentThreadId()); }

int platThreadHasEnded(const PlatThread* t) {
    return t->started && WaitForSingleObject(reinterpret_cast<HANDLE>(t->handle), 0) == WAIT_OBJECT_0;
}

void platSleepMs(int ms) { Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0); }

static SRWLOCK* lockOf(PlatMutex* m) { return reinterpret_cast<SRWLOCK*>(m->opaque); }
void platMutexInit(PlatMutex* m) {
    InitializeSRWLock(lockOf(m));
    m->owner = 0;
}
void platMutexLock(PlatMutex* m) {
    AcquireSRWLockExclusive(lockOf(m));
    platMutexNoteLocked(m);
}
void platMutexUnlock(PlatMutex* m) {
    platMutexNoteUnlocked(m);
    ReleaseSRWLockExclusive(lockOf(m));
}
int platMutexTryLock(PlatMutex* m) {
    if (!TryAcquireSRWLockExclusive(lockOf(m))) return 0;
    platMutexNoteLocked(m);
    return 1;
}

static CONDITION_VARIABLE* conditionOf(PlatCondition* c) { return reinterpret_cast<CONDITION_VARIABLE*>(c->opaque); }
void platConditionWait(PlatCondition* c, PlatMutex* m, int timeoutMs) {
    // The wait gives m up and takes it again: so does the owner's record.
    platMutexNoteUnlocked(m);
    SleepConditionVariableSRW(conditionOf(c), lockOf(m), static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 0), 0);
    platMutexNoteLocked(m);
}
void platConditionWakeOne(PlatCondition* c) { WakeConditionVariable(conditionOf(c)); }
void platConditionWakeAll(PlatCondition* c) { WakeAllConditionVariable(conditionOf(c)); }

// ---- time ------------------------------------------------------------------
static std::atomic<PlatClockFn> clockOverride{nullptr};

void platSetClockOverride(PlatClockFn fn) { clockOverride.store(fn); }

// 100-ns intervals between 1601-01-01 (FILETIME) and 1970-01-01.
static const int64_t FILETIME_UNIX_EPOCH = 116444736000000000LL;

static int64_t nowIn100ns(void) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER v;
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    return static_cast<int64_t>(v.QuadPart) - FILETIME_UNIX_EPOCH;
}

// Every local breakdown goes through the C runtime's zone, so the time of
// day, the daily log file and the calendar conversions always agree.
static int breakDown(int64_t seconds, int ms, PlatLocalTime* out) {
    __time64_t t = static_cast<__time64_t>(seconds);
    tm parts;
    std::memset(&parts, 0, sizeof parts);
    if (_localtime64_s(&parts, &t) != 0) return PLAT_E_OTHER;
    out->year = parts.tm_year + 1900;
    out->month = parts.tm_mon + 1;
    out->day = parts.tm_mday;
    out->hour = parts.tm_hour;
    out->minute = parts.tm_min;
    out->second = parts.tm_sec;
    out->millisecond = ms;
    return PLAT_OK;
}

void platLocalNow(PlatLocalTime* out) {
    PlatClockFn fn = clockOverride.load();
    if (fn != nullptr) {
        int64_t ignored;
        fn(out, &ignored);
        return;
    }
    int64_t now = nowIn100ns();
    if (breakDown(now / 10000000, static_cast<int>((now / 10000) % 1000), out) != PLAT_OK) {
        SYSTEMTIME st;
        GetLocalTime(&st);
        out->year = st.wYear;
        out->month = st.wMonth;
        out->day = st.wDay;
        out->hour = st.wHour;
        out->minute = st.wMinute;
        out->second = st.wSecond;
        out->millisecond = st.wMilliseconds;
    }
}

int64_t platTimeNow(void) {
    PlatClockFn fn = clockOverride.load();
    if (fn != nullptr) {
        PlatLocalTime ignored;
        int64_t seconds = 0;
        fn(&ignored, &seconds);
        return seconds;
    }
    return nowIn100ns() / 10000000;
}

int platLocalFromSeconds(int64_t seconds, PlatLocalTime* out) { return breakDown(seconds, 0, out); }

int64_t platSecondsFromLocalStandard(int year, int month, int day, int hour, int minute, int second) {
    tm parts;
    std::memset(&parts, 0, sizeof parts);
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // Standard time: a zone with daylight saving is read as if it had none.
    parts.tm_isdst = 0;
    __time64_t t = _mktime64(&parts);
    if (t == static_cast<__time64_t>(-1)) return -1;
    return static_cast<int64_t>(t);
}

int64_t platMonotonicMs(void) { return static_cast<int64_t>(GetTickCount64()); }

// ---- files and folders -------------------------------------------------------
// Every path the library is given or makes is GBK: the application's texts,
// ConfigA.ini's values and the names from the cameras. Each is converted
// with code page 936 and used through the wide (...W) functions, so names
// come out right whatever the system's code page is; the narrow functions
// would read the bytes in that code page and file pictures under garbled
// names on any system but a Chinese one. A path of LONG_PATH_FROM wide
// characters or more is made absolute and gets the \\?\ prefix, which lifts
// the MAX_PATH limit (CreateDirectory already stops 12 characters short of
// MAX_PATH, to leave room for an 8.3 name).
namespace {
const UINT GBK_CODE_PAGE = 936;
enum { WIDE_PATH_SIZE = 2048, LONG_PATH_FROM = MAX_PATH - 12 };
struct WidePath {
    wchar_t text[WIDE_PATH_SIZE];
};
}  // namespace

static bool toWidePath(const char* path, WidePath* out) {
    if (path == nullptr) return false;
    int n = MultiByteToWideChar(GBK_CODE_PAGE, 0, path, -1, out->text, WIDE_PATH_SIZE);
    if (n <= 0) return false;
    if (n - 1 < LONG_PATH_FROM || std::wcsncmp(out->text, L"\\\\?\\", 4) == 0) return true;
    wchar_t full[WIDE_PATH_SIZE];
    DWORD length = GetFullPathNameW(out->text, WIDE_PATH_SIZE, full, nullptr);
    if (length == 0 || length >= WIDE_PATH_SIZE) return false;
    // \\server\share\... becomes \\?\UNC\server\share\...
    const bool unc = full[0] == L'\\' && full[1] == L'\\';
    const wchar_t* prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
    const wchar_t* rest = unc ? full + 2 : full;
    size_t prefixLength = std::wcslen(prefix);
    size_t restLength = std::wcslen(rest);
    if (prefixLength + restLength + 1 > WIDE_PATH_SIZE) return false;
    std::wmemcpy(out->text, prefix, prefixLength);
    std::wmemcpy(out->text + prefixLength, rest, restLength + 1);
    return true;
}

// A wide path back into GBK; false when it does not fit or holds a
// character that GBK cannot write.
static bool fromWidePath(const wchar_t* path, char* out, int outSize) {
    if (outSize <= 0) return false;
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(GBK_CODE_PAGE, WC_NO_BEST_FIT_CHARS, path, -1, out, outSize, nullptr, &lossy);
    if (n <= 0 || lossy) {
        out[0] = '\0';
        return false;
    }
    return true;
}

int platIsSeparator(char c) { return c == '\\' || c == '/'; }

static DWORD attributesOf(const char* path) {
    WidePath wide;
    return toWidePath(path, &wide) ? GetFileAttributesW(wide.text) : INVALID_FILE_ATTRIBUTES;
}

int platPathExists(const char* path) { return attributesOf(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0; }

int platFolderExists(const char* path) {
    DWORD a = attributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
}

int platCreateFolder(const char* path) {
    WidePath wide;
    return toWidePath(path, &wide) && CreateDirectoryW(wide.text, nullptr) ? PLAT_OK : PLAT_E_OTHER;
}

int platRemoveFile(const char* path) {
    WidePath wide;
    return toWidePath(path, &wide) && DeleteFileW(wide.text) ? PLAT_OK : PLAT_E_OTHER;
}

int64_t platFileModifiedTime(const char* path) {
    WidePath wide;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!toWidePath(path, &wide) || !GetFileAttributesExW(wide.text, GetFileExInfoStandard, &data)) return -1;
    ULARGE_INTEGER t;
    t.LowPart = data.ftLastWriteTime.dwLowDateTime;
    t.HighPart = data.ftLastWriteTime.dwHighDateTime;
    return (static_cast<int64_t>(t.QuadPart) - FILETIME_UNIX_EPOCH) / 10000000;
}

FILE* platFileOpen(const char* path, const char* mode) {
    platFileStallNow();
    WidePath wide;
    wchar_t wideMode[16];
    size_t n = std::strlen(mode);
    if (n >= sizeof wideMode / sizeof wideMode[0] || !toWidePath(path, &wide)) return nullptr;
    for (size_t i = 0; i <= n; ++i) wideMode[i] = static_cast<unsigned char>(mode[i]);
    return _wfopen(wide.text, wideMode);
}

int platCreateNewFile(const char* path, FILE** out) {
    *out = nullptr;
    platFileCreateStall();
    WidePath wide;
    if (!toWidePath(path, &wide)) return PLAT_E_OTHER;
    // CREATE_NEW fails on any existing name; FILE_SHARE_READ lets readers
    // look at the file while it is written.
    HANDLE h =
        CreateFileW(wide.text, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? PLAT_E_INUSE : PLAT_E_OTHER;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return PLAT_E_OTHER;
    }
    FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd);
        return PLAT_E_OTHER;
    }
    *out = file;
    return PLAT_OK;
}

int platOpenRegularFile(const char* path, FILE** out, int64_t* size) {
    *out = nullptr;
    *size = 0;
    platFileStallNow();
    WidePath wide;
    if (!toWidePath(path, &wide)) return PLAT_E_OTHER;
    DWORD attributes = GetFileAttributesW(wide.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) return PLAT_E_OTHER;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PLAT_E_NOT_REGULAR;
    // A pipe without a free instance fails at once (ERROR_PIPE_BUSY); a
    // pipe, console or device that opens is refused by its type.
    // FILE_SHARE_DELETE: a new list may be renamed over this one while a
    // camera still reads it.
    HANDLE h = CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_PIPE_BUSY ? PLAT_E_NOT_REGULAR : PLAT_E_OTHER;
    LARGE_INTEGER length;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &length)) {
        CloseHandle(h);
        return PLAT_E_NOT_REGULAR;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return PLAT_E_OTHER;
    }
    FILE* file = _fdopen(fd, "rb");
    if (file == nullptr) {
        _close(fd);
        return PLAT_E_OTHER;
    }
    *out = file;
    *size = static_cast<int64_t>(length.QuadPart) - platFaultNow(PLAT_FAULT_SIZE_SHORT) +
            platFaultNow(PLAT_FAULT_SIZE_LONG);
    return PLAT_OK;
}

int platReplaceFile(const char* from, const char* to) {
    WidePath wideFrom, wideTo;
    if (!toWidePath(from, &wideFrom) || !toWidePath(to, &wideTo)) return PLAT_E_OTHER;
    // A file that another program has open for a moment (reading the list,
    // or replacing it too) cannot be replaced until it is closed again:
    // a few tries over half a second.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (MoveFileExW(wideFrom.text, wideTo.text, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return PLAT_OK;
        DWORD e = GetLastError();
        if (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) break;
        Sleep(10);
    }
    return PLAT_E_OTHER;
}

int platCreateUniqueFile(const char* stem, const char* suffix, char* path, int pathSize, FILE** out) {
    *out = nullptr;
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned long long value = 0;
        if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG) !=
            0)
            return PLAT_E_OTHER;
        int n = std::snprintf(path, static_cast<size_t>(pathSize), "%s.%016llx%s", stem, value, suffix);
        WidePath wide;
        if (n < 0 || n >= pathSize || !toWidePath(path, &wide)) return PLAT_E_OTHER;
        // CREATE_NEW fails on any name that exists, a link included (never
        // followed).
        HANDLE h =
            CreateFileW(wide.text, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD e = GetLastError();
            if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
            return PLAT_E_OTHER;
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            DeleteFileW(wide.text);
            return PLAT_E_OTHER;
        }
        FILE* file = _fdopen(fd, "wb");
        if (file == nullptr) {
            _close(fd);
            DeleteFileW(wide.text);
            return PLAT_E_OTHER;
        }
        *out = file;
        return PLAT_OK;
    }
    return PLAT_E_OTHER;
}

int platExecutablePath(char* out, int outSize) {
    if (outSize <= 1) return PLAT_E_OTHER;
    out[0] = '\0';
    wchar_t wide[WIDE_PATH_SIZE];
    DWORD n = GetModuleFileNameW(nullptr, wide, WIDE_PATH_SIZE);
    // A path that fills the buffer has been cut.
    if (n == 0 || n >= WIDE_PATH_SIZE || !fromWidePath(wide, out, outSize)) return PLAT_E_OTHER;
    return static_cast<int>(std::strlen(out));
}

int platSetCurrentFolder(const char* path) {
    WidePath wide;
    return toWidePath(path, &wide) && SetCurrentDirectoryW(wide.text) ? PLAT_OK : PLAT_E_OTHER;
}

int platMakeTempFolder(char* out, int outSize) {
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) return PLAT_E_OTHER;
    if (base[n - 1] != L'\\' && base[n - 1] != L'/') {
        if (n + 1 > MAX_PATH) return PLAT_E_OTHER;
        base[n++] = L'\\';
        base[n] = L'\0';
    }
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned serial = counter.fetch_add(1);
        wchar_t path[MAX_PATH + 64];
        int len = _snwprintf(path, sizeof path / sizeof path[0], L"%lsdurirera-%lu-%u-%llu", base,
                             static_cast<unsigned long>(GetCurrentProcessId()), serial,
                             static_cast<unsigned long long>(GetTickCount64()));
        if (len < 0 || len >= static_cast<int>(sizeof path / sizeof path[0])) return PLAT_E_OTHER;
        if (CreateDirectoryW(path, nullptr)) {
            if (fromWidePath(path, out, outSize)) return PLAT_OK;
            RemoveDirectoryW(path);
            return PLAT_E_OTHER;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return PLAT_E_OTHER;
    }
    return PLAT_E_OTHER;
}

// ---- texts for people (tools) --------------------------------------------
// The console shows code page 936 itself: the bytes go through unchanged.
static int copyText(const char* in, char* out, int outSize) {
    if (outSize <= 0) return 0;
    size_t n = in != nullptr ? std::strlen(in) : 0;
    if (n > static_cast<size_t>(outSize) - 1) n = static_cast<size_t>(outSize) - 1;
    if (n > 0) std::memcpy(out, in, n);
    out[n] = '\0';
    return static_cast<int>(n);
}

int platGbkToUtf8(const char* gbk, char* out, int outSize) { return copyText(gbk, out, outSize); }

int platUtf8ToGbk(const char* utf8, char* out, int outSize) { return copyText(utf8, out, outSize); }
