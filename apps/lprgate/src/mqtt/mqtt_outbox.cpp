// lprgate MQTT bridge: the outbox table.
#include "mqtt/mqtt_outbox.h"

#include <sqlite3.h>

#include <mutex>

#include "mqtt/mqtt_log.h"
#include "system/system.h"

// Keeps pass messages in the mqtt_outbox table until they are acknowledged, and the highest pass
// id queued in mqtt_state. mqttOutboxAdd writes both in one transaction, mqttOutboxNext reads on
// from a given seq, and mqttOutboxMarkSent deletes what was acknowledged. After a stop,
// mqttOutboxLastPass and mqttOutboxPassesAfter together give the stored passes that were not
// queued. The database connection is shared, so functions hold the store's mutex for as long as
// they use it.
struct MqttOutbox {
    Store* store = nullptr;
    // mqttOutboxOpen raises this to at least 1, so the message just added is never the one
    // dropped.
    int64_t limit = 1;
};

namespace {

// Owns one prepared statement. A failed prepare is logged and leaves s null, so callers test s
// before binding; finalizing a null statement does nothing.
struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
            mqttLog("outbox: %s", sqlite3_errmsg(db));
            s = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(s); }
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
};

bool exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    mqttLog("outbox: %s", message ? message : sqlite3_errmsg(db));
    // SQLite allocated the text, so it has to go back through sqlite3_free, which accepts null.
    sqlite3_free(message);
    return false;
}

// Creates the last_pass row or raises it; max keeps it from going back, so with 9 recorded a call
// with 7 leaves 9. Takes no lock: the caller must already hold the store's mutex.
bool setLastPass(sqlite3* db, int64_t passId) {
    Statement st(db,
                 "INSERT INTO mqtt_state(key, value) VALUES('last_pass', ?1)"
                 " ON CONFLICT(key) DO UPDATE SET value = max(value, ?1)");
    if (!st.s) return false;
    sqlite3_bind_int64(st.s, 1, passId);
    if (sqlite3_step(st.s) == SQLITE_DONE) return true;
    mqttLog("outbox: %s", sqlite3_errmsg(db));
    return false;
}

}  // namespace

MqttOutbox* mqttOutboxOpen(Store* store, int64_t limit) {
    MqttOutbox* box = new MqttOutbox;
    box->store = store;
    box->limit = limit < 1 ? 1 : limit;
    return box;
}

// Frees only the handle. The store is borrowed and stays open, and waiting messages stay in the
// table.
void mqttOutboxClose(MqttOutbox* box) { delete box; }

int mqttOutboxAdd(MqttOutbox* box, int64_t passId, const std::string& topic, const std::string& payload) {
    // Held until the function returns, so other users of the mutex cannot slip statements into the
    // open transaction.
    std::lock_guard<std::mutex> hold(storeMutex(box->store));
    sqlite3* db = storeDatabase(box->store);
    if (!exec(db, "BEGIN IMMEDIATE")) return -1;
    int64_t seq = 0;
    {
        Statement st(db, "INSERT INTO mqtt_outbox(pass_id, topic, payload, queued_ms) VALUES(?1, ?2, ?3, ?4)");
        bool ok = st.s != nullptr;
        if (ok) {
            sqlite3_bind_int64(st.s, 1, passId);
            // SQLITE_STATIC binds without a copy: topic and payload must stay unchanged until the
            // step is done, and they outlive the statement.
            sqlite3_bind_text(st.s, 2, topic.data(), static_cast<int>(topic.size()), SQLITE_STATIC);
            sqlite3_bind_blob(st.s, 3, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st.s, 4, systemNowMs());
            ok = sqlite3_step(st.s) == SQLITE_DONE;
            if (!ok) mqttLog("outbox: %s", sqlite3_errmsg(db));
        }
        // Read before setLastPass, whose own insert could change the last rowid.
        seq = sqlite3_last_insert_rowid(db);
        // The message and last_pass are kept or undone together, so a failed add does not leave
        // the pass recorded as queued.
        if (!ok || !setLastPass(db, passId)) {
            exec(db, "ROLLBACK");
            return -1;
        }
    }
    // Past the limit the oldest go: every message left has a seq in
    // (seq - limit, seq], so at most limit of them wait.
    int dropped = 0;
    int64_t firstDropped = 0, lastDropped = 0;
    {
        // With limit 3 and seq 10, rows up to 7 go and 8, 9 and 10 stay. RETURNING supplies the
        // pass ids for the log line, and the block finalizes the statement before COMMIT.
        Statement st(db, "DELETE FROM mqtt_outbox WHERE seq <= ?1 RETURNING pass_id");
        if (st.s) {
            sqlite3_bind_int64(st.s, 1, seq - box->limit);
            while (sqlite3_step(st.s) == SQLITE_ROW) {
                int64_t id = sqlite3_column_int64(st.s, 0);
                // Rows may come back in an order other than that of their pass ids, so the
                // smallest and largest are tracked.
                if (dropped == 0 || id < firstDropped) firstDropped = id;
                if (dropped == 0 || id > lastDropped) lastDropped = id;
                dropped += 1;
            }
        }
    }
    // A failed COMMIT can leave the transaction open, and the next BEGIN on this connection would
    // then fail; hence the ROLLBACK.
    if (!exec(db, "COMMIT")) {
        exec(db, "ROLLBACK");
        return -1;
    }
    // Logged only after the commit, when the drop is final.
    if (dropped == 1)
        mqttLog("outbox full (%lld messages): dropped the oldest, pass %lld", static_cast<long long>(box->limit),
                static_cast<long long>(firstDropped));
    else if (dropped > 1)
        mqttLog("outbox full (%lld messages): dropped the %d oldest, passes %lld to %lld",
                static_cast<long long>(box->limit), dropped, static_cast<long long>(firstDropped),
                static_cast<long long>(lastDropped));
    return dropped;
}

