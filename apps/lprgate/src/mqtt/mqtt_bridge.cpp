// lprgate MQTT bridge.
//
// Threads: the event hub's thread hands events to onEvent, which queues a
// pass in the outbox (SQLite) and copies what else it keeps; libmosquitto's
// network thread calls the on* callbacks, which only note what happened;
// the bridge's own thread (bridgeLoop) does everything else: it publishes
// from the outbox within a window of unacknowledged messages, removes
// acknowledged ones, runs commands and publishes their results. No lock of
// the bridge is held while libmosquitto or the store is called.
//
// Connecting: libmosquitto's network thread runs for one connection
// attempt and the connection it makes. When the attempt fails (refused,
// TLS, name lookup, no answer in time) or the connection is lost, the
// bridge thread stops that thread and starts the next attempt after a
// pause that grows from 1 s to 30 s (with some jitter, so many gates do
// not come back at the same instant). libmosquitto's own reconnecting
// gives up for good after some errors, so it is not used.
#include "mqtt/mqtt_bridge.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/camera_commands.h"
#include "hub/events.h"
#include "mqtt/mqtt_command.h"
#include "mqtt/mqtt_json.h"
#include "mqtt/mqtt_log.h"
#include "mqtt/mqtt_outbox.h"
#include "mqtt/mqtt_topic.h"
#include "store/pass_intake.h"
#include "store/store.h"
#include "system/system.h"
#include "system/worker.h"

namespace {

enum {
    WINDOW = 64,                  // pass messages handed to the broker and not yet acknowledged
    NOTICE_WINDOW = 32,           // state, white-list and store messages handed over and not yet acknowledged
    INFLIGHT_TIMEOUT_MS = 20000,  // a message unacknowledged this long: the connection is made anew
    STABLE_MS = 30000,            // a connection that lasted this long resets the pause before the next attempt
    REPLAY_LIMIT = 1024,          // command ids remembered ...
    REPLAY_WINDOW_MS = 600000,    // ... for this long: a command sent again with its id runs once
    COMMAND_LIMIT = 64,           // commands waiting for the bridge thread
    NOTICE_LIMIT = 1024,          // state and white-list messages waiting
    RECOVER_CHUNK = 500,
    FIRST_PAUSE_MS = 1000,  // before the second attempt
    LONGEST_PAUSE_MS = 30000,
    ATTEMPT_LIMIT_MS = 15000,  // an attempt that has not connected by then has failed
};

struct Command {
    MqttCommandRequest request;
    std::string correlation;    // MQTT 5 correlation data
    std::string responseTopic;  // MQTT 5 response topic, checked
};

struct Notice {
    std::string topic;
    std::string payload;
};

struct CameraState {
    std::string online;  // "1", "0" or "" (not known yet)
    bool onlineDirty = false;
    std::vector<unsigned char> picture;  // the newest: a newer one replaces it, never queues
    bool pictureDirty = false;
    int64_t offlineSinceMs = 0;  // 0 while online
    bool forget = false;         // offline too long: clear its retained topics, then drop it
};

// A message handed to libmosquitto and not yet acknowledged.
struct Sent {
    int64_t seq = 0;        // an outbox message, 0 for the others
    std::string pictureOf;  // a retained picture: its camera
    std::chrono::steady_clock::time_point at;
};

// A command run with an id, and its answer, for sending the same answer
// again when the command comes again.
struct Replay {
    int64_t atMs = 0;
    int code = 0;
    std::string meaning;
};

struct Bridge {
    GateOptions options;
    Store* store = nullptr;
    MqttOutbox* outbox = nullptr;
    mosquitto* mosq = nullptr;
    int subscription = -1;
    std::string statusTopic;
    std::string pictureBase;
    // The bridge thread. Its lock guards what the threads share (below); its
    // stopping flag ends the loop.
    Worker worker;
    bool connected = false;
    bool connectedNow = false;  // a connection came up; the bridge thread has not seen it yet
    bool lost = false;          // the network thread's connection or attempt has ended
    bool pending = true;        // something for the bridge thread to do
    int disconnectReason = 0;   // the broker's reason for the last disconnect
    std::vector<int> acks;      // mids acknowledged
    std::vector<int> refused;   // mids the broker refused (MQTT 5 reason >= 0x80)
    std::deque<Command> commands;
    std::deque<Notice> notices;
    std::map<std::string, CameraState> cameras;

