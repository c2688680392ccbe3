// lprgate: the pass history in SQLite.
#include "store/store.h"

#include <sqlite3.h>

#include <cstdio>

struct Store {
    sqlite3* db = nullptr;
    std::mutex lock;
};

namespace {

// A prepared statement that finalizes itself.
struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
    }
    ~Statement() { sqlite3_finalize(s); }
    explicit operator bool() const { return s != nullptr; }
    void text(int i, const std::string& v) { sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    void blob(int i, const std::string& v) { sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    void integer(int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
    std::string columnText(int i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, i))) : "";
    }
    std::string columnBlob(int i) {
        const void* b = sqlite3_column_blob(s, i);
        return b ? std::string(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(s, i))) : "";
    }
};

const char* const passColumns =
    "id, time_ms, camera, plate, plate_gbk, colour, confidence, rect_left, rect_top, rect_right, rect_bottom,"
    " head_text, head_code, picture_path, picture_size";

void readPass(Statement& st, PassRecord* p) {
    sqlite3_stmt* s = st.s;
    p->id = sqlite3_column_int64(s, 0);
    p->timeMs = sqlite3_column_int64(s, 1);
    p->camera = st.columnText(2);
    p->plate = st.columnText(3);
    p->plateGbk = st.columnBlob(4);
    p->colour = sqlite3_column_int(s, 5);
    p->confidence = sqlite3_column_int(s, 6);
    p->left = sqlite3_column_int(s, 7);
    p->top = sqlite3_column_int(s, 8);
    p->right = sqlite3_column_int(s, 9);
    p->bottom = sqlite3_column_int(s, 10);
    p->headText = st.columnText(11);
    p->headCode = sqlite3_column_int(s, 12);
    p->picturePath = st.columnBlob(13);
    p->pictureSize = sqlite3_column_int64(s, 14);
}

int userVersion(sqlite3* db) {
    Statement st(db, "PRAGMA user_version");
    return st && sqlite3_step(st.s) == SQLITE_ROW ? sqlite3_column_int(st.s, 0) : -1;
}

bool migrate(sqlite3* db, std::string* error) {
    int current = userVersion(db);
    if (current < 0) {
        *error = sqlite3_errmsg(db);
        return false;
    }
    int newest = storeMigrations[storeMigrationCount - 1].version;
    if (current > newest) {
        *error = "the store is of a newer lprgate (schema " + std::to_string(current) + ")";
        return false;
    }
    for (int i = 0; i < storeMigrationCount; ++i) {
        const StoreMigration& m = storeMigrations[i];
        if (m.version <= current) continue;
        std::string sql = std::string("BEGIN;") + m.sql + ";PRAGMA user_version=" + std::to_string(m.version) + ";COMMIT;";
        char* message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            *error = "schema step " + std::to_string(m.version) + ": " + (message ? message : "failed");
            sqlite3_free(message);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    return true;
}

}  // namespace

Store* storeOpen(const char* path, std::string* error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        *error = db ? sqlite3_errmsg(db) : "cannot open the store";
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", nullptr,
                 nullptr, nullptr);
    if (!migrate(db, error)) {
        sqlite3_close(db);
        return nullptr;
    }
    Store* store = new Store;
    store->db = db;
    return store;
}

void storeClose(Store* store) {
    if (store == nullptr) return;
    sqlite3_close(store->db);
    delete store;
}

int storeSchemaVersion(Store* store) {
    std::lock_guard<std::mutex> hold(store->lock);
    return userVersion(store->db);
}