// Reads without removing. A caller pages by passing the last seq it got as after.
int mqttOutboxNext(MqttOutbox* box, int64_t after, int max, std::vector<MqttOutboxMessage>* out) {
    std::lock_guard<std::mutex> hold(storeMutex(box->store));
    out->clear();
    Statement st(storeDatabase(box->store),
                 "SELECT seq, pass_id, topic, payload FROM mqtt_outbox WHERE seq > ?1 ORDER BY seq LIMIT ?2");
    if (!st.s) return -1;
    sqlite3_bind_int64(st.s, 1, after);
    sqlite3_bind_int(st.s, 2, max);
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        MqttOutboxMessage m;
        m.seq = sqlite3_column_int64(st.s, 0);
        m.passId = sqlite3_column_int64(st.s, 1);
        const unsigned char* topic = sqlite3_column_text(st.s, 2);
        m.topic.assign(topic ? reinterpret_cast<const char*>(topic) : "",
                       static_cast<size_t>(sqlite3_column_bytes(st.s, 2)));
        const void* payload = sqlite3_column_blob(st.s, 3);
        // SQLite returns a null pointer for an empty blob, so the empty literal stands in with a
        // length of 0.
        m.payload.assign(payload ? static_cast<const char*>(payload) : "",
                         static_cast<size_t>(sqlite3_column_bytes(st.s, 3)));
        out->push_back(std::move(m));
    }
    // An error also ends the loop; out may then hold some messages, but the result is -1.
    if (rc != SQLITE_DONE) {
        mqttLog("outbox: %s", sqlite3_errmsg(storeDatabase(box->store)));
        return -1;
    }
    return static_cast<int>(out->size());
}

int mqttOutboxMarkSent(MqttOutbox* box, const std::vector<int64_t>& seqs) {
    if (seqs.empty()) return 0;
    std::lock_guard<std::mutex> hold(storeMutex(box->store));
    // One transaction for the batch: all the seqs are removed or none. A seq already gone, perhaps
    // dropped past the limit, deletes nothing and is no error.
    if (!exec(storeDatabase(box->store), "BEGIN IMMEDIATE")) return -1;
    Statement st(storeDatabase(box->store), "DELETE FROM mqtt_outbox WHERE seq = ?1");
    bool ok = st.s != nullptr;
    for (size_t i = 0; ok && i < seqs.size(); ++i) {
        sqlite3_bind_int64(st.s, 1, seqs[i]);
        ok = sqlite3_step(st.s) == SQLITE_DONE;
        // A stepped statement must be reset before it takes the next binding.
        sqlite3_reset(st.s);
    }
    if (!ok) mqttLog("outbox: %s", sqlite3_errmsg(storeDatabase(box->store)));
    if (!ok || !exec(storeDatabase(box->store), "COMMIT")) {
        exec(storeDatabase(box->store), "ROLLBACK");
        return -1;
    }
    return 0;
}

int64_t mqttOutboxCount(MqttOutbox* box) {
    std::lock_guard<std::mutex> hold(storeMutex(box->store));
    Statement st(storeDatabase(box->store), "SELECT count(*) FROM mqtt_outbox");
    if (!st.s || sqlite3_step(st.s) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(st.s, 0);
}

int mqttOutboxLastPass(MqttOutbox* box, int64_t* passId) {
    std::lock_guard<std::mutex> hold(storeMutex(box->store));
    Statement st(storeDatabase(box->store), "SELECT value FROM mqtt_state WHERE key = 'last_pass'");
    if (!st.s) return -1;
    int rc = sqlite3_step(st.s);
    // No row means that no pass id was ever recorded, which differs from a recorded id of 0.
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    *passId = sqlite3_column_int64(st.s, 0);
    return 1;
}

// Takes the lock that setLastPass leaves to its caller. It can raise the recorded id but not lower
// it.
int mqttOutboxSetLastPass(MqttOutbox* box, int64_t passId) {
    std::lock_guard<std::mutex> hold(storeMutex(box->store));
    return setLastPass(storeDatabase(box->store), passId) ? 0 : -1;
}

int mqttOutboxPassesAfter(MqttOutbox* box, int64_t after, int max, std::vector<int64_t>* ids) {
    std::lock_guard<std::mutex> hold(storeMutex(box->store));
    ids->clear();
    Statement st(storeDatabase(box->store), "SELECT id FROM passes WHERE id > ?1 ORDER BY id LIMIT ?2");
    if (!st.s) return -1;
    sqlite3_bind_int64(st.s, 1, after);
    sqlite3_bind_int(st.s, 2, max);
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) ids->push_back(sqlite3_column_int64(st.s, 0));
    // After a failed step ids may be partly filled, so only a result of 0 or more makes it usable.
    return rc == SQLITE_DONE ? static_cast<int>(ids->size()) : -1;
}

int64_t mqttOutboxNewestPass(MqttOutbox* box) {
    std::lock_guard<std::mutex> hold(storeMutex(box->store));
    // max over an empty table still yields one row, holding NULL; coalesce turns that into 0, so a
    // missing row means an error.
    Statement st(storeDatabase(box->store), "SELECT coalesce(max(id), 0) FROM passes");
    if (!st.s || sqlite3_step(st.s) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(st.s, 0);
}
