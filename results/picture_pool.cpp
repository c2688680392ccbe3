// Picture buffers, kept for the next picture instead of being given back.
//
// Each buffer carries its capacity in a 16-byte head in front of the bytes
// handed out (which stay 16-byte aligned). The pool's places are atomic
// pointers: a take or a give is an exchange, so no lock is needed and a
// buffer is never in two hands.
#include "results/picture_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

enum { HEAD_SIZE = 16 };

std::atomic<uint8_t*> pool[PICTURE_POOL_SIZE];

inline uint8_t* headOf(uint8_t* buffer) { return buffer - HEAD_SIZE; }

inline uint32_t capacityOf(uint8_t* buffer) {
    uint32_t capacity;
    std::memcpy(&capacity, headOf(buffer), sizeof capacity);
    return capacity;
}

inline void freeBuffer(uint8_t* buffer) {
    if (buffer != nullptr) std::free(headOf(buffer));
}

}  // namespace

uint8_t* takePictureBuffer(uint32_t size) {
    if (size == 0) return nullptr;
    // Every pooled buffer is taken out (so its head is read by its owner
    // alone); the smallest that fits is used and the others go back. When
    // none fits, the smallest of them is freed, so the pool comes to hold
    // buffers of the larger pictures.
    uint8_t* taken[PICTURE_POOL_SIZE];
    int count = 0;
    for (int i = 0; i < PICTURE_POOL_SIZE; ++i) {
        uint8_t* b = pool[i].exchange(nullptr, std::memory_order_acq_rel);
        if (b != nullptr) taken[count++] = b;
    }
    int best = -1;
    int smallest = -1;
    for (int i = 0; i < count; ++i) {
        uint32_t c = capacityOf(taken[i]);
        if (c >= size && (best < 0 || c < capacityOf(taken[best]))) best = i;
        if (smallest < 0 || c < capacityOf(taken[smallest])) smallest = i;
    }
    uint8_t* chosen = nullptr;
    for (int i = 0; i < count; ++i) {
        if (i == best) chosen = taken[i];
        else if (best < 0 && i == smallest) freeBuffer(taken[i]);
        else givePictureBuffer(taken[i]);
    }
    if (chosen != nullptr) return chosen;
    uint8_t* head = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + HEAD_SIZE));
    if (head == nullptr) return nullptr;
    std::memcpy(head, &size, sizeof size);
    return head + HEAD_SIZE;
}

void givePictureBuffer(uint8_t* buffer) {
    if (buffer == nullptr) return;
    for (int i = 0; i < PICTURE_POOL_SIZE; ++i) {
        uint8_t* expected = nullptr;
        if (pool[i].compare_exchange_strong(expected, buffer, std::memory_order_acq_rel)) return;
    }
    freeBuffer(buffer);
}

void emptyPicturePool(void) {
    for (int i = 0; i < PICTURE_POOL_SIZE; ++i) freeBuffer(pool[i].exchange(nullptr, std::memory_order_acq_rel));
}
