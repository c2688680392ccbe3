// A readiness set that keeps its sockets from one wait to the next, so that
// a wait costs what is ready rather than what is watched: epoll on Linux
// (pollset_epoll.cpp); elsewhere the kept list goes to platPoll on every
// wait (pollset_poll.cpp). A set belongs to one thread.
#ifndef DURIRERA_POLLSET_H
#define DURIRERA_POLLSET_H

#include <cstdint>

#include "platform/platform.h"

struct PlatPollSet {
    uintptr_t handle;       // the epoll descriptor (Linux)
    PlatPollEntry* entries;  // the kept list (platPoll version)
    int count;
    int capacity;
};

// Room for capacity sockets. PLAT_OK or PLAT_E_OTHER.
int platPollSetOpen(PlatPollSet* set, int capacity);
void platPollSetClose(PlatPollSet* set);
// Watches s for readability (hang-up and errors count as ready).
int platPollSetAdd(PlatPollSet* set, PlatSocket s);
// Stops watching s; call before the socket is closed.
void platPollSetRemove(PlatPollSet* set, PlatSocket s);
// Waits up to timeoutMs; writes up to max ready sockets into ready.
// Their number, 0 on time-out, PLAT_E_OTHER on failure.
int platPollSetWait(PlatPollSet* set, PlatSocket* ready, int max, int timeoutMs);

#endif
