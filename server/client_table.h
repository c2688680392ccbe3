// The table of connected cameras, the addressing mode and the lookups.
//
// Ownership and locking rules (every thread keeps them):
//  - The occupied slots are the first connectedCount records, in order of
//    connection. acceptClient fills slot[connectedCount] under tableLock and
//    only then raises the count (release), which publishes the slot.
//  - Only the receive thread removes slots (under tableLock) and is the only
//    writer of a published slot, except that application threads set up a
//    white-list transfer under tableLock. Another thread that finds a
//    camera must go (its output queue failed) marks the queue and wakes the
//    receive thread.
//  - Fields that application threads read (admissionStatus, deviceId,
//    versionText, the white-list fields) are written by the receive thread
//    under tableLock; the receive thread itself reads them without it.
//  - An application thread looks a camera up and hands its frame to the
//    camera's output queue while holding tableLock, so a command reaches
//    the camera it looked up or none. Handing over never waits: the socket
//    takes what it can and the queue keeps the rest (link/output_queue.h).
//  - Each output queue has its own lock; lock order is tableLock, then a
//    queue's lock, then logLock. No lock is held across a call that can
//    block.
#ifndef DURIRERA_CLIENT_TABLE_H
#define DURIRERA_CLIENT_TABLE_H

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

enum { CLIENT_TABLE_SIZE = 200 };

enum AdmissionStatus { ADMISSION_CONNECTED = 0, ADMISSION_ADMITTED = 1, ADMISSION_REFUSED = 2 };

struct OutputQueue;

struct ClientSlot {
    PlatSocket cameraSocket;
    char ipText[16];
    char deviceId[12];
    int32_t remotePort;
    int32_t headCode;
    int32_t confidence;
    int32_t plateColour;
    uint32_t pictureSize;
    uint32_t pictureSequence;
    char headText[29];
    uint8_t headCopy[60];
    char plateText[16];
    char picturePath[1024];
    char versionText[24];
    uint8_t* pictureBuffer;
    int32_t capabilityWord1;
    int32_t capabilityWord2;
    int32_t admissionStatus;
    int32_t silenceCount;
    int32_t pictureInProgress;
    int32_t carryLength;
    uint8_t carryBytes[2076];
    uint8_t pieceReceived[1024];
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
    // closes up.
    OutputQueue* outputQueue;
    // Monotonic time of the camera's last data (or of its arrival): silence
    // is measured per camera.
    int64_t lastDataMs;
};

extern ClientSlot clientTable[CLIENT_TABLE_SIZE];
extern std::atomic<int> connectedCount;
extern std::atomic<int> communicateWay;  // CommunicateWay: 1 IP text, 2 device ID

// The locks live as long as the library (created when it is loaded).
extern PlatMutex tableLock;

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
