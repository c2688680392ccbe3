// selectClient: the receive thread. Waits on every camera at once, feeds
// what arrives to the stream reassembly, writes what waits in the cameras'
// output queues when their sockets take it, and drops cameras that closed,
// failed, were refused, stopped taking their frames, or stayed silent too
// long.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "dialogue/handshake.h"
#include "link/output_queue.h"
#include "link/sender.h"
#include "link/stream.h"
#include "log/log.h"
#include "platform/platform.h"
#include "platform/pollset.h"
#include "table/client_table.h"
#include "table/delivery.h"
#include "server/dispatch.h"
#include "server/server.h"
#include "server/slot_release.h"
#include "table/camera_events.h"
#include "whitelist/transfer.h"

// A camera is read up to 64 KiB at a time (a busy camera costs a sixth of
// the system calls of 8,303-byte reads), and the bytes go to the reassembly
// in pieces of at most LINK_READ_MAX, each handled as one such read would
// have been: the refusal and queue checks run between the pieces.
enum { RECEIVE_READ_MAX = 65536 };
// A read of pictures asks for a few dozen bytes of answers; one of small
// requests for about ten times its own size.
enum { ANSWERS_HEAVY = 8 * 1024 };

enum { WAKER_TAG = CLIENT_TABLE_SIZE };

// What the receive thread keeps from pass to pass; its alone, except that
// dropCamera (also the receive thread) edits it under tableLock.
//
// The sockets being waited on stay in a readiness set from pass to pass: a
// wake-up then costs what is ready, not all 200 cameras (the idle cost of
// heartbeats was mostly the wait over the whole table). socket[i] is the
// socket of slot i for i < count, and watchingWrite[i] says whether its
// writability is watched too (only while its output queue holds bytes).
// New slots are added at the top of a pass (acceptClient only appends);
// drops remove theirs and close up the arrays as the table closes up. A
// ready socket names its slot by its tag: each watched socket is tagged
// with a watch number that stays its own while it is watched (tag[i]), and
// slotOfTag[] gives the slot that number stands at now (drops move slots
// down), so a wake-up costs what is ready, not a search through all 200
// cameras for each ready socket.
struct ReceiveLoop {
    uint8_t buffer[RECEIVE_READ_MAX + 1];  // every read, NUL behind its bytes
    PlatPollSet set;
    bool open;  // the set is open and holds the waker
    int count;
    PlatSocket socket[CLIENT_TABLE_SIZE];
    uint8_t watchingWrite[CLIENT_TABLE_SIZE];
    uint8_t tag[CLIENT_TABLE_SIZE];
    int16_t slotOfTag[CLIENT_TABLE_SIZE];  // -1: the number is free
    PlatReadyEvent events[CLIENT_TABLE_SIZE + 1];
    // The PLAT_READY_ bits of the camera that stood at index i when the
    // wait began.
    uint8_t ready[CLIENT_TABLE_SIZE];
    // 1 while the camera at index i is read a piece at a time: its last
    // read asked for more than ANSWERS_HEAVY bytes of answers.
    uint8_t smallReads[CLIENT_TABLE_SIZE];
    // Whether the output queues must be looked at before the next wait: a
    // queue signals the waker when it starts to hold bytes or fails, a
    // writable socket may have been emptied, a camera may have come; and
    // after a wait that timed out, in any case.
    bool tendQueues;
    // No watched camera's last data is older than this: the silence sweep
    // sets it when it looks at every camera, reads only make the cameras'
    // times later, and a new camera lowers it to its own (addWatch). So
    // until the limit has passed since it, no camera can be silent, and a
    // pass costs what is ready, not a look at all 200 cameras.
    int64_t oldestDataMs;
    // parked[i]: the camera at index i is left unread while the delivery
    // ring is low (table/delivery.h); its socket is out of the readiness
    // set, so its waiting bytes do not wake every wait, and it is not
    // judged silent.
    uint8_t parked[CLIENT_TABLE_SIZE];
    bool anyParked;
    // A burst of drops (many queues failed at once, many cameras gone or
    // silent together) is taken a few at a time: each pass drops at most
    // DROP_STEP cameras between serving the ready ones, and while drops
    // wait the next wait does not sleep.
    int dropsLeft;
    bool dropsWaiting;
};
static ReceiveLoop loop;

