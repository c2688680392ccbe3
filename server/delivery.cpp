// The delivery ring and the delivery thread.
//
// One lock (deliveryLock, taken last and alone: no other lock is held while
// it is, and it is never held across a call that can block) covers the
// ring's places. The delivery thread copies the oldest item out, frees its
// place, and runs it with no lock held.
#include "server/delivery.h"

#include <atomic>
#include <cstring>

#include "link/sender.h"
#include "log/log.h"
#include "platform/platform.h"
#include "table/client_table.h"
#include "server/server.h"

namespace {

enum {
    // Places in the ring (about 700 bytes each, static storage).
    RING_SIZE = 1024,
    // Places the receive thread leaves free for what is not a read's: the
    // drops of one pass (a left event and a white-list end for each of 200
    // cameras) and the accept and application threads.
    RESERVE = 2 * CLIENT_TABLE_SIZE + 16,
    // The shortest frame that can make a delivery.
    FRAME_MIN_BYTES = 15,
    // Picture bytes in the ring at which cameras in a picture are left
    // unread; below half of it they are read again.
    PICTURE_BYTES_HIGH = 64 * 1024 * 1024
};
// Below this many free places the cameras in a picture are left unread;
// from RESUME_FREE on, every camera is read again.
constexpr int PICTURE_LOW_FREE = RING_SIZE / 2;
constexpr int RESUME_FREE = RING_SIZE * 3 / 4;

DeliveryItem ring[RING_SIZE];
int ringHead = 0;  // the oldest item
std::atomic<int> ringCount{0};
PlatMutex deliveryLock = PLAT_MUTEX_INIT;
std::atomic<int64_t> pictureBytes{0};

std::atomic<bool> threadActive{false};
std::atomic<bool> answerAfter{false};
// The receive thread left cameras unread and waits for room; the delivery
// thread then tells it when there is room again.
std::atomic<bool> roomWanted{false};
std::atomic<bool> roomReturned{false};
// Set by the stop once the accept and receive threads have ended: nothing
// more is produced, so the delivery thread may end when the ring is empty.
std::atomic<bool> producersEnded{false};
PlatWaker deliveryWaker;
bool wakerOpen = false;


// The picture memory an item holds.
int64_t pictureBytesOf(const DeliveryItem* item) {
    return item->kind == DELIVERY_PLATE && item->u.plate.picture != nullptr ? item->u.plate.size : 0;
}

bool roomIsBack(void) {
    return RING_SIZE - ringCount.load() >= RESUME_FREE && pictureBytes.load() <= PICTURE_BYTES_HIGH / 2;
}

// Tells the receive thread when the room it waits for is back.
void offerRoom(void) {
    if (!roomWanted.load() || !roomIsBack()) return;
    roomWanted.store(false);
    roomReturned.store(true);
    // Only the delivery thread offers room, while the receive waker is open.
    platWakerSignal(&receiveWaker);
}

// Puts a copy at the back; false when the ring is full.
bool push(const DeliveryItem* item, int keepFree) {
    platMutexLock(&deliveryLock);
    int count = ringCount.load();
    if (RING_SIZE - count <= keepFree) {
        platMutexUnlock(&deliveryLock);
        return false;
    }
    std::memcpy(&ring[(ringHead + count) % RING_SIZE], item, sizeof *item);
    ringCount.store(count + 1);
    platMutexUnlock(&deliveryLock);
    if (count == 0) platWakerSignal(&deliveryWaker);
    return true;
}

// Copies the oldest item out and frees its place; false when empty.
bool pop(DeliveryItem* out) {
    platMutexLock(&deliveryLock);
    int count = ringCount.load();
    if (count == 0) {
        platMutexUnlock(&deliveryLock);
        return false;
    }
    std::memcpy(out, &ring[ringHead], sizeof *out);
    ringHead = (ringHead + 1) % RING_SIZE;
    ringCount.store(count - 1);
    platMutexUnlock(&deliveryLock);
    return true;
}

// The completion answer a plate result waited for, to the camera's
// connection if it is still there (a camera that left sends the result
// again when it is back).
void sendPendingAnswer(const PendingAnswer* a) {
    if (a->connection == 0) return;
    LinkMessage request;
    std::memset(&request, 0, sizeof request);
    request.sequence = a->sequence;
    request.command = 'J';
    request.packetCount = a->packetCount;
    request.packetIndex = a->packetIndex;
    LinkMessage reply = answerMessage(&request, nullptr, 0);
    platMutexLock(&tableLock);
    int count = connectedCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        if (clientTable[i].link.connectionNumber != a->connection) continue;
        sendLinkMessage(&reply, &clientTable[i].link.peer);
        break;
    }
    platMutexUnlock(&tableLock);
}

