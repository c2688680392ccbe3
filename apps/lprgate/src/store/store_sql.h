// lprgate store: what the store's files share inside the store (not for
// other parts of the gate): a statement that finalizes itself, the pass
// columns with the function that reads them, and the searches' read-only
// connections.
#ifndef LPRGATE_STORE_SQL_H
#define LPRGATE_STORE_SQL_H

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "pass_record.h"

struct Store;

// A prepared statement that finalizes itself.
struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
    }
    ~Statement() { sqlite3_finalize(s); }
    explicit operator bool() const { return s != nullptr; }
    void text(int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void blob(int i, const std::string& v) {
        sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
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

// The columns readPass reads, in its order.
extern const char* const passColumns;
void readPass(Statement& st, PassRecord* p);

// A read-only connection for one search, given back when it ends. db is
// null when every connection stayed taken (STORE_SEARCH_BUSY). A statement
// on it that runs past the search's time budget stops with
// SQLITE_INTERRUPT (STORE_SEARCH_TOO_LONG).
struct StoreReader {
    Store* store;
    sqlite3* db = nullptr;
    int64_t deadline = 0;
    explicit StoreReader(Store* s);
    ~StoreReader();
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;
};

#endif
