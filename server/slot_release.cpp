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

void releaseSlot_locked(ClientSlot* slot, SlotRelease* after) {
    if (after != nullptr) whiteListDropStep_locked(slot, &after->end);
    if (slot->whiteListFile != nullptr) std::fclose(slot->whiteListFile);
    slot->whiteListFile = nullptr;
    platCloseSocket(slot->cameraSocket);
    releasePicture(slot);
    if (after != nullptr) {
        after->queue = slot->outputQueue;
    } else {
        closeOutputQueue(slot->outputQueue);
    }
    slot->outputQueue = nullptr;
}

void resetClientTable(void) {
    platMutexLock(&tableLock);
    for (ClientSlot& slot : clientTable) closeOutputQueue(slot.outputQueue);
    std::memset(clientTable, 0, sizeof clientTable);
    connectedCount.store(0);
    platMutexUnlock(&tableLock);
}

void finishSlotRelease(SlotRelease* after) {
    closeOutputQueue(after->queue);
    after->queue = nullptr;
    reportWhiteListEnd(&after->end);
}
