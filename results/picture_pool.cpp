// Picture buffers, kept for the next picture instead of being given back.
//
// Each buffer carries its capacity in a 16-byte head in front of the bytes
// handed out (which stay 16-byte aligned). The pool is an array of the
// pooled buffers and, beside it, their capacities (one scan of those finds
// the best fit), under one lock; allocation and freeing happen outside it.
#include "results/picture_pool.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

enum { HEAD_SIZE = 16 };

PlatMutex poolLock = PLAT_MUTEX_INIT;
// Guarded by poolLock: pooled[0, count) and their capacities.
uint8_t* pooled[PICTURE_POOL_SIZE];
uint32_t capacities[PICTURE_POOL_SIZE];
int count = 0;

inline uint8_t* headOf(uint8_t* buffer) { return buffer - HEAD_SIZE; }

inline uint32_t capacityOf(uint8_t* buffer) {
    uint32_t capacity;
    std::memcpy(&capacity, headOf(buffer), sizeof capacity);
    return capacity;
}

inline void freeBuffer(uint8_t* buffer) {
    if (buffer != nullptr) std::free(headOf(buffer));
}

// Takes pooled[i] out (the last one takes its place). Caller holds poolLock.
uint8_t* removeAt_locked(int i) {
    platMutexAssertHeld(&poolLock, __func__);
    uint8_t* b = pooled[i];
    --count;
    pooled[i] = pooled[count];
    capacities[i] = capacities[count];
    return b;
}

}  // namespace

uint8_t* takePictureBuffer(uint32_t size) {
    if (size == 0) return nullptr;
    // The smallest pooled buffer that fits is used. When none fits, the
    // smallest of them is freed, so the pool comes to hold buffers of the
    // larger pictures and never more buffers than were in use at once.
    uint8_t* chosen = nullptr;
    uint8_t* unfit = nullptr;
    platMutexLock(&poolLock);
    int best = -1;
    int smallest = -1;
    for (int i = 0; i < count; ++i) {
        uint32_t c = capacities[i];
        if (c >= size && (best < 0 || c < capacities[best])) best = i;
        if (smallest < 0 || c < capacities[smallest]) smallest = i;
    }
    if (best >= 0) chosen = removeAt_locked(best);
    else if (smallest >= 0) unfit = removeAt_locked(smallest);
    platMutexUnlock(&poolLock);
    if (chosen != nullptr) return chosen;
    freeBuffer(unfit);
    uint8_t* head = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + HEAD_SIZE));
    if (head == nullptr) return nullptr;
    std::memcpy(head, &size, sizeof size);
    return head + HEAD_SIZE;
}

void givePictureBuffer(uint8_t* buffer) {
    if (buffer == nullptr) return;
    uint32_t capacity = capacityOf(buffer);
    platMutexLock(&poolLock);
    bool kept = count < PICTURE_POOL_SIZE;
    if (kept) {
        pooled[count] = buffer;
        capacities[count] = capacity;
        ++count;
    }
    platMutexUnlock(&poolLock);
    if (!kept) freeBuffer(buffer);
}

void emptyPicturePool(void) {
    uint8_t* freed[PICTURE_POOL_SIZE];
    platMutexLock(&poolLock);
    int n = count;
    std::memcpy(freed, pooled, sizeof(uint8_t*) * static_cast<size_t>(n));
    count = 0;
    platMutexUnlock(&poolLock);
    for (int i = 0; i < n; ++i) freeBuffer(freed[i]);
}