enum : int64_t { FAR_FUTURE_MS = INT64_MAX / 2 };

// Drops per pass: each costs tens of microseconds (its lines, the close,
// its queue's memory, closing up the table), so a healthy camera waits for
// a few of them at most, not for a burst of 200.
enum { DROP_STEP = 8 };

// True when this pass may drop one more camera; otherwise the drop waits
// for the next pass (which then comes at once).
static bool mayDrop(void) {
    if (loop.dropsLeft > 0) {
        --loop.dropsLeft;
        return true;
    }
    loop.dropsWaiting = true;
    return false;
}

// The lowest watch number not in use (there are as many as slots).
static uint8_t freeWatchTag(void) {
    int tag = 0;
    while (tag < CLIENT_TABLE_SIZE - 1 && loop.slotOfTag[tag] >= 0) ++tag;
    return static_cast<uint8_t>(tag);
}

// Opens the readiness set with the receive waker in it; false when it
// cannot be had.
static bool openWatch(void) {
    loop.count = 0;
    loop.tendQueues = true;
    loop.oldestDataMs = FAR_FUTURE_MS;
    loop.anyParked = false;
    loop.dropsLeft = DROP_STEP;
    loop.dropsWaiting = false;
    for (int16_t& slot : loop.slotOfTag) slot = -1;
    loop.open = platPollSetOpen(&loop.set, CLIENT_TABLE_SIZE + 1) == PLAT_OK;
    if (loop.open && platPollSetAdd(&loop.set, receiveWaker.readEnd, WAKER_TAG) != PLAT_OK) {
        platPollSetClose(&loop.set);
        loop.open = false;
    }
    return loop.open;
}

static void closeWatch(void) {
    if (loop.open) platPollSetClose(&loop.set);
    loop.open = false;
    loop.count = 0;
}

// Watches the socket of the next published slot (index count).
static void addWatch(void) {
    int i = loop.count++;
    loop.socket[i] = clientTable[i].link.peer.socket;
    loop.watchingWrite[i] = 0;
    loop.parked[i] = 0;
    loop.smallReads[i] = 0;
    loop.tag[i] = freeWatchTag();
    loop.slotOfTag[loop.tag[i]] = static_cast<int16_t>(i);
    platPollSetAdd(&loop.set, loop.socket[i], loop.tag[i]);
    int64_t arrived = clientTable[i].link.lastDataMs;
    if (arrived < loop.oldestDataMs) loop.oldestDataMs = arrived;
    loop.tendQueues = true;
}

// Stops watching the socket of slot index and closes up behind it, as the
// table closes up.
static void removeWatch(int index) {
    if (!loop.open || index >= loop.count) return;
    platPollSetRemove(&loop.set, loop.socket[index]);
    size_t behind = static_cast<size_t>(loop.count - 1 - index);
    loop.slotOfTag[loop.tag[index]] = -1;
    std::memmove(&loop.socket[index], &loop.socket[index + 1], sizeof(PlatSocket) * behind);
    std::memmove(&loop.watchingWrite[index], &loop.watchingWrite[index + 1], behind);
    std::memmove(&loop.smallReads[index], &loop.smallReads[index + 1], behind);
    std::memmove(&loop.tag[index], &loop.tag[index + 1], behind);
    std::memmove(&loop.parked[index], &loop.parked[index + 1], behind);
    loop.parked[loop.count - 1] = 0;
    --loop.count;
    for (int i = index; i < loop.count; ++i) loop.slotOfTag[loop.tag[i]] = static_cast<int16_t>(i);
}

static void printDisconnect(const char* name) {
    PlatLocalTime t;
    platLocalNow(&t);
    consolePrint("%s cilent disconnect in %02d-%02d-%02d %02d:%02d:%02d %04d\n", name, t.year, t.month, t.day, t.hour,
                 t.minute, t.second, t.millisecond);
}

