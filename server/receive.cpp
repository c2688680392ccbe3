// selectClient: the receive thread. Waits on every camera at once, feeds
// what arrives to the stream reassembly, and drops cameras that closed,
// failed, were refused, or stayed silent too long.
#include <cstring>

#include "link/stream.h"
#include "log/log.h"
#include "platform/platform.h"
#include "platform/pollset.h"
#include "server/client_table.h"
#include "server/server.h"
#include "whitelist/transfer.h"

enum { RECEIVE_BUFFER_SIZE = 8304, RECEIVE_READ_MAX = 8303 };

// Owned by the receive thread; reused for every pass and every read.
static uint8_t receiveBuffer[RECEIVE_BUFFER_SIZE];
// The sockets being waited on stay in a readiness set from pass to pass: a
// wake-up then costs what is ready, not all 200 cameras (the idle cost of
// heartbeats was mostly the wait over the whole table). watched[i] is the
// socket of slot i for i < watchedCount: new slots are added at the top of
// a pass (acceptClient only appends), drops remove theirs (dropCamera).
static PlatPollSet readySet;
static bool readySetOpen = false;
static PlatSocket watched[CLIENT_TABLE_SIZE];
static int watchedCount = 0;
static PlatSocket readySockets[CLIENT_TABLE_SIZE + 1];
static uint8_t slotReady[CLIENT_TABLE_SIZE];

static void printDisconnect(const char* name) {
    PlatLocalTime t;
    platLocalNow(&t);
    consolePrint("%s cilent disconnect in %02d-%02d-%02d %02d:%02d:%02d %04d\n", name, t.year, t.month, t.day,
                 t.hour, t.minute, t.second, t.millisecond);
}

void dropCamera(int index) {
    WhiteListEnd end;
    std::memset(&end, 0, sizeof end);
    platMutexLock(&tableLock);
    int count = connectedCount.load();
    if (index < 0 || index >= count) {
        platMutexUnlock(&tableLock);
        return;
    }
    ClientSlot* slot = &clientTable[index];
    if (readySetOpen && index < watchedCount) {
        platPollSetRemove(&readySet, watched[index]);
        std::memmove(&watched[index], &watched[index + 1], sizeof(PlatSocket) * static_cast<size_t>(watchedCount - 1 - index));
        --watchedCount;
    }
    releaseSlot_locked(slot, &end);
    // Close the gap: the cameras behind move down one place, in order.
    std::memmove(&clientTable[index], &clientTable[index + 1],
                 sizeof(ClientSlot) * static_cast<size_t>(count - 1 - index));
    std::memset(&clientTable[count - 1], 0, sizeof(ClientSlot));
    connectedCount.store(count - 1, std::memory_order_release);
    platMutexUnlock(&tableLock);
    // The application hears of the cut transfer with no lock held, before
    // any data of another camera is read.
    reportWhiteListEnd(&end);
}

// Reads one readable camera; true when it was dropped.
static bool serviceCamera(int index, int64_t now) {
    ClientSlot* slot = &clientTable[index];
    int n = platRecv(slot->cameraSocket, receiveBuffer, RECEIVE_READ_MAX);
    if (n == PLAT_E_WOULD_BLOCK) return false;
    if (n > 0) {
        if (slot->admissionStatus == ADMISSION_REFUSED) {
            writeLogLine(LOG_FATAL, LOG_SERVER, "%s相机不支持SDK\n", cameraName(slot));
            dropCamera(index);
            return true;
        }
        slot->silenceCount = 0;
        slot->lastDataMs = now;
        receiveBuffer[n] = 0;
        feedReceivedBytes(receiveBuffer, n, slot);
        return false;
    }
    if (slot->admissionStatus == ADMISSION_ADMITTED) {
        writeLogLine(LOG_FATAL, LOG_SERVER, "%s相机断开\n", cameraName(slot));
        printDisconnect(cameraName(slot));
    }
    dropCamera(index);
    return true;
}

// Silence is measured per camera: one that sent nothing for longer than
// the limit goes, whatever the other cameras do.
static void silenceSweep(int64_t now) {
    int64_t limit = serverSilenceLimitMs();
    for (int i = 0; i < connectedCount.load(std::memory_order_acquire);) {
        ClientSlot* slot = &clientTable[i];
        if (now - slot->lastDataMs <= limit) {
            ++i;
            continue;
        }
        if (slot->admissionStatus == ADMISSION_ADMITTED) {
            writeLogLine(LOG_FATAL, LOG_SERVER, "%s超时30s,断开\n", cameraName(slot));
            printDisconnect(cameraName(slot));
        }
        dropCamera(i);
    }
}

// Marks the slots whose sockets are ready; true when the waker is.
static bool markReady(int ready, int count) {
    bool woken = false;
    std::memset(slotReady, 0, sizeof slotReady);
    for (int k = 0; k < ready; ++k) {
        if (readySockets[k] == receiveWaker.readEnd) {
            woken = true;
            continue;
        }
        for (int i = 0; i < count; ++i)
            if (watched[i] == readySockets[k]) slotReady[i] = 1;
    }
    return woken;
}

void selectClient(void) {
    watchedCount = 0;
    readySetOpen = platPollSetOpen(&readySet, CLIENT_TABLE_SIZE + 1) == PLAT_OK;
    if (readySetOpen && platPollSetAdd(&readySet, receiveWaker.readEnd) != PLAT_OK) {
        platPollSetClose(&readySet);
        readySetOpen = false;
    }
    if (!readySetOpen) writeLogLine(LOG_FATAL, LOG_SERVER, "selectClient: no readiness set\n");
    while (readySetOpen && !serverStopping.load()) {
        int count = connectedCount.load(std::memory_order_acquire);
        for (; watchedCount < count; ++watchedCount) {
            watched[watchedCount] = clientTable[watchedCount].cameraSocket;
            platPollSetAdd(&readySet, watched[watchedCount]);
        }
        int ready = platPollSetWait(&readySet, readySockets, CLIENT_TABLE_SIZE + 1, count == 0 ? 10 : serverWaitMs());
        if (ready < 0) continue;
        if (markReady(ready, count)) platWakerDrain(&receiveWaker);
        int64_t now = platMonotonicMs();
        // Flag j belongs to the camera that stood at index j when the wait
        // began; a drop moves the later cameras down, so the table index
        // advances only past cameras that stay.
        int index = 0;
        for (int j = 0; j < count && !serverStopping.load(); ++j) {
            if (!slotReady[j]) {
                ++index;
                continue;
            }
            if (!serviceCamera(index, now)) ++index;
        }
        if (!serverStopping.load()) silenceSweep(platMonotonicMs());
    }
    if (readySetOpen) platPollSetClose(&readySet);
    readySetOpen = false;
    watchedCount = 0;
    consolePrint("selectClient thread end!\n");
    writeLogLine(LOG_WARN, LOG_SERVER, "selectClient线程退出！\n");
}