int64_t storeInsertPass(Store* store, const PassRecord* p) {
    std::lock_guard<std::mutex> hold(store->lock);
    Statement st(store->db,
                 "INSERT INTO passes (time_ms, camera, plate, plate_gbk, colour, confidence, rect_left, rect_top,"
                 " rect_right, rect_bottom, head_text, head_code, picture_path, picture_size)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    if (!st) return -1;
    st.integer(1, p->timeMs);
    st.text(2, p->camera);
    st.text(3, p->plate);
    st.blob(4, p->plateGbk);
    st.integer(5, p->colour);
    st.integer(6, p->confidence);
    st.integer(7, p->left);
    st.integer(8, p->top);
    st.integer(9, p->right);
    st.integer(10, p->bottom);
    st.text(11, p->headText);
    st.integer(12, p->headCode);
    st.blob(13, p->picturePath);
    st.integer(14, p->pictureSize);
    if (sqlite3_step(st.s) != SQLITE_DONE) return -1;
    return sqlite3_last_insert_rowid(store->db);
}

int storeGetPass(Store* store, int64_t id, PassRecord* out) {
    std::lock_guard<std::mutex> hold(store->lock);
    Statement st(store->db, (std::string("SELECT ") + passColumns + " FROM passes WHERE id = ?1").c_str());
    if (!st) return -1;
    st.integer(1, id);
    int r = sqlite3_step(st.s);
    if (r == SQLITE_DONE) return 0;
    if (r != SQLITE_ROW) return -1;
    readPass(st, out);
    return 1;
}

int storeLastPass(Store* store, const char* camera, PassRecord* out) {
    std::lock_guard<std::mutex> hold(store->lock);
    Statement st(store->db, (std::string("SELECT ") + passColumns +
                             " FROM passes WHERE camera = ?1 ORDER BY time_ms DESC, id DESC LIMIT 1").c_str());
    if (!st) return -1;
    st.text(1, camera);
    int r = sqlite3_step(st.s);
    if (r == SQLITE_DONE) return 0;
    if (r != SQLITE_ROW) return -1;
    readPass(st, out);
    return 1;
}

int storeSearchPasses(Store* store, const PassQuery* q, std::vector<PassRecord>* out) {
    out->clear();
    // The statement is put together from fixed pieces only (which fields
    // are set); every value is bound. Newest first means by (time, id); a
    // plate prefix is a range on the plate index: [prefix, prefix+U+10FFFF).
    std::string sql = std::string("SELECT ") + passColumns + " FROM passes WHERE 1";
    if (!q->plate.empty()) sql += " AND plate >= ?1 AND plate < ?1 || char(1114111)";
    if (!q->camera.empty()) sql += " AND camera = ?2";
    if (q->fromMs != 0) sql += " AND time_ms >= ?3";
    if (q->toMs != 0) sql += " AND time_ms < ?4";
    if (q->beforeId != 0)
        sql += " AND (time_ms, id) < (SELECT time_ms, id FROM passes WHERE id = ?5)";
    sql += " ORDER BY time_ms DESC, id DESC LIMIT ?6";
    int limit = q->limit < 1 ? 1 : q->limit > 500 ? 500 : q->limit;
    std::lock_guard<std::mutex> hold(store->lock);
    Statement st(store->db, sql.c_str());
    if (!st) return -1;
    if (!q->plate.empty()) st.text(1, q->plate);
    if (!q->camera.empty()) st.text(2, q->camera);
    if (q->fromMs != 0) st.integer(3, q->fromMs);
    if (q->toMs != 0) st.integer(4, q->toMs);
    if (q->beforeId != 0) st.integer(5, q->beforeId);
    st.integer(6, limit);
    int r;
    while ((r = sqlite3_step(st.s)) == SQLITE_ROW) {
        out->emplace_back();
        readPass(st, &out->back());
    }
    return r == SQLITE_DONE ? 0 : -1;
}

int64_t storePassCount(Store* store) {
    std::lock_guard<std::mutex> hold(store->lock);
    Statement st(store->db, "SELECT count(*) FROM passes");
    return st && sqlite3_step(st.s) == SQLITE_ROW ? sqlite3_column_int64(st.s, 0) : -1;
}

int storeRecordOnline(Store* store, const char* camera, int online, int64_t timeMs) {
    std::lock_guard<std::mutex> hold(store->lock);
    Statement st(store->db, "INSERT INTO online_changes (time_ms, camera, online) VALUES (?1, ?2, ?3)");
    if (!st) return -1;
    st.integer(1, timeMs);
    st.text(2, camera);
    st.integer(3, online ? 1 : 0);
    return sqlite3_step(st.s) == SQLITE_DONE ? 0 : -1;
}

int64_t storeRecordCommand(Store* store, int64_t timeMs, const char* source, const char* camera,
                           const char* action, const char* detail, int code, const char* meaning) {
    std::lock_guard<std::mutex> hold(store->lock);
    Statement st(store->db,
                 "INSERT INTO commands (time_ms, source, camera, action, detail, code, meaning)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!st) return -1;
    st.integer(1, timeMs);
    st.text(2, source);
    st.text(3, camera);
    st.text(4, action);
    st.text(5, detail);
    st.integer(6, code);
    st.text(7, meaning);
    if (sqlite3_step(st.s) != SQLITE_DONE) return -1;
    return sqlite3_last_insert_rowid(store->db);
}

int storeRemoveOlderThan(Store* store, int64_t cutoffMs) {
    // In batches, so the lock is never held long; a picture file goes only
    // once its row is gone.
    int removed = 0;
    for (;;) {
        std::vector<std::pair<int64_t, std::string>> batch;
        {
            std::lock_guard<std::mutex> hold(store->lock);
            Statement st(store->db, "SELECT id, picture_path FROM passes WHERE time_ms < ?1 LIMIT 500");
            if (!st) return -1;
            st.integer(1, cutoffMs);
            while (sqlite3_step(st.s) == SQLITE_ROW) batch.emplace_back(sqlite3_column_int64(st.s, 0), st.columnBlob(1));
            if (batch.empty()) break;
            sqlite3_exec(store->db, "BEGIN", nullptr, nullptr, nullptr);
            Statement del(store->db, "DELETE FROM passes WHERE id = ?1");
            for (auto& row : batch) {
                sqlite3_reset(del.s);
                del.integer(1, row.first);
                sqlite3_step(del.s);
            }
            if (sqlite3_exec(store->db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
                sqlite3_exec(store->db, "ROLLBACK", nullptr, nullptr, nullptr);
                return -1;
            }
        }
        for (auto& row : batch) {
            if (!row.second.empty()) std::remove(row.second.c_str());
            ++removed;
        }
    }
    std::lock_guard<std::mutex> hold(store->lock);
    for (const char* sql : {"DELETE FROM online_changes WHERE time_ms < ?1", "DELETE FROM commands WHERE time_ms < ?1"}) {
        Statement st(store->db, sql);
        if (!st) return -1;
        st.integer(1, cutoffMs);
        sqlite3_step(st.s);
    }
    return removed;
}

void storeOptimize(Store* store) {
    std::lock_guard<std::mutex> hold(store->lock);
    Statement st(store->db, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'");
    bool analysed = st && sqlite3_step(st.s) == SQLITE_ROW && sqlite3_column_int(st.s, 0) > 0;
    sqlite3_exec(store->db, analysed ? "PRAGMA optimize" : "ANALYZE", nullptr, nullptr, nullptr);
}

sqlite3* storeDatabase(Store* store) { return store->db; }
std::mutex& storeMutex(Store* store) { return store->lock; }
