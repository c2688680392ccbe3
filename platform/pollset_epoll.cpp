// The readiness set on Linux: epoll, level-triggered.
#include "platform/pollset.h"

#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

// Keeps the watched sockets inside a kernel epoll instance, so the set itself holds little more
// than that instance's descriptor. Adding or changing a socket registers its events together with
// one 64-bit value; the kernel hands that value back with each event, and the wait splits it into
// socket and tag again.
static int fdOfSet(const PlatPollSet* set) { return static_cast<int>(set->handle); }

// The event data holds the descriptor (low half) and the tag (high half).
static uint64_t eventData(PlatSocket s, uint32_t tag) {
    // The tag is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // Socket 5 with tag 7 gives 0x0000000700000005.
    return static_cast<uint64_t>(tag) << 32 | static_cast<uint32_t>(s);
}

int platPollSetOpen(PlatPollSet* set, int capacity) {
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return PLAT_E_OTHER;
    set->handle = static_cast<uintptr_t>(fd);
    set->entries = nullptr;
    set->tags = nullptr;
    set->count = 0;
    set->capacity = capacity;
    return PLAT_OK;
}

void platPollSetClose(PlatPollSet* set) {
    close(fdOfSet(set));
    set->handle = static_cast<uintptr_t>(-1);
}

int platPollSetAdd(PlatPollSet* set, PlatSocket s, uint32_t tag) {
    epoll_event e;
    e.events = EPOLLIN;
    e.data.u64 = eventData(s, tag);
    return epoll_ctl(fdOfSet(set), EPOLL_CTL_ADD, static_cast<int>(s), &e) == 0 ? PLAT_OK : PLAT_E_OTHER;
}

int platPollSetWatchWrite(PlatPollSet* set, PlatSocket s, int watch, uint32_t tag) {
    epoll_event e;
    e.events = EPOLLIN | (watch ? EPOLLOUT : 0u);
    // EPOLL_CTL_MOD replaces the whole registration, so EPOLLIN and the tag must be given again or
    // they would be lost.
    e.data.u64 = eventData(s, tag);
    return epoll_ctl(fdOfSet(set), EPOLL_CTL_MOD, static_cast<int>(s), &e) == 0 ? PLAT_OK : PLAT_E_OTHER;
}

void platPollSetRemove(PlatPollSet* set, PlatSocket s) {
    epoll_event e;  // ignored, but older kernels want one
    e.events = 0;
    e.data.u64 = 0;
    epoll_ctl(fdOfSet(set), EPOLL_CTL_DEL, static_cast<int>(s), &e);
}

int platPollSetWait(PlatPollSet* set, PlatReadyEvent* ready, int max, int timeoutMs) {
    enum { BATCH = 256 };
    epoll_event events[BATCH];
    // Level-triggered events are not lost by this cut: a socket left out is reported by a later
    // wait while it stays ready.
    if (max > BATCH) max = BATCH;
    int n;
    do {
        n = epoll_wait(fdOfSet(set), events, max, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return PLAT_E_OTHER;
    for (int i = 0; i < n; ++i) {
        uint32_t got = events[i].events;
        ready[i].socket = static_cast<PlatSocket>(static_cast<uint32_t>(events[i].data.u64));
        ready[i].tag = static_cast<uint32_t>(events[i].data.u64 >> 32);
        ready[i].flags =
            ((got & (EPOLLIN | EPOLLHUP | EPOLLERR)) ? PLAT_READY_READ : 0) | ((got & EPOLLOUT) ? PLAT_READY_WRITE : 0);
    }
    return n;
}
