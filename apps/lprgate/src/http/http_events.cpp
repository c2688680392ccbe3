// lprgate: the event stream.
#include "http/http_events.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "hub/events.h"
#include "http/http_json.h"

// Fans hub events out to the open streams. onEvent formats each event once and appends the text to
// every client's queue; sseNext drains one client's queue, sleeping on a condition variable that
// all streams share. sseLock guards the client list, the queues and the flags. subscription is
// used outside it, so sseStart and sseStop must not run at the same time.
enum { SSE_CLIENT_LIMIT = 32, SSE_BACKLOG_LIMIT = 512 };

struct SseClient {
    std::deque<std::string> messages;
    bool closed = false;
    bool overflowed = false;
};

namespace {

std::mutex sseLock;
std::condition_variable sseChanged;
std::vector<std::shared_ptr<SseClient>> clients;
// sseOpen refuses streams until sseStart clears this.
bool stopping = true;
int subscription = -1;

void onEvent(const GateEvent* e, void*) {
    std::string text = std::string("event: ") + eventType(e->kind) + "\ndata: " + eventJson(*e).dump() + "\n\n";
    std::lock_guard<std::mutex> hold(sseLock);
    for (auto& c : clients) {
        // A stream that does not keep up loses its oldest messages, and is
        // told so, rather than holding up the hub.
        if (c->messages.size() >= SSE_BACKLOG_LIMIT) {
            c->messages.pop_front();
            c->overflowed = true;
        }
        c->messages.push_back(text);
    }
    sseChanged.notify_all();
}

}  // namespace

void sseStart() {
    {
        std::lock_guard<std::mutex> hold(sseLock);
        stopping = false;
    }
    // Not under sseLock: the hub calls onEvent holding its own lock.
    if (subscription < 0) subscription = eventsSubscribe(onEvent, nullptr);
}

void sseStop() {
    {
        std::lock_guard<std::mutex> hold(sseLock);
        stopping = true;
        for (auto& c : clients) c->closed = true;
    }
    sseChanged.notify_all();
    // Outside sseLock, as with subscribing: onEvent takes that lock while the hub holds its own.
    eventsUnsubscribe(subscription);
    subscription = -1;
}

std::shared_ptr<SseClient> sseOpen() {
    std::lock_guard<std::mutex> hold(sseLock);
    if (stopping || clients.size() >= SSE_CLIENT_LIMIT) return nullptr;
    auto c = std::make_shared<SseClient>();
    clients.push_back(c);
    return c;
}

bool sseNext(const std::shared_ptr<SseClient>& c, int waitMs, std::string* text) {
    text->clear();
    std::unique_lock<std::mutex> lock(sseLock);
    sseChanged.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return c->closed || !c->messages.empty(); });
    // Closing wins over queued messages: those still waiting are not delivered.
    if (c->closed) return false;
    // The notice precedes the surviving messages, because the lost ones were older.
    if (c->overflowed) {
        *text += "event: overflow\ndata: {}\n\n";
        c->overflowed = false;
    }
    while (!c->messages.empty()) {
        *text += c->messages.front();
        c->messages.pop_front();
    }
    // Nothing came within waitMs: an SSE comment line, which clients ignore.
    if (text->empty()) *text = ": keep-alive\n\n";
    return true;
}

void sseClose(const std::shared_ptr<SseClient>& c) {
    std::lock_guard<std::mutex> hold(sseLock);
    c->closed = true;
    for (size_t i = 0; i < clients.size(); ++i) {
        if (clients[i] == c) {
            // Frees the slot counted by sseOpen; the caller's pointer still keeps the client
            // alive.
            clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
}