void dropCamera(int index, int leftCode) {
    SlotRelease after;
    std::memset(&after, 0, sizeof after);
    platMutexLock(&tableLock);
    int count = connectedCount.load();
    if (index < 0 || index >= count) {
        platMutexUnlock(&tableLock);
        return;
    }
    ClientSlot* slot = &clientTable[index];
    removeWatch(index);
    if (slot->identity.eventAdmitted != 0)
        describeCameraEvent(&after.left, slot, DURIRERA_EVENT_LEFT, leftCode, slot->identity.ipText);
    releaseSlot_locked(slot, &after);
    // Close the gap: the cameras behind move down one place, in order.
    std::memmove(&clientTable[index], &clientTable[index + 1],
                 sizeof(ClientSlot) * static_cast<size_t>(count - 1 - index));
    clientTable[count - 1] = ClientSlot{};
    connectedCount.store(count - 1, std::memory_order_release);
    platMutexUnlock(&tableLock);
    // The application hears of the cut transfer with no lock held, before
    // any data of another camera is read.
    finishSlotRelease(&after);
}

// A camera whose connection ended or failed (or whose frames can no
// longer be delivered) goes with the disconnect lines.
static void dropDisconnected(int index, int leftCode) {
    ClientSlot* slot = &clientTable[index];
    if (slot->identity.admissionStatus == ADMISSION_ADMITTED) {
        writeLogLine(LOG_FATAL, LOG_SERVER, "%s相机断开\n", cameraName(slot));
        printDisconnect(cameraName(slot));
    }
    dropCamera(index, leftCode);
}

static bool queueFailed(const ClientSlot* slot) {
    return slot->link.peer.queue == nullptr || slot->link.peer.queue->failed.load() != 0;
}

// Leaves a camera unread until the delivery ring has room again: it has
// sent, so its clock is its data's.
static void park(int index) {
    platPollSetRemove(&loop.set, loop.socket[index]);
    loop.parked[index] = 1;
    loop.anyParked = true;
    clientTable[index].link.lastDataMs = platMonotonicMs();
}

// The ring has room again: every camera left unread is watched again.
static void unparkAll(void) {
    int64_t now = platMonotonicMs();
    for (int i = 0; i < loop.count; ++i) {
        if (!loop.parked[i]) continue;
        loop.parked[i] = 0;
        loop.watchingWrite[i] = 0;
        clientTable[i].link.lastDataMs = now;
        platPollSetAdd(&loop.set, loop.socket[i], loop.tag[i]);
    }
    loop.anyParked = false;
    loop.tendQueues = true;  // their writability is watched again as their queues need
}

// Why a camera whose queue failed goes.
static int queueFailureReason(const ClientSlot* slot) {
    int failure = slot->link.peer.queue != nullptr ? slot->link.peer.queue->failed.load() : QUEUE_FAILED_SEND;
    if (failure == QUEUE_FAILED_FULL) return DURIRERA_LEFT_QUEUE_FULL;
    return failure == QUEUE_FAILED_CLOSED ? DURIRERA_LEFT_CLOSED : DURIRERA_LEFT_SEND_FAILED;
}

// Hands one read of n bytes in loop.buffer to the reassembly, in pieces;
// true when the camera was dropped.
static bool feedRead(int index, int n) {
    ClientSlot* slot = &clientTable[index];
    for (int done = 0; done < n; done += LINK_READ_MAX) {
        // A piece after the first stands for a later read: it is not
        // handled once the camera is to go.
        if (done > 0 && (queueFailed(slot) || serverStopping.load())) return false;
        if (slot->identity.admissionStatus == ADMISSION_REFUSED) {
            // The answers to what it sent before the refusal still go out.
            sendHeldFrames(&slot->link.peer);
            writeLogLine(LOG_FATAL, LOG_SERVER, "%s相机不支持SDK\n", cameraName(slot));
            dropCamera(index, DURIRERA_LEFT_PROTOCOL);
            return true;
        }
        // The clock of the read itself: a long pass (callbacks run in it)
        // never makes this camera look silent later.
        slot->link.lastDataMs = platMonotonicMs();
        int piece = n - done < LINK_READ_MAX ? n - done : LINK_READ_MAX;
        feedCameraBytes(loop.buffer + done, piece, slot);
    }
    return false;
}

