// lprgate MQTT bridge: the outbox of pass messages, a table in the gate's
// SQLite database.
//
// Every stored pass is queued here as the message it becomes (topic and
// JSON) and stays until the broker has acknowledged it (PUBACK), so passes
// made while the broker is away, or while lprgate is down, go out later in
// the order they were made. The outbox holds at most `limit` messages: past
// it the oldest are dropped, each drop logged. The outbox uses the store's
// connection under the store's mutex, so any thread may call it.
#ifndef LPRGATE_MQTT_OUTBOX_H
#define LPRGATE_MQTT_OUTBOX_H

#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"

struct MqttOutbox;

struct MqttOutboxMessage {
    int64_t seq = 0;  // queue order, never reused
    int64_t passId = 0;
    std::string topic;
    std::string payload;
};

// The outbox in store's database (the store's schema creates its tables),
// holding at most limit messages (at least 1).
MqttOutbox* mqttOutboxOpen(Store* store, int64_t limit);
void mqttOutboxClose(MqttOutbox* box);

// Queues one message and drops the oldest past the limit. Returns how many
// were dropped, or -1 when the message could not be queued (logged).
int mqttOutboxAdd(MqttOutbox* box, int64_t passId, const std::string& topic, const std::string& payload);

// Up to max messages queued after seq `after`, oldest first. Returns the
// number read, or -1.
int mqttOutboxNext(MqttOutbox* box, int64_t after, int max, std::vector<MqttOutboxMessage>* out);

// Removes acknowledged messages. Returns 0 or -1.
int mqttOutboxMarkSent(MqttOutbox* box, const std::vector<int64_t>& seqs);

// Messages waiting, or -1.
int64_t mqttOutboxCount(MqttOutbox* box);

// The highest pass id ever queued: passes stored after it have not reached
// the outbox (lprgate stopped in between, or ran without the bridge).
// Returns 1 with *passId set, 0 when the outbox has never been used, -1.
int mqttOutboxLastPass(MqttOutbox* box, int64_t* passId);
// Records passId as queued without queueing it (the bridge's first start
// does not send the passes from before it). Returns 0 or -1.
int mqttOutboxSetLastPass(MqttOutbox* box, int64_t passId);

// Ids of stored passes after `after` (up to max, oldest first): what a
// start queues that a stop left out. Returns the number, or -1.
int mqttOutboxPassesAfter(MqttOutbox* box, int64_t after, int max, std::vector<int64_t>* ids);
// The newest stored pass's id (0 when none), or -1.
int64_t mqttOutboxNewestPass(MqttOutbox* box);

#endif
