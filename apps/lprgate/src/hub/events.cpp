// lprgate: the event hub.
#include "hub/events.h"

#include "store/store.h"
#include "system/gate_log.h"
#include "system/worker.h"

#include <deque>
#include <mutex>

namespace {

enum { QUEUE_LIMIT = 4096, SUBSCRIBER_LIMIT = 64 };
// Pictures waiting in the queue take at most this much memory; past it a
// pass is still queued, without its picture (the archive has it).
const size_t QUEUED_PICTURE_LIMIT = size_t(256) << 20;

struct Queued {
    GateEvent event;
    std::vector<unsigned char> picture;
};

struct Subscriber {
    GateEventFn fn = nullptr;
    void* user = nullptr;
};

// The hub's thread; its lock guards the queue and the counters below.
Worker hub;
std::deque<Queued> queue;
bool running = false;
long long dropped = 0;
size_t queuedPictureBytes = 0;
Store* hubStore = nullptr;

// Subscribers are called under their own lock, so an unsubscribe returns
// only after a running call has ended. Subscribers must not subscribe or
// unsubscribe from inside their call.
std::mutex subscriberLock;
Subscriber subscribers[SUBSCRIBER_LIMIT];

void deliver(Queued& q) {
    GateEvent& e = q.event;
    if (e.kind == GATE_EVENT_PASS) {
        // Stored (pass_intake.h) before it was posted.
        e.picture = q.picture.empty() ? nullptr : q.picture.data();
        e.pictureSize = q.picture.size();
    } else if ((e.kind == GATE_EVENT_ONLINE || e.kind == GATE_EVENT_OFFLINE) && hubStore != nullptr) {
        storeRecordOnline(hubStore, e.camera.c_str(), e.kind == GATE_EVENT_ONLINE, e.timeMs, e.reason,
                          e.reasonText.c_str());
    }
    std::lock_guard<std::mutex> hold(subscriberLock);
    for (Subscriber& s : subscribers)
        if (s.fn != nullptr) s.fn(&e, s.user);
}

void hubLoop(void*) {
    std::unique_lock<std::mutex> lock(hub.lock);
    for (;;) {
        hub.wake.wait(lock, [] { return hub.stopping || !queue.empty(); });
        if (queue.empty()) break;  // stopping, and everything handed on
        Queued q = std::move(queue.front());
        queue.pop_front();
        queuedPictureBytes -= q.picture.size();
        lock.unlock();
        deliver(q);
        lock.lock();
    }
}

}  // namespace

int eventsStart(Store* store) {
    {
        std::lock_guard<std::mutex> hold(hub.lock);
        if (running) return -1;
        hubStore = store;
        running = true;
        dropped = 0;
        queuedPictureBytes = 0;
    }
    workerStart(&hub, hubLoop, nullptr);
    return 0;
}

void eventsStop() {
    {
        std::lock_guard<std::mutex> hold(hub.lock);
        if (!running) return;
    }
    workerStop(&hub);  // the loop hands on what was queued before it returns
    std::lock_guard<std::mutex> hold(hub.lock);
    running = false;
    hubStore = nullptr;
}

bool eventsPost(const GateEvent* event, const unsigned char* picture, size_t pictureSize) {
    Queued q;
    q.event = *event;
    q.event.picture = nullptr;
    q.event.pictureSize = 0;
    {
        std::lock_guard<std::mutex> hold(hub.lock);
        if (!running || hub.stopping) return false;
        if (queue.size() >= QUEUE_LIMIT) {
            ++dropped;
            return false;
        }
        if (picture != nullptr && pictureSize > 0 && queuedPictureBytes + pictureSize <= QUEUED_PICTURE_LIMIT) {
            q.picture.assign(picture, picture + pictureSize);
            queuedPictureBytes += pictureSize;
        }
        queue.push_back(std::move(q));
    }
    hub.wake.notify_one();
    return true;
}

int eventsSubscribe(GateEventFn fn, void* user) {
    std::lock_guard<std::mutex> hold(subscriberLock);
    for (int i = 0; i < SUBSCRIBER_LIMIT; ++i) {
        if (subscribers[i].fn == nullptr) {
            subscribers[i].fn = fn;
            subscribers[i].user = user;
            return i;
        }
    }
    return -1;
}

void eventsUnsubscribe(int id) {
    if (id < 0 || id >= SUBSCRIBER_LIMIT) return;
    std::lock_guard<std::mutex> hold(subscriberLock);
    subscribers[id] = Subscriber();
}

long long eventsDropped() {
    std::lock_guard<std::mutex> hold(hub.lock);
    return dropped;
}
