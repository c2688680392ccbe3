// Server lifecycle: worker threads, stop requests and internal settings.
#ifndef DURIRERA_SERVER_H
#define DURIRERA_SERVER_H

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

struct WorkerThreadSlot {
    PlatThread thread;
    void (*startFunction)(void);
    int stackSize;
    int priority;
    int enabled;
};

enum { WORKER_THREAD_SLOTS = 4, RECEIVE_WORKER = 1, DELIVERY_WORKER = 2 };
extern WorkerThreadSlot workerThreadTable[WORKER_THREAD_SLOTS];
// Whether the calling thread is the running worker of that record.
bool onWorkerThreadNumber(int number);

extern PlatSocket listenSocket;
// Set by SocketClose; each worker thread leaves its loop at the top of its
// next pass when it sees it.
extern std::atomic<int> serverStopping;
// Wakes the receive thread's readiness wait (a new camera, a stop).
extern PlatWaker receiveWaker;
// Wakes the accept thread's wait on the listening socket (a stop).
extern PlatWaker acceptWaker;

void acceptClient(void);
void selectClient(void);

// Internal settings that applications never see: tests shorten the receive
// wait and the silence limit. Defaults: 1,000 ms and 30,000 ms.
void serverSetTimingForTests(int waitMs, int silenceLimitMs);
int serverWaitMs(void);
int serverSilenceLimitMs(void);

// Drops the camera at index i (receive thread only): its slot released
// (server/slot_release.h) and the table closed up under tableLock; its
// output queue given back, the white-list callback and, for a camera whose
// admission the application heard of, the left event with leftCode
// (DURIRERA_LEFT_*) after the lock.
void dropCamera(int index, int leftCode);

// SocketClose on the receive thread (at the end of its loop, or from a
// callback): the left event of every camera whose admission the application
// heard of, in table order, then no event any more.
void leaveAllCameras(void);
// True on the running receive thread once a stop was asked for: what the
// current read still holds is not handled (receive thread only).
bool receiveThreadStopping(void);

#endif