    // The bridge thread's own.
    std::map<int, Sent> inflight;  // mid -> what it was
    int passesInflight = 0;
    int noticesInflight = 0;
    std::map<std::string, bool> pictureInflight;  // cameras whose picture is with the broker
    std::chrono::steady_clock::time_point connectedAt;
    bool upThisAttempt = false;             // the attempt's connection came up
    int shortLived = 0;                     // connections in a row that ended soon after they came up
    std::string lastHealth;                 // the store status last published
    std::map<std::string, Replay> replays;  // camera, action and id -> the answer given
    std::vector<int64_t> sentSeqs;          // outbox messages acknowledged, to be removed
    int64_t cursor = 0;                     // highest seq handed to the broker on this connection
    bool loopRunning = false;               // libmosquitto's network thread runs
    std::chrono::steady_clock::time_point attemptStarted, nextAttempt;
    int pauseMs = FIRST_PAUSE_MS;
    std::minstd_rand jitter{std::random_device{}()};
};

Bridge* bridge = nullptr;  // set between start and stop
std::mutex startLock;

bool isV5(const Bridge* b) { return b->options.mqttProtocol == 5; }

std::string pictureBaseOf(const GateOptions& o) {
    if (o.httpAddress.empty() || o.httpPort <= 0) return "";
    std::string host = o.httpAddress;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(o.httpPort);
}

// ---- the event hub's thread ----------------------------------------------

void queuePass(Bridge* b, const PassRecord& pass) {
    std::string topic = mqttTopic(b->options.site, pass.camera, "pass");
    mqttOutboxAdd(b->outbox, pass.id, topic, mqttPassJson(b->options.site, pass, b->pictureBase));
}

void onEvent(const GateEvent* e, void* user) {
    Bridge* b = static_cast<Bridge*>(user);
    if (e->kind == GATE_EVENT_PASS) {
        if (e->pass.id <= 0) {
            mqttLog("a pass of %s was not stored and is not published", e->pass.camera.c_str());
            return;
        }
        // The start queued what was stored before the hub ran, so every
        // pass the hub hands on is new.
        queuePass(b, e->pass);
        std::lock_guard<std::mutex> hold(b->worker.lock);
        b->pending = true;
        if (e->picture != nullptr && e->pictureSize > 0) {
            CameraState& c = b->cameras[e->pass.camera];
            c.picture.assign(e->picture, e->picture + e->pictureSize);
            c.pictureDirty = true;
        }
    } else if (e->kind == GATE_EVENT_ONLINE || e->kind == GATE_EVENT_OFFLINE) {
        std::lock_guard<std::mutex> hold(b->worker.lock);
        CameraState& c = b->cameras[e->camera];
        c.online = e->kind == GATE_EVENT_ONLINE ? "1" : "0";
        c.onlineDirty = true;
        c.offlineSinceMs = e->kind == GATE_EVENT_ONLINE ? 0 : e->timeMs;
        b->pending = true;
    } else if (e->kind == GATE_EVENT_STATE || e->kind == GATE_EVENT_WHITELIST_PROGRESS ||
               e->kind == GATE_EVENT_WHITELIST_END) {
        bool state = e->kind == GATE_EVENT_STATE;
        Notice n{mqttTopic(b->options.site, e->camera, state ? "state" : "whitelist"),
                 state ? mqttStateJson(*e) : mqttWhiteListJson(*e)};
        std::lock_guard<std::mutex> hold(b->worker.lock);
        if (b->notices.size() >= NOTICE_LIMIT) b->notices.pop_front();
        b->notices.push_back(std::move(n));
        b->pending = true;
    } else {
        return;
    }
    b->worker.wake.notify_one();
}

// ---- libmosquitto's network thread -----------------------------------------

void onConnect(mosquitto*, void* user, int rc, int /*flags*/, const mosquitto_property*) {
    Bridge* b = static_cast<Bridge*>(user);
    if (rc != 0) {
        mqttLog("the broker %s:%d refused the connection: %s", b->options.mqttHost.c_str(), b->options.mqttPort,
                isV5(b) ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc));
        return;
    }
    mqttLog("connected to %s:%d as %s", b->options.mqttHost.c_str(), b->options.mqttPort, b->options.clientId.c_str());
    {
        std::lock_guard<std::mutex> hold(b->worker.lock);
        b->connected = true;
        b->connectedNow = true;
        b->pending = true;
    }
    b->worker.wake.notify_one();
}

