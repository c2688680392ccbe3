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
    q->untried = 0;  // everything was offered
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
        q.held = 0;
        q.gathered = 0;
        q.untried = 0;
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
    q->held = 0;
    q->untried = 0;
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
    if (q->held) q->gathered += length;
    // While held, frames gather and are written when the hold ends, or once
    // OUTPUT_QUEUE_HOLD_MAX bytes wait (so a burst of answers still meets
    // the socket's own buffer before the queue's limit).
    bool held = q->held != 0;
    if (held && before + length > OUTPUT_QUEUE_HOLD_MAX) held = false;
    if (before > 0 && !held) flush_locked(q, socket);
    int done = 0;
    if (!q->failed.load() && q->head == q->tail && !q->held) {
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
        q->untried = 0;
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
    bool heldBack = q->held != 0;
    if (heldBack) q->untried += rest;
    q->queued.store(q->tail - q->head - q->untried);
    PlatWaker* waker = q->waker;
    platMutexUnlock(&q->lock);
    // Held bytes are written by the hold's end: nobody needs waking.
    if (heldBack) return QUEUE_HELD;
    return wakeFor(waker, before == 0 ? QUEUE_STARTED : QUEUE_ADDED);
}

void holdOutputQueue(OutputQueue* q) {
    platMutexLock(&q->lock);
    q->held = 1;
    q->gathered = 0;
    platMutexUnlock(&q->lock);
}

int endOutputQueueHold(OutputQueue* q, PlatSocket socket, int32_t* gathered) {
    platMutexLock(&q->lock);
    q->held = 0;
    if (gathered != nullptr) *gathered = q->gathered;
    platMutexUnlock(&q->lock);
    return flushOutputQueue(q, socket);
}

int flushOutputQueue(OutputQueue* q, PlatSocket socket) {
    platMutexLock(&q->lock);
    if (!q->failed.load()) flush_locked(q, socket);
    q->queued.store(q->tail - q->head);
    int result = q->failed.load() ? -1 : 0;
    platMutexUnlock(&q->lock);
    return result;
}
