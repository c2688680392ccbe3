// lprgate: the event hub. The library's callbacks copy what they got into a
// bounded queue and return (a pass is stored first, pass_intake.h); the
// hub's own thread records online changes, then hands each event to every
// subscriber in turn.
#ifndef LPRGATE_EVENTS_H
#define LPRGATE_EVENTS_H

#include <cstddef>
#include <string>
#include <vector>

#include "pass_record.h"

struct Store;

enum GateEventKind {
    GATE_EVENT_PASS,                // pass (with its id), picture
    GATE_EVENT_ONLINE,              // camera admitted
    GATE_EVENT_OFFLINE,             // camera gone: reason, reasonText
    GATE_EVENT_STATE,               // signal-and-state report: type0, type1
    GATE_EVENT_WHITELIST_PROGRESS,  // progress, state while a transfer runs
    GATE_EVENT_WHITELIST_END,       // the transfer's end: progress, state 3/4/5
    GATE_EVENT_COMMAND,             // a command was run: action, code, meaning
};

struct GateEvent {
    GateEventKind kind = GATE_EVENT_PASS;
    std::string camera;                      // UTF-8
    int64_t timeMs = 0;                      // UTC milliseconds
    PassRecord pass;                         // PASS
    const unsigned char* picture = nullptr;  // PASS: the JPEG, valid during the call only
    size_t pictureSize = 0;
    unsigned char type0[4] = {0, 0, 0, 0};  // STATE
    unsigned char type1[2] = {0, 0};
    int reason = 0;          // OFFLINE: DURIRERA_LEFT_* (0 not known)
    std::string reasonText;  // OFFLINE: what it means (UTF-8)
    int progress = 0;        // WHITELIST_*
    int state = 0;
    std::string action;  // COMMAND
    int code = 0;
    std::string meaning;
    std::string source;  // COMMAND: "console", "mqtt"
};

typedef void (*GateEventFn)(const GateEvent* event, void* user);

// Starts the hub's thread; online changes go into store (may be null).
// 0, or -1 when it already runs.
int eventsStart(Store* store);
// Stops the thread after it has handed on what was queued.
void eventsStop();

// Queues an event from any thread without waiting. For PASS the picture
// is copied. false when the queue is full (the event is dropped and
// counted) or the hub does not run.
bool eventsPost(const GateEvent* event, const unsigned char* picture, size_t pictureSize);

// Subscribers run on the hub's thread, one after another, and must return
// quickly (copy what they keep). The id for eventsUnsubscribe, or -1 when
// the table is full. Unsubscribing waits until a running call has returned.
int eventsSubscribe(GateEventFn fn, void* user);
void eventsUnsubscribe(int id);

// Events dropped because the queue was full, since the start.
long long eventsDropped();

#endif
