// Releasing what a camera's slot owns (the drop and the stop).
#ifndef DURIRERA_SLOT_RELEASE_H
#define DURIRERA_SLOT_RELEASE_H

#include "table/camera_events.h"
#include "whitelist/transfer.h"

struct ClientSlot;
struct OutputQueue;

// What a dropped slot leaves for after tableLock: the white-list end to
// report (pending 0: none), the camera's left event (event 0: none) and the
// output queue to give back (no other thread can reach it once its slot is
// gone).
struct SlotRelease {
    WhiteListEnd end;
    CameraEvent left;
    OutputQueue* queue;
};
// Releases everything a slot owns, the one place that knows them all: the
// white-list transfer and its file, the socket, the picture in progress and
// the output queue. The drop passes after: the transfer's drop step fills
// its end, and the queue is handed over for finishSlotRelease. The stop
// passes null: no end is reported and the queue is given back at once.
// Caller holds tableLock.
void releaseSlot_locked(ClientSlot* slot, SlotRelease* after);
// With no lock held: gives the queue back, reports the end, then the
// camera's left event.
void finishSlotRelease(SlotRelease* after);

#endif
