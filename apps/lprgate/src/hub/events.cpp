// lprgate: the event hub.
#include "hub/events.h"

#include "system/gate_log.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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

std::mutex queueLock;
std::condition_variable queueChanged;
std::deque<Queued> queue;
bool running = false;
bool stopping = false;
long long dropped = 0;
size_t queuedPictureBytes = 0;
Store* hubStore = nullptr;
std::thread hubThread;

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

void hubLoop() {
    std::unique_lock<std::mutex> lock(queueLock);
    for (;;) {
        queueChanged.wait(lock, [] { return stopping || !queue.empty(); });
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
    std::lock_guard<std::mutex> hold(queueLock);
    if (running) return -1;
    hubStore = store;
    running = true;
    stopping = false;
    dropped = 0;
    queuedPictureBytes = 0;
    hubThread = std::thread(hubLoop);
    return 0;
}

void eventsStop() {
    {
        std::lock_guard<std::mutex> hold(queueLock);
        if (!running) return;
        stopping = true;
    }
    queueChanged.notify_all();
    hubThread.join();
    std::lock_guard<std::mutex> hold(queueLock);
    running = false;
    hubStore = nullptr;
}

bool eventsPost(const GateEvent* event, const unsigned char* picture, size_t pictureSize) {
    Queued q;
    q.event = *event;
    q.event.picture = nullptr;
    q.event.pictureSize = 0;
    {
        std::lock_guard<std::mutex> hold(queueLock);
        if (!running || stopping) return false;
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
    queueChanged.notify_one();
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
    std::lock_guard<std::mutex> hold(queueLock);
    return dropped;
}
