// lprgate: the pass history in SQLite.
#include "store/store.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>

#include "store/store_sql.h"

// The writer's connection (passes, online changes, commands, the outbox)
// and a few read-only connections for searches. In WAL mode readers never
// block the writer, and a search never waits on the writer's mutex.
struct Store {
    // Kept because readers, storeRemoveOlderThan and storeOptimize open connections of their own.
    std::string path;
    sqlite3* db = nullptr;
    // Held over a whole write on db, including the sqlite3_changes or sqlite3_last_insert_rowid
    // that follows; both belong to the connection and another thread's write would change them.
    std::mutex lock;
    // Guards idleReaders and readerCount.
    std::mutex readerLock;
    std::condition_variable readerFreed;
    std::vector<sqlite3*> idleReaders;
    // Connections open or being opened, idle or in use; at most READER_LIMIT.
    int readerCount = 0;
    // Apart from lock, so storeFailure answers without waiting for a write in progress.
    std::mutex healthLock;
    std::string failure;  // "" while writing works
};

namespace {

enum {
    READER_LIMIT = 4,         // searches at once
    READER_WAIT_MS = 2000,    // a search waits this long for a free connection
    SEARCH_BUDGET_MS = 1500,  // and runs at most this long
    PASS_BUSY_MS = 200,       // a pass insert waits this long for another process's lock
    WRITER_BUSY_MS = 5000,
};

// Steady time, so setting the system clock neither cuts a search short nor lengthens it.
int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stops a statement that has run past its deadline (SQLITE_INTERRUPT).
int pastDeadline(void* deadline) { return steadyMs() > *static_cast<int64_t*>(deadline) ? 1 : 0; }

}  // namespace

