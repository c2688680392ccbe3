// selectClient: the receive thread. Waits on every camera at once, feeds
// what arrives to the stream reassembly, writes what waits in the cameras'
// output queues when their sockets take it, and drops cameras that closed,
// failed, were refused, stopped taking their frames, or stayed silent too
// long.
#include <atomic>
#include <cstring>

#include "dialogue/handshake.h"
#include "link/output_queue.h"
#include "link/stream.h"
#include "log/log.h"
#include "platform/platform.h"
#include "platform/pollset.h"
#include "server/client_table.h"
#include "server/delivery.h"
#include "server/dispatch.h"
#include "server/server.h"
#include "server/slot_release.h"
#include "whitelist/transfer.h"

// A camera is read up to 64 KiB at a time (a busy camera costs a sixth of
// the system calls of 8,303-byte reads), and the bytes go to the reassembly
// in pieces of at most 8,303, each handled as one such read would have
// been: the refusal and queue checks run between the pieces.
enum { RECEIVE_BUFFER_SIZE = 65537, RECEIVE_READ_MAX = 65536, RECEIVE_PIECE_MAX = 8303 };

// Owned by the receive thread; reused for every pass and every read.
static uint8_t receiveBuffer[RECEIVE_BUFFER_SIZE];
// The sockets being waited on stay in a readiness set from pass to pass: a
// wake-up then costs what is ready, not all 200 cameras (the idle cost of
// heartbeats was mostly the wait over the whole table). watched[i] is the
// socket of slot i for i < watchedCount, and watchingWrite[i] says whether
// its writability is watched too (only while its output queue holds
// bytes). New slots are added at the top of a pass (acceptClient only
// appends); drops remove theirs and close up the arrays as the table
// closes up (dropCamera). A ready socket names its slot by its tag: each
// watched socket is tagged with a watch number that stays its own while it
// is watched (watchTag[i]), and slotOfTag[] gives the slot that number
// stands at now (drops move slots down), so a wake-up costs what is ready,
// not a search through all 200 cameras for each ready socket.
enum { WAKER_TAG = CLIENT_TABLE_SIZE };
static PlatPollSet readySet;
static bool readySetOpen = false;
static PlatSocket watched[CLIENT_TABLE_SIZE];
static uint8_t watchingWrite[CLIENT_TABLE_SIZE];
static uint8_t watchTag[CLIENT_TABLE_SIZE];
static int16_t slotOfTag[CLIENT_TABLE_SIZE];  // -1: the number is free
static int watchedCount = 0;
static PlatReadyEvent readyEvents[CLIENT_TABLE_SIZE + 1];
// parked[i]: the camera at index i is left unread while the delivery ring
// is low (server/delivery.h); its socket is out of the readiness set, so
// its waiting bytes do not wake every wait, and it is not judged silent.
static uint8_t parked[CLIENT_TABLE_SIZE];
static bool anyParked = false;
// The PLAT_READY_ bits of the camera that stood at index i when the wait
// began.
static uint8_t slotReady[CLIENT_TABLE_SIZE];
// While set, receiveWaker is open and this thread will look at it.
static std::atomic<bool> receiveLoopRunning{false};

void wakeReceiveThread(void) {
    if (receiveLoopRunning.load()) platWakerSignal(&receiveWaker);
}

static void printDisconnect(const char* name) {
    PlatLocalTime t;
    platLocalNow(&t);
    consolePrint("%s cilent disconnect in %02d-%02d-%02d %02d:%02d:%02d %04d\n", name, t.year, t.month, t.day,
                 t.hour, t.minute, t.second, t.millisecond);
}

void dropCamera(int index) {
    SlotRelease after;
    std::memset(&after, 0, sizeof after);
    platMutexLock(&tableLock);
    int count = connectedCount.load();
    if (index < 0 || index >= count) {
        platMutexUnlock(&tableLock);
        return;
    }
    ClientSlot* slot = &clientTable[index];
    if (readySetOpen && index < watchedCount) {
        platPollSetRemove(&readySet, watched[index]);
        size_t behind = static_cast<size_t>(watchedCount - 1 - index);
        slotOfTag[watchTag[index]] = -1;
        std::memmove(&watched[index], &watched[index + 1], sizeof(PlatSocket) * behind);
        std::memmove(&watchingWrite[index], &watchingWrite[index + 1], behind);
        std::memmove(&watchTag[index], &watchTag[index + 1], behind);
        std::memmove(&parked[index], &parked[index + 1], behind);
        parked[watchedCount - 1] = 0;
        --watchedCount;
        for (int i = index; i < watchedCount; ++i) slotOfTag[watchTag[i]] = static_cast<int16_t>(i);
    }
    releaseSlot_locked(slot, &after);
    // Close the gap: the cameras behind move down one place, in order.
    std::memmove(&clientTable[index], &clientTable[index + 1],
                 sizeof(ClientSlot) * static_cast<size_t>(count - 1 - index));
    std::memset(&clientTable[count - 1], 0, sizeof(ClientSlot));
    connectedCount.store(count - 1, std::memory_order_release);
    platMutexUnlock(&tableLock);
    // The application hears of the cut transfer with no lock held, before
    // any data of another camera is read.
    finishSlotRelease(&after);
}