// Reads one readable camera (whose queue has not failed); true when it was
// dropped. While the read is handled, the frames to the camera gather in
// its queue and go out in one write at the end (output_queue.h).
static bool serviceCamera(int index) {
    ClientSlot* slot = &clientTable[index];
    // A camera whose last read asked for many answers (a stream of small
    // requests asks for about ten times its size), or that is not taking
    // its answers (its queue holds bytes), is read one piece at a time: one
    // such read must not hold up every other camera's pictures. With the
    // delivery thread, a read is also no larger than the delivery ring has
    // room for; with no room, the camera is left unread for now.
    OutputQueue* queue = slot->link.peer.queue;
    bool small = loop.smallReads[index] != 0 || queue->queued.load() > 0;
    int readMax = small ? static_cast<int>(LINK_READ_MAX) : static_cast<int>(RECEIVE_READ_MAX);
    int allowance = deliveryReadAllowance(readMax, slot->plate.picture.inProgress == 1);
    if (allowance == 0) {
        park(index);
        return false;
    }
    int n = platRecv(slot->link.peer.socket, loop.buffer, allowance);
    if (n == PLAT_E_WOULD_BLOCK) return false;
    if (n <= 0) {
        // A connection that ended stays readable: a drop left for the next
        // pass is found again there.
        if (!mayDrop()) return false;
        dropDisconnected(index, DURIRERA_LEFT_CLOSED);
        return true;
    }
    loop.buffer[n] = 0;
    holdOutputQueue(queue);
    if (feedRead(index, n)) return true;  // the queue went with the camera
    int32_t answers = 0;
    (void)endOutputQueueHold(queue, slot->link.peer.socket, &answers);
    loop.smallReads[index] = answers > ANSWERS_HEAVY ? 1 : 0;
    if (queue->queued.load() > 0) loop.tendQueues = true;
    return false;
}

// Serves the camera that was ready at the wait: its waiting frames first
// (writable), then its data (readable). True when it was dropped.
static bool serveReadyCamera(int index, int flags) {
    ClientSlot* slot = &clientTable[index];
    if ((flags & PLAT_READY_WRITE) && slot->link.peer.queue != nullptr) {
        (void)flushOutputQueue(slot->link.peer.queue, slot->link.peer.socket);
        loop.tendQueues = true;  // the queue may be empty now
    }
    if (!queueFailed(slot) && (flags & PLAT_READY_READ) && serviceCamera(index)) return true;
    if (!queueFailed(slot)) return false;
    if (!mayDrop()) {
        loop.tendQueues = true;  // its drop waits for the next pass
        return false;
    }
    dropDisconnected(index, queueFailureReason(slot));
    return true;
}

