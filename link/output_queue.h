// Each camera's own output queue: the bytes of whole frames that its socket
// has not taken yet, in the order they were sent.
//
// A frame first goes straight to the socket as far as the socket takes it
// without blocking; what it leaves, and every frame sent while bytes are
// still waiting, is kept here and written by the receive thread when the
// socket is writable again. So no thread ever waits on a camera's socket,
// and the bytes of two frames never mix on the connection.
//
// A queue that cannot take a frame whole, or whose socket failed, is marked
// failed: it takes nothing more, and the receive thread drops the camera.
// The queue wakes the thread that writes it (the waker it was opened with)
// when it starts to hold bytes and when it fails: either way that thread
// must look at it again.
//
// Locking: the queue's own lock covers its bytes; it is taken after
// tableLock and before logLock, and never held across a call that can block
// (the sends are non-blocking).
#ifndef DURIRERA_OUTPUT_QUEUE_H
#define DURIRERA_OUTPUT_QUEUE_H

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

// What one camera may have waiting. A camera is only ever sent small frames
// (at most 2,076 bytes; white-list packets go one at a time, each after the
// camera's answer), so a healthy camera's queue holds a few frames at most,
// and only while its socket is briefly full. 256 KiB is more than a hundred
// of the largest frames, or minutes of display and voice commands at the
// rate an application issues them, on top of what the system's socket
// buffer already holds: a camera that lets that much pile up has stopped
// reading. Larger would only delay noticing it (and 200 cameras could tie
// up 50 MiB); the storage is reserved at accept and touched only as far as
// bytes are ever queued.
enum { OUTPUT_QUEUE_CAPACITY = 256 * 1024 };

// The queues there are: one for each of the 200 cameras of the table, one
// the accept thread may hold for a camera it has not placed yet, and one of
// a camera the receive thread is dropping.
enum { OUTPUT_QUEUE_POOL_SIZE = 200 + 2 };

// Why a queue failed: a send failed at the socket, the camera had closed or
// reset the connection (a send found it so), or a frame did not fit.
enum QueueFailure { QUEUE_FAILED_SEND = 1, QUEUE_FAILED_CLOSED = 2, QUEUE_FAILED_FULL = 3 };

struct OutputQueue {
    PlatMutex lock;
    uint8_t* bytes;  // OUTPUT_QUEUE_CAPACITY bytes
    int32_t head;    // the first byte not yet sent
    int32_t tail;    // the end of the waiting bytes
    // tail - head and the failed mark as the receive thread reads them
    // without the lock (written under it). failed is 0, or why the queue
    // failed (QueueFailure).
    std::atomic<int32_t> queued;
    std::atomic<int32_t> failed;
    std::atomic<int32_t> inUse;
    PlatWaker* waker;  // set at the open; null: nobody to wake
};

// A queue with its storage for a new camera (accept thread, before
// tableLock is taken), which signals waker (may be null) as said above;
// null when no storage can be had. The waker must stay open while the
// queue is.
OutputQueue* openOutputQueue(PlatWaker* waker);
// Gives the queue back (with whatever it still holds). Null is ignored.
void closeOutputQueue(OutputQueue* queue);

enum QueueSendResult {
    QUEUE_SENT = 0,       // the socket took the whole frame
    QUEUE_ADDED = 1,      // kept behind bytes that were already waiting
    QUEUE_STARTED = 2,    // the queue was empty and now holds (part of) it
    QUEUE_FAILED = -1,    // this frame failed the queue: the camera must go
    QUEUE_DISCARDED = -2  // the queue had failed before; nothing was sent
};

// Sends a whole frame on socket through the queue: any waiting bytes go
// first, then as much of the frame as the socket takes; the rest is kept.
// On QUEUE_STARTED and QUEUE_FAILED the queue's waker has been signalled.
int queueFrame(OutputQueue* queue, PlatSocket socket, const uint8_t* frame, int length);
// Writes what the socket takes of the waiting bytes (the receive thread,
// when the socket is writable). 0, or -1 when the queue has failed.
int flushOutputQueue(OutputQueue* queue, PlatSocket socket);

#endif