// Takes an idle connection, opens one while fewer than READER_LIMIT exist, or waits for one to
// come back. When that fails there is no connection, so callers must test db before using it.
StoreReader::StoreReader(Store* s) : store(s) {
    std::unique_lock<std::mutex> lock(s->readerLock);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(READER_WAIT_MS);
    while (s->idleReaders.empty() && s->readerCount >= READER_LIMIT)
        if (s->readerFreed.wait_until(lock, until) == std::cv_status::timeout) return;
    if (!s->idleReaders.empty()) {
        db = s->idleReaders.back();
        s->idleReaders.pop_back();
    } else {
        // Counted before the lock is released, so other threads cannot exceed the limit while this
        // one opens its connection without holding them up.
        s->readerCount += 1;
        lock.unlock();
        if (sqlite3_open_v2(s->path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            // SQLite usually hands out a handle even when opening fails, and it must still be
            // closed.
            sqlite3_close(db);
            db = nullptr;
            lock.lock();
            // Gives the place back and wakes a waiter, which may then try to open a connection
            // itself.
            s->readerCount -= 1;
            s->readerFreed.notify_one();
            return;
        }
        sqlite3_busy_timeout(db, READER_WAIT_MS);
    }
    // The budget starts once the connection is there, so a search may take up to 2000 ms of
    // waiting plus 1500 ms of running.
    deadline = steadyMs() + SEARCH_BUDGET_MS;
    // SQLite calls pastDeadline about every 1000 steps of its virtual machine. It keeps the
    // address of deadline, so this object must stay where it is while the handler is set.
    sqlite3_progress_handler(db, 1000, pastDeadline, &deadline);
}

StoreReader::~StoreReader() {
    if (db == nullptr) return;
    // The handler goes first, because it points into this object and the connection outlives it.
    // Statements must be finished by now; callers declare them after the reader, so they are
    // destroyed before it.
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    std::lock_guard<std::mutex> hold(store->readerLock);
    store->idleReaders.push_back(db);
    store->readerFreed.notify_one();
}

namespace {

// Keeps the result of the latest noted write: one success clears an earlier failure.
void noteWrite(Store* store, int rc) {
    std::lock_guard<std::mutex> hold(store->healthLock);
    if (rc == SQLITE_DONE || rc == SQLITE_OK) store->failure.clear();
    else store->failure = std::string("the store cannot be written: ") + sqlite3_errstr(rc);
}

}  // namespace

// readPass reads these by position, from id at 0 to picture_size at 14, so a column added or moved
// here must be changed there too.
const char* const passColumns =
    "id, time_ms, camera, plate, plate_gbk, colour, confidence, rect_left, rect_top, rect_right, rect_bottom,"
    " head_text, head_code, picture_path, picture_size";

void readPass(Statement& st, PassRecord* p) {
    sqlite3_stmt* s = st.s;
    p->id = sqlite3_column_int64(s, 0);
    p->timeMs = sqlite3_column_int64(s, 1);
    p->camera = st.columnText(2);
    p->plate = st.columnText(3);
    // Read as a blob, as it was bound, so the bytes come back unchanged whatever their encoding;
    // picturePath is treated alike.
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

namespace {

// 0 for a new database, -1 when the version cannot be read.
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
    // Takes the last entry as the newest, so storeMigrations must be in ascending order and not
    // empty.
    int newest = storeMigrations[storeMigrationCount - 1].version;
    if (current > newest) {
        *error = "the store is of a newer lprgate (schema " + std::to_string(current) + ")";
        return false;
    }
    for (int i = 0; i < storeMigrationCount; ++i) {
        const StoreMigration& m = storeMigrations[i];
        if (m.version <= current) continue;
        // The step and its version number commit together. From version 2 with steps up to 4,
        // steps 3 and 4 run; if 4 fails the store stays whole at 3, and the next start tries 4
        // again.
        std::string sql =
            std::string("BEGIN;") + m.sql + ";PRAGMA user_version=" + std::to_string(m.version) + ";COMMIT;";
        char* message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            *error = "schema step " + std::to_string(m.version) + ": " + (message ? message : "failed");
            sqlite3_free(message);
            // sqlite3_exec stops at the first error and leaves the transaction open.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    return true;
}

}  // namespace

// Opens, migrates and test-writes the database, and creates the Store only when all of that
// worked. Each failure closes the connection, sets *error and returns null; error itself may be
// null.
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
    // SQLite falls back to reading when the file cannot be written (its
    // mode, an immutable attribute, a read-only mount): a gate that cannot
    // store what it acknowledges must not start.
    if (sqlite3_db_readonly(db, "main") == 1) {
        *error = "the file cannot be written by this user (its permissions, attributes or file system)";
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, WRITER_BUSY_MS);
    // WAL mode is recorded in the database file, so connections opened later use it too; the other
    // two settings hold for this connection alone.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", nullptr, nullptr,
                 nullptr);
    if (!migrate(db, error)) {
        sqlite3_close(db);
        return nullptr;
    }
    // A real write, so a store that only looks writable is refused too.
    int version = userVersion(db);
    // BEGIN IMMEDIATE takes the write lock at once, and writing back the version just read changes
    // nothing in the schema.
    std::string probe = "BEGIN IMMEDIATE; PRAGMA user_version=" + std::to_string(version) + "; COMMIT;";
    char* message = nullptr;
    if (sqlite3_exec(db, probe.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        *error = std::string("the store cannot be written: ") + (message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return nullptr;
    }
    Store* store = new Store;
    store->path = path;
    store->db = db;
    return store;
}

// Closes the idle readers, then the writer. Every StoreReader must be gone before this call, since
// its destructor still uses the Store, and so must every thread that writes.
void storeClose(Store* store) {
    if (store == nullptr) return;
    for (sqlite3* r : store->idleReaders) sqlite3_close(r);
    sqlite3_close(store->db);
    delete store;
}

int storeSchemaVersion(Store* store) {
    std::lock_guard<std::mutex> hold(store->lock);
    return userVersion(store->db);
}

std::string storeFailure(Store* store) {
    std::lock_guard<std::mutex> hold(store->healthLock);
    return store->failure;
}

// Returns the row's id, or -1 when nothing could be stored. A nonzero receipt makes the call
// repeatable: a second insert with it adds no row and returns the id of the first.
int64_t storeInsertPass(Store* store, const PassRecord* p, int64_t receipt) {
    std::lock_guard<std::mutex> hold(store->lock);
    // A pass waits only briefly for another process's lock; then it goes
    // to the spool rather than hold up the cameras.
    sqlite3_busy_timeout(store->db, PASS_BUSY_MS);
    int rc;
    int64_t id = -1;
    {
        Statement st(store->db,
                     "INSERT INTO passes (time_ms, camera, plate, plate_gbk, colour, confidence, rect_left, rect_top,"
                     " rect_right, rect_bottom, head_text, head_code, picture_path, picture_size, receipt)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)"
                     " ON CONFLICT(receipt) WHERE receipt IS NOT NULL DO NOTHING");
        // The statement could not be prepared; rc carries the reason to noteWrite and id stays -1.
        if (!st) {
            rc = sqlite3_errcode(store->db);
        } else {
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
            // Receipt 0 is stored as NULL, which the conflict rule leaves out, so any number of
            // passes may come without a receipt.
            if (receipt != 0) st.integer(15, receipt);
            else sqlite3_bind_null(st.s, 15);
            rc = sqlite3_step(st.s);
            // One changed row means a new pass. No changed row means the receipt was there
            // already; sqlite3_last_insert_rowid would then still give the row of an earlier
            // insert, so 0 marks the case for the lookup below.
            if (rc == SQLITE_DONE) id = sqlite3_changes(store->db) == 1 ? sqlite3_last_insert_rowid(store->db) : 0;
        }
    }
    if (id == 0) {
        // Stored before (a spooled pass, again after a crash): its row.
        Statement st(store->db, "SELECT id FROM passes WHERE receipt = ?1");
        st.integer(1, receipt);
        id = st && sqlite3_step(st.s) == SQLITE_ROW ? sqlite3_column_int64(st.s, 0) : -1;
    }
    // The other writers share this connection and expect the longer wait.
    sqlite3_busy_timeout(store->db, WRITER_BUSY_MS);
    noteWrite(store, rc);
    return rc == SQLITE_DONE ? id : -1;
}

int storeSetPicture(Store* store, int64_t id, const std::string& path) {
    std::lock_guard<std::mutex> hold(store->lock);
    Statement st(store->db, "UPDATE passes SET picture_path = ?2 WHERE id = ?1");
    if (!st) return -1;
    st.integer(1, id);
    st.blob(2, path);
    int rc = sqlite3_step(st.s);
    noteWrite(store, rc);
    // An id without a row also gives -1, although the update itself succeeded and is noted as a
    // working write.
    return rc == SQLITE_DONE && sqlite3_changes(store->db) == 1 ? 0 : -1;
}

// 1 when found, 0 when there is no such pass, -1 when no connection was free or the query failed
// or ran out of time. *out is filled only for 1.
int storeGetPass(Store* store, int64_t id, PassRecord* out) {
    StoreReader reader(store);
    if (reader.db == nullptr) return -1;
    Statement st(reader.db, (std::string("SELECT ") + passColumns + " FROM passes WHERE id = ?1").c_str());
    if (!st) return -1;
    st.integer(1, id);
    int r = sqlite3_step(st.s);
    if (r == SQLITE_DONE) return 0;
    if (r != SQLITE_ROW) return -1;
    readPass(st, out);
    return 1;
}

// Returns as storeGetPass does. Of passes with the same time the higher id wins: with ids 7 and 9
// at one time_ms, 9 is returned.
int storeLastPass(Store* store, const char* camera, PassRecord* out) {
    StoreReader reader(store);
    if (reader.db == nullptr) return -1;
    Statement st(reader.db, (std::string("SELECT ") + passColumns +
                             " FROM passes WHERE camera = ?1 ORDER BY time_ms DESC, id DESC LIMIT 1")
                                .c_str());
    if (!st) return -1;
    st.text(1, camera);
    int r = sqlite3_step(st.s);
    if (r == SQLITE_DONE) return 0;
    if (r != SQLITE_ROW) return -1;
    readPass(st, out);
    return 1;
}

// 0 means an empty store; -1 means the count failed, which includes running past the search
// budget.
int64_t storePassCount(Store* store) {
    StoreReader reader(store);
    if (reader.db == nullptr) return -1;
    Statement st(reader.db, "SELECT count(*) FROM passes");
    return st && sqlite3_step(st.s) == SQLITE_ROW ? sqlite3_column_int64(st.s, 0) : -1;
}

int storeRecordOnline(Store* store, const char* camera, int online, int64_t timeMs, int reason,
                      const char* reasonText) {
    std::lock_guard<std::mutex> hold(store->lock);
    Statement st(store->db,
                 "INSERT INTO online_changes (time_ms, camera, online, reason, reason_text)"
                 " VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!st) return -1;
    st.integer(1, timeMs);
    st.text(2, camera);
    st.integer(3, online ? 1 : 0);
    st.integer(4, reason);
    // A null text is stored as "".
    st.text(5, reasonText != nullptr ? reasonText : "");
    int rc = sqlite3_step(st.s);
    noteWrite(store, rc);
    return rc == SQLITE_DONE ? 0 : -1;
}

int64_t storeRecordCommand(Store* store, int64_t timeMs, const char* source, const char* camera, const char* action,
                           const char* detail, int code, const char* meaning) {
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
    // Read while the lock is still held, so it is the id of this command and not of another
    // thread's insert.
    return sqlite3_last_insert_rowid(store->db);
}

namespace {

// Removes the folders above a removed picture that are now empty, up to
// (not including) root.
int removeEmptyFolders(const std::string& file, const std::string& root) {
    int removed = 0;
    std::string folder = file;
    for (;;) {
        size_t slash = folder.find_last_of('/');
        // Stops at a name without a folder and at the top of the file system.
        if (slash == std::string::npos || slash == 0) break;
        folder.resize(slash);
        // The character behind root must be a slash, so with root /p the folder /pics/a is left
        // alone. For /p/a/b/x.jpg it tries /p/a/b, then /p/a, and stops at /p. An empty root
        // removes no folders.
        if (root.empty() || folder.size() <= root.size() || folder.compare(0, root.size(), root) != 0 ||
            folder[root.size()] != '/')
            break;
        std::error_code ec;
        if (!std::filesystem::remove(folder, ec) || ec) break;  // refused while it holds anything
        removed += 1;
    }
    return removed;
}

}  // namespace

// Deletes passes, online changes and commands with a time before cutoffMs; one exactly at it
// stays. Returns the number of passes deleted, or -1 on failure; report then still counts the
// batches committed before it.
int storeRemoveOlderThan(Store* store, int64_t cutoffMs, const std::string& pictureRoot, RetentionReport* report,
                         const std::atomic<bool>* stop) {
    // Its own connection: a batch waits for another process's lock without
    // holding the writer's mutex, so passes go on being stored meanwhile.
    // In batches, so the lock is never held long; a picture file goes only
    // once its row is gone (committed).
    RetentionReport ignored;
    if (report == nullptr) report = &ignored;
    *report = RetentionReport();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store->path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_busy_timeout(db, WRITER_BUSY_MS);
    int result = 0;
    // Looked at between batches, so a stop lets the current batch finish, with its pictures.
    while (stop == nullptr || !*stop) {
        std::vector<std::pair<int64_t, std::string>> batch;
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            result = -1;
            break;
        }
        bool ok = true;
        {
            // Oldest first, at most 500 at a time: 1200 old passes go as 500, 500 and 200, and a
            // fourth, empty batch ends the loop. The inner block finalises the statement before
            // COMMIT.
            Statement st(db,
                         "DELETE FROM passes WHERE id IN (SELECT id FROM passes WHERE time_ms < ?1"
                         " ORDER BY time_ms LIMIT 500) RETURNING id, picture_path");
            ok = static_cast<bool>(st);
            if (ok) {
                st.integer(1, cutoffMs);
                int rc;
                // Stepped until it reports done, because an error may still come after some rows.
                while ((rc = sqlite3_step(st.s)) == SQLITE_ROW)
                    batch.emplace_back(sqlite3_column_int64(st.s, 0), st.columnBlob(1));
                ok = rc == SQLITE_DONE;
            }
        }
        if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            // Undoes this batch alone; its picture files have not been touched yet.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            result = -1;
            break;
        }
        if (batch.empty()) break;
        report->passes += static_cast<int64_t>(batch.size());
        for (auto& row : batch) {
            if (row.second.empty()) continue;
            // A file that cannot be removed, or is gone already, is not counted and does not end
            // the run.
            if (std::remove(row.second.c_str()) == 0) {
                report->pictures += 1;
                report->folders += removeEmptyFolders(row.second, pictureRoot);
            }
        }
    }
    // Also reached after a stop, since result is still 0 then. Each delete commits by itself.
    if (result == 0) {
        for (const char* sql :
             {"DELETE FROM online_changes WHERE time_ms < ?1", "DELETE FROM commands WHERE time_ms < ?1"}) {
            Statement st(db, sql);
            if (!st) {
                result = -1;
                break;
            }
            st.integer(1, cutoffMs);
            if (sqlite3_step(st.s) != SQLITE_DONE) result = -1;
        }
    }
    sqlite3_close(db);
    return result < 0 ? -1 : static_cast<int>(report->passes);
}

void storeOptimize(Store* store) {
    // On a connection of its own: ANALYZE of a large store takes a while,
    // and the writer's mutex is not held for it.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store->path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, WRITER_BUSY_MS);
        Statement st(db, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'");
        bool analysed = st && sqlite3_step(st.s) == SQLITE_ROW && sqlite3_column_int(st.s, 0) > 0;
        sqlite3_exec(db, analysed ? "PRAGMA optimize" : "ANALYZE", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}

// For code that runs its own statements on the writer's connection: hold storeMutex meanwhile. It
// is not recursive, so the holder must not call functions here that take the same lock, such as
// storeInsertPass.
sqlite3* storeDatabase(Store* store) { return store->db; }
std::mutex& storeMutex(Store* store) { return store->lock; }