// Before a wait, when something may have changed (loop.tendQueues): drops
// the cameras whose queue failed on another thread (a command that found it
// full), and watches the writability of exactly the cameras that have bytes
// waiting.
static void tendOutputQueues(void) {
    loop.tendQueues = false;
    for (int i = 0; i < loop.count;) {
        ClientSlot* slot = &clientTable[i];
        if (queueFailed(slot)) {
            if (mayDrop()) {
                dropDisconnected(i, queueFailureReason(slot));
                continue;
            }
            loop.tendQueues = true;  // its drop waits for the next pass
            ++i;
            continue;
        }
        if (loop.parked[i]) {
            ++i;
            continue;
        }
        uint8_t want = slot->link.peer.queue->queued.load() > 0 ? 1 : 0;
        if (want != loop.watchingWrite[i] &&
            platPollSetWatchWrite(&loop.set, loop.socket[i], want, loop.tag[i]) == PLAT_OK)
            loop.watchingWrite[i] = want;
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
    if (now - loop.oldestDataMs <= limit) return;
    int64_t oldest = FAR_FUTURE_MS;
    for (int i = 0; i < connectedCount.load(std::memory_order_acquire);) {
        ClientSlot* slot = &clientTable[i];
        if (now - slot->link.lastDataMs <= limit || (i < loop.count && loop.parked[i])) {
            if (slot->link.lastDataMs < oldest) oldest = slot->link.lastDataMs;
            ++i;
            continue;
        }
        if (!mayDrop()) return;
        if (slot->identity.admissionStatus == ADMISSION_ADMITTED) {
            writeLogLine(LOG_FATAL, LOG_SERVER, "%s超时30s,断开\n", cameraName(slot));
            printDisconnect(cameraName(slot));
        }
        dropCamera(i, DURIRERA_LEFT_SILENT);
    }
    loop.oldestDataMs = oldest;
}

// After a switch to device-ID addressing: one ID names one camera. The
// earlier camera of a pair keeps its ID; the later one goes, and so does a
// camera that has no usable ID.
static void settleIdentities(void) {
    if (identityCheckDue.exchange(0) == 0) return;
    int reason = 0;
    for (int i = nextIdentityConflict(&reason); i >= 0; i = nextIdentityConflict(&reason))
        dropCamera(i, reason == IDENTITY_DUPLICATE ? DURIRERA_LEFT_DUPLICATE : DURIRERA_LEFT_NO_ID);
}

// Marks the slots whose sockets are ready; true when the waker is.
static bool markReady(int ready, int count) {
    bool woken = false;
    std::memset(loop.ready, 0, sizeof loop.ready);
    for (int k = 0; k < ready; ++k) {
        uint32_t tag = loop.events[k].tag;
        if (tag == WAKER_TAG) {
            woken = true;
            continue;
        }
        int i = tag < CLIENT_TABLE_SIZE ? loop.slotOfTag[tag] : -1;
        if (i >= 0 && i < count) loop.ready[i] |= static_cast<uint8_t>(loop.events[k].flags);
    }
    return woken;
}

bool receiveThreadStopping(void) { return loop.open && serverStopping.load() != 0; }

void leaveAllCameras(void) {
    CameraEvent left[CLIENT_TABLE_SIZE];
    int n = 0;
    platMutexLock(&tableLock);
    for (ClientSlot& slot : occupiedSlots_locked()) {
        if (slot.identity.eventAdmitted == 0) continue;
        slot.identity.eventAdmitted = 0;
        describeCameraEvent(&left[n++], &slot, DURIRERA_EVENT_LEFT, DURIRERA_LEFT_SOCKET_CLOSE, slot.identity.ipText);
    }
    platMutexUnlock(&tableLock);
    for (int i = 0; i < n; ++i) deliverCameraEvent(&left[i]);
    sealCameraEvents();
}

void selectClient(void) {
    if (!openWatch()) writeLogLine(LOG_FATAL, LOG_SERVER, "selectClient: no readiness set\n");
    while (loop.open && !serverStopping.load()) {
        // Refusals of the accept thread first: they happened before the
        // wake-up that brought them.
        deliverPostedCameraEvents();
        int published = connectedCount.load(std::memory_order_acquire);
        while (loop.count < published) addWatch();
        if (loop.anyParked && deliveryRoomReturned()) unparkAll();
        bool hurry = loop.dropsWaiting;
        loop.dropsWaiting = false;
        loop.dropsLeft = DROP_STEP;
        if (loop.tendQueues) tendOutputQueues();
        settleIdentities();
        int count = loop.count;
        int waitFor = hurry || loop.dropsWaiting ? 0 : count == 0 ? 10 : serverWaitMs();
        int ready = platPollSetWait(&loop.set, loop.events, CLIENT_TABLE_SIZE + 1, waitFor);
        if (ready < 0) continue;
        if (ready == 0) loop.tendQueues = true;
        if (markReady(ready, count)) {
            platWakerDrain(&receiveWaker);
            loop.tendQueues = true;
        }
        int64_t waitEnd = platMonotonicMs();
        // Flag j belongs to the camera that stood at index j when the wait
        // began; a drop moves the later cameras down, so the table index
        // advances only past cameras that stay.
        int index = 0;
        for (int j = 0; j < count && !serverStopping.load(); ++j) {
            if (loop.ready[j] == 0 || !serveReadyCamera(index, loop.ready[j])) ++index;
        }
        deliveryReadsEnded();
        if (!serverStopping.load()) silenceSweep(waitEnd);
    }
    closeWatch();
    deliverPostedCameraEvents();
    leaveAllCameras();
    consolePrint("selectClient thread end!\n");
    writeLogLine(LOG_WARN, LOG_SERVER, "selectClient线程退出！\n");
}