void onDisconnect(mosquitto*, void* user, int rc, const mosquitto_property*) {
    Bridge* b = static_cast<Bridge*>(user);
    bool was;
    {
        std::lock_guard<std::mutex> hold(b->worker.lock);
        was = b->connected;
        b->connected = false;
        b->lost = true;
        b->pending = true;
        b->disconnectReason = rc;
    }
    b->worker.wake.notify_one();
    if (was && rc != 0)
        mqttLog("lost the broker (%s); reconnecting",
                rc < MQTT_RC_UNSPECIFIED ? mosquitto_strerror(rc) : mosquitto_reason_string(rc));
}

void onPublish(mosquitto*, void* user, int mid, int reason, const mosquitto_property*) {
    Bridge* b = static_cast<Bridge*>(user);
    {
        std::lock_guard<std::mutex> hold(b->worker.lock);
        (reason >= 0x80 ? b->refused : b->acks).push_back(mid);
        b->pending = true;
    }
    b->worker.wake.notify_one();
}

// libmosquitto's own errors (a refused certificate, a broken connection):
// the only word of why connecting fails.
void onLibraryLog(mosquitto*, void*, int level, const char* text) {
    if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) != 0 && text != nullptr) mqttLog("%s", text);
}

void publishResult(Bridge* b, mosquitto* m, const Command& c, int code, const std::string& meaning);

void onMessage(mosquitto* m, void* user, const mosquitto_message* msg, const mosquitto_property* props) {
    Bridge* b = static_cast<Bridge*>(user);
    std::string camera, action;
    if (msg->topic == nullptr || !mqttParseCommandTopic(msg->topic, b->options.site, &camera, &action)) return;
    Command c;
    mqttParseCommand(camera, action, msg->payload, msg->payloadlen, &c.request);
    if (props != nullptr) {
        void* data = nullptr;
        uint16_t length = 0;
        if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false) && data) {
            c.correlation.assign(static_cast<const char*>(data), length);
            free(data);
        }
        char* topic = nullptr;
        if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &topic, false) && topic) {
            // A reply goes where the asker wants it, but never into a
            // gate's own tree, where it could pass for a gate's message.
            if (mosquitto_pub_topic_check(topic) == MOSQ_ERR_SUCCESS && std::strncmp(topic, "durirera/", 9) != 0)
                c.responseTopic = topic;
            free(topic);
        }
    }
    if (!c.request.error.empty()) {
        publishResult(b, m, c, MQTT_COMMAND_BAD_REQUEST, c.request.error);
        return;
    }
    {
        std::unique_lock<std::mutex> hold(b->worker.lock);
        if (b->commands.size() >= COMMAND_LIMIT) {
            hold.unlock();
            publishResult(b, m, c, MQTT_COMMAND_BAD_REQUEST, "too many commands waiting; nothing was sent");
            return;
        }
        b->commands.push_back(std::move(c));
        b->pending = true;
    }
    b->worker.wake.notify_one();
}

// ---- publishing (any thread; libmosquitto is thread-safe) -------------------