void runItem(DeliveryItem* item) {
    item->run(item);
    sendPendingAnswer(&item->answer);
}

void runCameraEvent(DeliveryItem* item) { callCameraEventCallback(&item->u.event); }

// The events' route while the delivery thread runs (table/camera_events.h).
bool routeEvent(const CameraEvent* e) {
    if (!threadActive.load() || onWorkerThreadNumber(DELIVERY_WORKER)) return false;
    DeliveryItem item;
    std::memset(&item, 0, sizeof item);
    item.kind = DELIVERY_EVENT;
    item.run = runCameraEvent;
    item.u.event = *e;
    deliver(&item);
    return true;
}

}  // namespace

bool deliveryThreadActive(void) { return threadActive.load(); }
bool answerAfterCallback(void) { return threadActive.load() && answerAfter.load(); }

void deliver(DeliveryItem* item) {
    if (!threadActive.load() || onWorkerThreadNumber(DELIVERY_WORKER)) {
        // A delivery made inside a callback of the delivery thread runs at
        // once: that thread cannot wait for itself.
        runItem(item);
        return;
    }
    int64_t taken = pictureBytesOf(item);
    pictureBytes.fetch_add(taken);
    // The receive thread was allowed only what fits (deliveryReadAllowance);
    // other threads may take the reserve. Should the ring still be full,
    // the producer waits for the delivery thread; while the server stops,
    // the delivery thread runs what is left, so the wait ends.
    while (!push(item, 0)) {
        // Once the delivery thread may have run its last (the stop), what
        // does not fit runs here.
        if (!threadActive.load() || producersEnded.load()) {
            pictureBytes.fetch_sub(taken);
            runItem(item);
            return;
        }
        platSleepMs(1);
    }
}

int deliveryReadAllowance(int wanted, bool inPicture) {
    if (!threadActive.load()) return wanted;
    int freePlaces = RING_SIZE - ringCount.load();
    bool low = freePlaces < PICTURE_LOW_FREE || pictureBytes.load() > PICTURE_BYTES_HIGH;
    int budget = freePlaces - RESERVE - 1;
    if ((inPicture && low) || budget < 2) {
        if (!roomWanted.exchange(true)) platWakerSignal(&deliveryWaker);
        return 0;
    }
    int64_t bytes = static_cast<int64_t>(budget) * FRAME_MIN_BYTES;
    return bytes < wanted ? static_cast<int>(bytes) : wanted;
}

bool deliveryRoomReturned(void) { return roomReturned.exchange(false); }

void deliveryPrepare(bool threadOn, bool answerAfterOption) {
    ringHead = 0;
    ringCount.store(0);
    pictureBytes.store(0);
    roomWanted.store(false);
    roomReturned.store(false);
    producersEnded.store(false);
    wakerOpen = threadOn && platWakerOpen(&deliveryWaker) == PLAT_OK;
    answerAfter.store(answerAfterOption);
    threadActive.store(wakerOpen);
    routeCameraEvents(wakerOpen ? routeEvent : nullptr);
}

void deliveryProducersEnded(void) {
    producersEnded.store(true);
    deliveryWakeForStop();
}

void deliveryWakeForStop(void) {
    if (wakerOpen) platWakerSignal(&deliveryWaker);
}

void deliveryThreadMain(void) {
    DeliveryItem item;
    for (;;) {
        if (pop(&item)) {
            pictureBytes.fetch_sub(pictureBytesOf(&item));
            runItem(&item);
            offerRoom();
            continue;
        }
        offerRoom();
        // Asked to stop, the producers gone and nothing left: every
        // delivery made before the stop has run.
        if (serverStopping.load() && producersEnded.load()) break;
        PlatPollEntry waker = {deliveryWaker.readEnd, 0, 0};
        platPoll(&waker, 1, 1000);
        if (waker.ready) platWakerDrain(&deliveryWaker);
    }
    consolePrint("deliver thread end!\n");
}

void deliveryFinish(void) {
    // The threads have ended: anything still queued (a producer that raced
    // the stop) runs here.
    threadActive.store(false);
    DeliveryItem item;
    while (pop(&item)) runItem(&item);
    pictureBytes.store(0);
    if (wakerOpen) platWakerClose(&deliveryWaker);
    wakerOpen = false;
}

int deliveryQueuedForTests(void) { return ringCount.load(); }
