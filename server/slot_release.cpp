// The resources a camera's slot owns, released in one place.
#include <cstdio>
#include <cstring>

#include "link/output_queue.h"
#include "platform/platform.h"
#include "results/plate_result.h"
#include "table/client_table.h"
#include "server/server.h"
#include "server/slot_release.h"
#include "whitelist/transfer.h"

// Frees a slot's resources in two stages: this one under tableLock, then finishSlotRelease for the
// queue and the callbacks once the lock is released.
void releaseSlot_locked(ClientSlot* slot, SlotRelease* after) {
    platMutexAssertHeld(&tableLock, __func__);
    if (after != nullptr) whiteListDropStep_locked(slot, &after->end);
    if (slot->whiteList.file != nullptr) std::fclose(slot->whiteList.file);
    slot->whiteList.file = nullptr;
    platCloseSocket(slot->link.peer.socket);
    releasePicture(slot);
    if (after != nullptr) {
        // Ownership moves to after; the slot's pointer is cleared below, so the queue is closed
        // only once.
        after->queue = slot->link.peer.queue;
    } else {
        closeOutputQueue(slot->link.peer.queue);
    }
    slot->link.peer.queue = nullptr;
}

void finishSlotRelease(SlotRelease* after) {
    closeOutputQueue(after->queue);
    after->queue = nullptr;
    reportWhiteListEnd(&after->end);
    // Neither function here fills left; while its event is 0 this delivers nothing.
    deliverCameraEvent(&after->left);
}