int publish(Bridge* b, mosquitto* m, int* mid, const std::string& topic, const void* payload, size_t size, bool retain,
            const mosquitto_property* props = nullptr) {
    int rc = isV5(b) ? mosquitto_publish_v5(m, mid, topic.c_str(), static_cast<int>(size), payload, 1, retain, props)
                     : mosquitto_publish(m, mid, topic.c_str(), static_cast<int>(size), payload, 1, retain);
    return rc;
}

void publishResult(Bridge* b, mosquitto* m, const Command& c, int code, const std::string& meaning) {
    std::string json = mqttCommandResultJson(c.request, code, meaning);
    mosquitto_property* props = nullptr;
    if (isV5(b) && !c.correlation.empty())
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, c.correlation.data(),
                                      static_cast<uint16_t>(c.correlation.size()));
    std::string topic = mqttTopic(b->options.site, c.request.camera, "result");
    publish(b, m, nullptr, topic, json.data(), json.size(), false, props);
    if (isV5(b) && !c.responseTopic.empty() && c.responseTopic != topic)
        publish(b, m, nullptr, c.responseTopic, json.data(), json.size(), false, props);
    mosquitto_property_free_all(&props);
}

// ---- the bridge thread -------------------------------------------------------

// Hands a message to libmosquitto and remembers it until its answer.
bool send(Bridge* b, const std::string& topic, const void* payload, size_t size, bool retain, int64_t seq,
          const std::string& pictureOf = std::string(), const mosquitto_property* props = nullptr) {
    int mid = 0;
    if (publish(b, b->mosq, &mid, topic, payload, size, retain, props) != MOSQ_ERR_SUCCESS) return false;
    Sent& sent = b->inflight[mid];
    sent.seq = seq;
    sent.pictureOf = pictureOf;
    sent.at = std::chrono::steady_clock::now();
    if (seq != 0) b->passesInflight += 1;
    else if (!pictureOf.empty()) b->pictureInflight[pictureOf] = true;
    else b->noticesInflight += 1;
    return true;
}

// Its answer came (or the connection is made anew): what it held is free.
void settle(Bridge* b, std::map<int, Sent>::iterator it) {
    if (it->second.seq != 0) b->passesInflight -= 1;
    else if (!it->second.pictureOf.empty()) b->pictureInflight.erase(it->second.pictureOf);
    else b->noticesInflight -= 1;
    b->inflight.erase(it);
}

void pumpOutbox(Bridge* b) {
    if (b->passesInflight >= WINDOW) return;
    std::vector<MqttOutboxMessage> batch;
    if (mqttOutboxNext(b->outbox, b->cursor, WINDOW - b->passesInflight, &batch) <= 0) return;
    for (const MqttOutboxMessage& msg : batch) {
        if (!send(b, msg.topic, msg.payload.data(), msg.payload.size(), false, msg.seq))
            break;  // not connected any more; again after the reconnect
        b->cursor = msg.seq;
    }
}

// The pause before the next attempt: doubling up to the longest, each
// drawn from 80 % to 100 % of its length.
void scheduleAttempt(Bridge* b) {
    std::uniform_int_distribution<int> spread(b->pauseMs * 4 / 5, b->pauseMs);
    b->nextAttempt = std::chrono::steady_clock::now() + std::chrono::milliseconds(spread(b->jitter));
    b->pauseMs = b->pauseMs >= LONGEST_PAUSE_MS / 2 ? LONGEST_PAUSE_MS : b->pauseMs * 2;
}

bool configure(Bridge* b);

void stopNetwork(Bridge* b) {
    if (!b->loopRunning) return;
    // Marks the client as disconnecting, so the network thread ends
    // instead of trying again itself.
    mosquitto_disconnect(b->mosq);
    mosquitto_loop_stop(b->mosq, false);
    b->loopRunning = false;
    std::lock_guard<std::mutex> hold(b->worker.lock);
    b->connected = false;
    b->lost = false;
}

