// The table of connected cameras, the addressing mode and the lookups.
//
// Who runs where, every lock, what it guards, who takes it and in which
// order, and what only the receive thread touches: docs/threads.md. In
// short:
//  - The occupied slots are the first connectedCount records, in order of
//    connection. acceptClient fills slot[connectedCount] under tableLock and
//    only then raises the count (release), which publishes the slot; only
//    the receive thread removes slots (under tableLock).
//  - Each field below names its writers and its guard. "receive thread"
//    alone means no lock: no other thread reads it.
//  - Lock order: lifecycleLock, tableLock, a camera's output queue lock,
//    logLock. No lock is held across a call that can block.
#ifndef DURIRERA_CLIENT_TABLE_H
#define DURIRERA_CLIENT_TABLE_H

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

enum { CLIENT_TABLE_SIZE = 200 };

enum AdmissionStatus { ADMISSION_CONNECTED = 0, ADMISSION_ADMITTED = 1, ADMISSION_REFUSED = 2 };

struct OutputQueue;

// Sizes of the slot's buffers: texts with their NUL, a whole frame of the
// link (2,076 bytes), one flag per packet of a picture.
enum {
    SLOT_IP_TEXT_SIZE = 16,        // "255.255.255.255"
    SLOT_DEVICE_ID_SIZE = 12,      // 11 characters
    SLOT_HEAD_TEXT_SIZE = 29,      // the head's 28-byte text
    SLOT_HEAD_COPY_SIZE = 60,      // the first 60 bytes of the long head
    SLOT_PLATE_TEXT_SIZE = 16,     // 15 bytes of plate text
    SLOT_PATH_SIZE = 1024,         // an archive path
    SLOT_VERSION_TEXT_SIZE = 24,   // the version reply's text
    SLOT_CARRY_SIZE = 2076,        // the longest frame, carried unfinished
    SLOT_PIECE_FLAGS = 1024        // the most packets a picture has
};

struct ClientSlot {
    PlatSocket cameraSocket;               // accept thread, before publishing; closed at the drop
    char ipText[SLOT_IP_TEXT_SIZE];        // accept thread, before publishing
    char deviceId[SLOT_DEVICE_ID_SIZE];    // receive thread (handshake) under tableLock
    int32_t remotePort;                    // accept thread, before publishing
    // The plate result in progress: receive thread (results/plate_result.cpp).
    int32_t headCode;
    int32_t confidence;
    int32_t plateColour;
    uint32_t pictureSize;
    uint32_t pictureSequence;
    char headText[SLOT_HEAD_TEXT_SIZE];
    uint8_t headCopy[SLOT_HEAD_COPY_SIZE];
    char plateText[SLOT_PLATE_TEXT_SIZE];
    char picturePath[SLOT_PATH_SIZE];
    char versionText[SLOT_VERSION_TEXT_SIZE];  // receive thread (handshake) under tableLock
    uint8_t* pictureBuffer;                // receive thread; freed at the drop
    int32_t capabilityWord1;               // accept thread (1), then receive thread (report)
    int32_t capabilityWord2;               // accept thread (2), then receive thread (report)
    int32_t admissionStatus;               // receive thread under tableLock (accept thread before publishing)
    int32_t silenceCount;                  // receive thread: reset on data, decides nothing (lastDataMs does)
    int32_t pictureInProgress;             // receive thread (plate results)
    // An unfinished frame carried to the next read: receive thread
    // (link/stream.cpp).
    int32_t carryLength;
    uint8_t carryBytes[SLOT_CARRY_SIZE];
    uint8_t pieceReceived[SLOT_PIECE_FLAGS];  // receive thread (plate results)
    // The white-list transfer: the application thread that sets one up and
    // the receive thread that runs it, both under tableLock
    // (whitelist/transfer.h).
    int32_t whiteListState;
    int32_t whiteListSize;
    int32_t whiteListPacketCount;
    int32_t whiteListBytesSent;
    int32_t whiteListPacketIndex;
    int32_t whiteListProgress;
    int32_t whiteListWaitCount;
    FILE* whiteListFile;
    // The frames waiting to go out, taken at accept and given back at the
    // drop. A pointer, so the queue stays with its camera when the table
    // closes up; its bytes are under the queue's own lock.
    OutputQueue* outputQueue;
    // Monotonic time of the camera's last data (or of its arrival): silence
    // is measured per camera. Accept thread before publishing, then the
    // receive thread.
    int64_t lastDataMs;
    // Names this connection for good (slots move down when others leave):
    // a completion answer sent after the callback finds its camera by it.
    // Accept thread before publishing; never 0.
    uint32_t connectionNumber;
};

extern ClientSlot clientTable[CLIENT_TABLE_SIZE];
extern std::atomic<int> connectedCount;
extern std::atomic<int> communicateWay;  // CommunicateWay: 1 IP text, 2 device ID
// Set when the mode became device IDs; the receive thread then drops the
// admitted cameras whose ID is held by an earlier one or unusable
// (dialogue/handshake.h, nextIdentityConflict).
extern std::atomic<int> identityCheckDue;

// Statically initialised: it lives as long as the library.
extern PlatMutex tableLock;

// Wakes the receive thread's wait while it runs (a camera's output queue
// took its first bytes, or failed): it then looks at the slots again. Does
// nothing otherwise; any thread. Defined with the receive loop
// (server/receive.cpp).
void wakeReceiveThread(void);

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
// the count (SocketInit, and tests). Defined with the release of a slot's
// resources (server/slot_release.cpp).
void resetClientTable(void);

// Writes an admissionStatus (and, for the handshake, deviceId or
// versionText) as the receive thread must: under tableLock.
void setAdmissionStatus(ClientSlot* slot, int status);

#endif
