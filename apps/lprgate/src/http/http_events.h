// lprgate: the event stream (Server-Sent Events) for the console.
#ifndef LPRGATE_HTTP_EVENTS_H
#define LPRGATE_HTTP_EVENTS_H

#include <functional>
#include <memory>
#include <string>

struct SseClient;

// Subscribes to the hub: every event becomes one SSE message for every
// open stream.
void sseStart();
// Wakes and ends every stream; new ones are refused.
void sseStop();

// A new stream, or null when too many are open (the caller answers 503).
std::shared_ptr<SseClient> sseOpen();
// Waits up to waitMs for the next messages (SSE text). false when the
// stream must end (stopping).
bool sseNext(const std::shared_ptr<SseClient>& client, int waitMs, std::string* text);
void sseClose(const std::shared_ptr<SseClient>& client);

#endif
