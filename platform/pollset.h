// A readiness set that keeps its sockets from one wait to the next, so that
// a wait costs what is ready rather than what is watched: epoll on Linux
// (pollset_epoll.cpp); elsewhere the kept list goes to platPoll on every
// wait (pollset_poll.cpp, WSAPoll on Windows). A set belongs to one thread.
//
// Every socket is watched for readability; writability is watched only for
// the sockets it is asked for (a camera with bytes waiting to go out), so
// an idle socket, which is always writable, never wakes the wait.
//
// Each socket carries a tag of the caller's choosing, and every ready event
// hands it back, so the caller finds what the socket belongs to without a
// search.
#ifndef DURIRERA_POLLSET_H
#define DURIRERA_POLLSET_H

#include <cstdint>

#include "platform/platform.h"

struct PlatPollSet {
    uintptr_t handle;        // the epoll descriptor (Linux)
    PlatPollEntry* entries;  // the kept list (platPoll version)
    uint32_t* tags;          // the tags of the kept list (platPoll version)
    int count;
    int capacity;
};

// One ready socket: flags holds PLAT_READY_READ (readable, or hang-up or
// error: the read tells which) and PLAT_READY_WRITE (writable, when watched).
struct PlatReadyEvent {
    PlatSocket socket;
    int flags;
    uint32_t tag;  // the socket's tag
};

// Room for capacity sockets. PLAT_OK or PLAT_E_OTHER.
int platPollSetOpen(PlatPollSet* set, int capacity);
void platPollSetClose(PlatPollSet* set);
// Watches s for readability; its events carry tag.
int platPollSetAdd(PlatPollSet* set, PlatSocket s, uint32_t tag);
// Watches s for writability as well (watch 1) or no longer (watch 0); s is
// in the set and keeps the tag given here. PLAT_OK or PLAT_E_OTHER.
int platPollSetWatchWrite(PlatPollSet* set, PlatSocket s, int watch, uint32_t tag);
// Stops watching s; call before the socket is closed.
void platPollSetRemove(PlatPollSet* set, PlatSocket s);
// Waits up to timeoutMs; writes up to max ready sockets into ready.
// Their number, 0 on time-out, PLAT_E_OTHER on failure.
int platPollSetWait(PlatPollSet* set, PlatReadyEvent* ready, int max, int timeoutMs);

#endif