// A camera whose connection ended or failed (or whose frames can no
// longer be delivered) goes with the disconnect lines.
static void dropDisconnected(int index) {
    ClientSlot* slot = &clientTable[index];
    if (slot->admissionStatus == ADMISSION_ADMITTED) {
        writeLogLine(LOG_FATAL, LOG_SERVER, "%s相机断开\n", cameraName(slot));
        printDisconnect(cameraName(slot));
    }
    dropCamera(index);
}

static bool queueFailed(const ClientSlot* slot) {
    return slot->outputQueue == nullptr || slot->outputQueue->failed.load() != 0;
}

// Leaves a camera unread until the delivery ring has room again: it has
// sent, so its clock is its data's.
static void park(int index) {
    platPollSetRemove(&readySet, watched[index]);
    parked[index] = 1;
    anyParked = true;
    clientTable[index].lastDataMs = platMonotonicMs();
}

// The ring has room again: every camera left unread is watched again.
static void unparkAll(void) {
    int64_t now = platMonotonicMs();
    for (int i = 0; i < watchedCount; ++i) {
        if (!parked[i]) continue;
        parked[i] = 0;
        watchingWrite[i] = 0;
        clientTable[i].lastDataMs = now;
        platPollSetAdd(&readySet, watched[i], watchTag[i]);
    }
    anyParked = false;
}

// Reads one readable camera; true when it was dropped.
static bool serviceCamera(int index) {
    ClientSlot* slot = &clientTable[index];
    int allowance = deliveryReadAllowance(RECEIVE_READ_MAX, slot->pictureInProgress == 1);
    if (allowance == 0) {
        park(index);
        return false;
    }
    int n = platRecv(slot->cameraSocket, receiveBuffer, allowance);
    if (n == PLAT_E_WOULD_BLOCK) return false;
    if (n > 0) {
        receiveBuffer[n] = 0;
        for (int done = 0; done < n; done += RECEIVE_PIECE_MAX) {
            // A piece after the first stands for a later read: it is not
            // handled once the camera is to go.
            if (done > 0 && (queueFailed(slot) || serverStopping.load())) return false;
            if (slot->admissionStatus == ADMISSION_REFUSED) {
                writeLogLine(LOG_FATAL, LOG_SERVER, "%s相机不支持SDK\n", cameraName(slot));
                dropCamera(index);
                return true;
            }
            slot->silenceCount = 0;
            // The clock of the read itself: a long pass (callbacks run in it)
            // never makes this camera look silent later.
            slot->lastDataMs = platMonotonicMs();
            int piece = n - done < RECEIVE_PIECE_MAX ? n - done : RECEIVE_PIECE_MAX;
            feedReceivedBytes(receiveBuffer + done, piece, slot, &dispatchSink);
        }
        return false;
    }
    dropDisconnected(index);
    return true;
}

// Serves the camera that was ready at the wait: its waiting frames first
// (writable), then its data (readable). True when it was dropped.
static bool serveReadyCamera(int index, int flags) {
    ClientSlot* slot = &clientTable[index];
    if ((flags & PLAT_READY_WRITE) && slot->outputQueue != nullptr)
        (void)flushOutputQueue(slot->outputQueue, slot->cameraSocket);
    if (!queueFailed(slot) && (flags & PLAT_READY_READ) && serviceCamera(index)) return true;
    if (!queueFailed(slot)) return false;
    dropDisconnected(index);
    return true;
}

// Before each wait: drops the cameras whose queue failed on another thread
// (a command that found it full), and watches the writability of exactly
// the cameras that have bytes waiting.
static void tendOutputQueues(void) {
    for (int i = 0; i < watchedCount;) {
        ClientSlot* slot = &clientTable[i];
        if (queueFailed(slot)) {
            dropDisconnected(i);
            continue;
        }
        if (parked[i]) {
            ++i;
            continue;
        }
        uint8_t want = slot->outputQueue->queued.load() > 0 ? 1 : 0;
        if (want != watchingWrite[i] && platPollSetWatchWrite(&readySet, watched[i], want, watchTag[i]) == PLAT_OK)
            watchingWrite[i] = want;
        ++i;
    }
}