// Every attempt starts with a new client: libmosquitto keeps each message
// it was given until the broker answers it, so a broker that never answers
// would otherwise grow the gate without bound. What was unanswered goes
// again on the next connection (passes from the outbox, the newest picture
// and status of each camera).
void renewClient(Bridge* b) {
    stopNetwork(b);
    b->upThisAttempt = false;
    mosquitto_destroy(b->mosq);
    b->mosq = mosquitto_new(b->options.clientId.c_str(), true, b);
    if (b->mosq == nullptr || !configure(b)) mqttLog("cannot create the MQTT client again");
    b->inflight.clear();
    b->passesInflight = 0;
    b->noticesInflight = 0;
    b->pictureInflight.clear();
    b->lastHealth.clear();
    std::lock_guard<std::mutex> hold(b->worker.lock);
    b->acks.clear();
    b->refused.clear();
}

void startAttempt(Bridge* b) {
    const GateOptions& o = b->options;
    if (b->mosq == nullptr) {
        scheduleAttempt(b);
        return;
    }
    int rc = mosquitto_connect_async(b->mosq, o.mqttHost.c_str(), o.mqttPort, o.keepAlive);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_start(b->mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        mqttLog("cannot reach %s:%d (%s); trying again", o.mqttHost.c_str(), o.mqttPort,
                rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
        scheduleAttempt(b);
        return;
    }
    b->loopRunning = true;
    b->attemptStarted = std::chrono::steady_clock::now();
}

// Keeps one attempt or connection going; called by the bridge thread.
void superviseConnection(Bridge* b, bool connected, bool lost) {
    auto now = std::chrono::steady_clock::now();
    if (connected) {
        // Only a connection that stays up resets the pause: two gates with
        // one client id take it from each other, and each waits longer.
        if (now - b->connectedAt > std::chrono::milliseconds(STABLE_MS)) b->pauseMs = FIRST_PAUSE_MS;
        // The broker has not answered for long: make the connection anew.
        for (const auto& kv : b->inflight) {
            if (now - kv.second.at < std::chrono::milliseconds(INFLIGHT_TIMEOUT_MS)) continue;
            mqttLog("the broker has not acknowledged a message for %d s; connecting again", INFLIGHT_TIMEOUT_MS / 1000);
            renewClient(b);
            scheduleAttempt(b);
            return;
        }
        return;
    }
    if (b->loopRunning) {
        if (!lost && now - b->attemptStarted < std::chrono::milliseconds(ATTEMPT_LIMIT_MS)) return;
        if (!lost)
            mqttLog("no connection to %s:%d within %d s; trying again", b->options.mqttHost.c_str(),
                    b->options.mqttPort, ATTEMPT_LIMIT_MS / 1000);
        // The broker ends a connection at once when another client connects
        // with the same id (MQTT 5 says "session taken over"; the library
        // reports only the loss): say so, and wait longer each time.
        if (lost && b->upThisAttempt) {
            long long lasted = std::chrono::duration_cast<std::chrono::seconds>(now - b->connectedAt).count();
            if (now - b->connectedAt < std::chrono::milliseconds(STABLE_MS)) {
                b->shortLived += 1;
                if (b->shortLived >= 2)
                    mqttLog(
                        "the broker ended the connection %lld s after it came up, %d times in a row: another "
                        "client took the client id %s; waiting longer each time",
                        lasted, b->shortLived, b->options.clientId.c_str());
            } else {
                b->shortLived = 0;
            }
        }
        renewClient(b);
        scheduleAttempt(b);
    }
    if (now >= b->nextAttempt) startAttempt(b);
}

// A command with an id that ran within the window: its answer again.
bool replayed(Bridge* b, const Command& c, int64_t nowMs, std::string* key) {
    key->clear();
    if (c.request.id.empty()) return false;
    *key = c.request.camera + '\x1f' + c.request.action + '\x1f' + c.request.id;
    for (auto it = b->replays.begin(); it != b->replays.end();)
        it = nowMs - it->second.atMs > REPLAY_WINDOW_MS ? b->replays.erase(it) : std::next(it);
    auto it = b->replays.find(*key);
    if (it == b->replays.end()) return false;
    publishResult(b, b->mosq, c, it->second.code, it->second.meaning);
    return true;
}

void remember(Bridge* b, const std::string& key, int64_t nowMs, int code, const std::string& meaning) {
    if (key.empty()) return;
    if (b->replays.size() >= REPLAY_LIMIT) {
        auto oldest = b->replays.begin();
        for (auto it = b->replays.begin(); it != b->replays.end(); ++it)
            if (it->second.atMs < oldest->second.atMs) oldest = it;
        b->replays.erase(oldest);
    }
    b->replays[key] = Replay{nowMs, code, meaning};
}

std::string healthJson(const IntakeHealth& h) {
    nlohmann::json j = {{"ok", h.storeFailure.empty() && h.spooled == 0 && h.lost == 0},
                        {"message", h.storeFailure},
                        {"spooled", h.spooled},
                        {"picturesWaiting", h.picturesWaiting},
                        {"lost", h.lost}};
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void bridgeLoop(void* user) {
    Bridge* b = static_cast<Bridge*>(user);
    const int64_t forgetMs = static_cast<int64_t>(b->options.forgetOfflineS) * 1000;
    std::unique_lock<std::mutex> lock(b->worker.lock);
    while (!b->worker.stopping) {
        b->worker.wake.wait_for(lock, std::chrono::milliseconds(200), [b] { return b->worker.stopping || b->pending; });
        if (b->worker.stopping) break;
        b->pending = false;
        bool fresh = b->connectedNow;
        b->connectedNow = false;
        bool connected = b->connected;
        bool lost = b->lost;
        std::vector<int> acks, refused;
        acks.swap(b->acks);
        refused.swap(b->refused);
        std::deque<Command> commands;
        commands.swap(b->commands);
        if (fresh) {
            // A new connection (and client): nothing of the old one is in flight.
            b->inflight.clear();
            b->passesInflight = b->noticesInflight = 0;
            b->pictureInflight.clear();
            b->lastHealth.clear();
            for (auto& kv : b->cameras) {
                kv.second.onlineDirty = !kv.second.online.empty();
                kv.second.pictureDirty = !kv.second.picture.empty();
            }
        }
        for (int mid : acks) {
            auto it = b->inflight.find(mid);
            if (it == b->inflight.end()) continue;
            if (it->second.seq != 0) b->sentSeqs.push_back(it->second.seq);
            settle(b, it);
        }
        for (int mid : refused) {
            auto it = b->inflight.find(mid);
            if (it == b->inflight.end()) continue;
            if (it->second.seq != 0)
                mqttLog("the broker refused outbox message %lld; it stays for the next connection",
                        static_cast<long long>(it->second.seq));
            settle(b, it);
        }
        // Notices within their window; the rest wait (at most NOTICE_LIMIT).
        std::deque<Notice> notices;
        while (connected && !b->notices.empty() &&
               b->noticesInflight + static_cast<int>(notices.size()) < NOTICE_WINDOW) {
            notices.push_back(std::move(b->notices.front()));
            b->notices.pop_front();
        }
        // The retained topics: a camera's picture goes only when its last
        // one has been answered, so at most one per camera is in flight and
        // a newer picture replaces the waiting one.
        struct Retained {
            std::string topic, payload, pictureOf;
        };
        std::vector<Retained> retained;
        int64_t nowMs = systemNowMs();
        for (auto it = b->cameras.begin(); it != b->cameras.end();) {
            CameraState& c = it->second;
            if (c.offlineSinceMs != 0 && forgetMs > 0 && nowMs - c.offlineSinceMs > forgetMs) c.forget = true;
            if (!connected) {
                ++it;
                continue;
            }
            if (c.forget) {
                // Empty retained messages clear what the broker keeps of it.
                retained.push_back({mqttTopic(b->options.site, it->first, "picture"), "", ""});
                retained.push_back({mqttTopic(b->options.site, it->first, "online"), "", ""});
                it = b->cameras.erase(it);
                continue;
            }
            if (c.onlineDirty) retained.push_back({mqttTopic(b->options.site, it->first, "online"), c.online, ""});
            c.onlineDirty = false;
            if (c.pictureDirty && !b->pictureInflight.count(it->first)) {
                retained.push_back({mqttTopic(b->options.site, it->first, "picture"),
                                    std::string(c.picture.begin(), c.picture.end()), it->first});
                c.pictureDirty = false;
            }
            ++it;
        }
        lock.unlock();

        superviseConnection(b, connected, lost);
        if (fresh) {
            // A new connection: subscribe, say online, and hand over every
            // unacknowledged pass again from the oldest.
            mosquitto_subscribe(b->mosq, nullptr, mqttCommandFilter(b->options.site).c_str(), 1);
            publish(b, b->mosq, nullptr, b->statusTopic, "online", 6, true);
            b->connectedAt = std::chrono::steady_clock::now();
            b->upThisAttempt = true;
            b->cursor = 0;
        }
        std::vector<int64_t> sent;
        sent.swap(b->sentSeqs);
        mqttOutboxMarkSent(b->outbox, sent);
        for (const Command& c : commands) {
            std::string key;
            if (replayed(b, c, nowMs, &key)) continue;
            CommandOutcome out;
            int r = runCameraCommand(c.request.camera.c_str(), c.request.action.c_str(), c.request.body.c_str(), &out,
                                     "mqtt");
            int code = r == CAMERA_COMMAND_RAN ? out.code : MQTT_COMMAND_BAD_REQUEST;
            remember(b, key, nowMs, code, out.meaning);
            publishResult(b, b->mosq, c, code, out.meaning);
        }
        if (connected) {
            for (const Retained& n : retained)
                send(b, n.topic, n.payload.data(), n.payload.size(), true, 0, n.pictureOf);
            for (const Notice& n : notices) send(b, n.topic, n.payload.data(), n.payload.size(), false, 0);
            // Whether passes are being stored, beside the status.
            std::string health = healthJson(intakeHealth());
            if (health != b->lastHealth && send(b, b->statusTopic + "/store", health.data(), health.size(), true, 0))
                b->lastHealth = health;
            pumpOutbox(b);
        }

        lock.lock();
    }
}

// Queues the passes stored after the outbox's last one (lprgate stopped
// between storing and queueing, or ran without the bridge). On the first
// start only the passes from then on are sent.
bool recover(Bridge* b) {
    int64_t last = 0;
    int known = mqttOutboxLastPass(b->outbox, &last);
    if (known < 0) return false;
    if (known == 0) {
        last = mqttOutboxNewestPass(b->outbox);
        return last >= 0 && mqttOutboxSetLastPass(b->outbox, last) == 0;
    }
    int64_t queued = 0;
    std::vector<int64_t> ids;
    while (mqttOutboxPassesAfter(b->outbox, last, RECOVER_CHUNK, &ids) > 0) {
        for (int64_t id : ids) {
            PassRecord pass;
            if (storeGetPass(b->store, id, &pass) == 1) {
                queuePass(b, pass);
                queued += 1;
            }
            last = id;
        }
    }
    if (queued > 0)
        mqttLog("queued %lld passes stored while the bridge was not running", static_cast<long long>(queued));
    return true;
}

bool configure(Bridge* b) {
    const GateOptions& o = b->options;
    mosquitto* m = b->mosq;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, isV5(b) ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_connect_v5_callback_set(m, onConnect);
    mosquitto_disconnect_v5_callback_set(m, onDisconnect);
    mosquitto_publish_v5_callback_set(m, onPublish);
    mosquitto_message_v5_callback_set(m, onMessage);
    mosquitto_log_callback_set(m, onLibraryLog);
    // The network thread's own retry waits (interruptibly) until the bridge
    // thread has stopped it and made its own attempt.
    mosquitto_reconnect_delay_set(m, 3600, 3600, false);
    int rc = mosquitto_will_set(m, b->statusTopic.c_str(), 7, "offline", 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !o.username.empty())
        rc = mosquitto_username_pw_set(m, o.username.c_str(), o.password.empty() ? nullptr : o.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
        mqttLog("cannot set up the connection: %s", mosquitto_strerror(rc));
        return false;
    }
    if (!o.caFile.empty() || !o.certFile.empty()) {
        if (o.certFile.empty() != o.keyFile.empty()) {
            mqttLog("a client certificate needs its key (--mqtt-cert and --mqtt-key)");
            return false;
        }
        // The broker's certificate is always checked: against the CA file,
        // or the system's authorities when none is given.
        rc = mosquitto_tls_set(m, o.caFile.empty() ? nullptr : o.caFile.c_str(),
                               o.caFile.empty() ? "/etc/ssl/certs" : nullptr,
                               o.certFile.empty() ? nullptr : o.certFile.c_str(),
                               o.keyFile.empty() ? nullptr : o.keyFile.c_str(), nullptr);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(m, 1, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(m, false);
        if (rc != MOSQ_ERR_SUCCESS) {
            mqttLog("cannot set up TLS: %s", mosquitto_strerror(rc));
            return false;
        }
    }
    return true;
}

void destroy(Bridge* b) {
    if (b->subscription >= 0) eventsUnsubscribe(b->subscription);
    if (b->mosq) mosquitto_destroy(b->mosq);
    mqttOutboxClose(b->outbox);
    delete b;
}

}  // namespace

int mqttBridgeStart(const GateOptions* options, Store* store) {
    std::lock_guard<std::mutex> hold(startLock);
    if (bridge != nullptr || options->mqttHost.empty() || store == nullptr) return -1;
    if (options->mqttProtocol != 5 && options->mqttProtocol != 4) {
        mqttLog("unknown MQTT protocol version");
        return -1;
    }
    mosquitto_lib_init();
    Bridge* b = new Bridge;
    b->options = *options;
    b->store = store;
    b->outbox = mqttOutboxOpen(store, options->outboxLimit);
    b->statusTopic = mqttTopic(options->site, "", "status");
    b->pictureBase = pictureBaseOf(*options);
    // A clean session: commands sent while the gate was away are not run
    // later, when nobody stands at the barrier any more.
    b->mosq = mosquitto_new(options->clientId.c_str(), true, b);
    if (b->mosq == nullptr || !configure(b) || !recover(b)) {
        if (b->mosq == nullptr) mqttLog("cannot create the MQTT client");
        destroy(b);
        return -1;
    }
    b->subscription = eventsSubscribe(onEvent, b);
    if (b->subscription < 0) {
        mqttLog("the event hub takes no more subscribers");
        destroy(b);
        return -1;
    }
    // The first attempt is the bridge thread's first step.
    b->nextAttempt = std::chrono::steady_clock::now();
    workerStart(&b->worker, bridgeLoop, b);
    bridge = b;
    return 0;
}

void mqttBridgeStop() {
    std::lock_guard<std::mutex> hold(startLock);
    Bridge* b = bridge;
    if (b == nullptr) return;
    bridge = nullptr;
    eventsUnsubscribe(b->subscription);
    b->subscription = -1;
    workerStop(&b->worker);
    bool connected;
    {
        std::lock_guard<std::mutex> h(b->worker.lock);
        connected = b->connected;
    }
    if (connected) {
        // A clean disconnect sends no will: say offline first, and wait a
        // little for the broker to take it.
        int mid = -1;
        publish(b, b->mosq, &mid, b->statusTopic, "offline", 7, true);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::unique_lock<std::mutex> lock(b->worker.lock);
        while (std::chrono::steady_clock::now() < until && b->connected) {
            bool acked = false;
            for (int a : b->acks) acked = acked || a == mid;
            if (acked) break;
            b->worker.wake.wait_until(lock, until);
        }
    }
    stopNetwork(b);
    destroy(b);
    mosquitto_lib_cleanup();
}
