// The table of connected cameras, the addressing mode and the lookups.
//
// Who runs where, every lock, what it guards, who takes it and in which
// order, and what only the receive thread touches: docs/threads.md. In
// short:
//  - The occupied slots are the first connectedCount records, in order of
//    connection (admittedSlots_locked walks them). acceptClient fills
//    slot[connectedCount] under tableLock and only then raises the count
//    (release), which publishes the slot; only the receive thread removes
//    slots (under tableLock). Slots past the count are all zero.
//  - A slot is four records; each names its writers and its guard, and each
//    is cleared by assigning an empty record. "Receive thread" alone means
//    no lock: no other thread reads it.
//  - Lock order: lifecycleLock, tableLock, a camera's output queue lock,
//    logLock. No lock is held across a call that can block.
#ifndef DURIRERA_CLIENT_TABLE_H
#define DURIRERA_CLIENT_TABLE_H

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "link/sender.h"
#include "link/stream.h"
#include "platform/platform.h"

enum { CLIENT_TABLE_SIZE = 200 };
static_assert(CLIENT_TABLE_SIZE + 2 <= OUTPUT_QUEUE_POOL_SIZE, "a queue for every slot and two in passing");

enum AdmissionStatus { ADMISSION_CONNECTED = 0, ADMISSION_ADMITTED = 1, ADMISSION_REFUSED = 2 };

// Sizes of the slot's buffers: texts with their NUL, one flag per packet of
// a picture.
enum {
    SLOT_IP_TEXT_SIZE = 16,       // "255.255.255.255"
    SLOT_DEVICE_ID_SIZE = 12,     // 11 characters
    SLOT_HEAD_TEXT_SIZE = 29,     // the head's 28-byte text
    SLOT_PLATE_TEXT_SIZE = 16,    // 15 bytes of plate text
    SLOT_PATH_SIZE = 1024,        // an archive path
    SLOT_VERSION_TEXT_SIZE = 24,  // the version reply's text
    SLOT_PIECE_FLAGS = 1024       // the most packets a picture has
};

// Who the camera is. The accept thread fills it before publishing the slot;
// then the receive thread writes deviceId, versionText and admissionStatus
// under tableLock (application threads read them to look cameras up), and
// the capability words alone (dialogue/).
struct SlotIdentity {
    char ipText[SLOT_IP_TEXT_SIZE];
    char deviceId[SLOT_DEVICE_ID_SIZE];
    int32_t remotePort;
    char versionText[SLOT_VERSION_TEXT_SIZE];
    int32_t admissionStatus;
    int32_t capabilityWord1;  // 1 at accept; the capability report's first word
    int32_t capabilityWord2;  // 2 at accept; its second
    // 1 once the application was told of the admission, until it is told
    // the camera left (the receive thread alone: table/camera_events.h).
    int32_t eventAdmitted;
};

// The camera's connection. The accept thread sets it before publishing;
// then the receive thread alone, except that senders on any thread use the
// peer under tableLock. The output queue is taken at accept and given back
// at the drop; it is a pointer, so the queue stays with its camera when the
// table closes up, and its bytes are under the queue's own lock.
struct SlotLink {
    LinkPeer peer;       // the socket (closed at the drop) and the output queue
    int64_t lastDataMs;  // monotonic time of the last data (or of the arrival)
    LinkCarry carry;     // an unfinished frame carried to the next read (link/stream.cpp)
    // Names this connection for good (slots move down when others leave):
    // a completion answer sent after the callback finds its camera by it.
    // Set by the accept thread before publishing; never 0.
    uint32_t connectionNumber;
};

// The picture being filled: the receive thread alone (results/). Cleared
// whole when a picture ends (releasePicture).
struct PictureInProgress {
    int32_t inProgress;
    uint8_t* buffer;  // of the picture pool; given back at the end and at the drop
    uint8_t pieceReceived[SLOT_PIECE_FLAGS];
    char path[SLOT_PATH_SIZE];
};

// The plate result in progress: the receive thread alone
// (results/plate_result.cpp). The head's fields stay until the next head (a
// short head keeps the plate fields of the previous long one).
struct PlateInProgress {
    int32_t headCode;
    int32_t confidence;
    int32_t plateColour;
    uint32_t pictureSize;
    uint32_t pictureSequence;
    char headText[SLOT_HEAD_TEXT_SIZE];
    char plateText[SLOT_PLATE_TEXT_SIZE];
    PictureInProgress picture;
    // With the answer after the callback: the result whose completion
    // answer waits for its delivery (answerWaiting 1). Set by the receive
    // thread, cleared by the delivery thread as it sends the answer, both
    // under tableLock; a repeated last piece of it meanwhile gets no answer.
    int32_t answerWaiting;
    uint32_t answerSequence;
};

struct WhiteListBuffer;

// The white-list transfer: the application thread that sets one up and the
// receive thread that runs it, both under tableLock (whitelist/transfer.h).
struct WhiteListTransfer {
    int32_t state;
    int32_t size;
    int32_t packetCount;
    int32_t bytesSent;
    int32_t packetIndex;
    int32_t progress;
    int32_t waitCount;
    WhiteListBuffer* list;     // one reference to the list read whole (whitelist/list_buffer.h)
    int32_t reportedProgress;  // the progress of the last progress event
};

struct ClientSlot {
    SlotIdentity identity;
    SlotLink link;
    PlateInProgress plate;
    WhiteListTransfer whiteList;
};

extern ClientSlot clientTable[CLIENT_TABLE_SIZE];
extern std::atomic<int> connectedCount;
extern std::atomic<int> communicateWay;  // CommunicateWay: 1 IP text, 2 device ID
// Set when the mode became device IDs; the receive thread, at the top of
// its next pass, drops the admitted cameras whose ID is held by an earlier
// one or unusable (dialogue/handshake.h, nextIdentityConflict).
extern std::atomic<int> identityCheckDue;

// Statically initialised: it lives as long as the library.
extern PlatMutex tableLock;

// The occupied slots, clientTable[0, connectedCount), for a range-for:
//   for (ClientSlot& slot : occupiedSlots_locked()) ...
// Caller holds tableLock (so no slot is added or removed during the walk).
struct SlotRange {
    ClientSlot* first;
    ClientSlot* past;
    ClientSlot* begin() const { return first; }
    ClientSlot* end() const { return past; }
};
SlotRange occupiedSlots_locked(void);

// Index of a slot pointer within clientTable (asserts that it is one).
int slotIndex(const ClientSlot* slot);

// Camera name under the current addressing mode.
const char* cameraName(const ClientSlot* slot);

int isValidIpText(const char* text);    // 1 or -1
int isValidDeviceId(const char* text);  // length, or -1
// 0 when the key passes the check of the current mode, else -1.
int checkCameraKey(const char* key);
// First admitted slot whose name equals key, or null. Caller holds tableLock.
ClientSlot* findAdmittedCamera_locked(const char* key);

// Clears every slot (giving back any output queue a slot still holds) and
// the count (SocketInit, and tests).
void resetClientTable(void);

// Writes an admissionStatus (and, for the handshake, deviceId or
// versionText) as the receive thread must: under tableLock.
void setAdmissionStatus(ClientSlot* slot, int status);

#endif
