// The resources a camera's slot owns, released in one place.
#include <cstdio>

#include "platform/platform.h"
#include "results/plate_result.h"
#include "server/client_table.h"
#include "server/server.h"
#include "whitelist/transfer.h"

void releaseSlot_locked(ClientSlot* slot, WhiteListEnd* end) {
    if (end != nullptr) whiteListDropStep_locked(slot, end);
    if (slot->whiteListFile != nullptr) std::fclose(slot->whiteListFile);
    slot->whiteListFile = nullptr;
    platCloseSocket(slot->cameraSocket);
    releasePicture(slot);
}
