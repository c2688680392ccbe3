// The delivery ring and the delivery thread.
//
// One lock (deliveryLock, taken last and alone: no other lock is held while
// it is, and it is never held across a call that can block) covers the
// ring's places. The delivery thread copies the oldest item out, frees its
// place, and runs it with no lock held.
#include "table/delivery.h"

#include <atomic>
#include <cstring>

#include "link/sender.h"
#include "log/log.h"
#include "platform/platform.h"
#include "table/client_table.h"

namespace {

enum {
    // Places in the ring (about 650 bytes each, static storage).
    RING_SIZE = 1536,
    // Places that only the receive thread's own deliveries outside its
    // reads may take: the drops (a left event, a white-list event and a
    // white-list end for each of 200 cameras) and the few a read may make
    // beyond its allowance. Posted refusals and application threads take
    // only the places above it, so the receive thread never waits.
    RESERVE = 3 * CLIENT_TABLE_SIZE + 16,
    // The shortest frame that can make a delivery.
    FRAME_MIN_BYTES = 15,
    // Picture bytes in the ring at which cameras in a picture are left
    // unread; below half of it they are read again.
    PICTURE_BYTES_HIGH = 64 * 1024 * 1024
};
// Below this many free places the cameras in a picture are left unread;
// from RESUME_FREE on, every camera is read again. Posted refusals stop at
// PICTURE_LOW_FREE too: what lies between it and the reserve is for the
// reads of the cameras that are not in a picture (heartbeats, answers).
constexpr int PICTURE_LOW_FREE = RING_SIZE / 2;
constexpr int RESUME_FREE = RING_SIZE * 3 / 4;
static_assert(PICTURE_LOW_FREE - RESERVE > 100, "the cameras not in a picture are read while the ring is low");

DeliveryItem ring[RING_SIZE];
int ringHead = 0;  // the oldest item
std::atomic<int> ringCount{0};
PlatMutex deliveryLock = PLAT_MUTEX_INIT;
// The receive thread is reading with an allowance taken from every place
// above the reserve (guarded by deliveryLock): other threads wait until the
// pass is over.
bool readOpen = false;
// The server's threads, as deliveryPrepare was told.
DeliveryServer server = {nullptr, nullptr, nullptr, nullptr};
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
    platWakerSignal(server.receiveWaker);
}

bool onDeliveryThread(void) { return server.onDeliveryThread != nullptr && server.onDeliveryThread(); }
bool onReceiveThread(void) { return server.onReceiveThread != nullptr && server.onReceiveThread(); }

// Puts a copy at the back, leaving keepFree places free; false when there
// is no such room (or, besideReads, while the receive thread reads).
bool push(const DeliveryItem* item, int keepFree, bool besideReads = false) {
    platMutexLock(&deliveryLock);
    int count = ringCount.load();
    if (RING_SIZE - count <= keepFree || (besideReads && readOpen)) {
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
        ClientSlot* slot = &clientTable[i];
        if (slot->link.connectionNumber != a->connection) continue;
        if (slot->plate.answerSequence == a->sequence) slot->plate.answerWaiting = 0;
        sendLinkMessage(&reply, &slot->link.peer);
        break;
    }
    platMutexUnlock(&tableLock);
}

void runItem(DeliveryItem* item) {
    item->run(item);
    sendPendingAnswer(&item->answer);
}

void runCameraEvent(DeliveryItem* item) { callCameraEventCallback(&item->u.event); }

void makeEventItem(DeliveryItem* item, const CameraEvent* e) {
    std::memset(item, 0, sizeof *item);
    item->kind = DELIVERY_EVENT;
    item->run = runCameraEvent;
    item->u.event = *e;
}

// The events' route while the delivery thread runs (table/camera_events.h):
// queued like any other delivery; a posted refusal only while half the ring
// is free (ROUTE_NO_ROOM otherwise: it stays posted).
int routeEvent(const CameraEvent* e, bool posted) {
    if (!threadActive.load() || onDeliveryThread()) return ROUTE_DIRECT;
    DeliveryItem item;
    makeEventItem(&item, e);
    // At the stop the receive thread's last posted refusals go in whatever
    // the ring holds (the delivery thread runs all of it before it ends).
    if (!posted || server.stopping->load() != 0) {
        deliver(&item);
        return ROUTE_QUEUED;
    }
    return push(&item, PICTURE_LOW_FREE) ? ROUTE_QUEUED : ROUTE_NO_ROOM;
}

}  // namespace

bool deliveryThreadActive(void) { return threadActive.load(); }
bool answerAfterCallback(void) { return threadActive.load() && answerAfter.load(); }

void deliver(DeliveryItem* item) {
    if (!threadActive.load() || onDeliveryThread()) {
        // A delivery made inside a callback of the delivery thread runs at
        // once: that thread cannot wait for itself.
        runItem(item);
        return;
    }
    int64_t taken = pictureBytesOf(item);
    pictureBytes.fetch_add(taken);
    if (onReceiveThread()) {
        // The receive thread never waits: its reads were allowed only what
        // fits above the reserve, and the reserve is its own. Should the
        // ring still be full (the counts above rule it out), the delivery
        // runs here rather than hold up every camera.
        if (push(item, 0)) return;
        pictureBytes.fetch_sub(taken);
        runItem(item);
        return;
    }
    // Any other thread takes only the places above the reserve, and none
    // while the receive thread reads: it waits for the delivery thread;
    // while the server stops, the delivery thread runs what is left, so the
    // wait ends.
    while (!push(item, RESERVE, true)) {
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
    platMutexLock(&deliveryLock);
    int freePlaces = RING_SIZE - ringCount.load();
    bool low = freePlaces < PICTURE_LOW_FREE || pictureBytes.load() > PICTURE_BYTES_HIGH;
    int budget = freePlaces - RESERVE - 1;
    bool leave = (inPicture && low) || budget < 2;
    if (!leave) readOpen = true;
    platMutexUnlock(&deliveryLock);
    if (leave) {
        if (!roomWanted.exchange(true)) platWakerSignal(&deliveryWaker);
        return 0;
    }
    int64_t bytes = static_cast<int64_t>(budget) * FRAME_MIN_BYTES;
    return bytes < wanted ? static_cast<int>(bytes) : wanted;
}

void deliveryReadsEnded(void) {
    platMutexLock(&deliveryLock);
    readOpen = false;
    platMutexUnlock(&deliveryLock);
}

bool deliveryRoomReturned(void) { return roomReturned.exchange(false); }

void deliveryPrepare(const DeliveryServer* threads, bool threadOn, bool answerAfterOption) {
    server = *threads;
    readOpen = false;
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
        if (server.stopping->load() && producersEnded.load()) break;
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
