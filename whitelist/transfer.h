// The stop-and-wait white-list upload (command 151).
//
// The start message (packet 0) carries 00 00, the file size (4 bytes) and
// its MD5 digest; data packet k carries 00 00 and the next 1,000 file bytes.
// The camera answers each packet with a status word and a result byte; the
// next packet leaves when it has accepted the previous one. The packets
// are cut from the list read whole before the upload started
// (whitelist/list_buffer.h): a file changed or cut short meanwhile changes
// nothing the camera receives.
//
// Locking: the white-list record of a slot (ClientSlot::whiteList) is written by the
// application thread that sets a transfer up and by the receive thread that
// runs it, so both touch them only under tableLock (the set-up together
// with the camera's lookup, so a reply, heartbeat or drop never finds a
// half-set transfer). The end of a transfer is collected under the lock
// into a WhiteListEnd and reported to the application after the lock is
// released: no callback runs under tableLock.
#ifndef DURIRERA_TRANSFER_H
#define DURIRERA_TRANSFER_H

#include <cstdint>

#include "table/camera_events.h"

struct ClientSlot;
struct LinkMessage;

enum { WHITELIST_COMMAND = 151, WHITELIST_CHUNK = 1000, WHITELIST_MAX_SIZE = 2097152, WHITELIST_MD5_BLOCK = 1024 };

// Transfer states as the application sees them.
enum WhiteListState {
    WHITELIST_IDLE = 0,      // none since the camera connected, or being set up
    WHITELIST_STARTED = 1,   // start message out, first reply awaited
    WHITELIST_SENDING = 2,   // a data packet is out
    WHITELIST_ENDED = 3,     // the camera answered with status word 1
    WHITELIST_COMPLETE = 4,  // the camera accepted the last packet
    WHITELIST_FAILED = 5     // refused, no answer in time, or dropped
};

struct WhiteListBuffer;

// The end of a transfer as the application hears of it: the end event,
// then the callback.
struct WhiteListEnd {
    int pending;  // 1: call the callback with what follows
    char name[16];
    int progress;
    int state;
    WhiteListBuffer* list;  // the transfer's reference, given back after the report (may be null)
    CameraEvent event;
};

// Moves one reference to a list read whole (whitelist/list_buffer.h, its
// digest taken then) into the slot and sends the start message: no file
// work happens here. The slot's previous list, if any, goes to *previous
// for the caller to give back after releasing the lock. Caller holds
// tableLock.
void startWhiteListTransfer_locked(ClientSlot* slot, WhiteListBuffer* list, WhiteListBuffer** previous);
// An upload whose file was refused (-5, -6) still ends the slot's earlier
// transfer: its fields are cleared (state 0) and its list goes to
// *previous. Caller holds tableLock.
void clearWhiteListTransfer_locked(ClientSlot* slot, WhiteListBuffer** previous);

// Receive thread; each takes tableLock for its work on the slot and
// reports an end after releasing it.
void handleWhiteListReply(const LinkMessage* message, ClientSlot* slot);
void whiteListHeartbeatStep(ClientSlot* slot);

// Caller holds tableLock (the receive thread).
void sendWhiteListChunk_locked(ClientSlot* slot);
// After a data packet went out: fills e with a progress event when one is
// due, so that the application hears of the transfer at least every 5 % of
// the file (at every packet when a packet is more than that), the last
// packet included. e->event stays 0 otherwise. Caller holds tableLock.
void whiteListProgressEvent_locked(ClientSlot* slot, CameraEvent* e);
// Moves the list's reference into end and fills it for a report after the
// lock.
void notifyWhiteListEnd_locked(ClientSlot* slot, WhiteListEnd* end);
// The drop: a transfer in state 1 or 2 ends with state 5. end->pending
// stays 0 otherwise.
void whiteListDropStep_locked(ClientSlot* slot, WhiteListEnd* end);

// Delivers the end event, then calls the callback and writes the end line
// (without a callback neither), then gives the list's reference back (the
// last one frees the list). No lock may be held.
void reportWhiteListEnd(WhiteListEnd* end);

#endif