// Silence is measured per camera: one that sent nothing for longer than
// the limit goes, whatever the other cameras do. `now` is the clock when
// the wait ended: every camera that had sent anything by then was read in
// the pass and stamped with the clock of its read, so however long the
// pass took, only a camera that really sent nothing is judged silent.
static void silenceSweep(int64_t now) {
    int64_t limit = serverSilenceLimitMs();
    for (int i = 0; i < connectedCount.load(std::memory_order_acquire);) {
        ClientSlot* slot = &clientTable[i];
        if (now - slot->lastDataMs <= limit || (i < watchedCount && parked[i])) {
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

// After a switch to device-ID addressing: one ID names one camera. The
// earlier camera of a pair keeps its ID; the later one goes, and so does a
// camera that has no usable ID.
static void settleIdentities(void) {
    if (identityCheckDue.exchange(0) == 0) return;
    int reason = 0;
    for (int i = nextIdentityConflict(&reason); i >= 0; i = nextIdentityConflict(&reason)) dropCamera(i);
}

// Marks the slots whose sockets are ready; true when the waker is.
static bool markReady(int ready, int count) {
    bool woken = false;
    std::memset(slotReady, 0, sizeof slotReady);
    for (int k = 0; k < ready; ++k) {
        uint32_t tag = readyEvents[k].tag;
        if (tag == WAKER_TAG) {
            woken = true;
            continue;
        }
        int i = tag < CLIENT_TABLE_SIZE ? slotOfTag[tag] : -1;
        if (i >= 0 && i < count) slotReady[i] |= static_cast<uint8_t>(readyEvents[k].flags);
    }
    return woken;
}

// The lowest watch number not in use (there are as many as slots).
static uint8_t freeWatchTag(void) {
    int tag = 0;
    while (tag < CLIENT_TABLE_SIZE - 1 && slotOfTag[tag] >= 0) ++tag;
    return static_cast<uint8_t>(tag);
}

void selectClient(void) {
    watchedCount = 0;
    anyParked = false;
    for (int16_t& slot : slotOfTag) slot = -1;
    readySetOpen = platPollSetOpen(&readySet, CLIENT_TABLE_SIZE + 1) == PLAT_OK;
    if (readySetOpen && platPollSetAdd(&readySet, receiveWaker.readEnd, WAKER_TAG) != PLAT_OK) {
        platPollSetClose(&readySet);
        readySetOpen = false;
    }
    if (!readySetOpen) writeLogLine(LOG_FATAL, LOG_SERVER, "selectClient: no readiness set\n");
    receiveLoopRunning.store(readySetOpen);
    while (readySetOpen && !serverStopping.load()) {
        int published = connectedCount.load(std::memory_order_acquire);
        for (; watchedCount < published; ++watchedCount) {
            watched[watchedCount] = clientTable[watchedCount].cameraSocket;
            watchingWrite[watchedCount] = 0;
            parked[watchedCount] = 0;
            watchTag[watchedCount] = freeWatchTag();
            slotOfTag[watchTag[watchedCount]] = static_cast<int16_t>(watchedCount);
            platPollSetAdd(&readySet, watched[watchedCount], watchTag[watchedCount]);
        }
        if (anyParked && deliveryRoomReturned()) unparkAll();
        tendOutputQueues();
        settleIdentities();
        int count = watchedCount;
        int ready = platPollSetWait(&readySet, readyEvents, CLIENT_TABLE_SIZE + 1, count == 0 ? 10 : serverWaitMs());
        if (ready < 0) continue;
        if (markReady(ready, count)) platWakerDrain(&receiveWaker);
        int64_t waitEnd = platMonotonicMs();
        // Flag j belongs to the camera that stood at index j when the wait
        // began; a drop moves the later cameras down, so the table index
        // advances only past cameras that stay.
        int index = 0;
        for (int j = 0; j < count && !serverStopping.load(); ++j) {
            if (slotReady[j] == 0 || !serveReadyCamera(index, slotReady[j])) ++index;
        }
        if (!serverStopping.load()) silenceSweep(waitEnd);
    }
    receiveLoopRunning.store(false);
    if (readySetOpen) platPollSetClose(&readySet);
    readySetOpen = false;
    watchedCount = 0;
    consolePrint("selectClient thread end!\n");
    writeLogLine(LOG_WARN, LOG_SERVER, "selectClient线程退出！\n");
}
