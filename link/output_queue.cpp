// The per-camera output queues and their fixed pool of records.
#include "link/output_queue.h"

#include <cstring>
#include <new>

namespace {

// Static storage: every record starts zero-filled, its lock PLAT_MUTEX_INIT.
OutputQueue queuePool[OUTPUT_QUEUE_POOL_SIZE];

// Why a send that failed with this result fails the queue.
int32_t failureOfSend(int result) { return result == PLAT_E_CLOSED ? QUEUE_FAILED_CLOSED : QUEUE_FAILED_SEND; }

// Writes what the socket takes; marks the queue failed when the socket
// does. Caller holds the queue's lock.
void flush_locked(OutputQueue* q, PlatSocket socket) {
    platMutexAssertHeld(&q->lock, __func__);
    while (q->head < q->tail) {
        int n = platSend(socket, q->bytes + q->head, q->tail - q->head);
        if (n > 0) {
            q->head += n;
            continue;
        }
        if (n != 0 && n != PLAT_E_WOULD_BLOCK) {
            q->failed.store(failureOfSend(n));
            q->head = q->tail;
        }
        break;
    }
    if (q->head == q->tail) q->head = q->tail = 0;
}

// Wakes the queue's writer for a result that asks it to look again (after
// the queue's lock is released; the waker was read under it).
int wakeFor(PlatWaker* waker, int result) {
    if ((result == QUEUE_STARTED || result == QUEUE_FAILED) && waker != nullptr) platWakerSignal(waker);
    return result;
}

}  // namespace

OutputQueue* openOutputQueue(PlatWaker* waker) {
    for (OutputQueue& q : queuePool) {
        int32_t free = 0;
        if (!q.inUse.compare_exchange_strong(free, 1)) continue;
        uint8_t* bytes = new (std::nothrow) uint8_t[OUTPUT_QUEUE_CAPACITY];
        if (bytes == nullptr) {
            q.inUse.store(0);
            return nullptr;
        }
        platMutexLock(&q.lock);
        q.bytes = bytes;
        q.head = q.tail = 0;
        q.queued.store(0);
        q.failed.store(0);
        q.waker = waker;
        platMutexUnlock(&q.lock);
        return &q;
    }
    return nullptr;
}

void closeOutputQueue(OutputQueue* q) {
    if (q == nullptr) return;
    platMutexLock(&q->lock);
    uint8_t* bytes = q->bytes;
    q->bytes = nullptr;
    q->head = q->tail = 0;
    q->queued.store(0);
    q->failed.store(0);
    q->waker = nullptr;
    platMutexUnlock(&q->lock);
    delete[] bytes;
    q->inUse.store(0);
}

int queueFrame(OutputQueue* q, PlatSocket socket, const uint8_t* frame, int length) {
    platMutexLock(&q->lock);
    if (q->failed.load()) {
        platMutexUnlock(&q->lock);
        return QUEUE_DISCARDED;
    }
    int32_t before = q->tail - q->head;
    if (before > 0) flush_locked(q, socket);
    int done = 0;
    if (!q->failed.load() && q->head == q->tail) {
        int n = platSend(socket, frame, length);
        if (n == length) {
            q->queued.store(0);
            platMutexUnlock(&q->lock);
            return QUEUE_SENT;
        }
        if (n > 0) done = n;
        else if (n != 0 && n != PLAT_E_WOULD_BLOCK) q->failed.store(failureOfSend(n));
    }
    int rest = length - done;
    if (!q->failed.load() && rest > OUTPUT_QUEUE_CAPACITY - (q->tail - q->head)) {
        // The frame cannot be kept whole: nothing of it has gone out (the
        // queue was not empty), and the camera goes.
        q->failed.store(QUEUE_FAILED_FULL);
    }
    if (q->failed.load()) {
        q->head = q->tail = 0;
        q->queued.store(0);
        PlatWaker* waker = q->waker;
        platMutexUnlock(&q->lock);
        return wakeFor(waker, QUEUE_FAILED);
    }
    if (q->tail + rest > OUTPUT_QUEUE_CAPACITY) {
        std::memmove(q->bytes, q->bytes + q->head, static_cast<size_t>(q->tail - q->head));
        q->tail -= q->head;
        q->head = 0;
    }
    std::memcpy(q->bytes + q->tail, frame + done, static_cast<size_t>(rest));
    q->tail += rest;
    q->queued.store(q->tail - q->head);
    PlatWaker* waker = q->waker;
    platMutexUnlock(&q->lock);
    return wakeFor(waker, before == 0 ? QUEUE_STARTED : QUEUE_ADDED);
}

int flushOutputQueue(OutputQueue* q, PlatSocket socket) {
    platMutexLock(&q->lock);
    if (!q->failed.load()) flush_locked(q, socket);
    q->queued.store(q->tail - q->head);
    int result = q->failed.load() ? -1 : 0;
    platMutexUnlock(&q->lock);
    return result;
}
