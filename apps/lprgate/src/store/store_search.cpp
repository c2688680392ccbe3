// lprgate store: the pass search, the counts per hour and the lane names.
#include <sqlite3.h>

#include "store/store.h"
#include "store/store_sql.h"

namespace {

// What cameras send instead of a plate they could not read.
const char* const noPlateTexts[] = {"", "无牌", "无车牌", "未识别"};

// The trigram index answers texts of three characters or more; shorter
// ones are looked for in the plates themselves.
bool indexable(const std::string& text) {
    int characters = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    return characters >= 3;
}

// The text as one FTS5 phrase: between double quotes, a quote doubled.
// Every other character (also % and _) stands for itself.
std::string phrase(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

enum { SCAN_FROM = 2000 };  // passes that hold the text, from which a scan in time order is quicker

// How many passes hold the text: through the index, or for a short text
// through the plate texts. -1 on an error.
int64_t passesHolding(sqlite3* db, const std::string& text, bool useIndex) {
    Statement st(db, useIndex
                         ? "SELECT count(*) FROM passes_plate WHERE passes_plate MATCH ?1"
                         : "SELECT coalesce(sum(passes), 0) FROM plate_texts WHERE instr(lower(plate), lower(?1)) > 0");
    if (!st) return -1;
    st.text(1, useIndex ? phrase(text) : text);
    return sqlite3_step(st.s) == SQLITE_ROW ? sqlite3_column_int64(st.s, 0) : -1;
}

}  // namespace

bool storeIsNoPlate(const std::string& plate) {
    for (const char* t : noPlateTexts)
        if (plate == t) return true;
    return false;
}

int storeSearchPasses(Store* store, const PassQuery* q, std::vector<PassRecord>* out) {
    out->clear();
    // The statement is put together from fixed pieces only (which fields
    // are set); every value is bound. Newest first means by (time, id).
    //
    // A text held by few passes is looked up (the trigram index, or for one
    // or two characters the plate texts) and those passes sorted; a text
    // that many passes hold is met soon going back in time, so the passes
    // are read newest first until the page is full. instr, not LIKE: % and
    // _ in the text are no wildcards.
    //
    // On a read-only connection of its own: the pass writer never waits for
    // a search, and the count and the search together run within the
    // search's time budget.
    StoreReader reader(store);
    if (reader.db == nullptr) return STORE_SEARCH_BUSY;
    sqlite3* db = reader.db;
    std::string sql = std::string("SELECT ") + passColumns + " FROM passes WHERE 1";
    bool useIndex = !q->plate.empty() && indexable(q->plate);
    bool lookUp = false;
    if (!q->plate.empty()) {
        int64_t holding = passesHolding(db, q->plate, useIndex);
        if (holding < 0) return sqlite3_errcode(db) == SQLITE_INTERRUPT ? STORE_SEARCH_TOO_LONG : -1;
        if (holding == 0) return 0;
        lookUp = holding < SCAN_FROM;
    }
    if (lookUp && useIndex) sql += " AND id IN (SELECT rowid FROM passes_plate WHERE passes_plate MATCH ?1)";
    if (lookUp && !useIndex)
        sql += " AND plate IN (SELECT plate FROM plate_texts WHERE instr(lower(plate), lower(?1)) > 0)";
    if (!q->plate.empty() && !lookUp) sql += " AND instr(lower(plate), lower(?1)) > 0";
    if (!q->camera.empty()) sql += " AND camera = ?2";
    if (q->fromMs != 0) sql += " AND time_ms >= ?3";
    if (q->toMs != 0) sql += " AND time_ms < ?4";
    if (q->beforeId != 0) sql += " AND (time_ms, id) < (SELECT time_ms, id FROM passes WHERE id = ?5)";
    if (q->colour != 0) sql += " AND colour = ?7";
    if (q->noPlate) sql += " AND plate IN (?8, ?9, ?10, ?11)";
    sql += " ORDER BY time_ms DESC, id DESC LIMIT ?6";
    int limit = q->limit < 1 ? 1 : q->limit > 500 ? 500 : q->limit;
    Statement st(db, sql.c_str());
    if (!st) return -1;
    if (!q->plate.empty()) st.text(1, lookUp && useIndex ? phrase(q->plate) : q->plate);
    if (!q->camera.empty()) st.text(2, q->camera);
    if (q->fromMs != 0) st.integer(3, q->fromMs);
    if (q->toMs != 0) st.integer(4, q->toMs);
    if (q->beforeId != 0) st.integer(5, q->beforeId);
    st.integer(6, limit);
    if (q->colour != 0) st.integer(7, q->colour);
    if (q->noPlate)
        for (int i = 0; i < 4; ++i) st.text(8 + i, noPlateTexts[i]);
    int r;
    while ((r = sqlite3_step(st.s)) == SQLITE_ROW) {
        out->emplace_back();
        readPass(st, &out->back());
    }
    if (r == SQLITE_INTERRUPT) return STORE_SEARCH_TOO_LONG;
    return r == SQLITE_DONE ? 0 : -1;
}

int storeCountByHour(Store* store, int64_t fromMs, int hours, std::map<std::string, std::vector<int64_t>>* counts) {
    counts->clear();
    if (hours <= 0) return 0;
    StoreReader reader(store);
    if (reader.db == nullptr) return -1;
    Statement st(reader.db,
                 "SELECT camera, (time_ms - ?1) / 3600000 AS hour, count(*) FROM passes"
                 " WHERE time_ms >= ?1 AND time_ms < ?2 GROUP BY camera, hour");
    if (!st) return -1;
    st.integer(1, fromMs);
    st.integer(2, fromMs + static_cast<int64_t>(hours) * 3600000);
    int r;
    while ((r = sqlite3_step(st.s)) == SQLITE_ROW) {
        std::vector<int64_t>& row = (*counts)[st.columnText(0)];
        row.resize(static_cast<size_t>(hours), 0);
        int64_t hour = sqlite3_column_int64(st.s, 1);
        if (hour >= 0 && hour < hours) row[static_cast<size_t>(hour)] = sqlite3_column_int64(st.s, 2);
    }
    return r == SQLITE_DONE ? 0 : -1;
}

int storeRecentTimes(Store* store, const char* camera, int max, std::vector<int64_t>* times) {
    times->clear();
    StoreReader reader(store);
    if (reader.db == nullptr) return -1;
    Statement st(reader.db, "SELECT time_ms FROM passes WHERE camera = ?1 ORDER BY time_ms DESC LIMIT ?2");
    if (!st) return -1;
    st.text(1, camera);
    st.integer(2, max);
    int r;
    while ((r = sqlite3_step(st.s)) == SQLITE_ROW) times->push_back(sqlite3_column_int64(st.s, 0));
    return r == SQLITE_DONE ? 0 : -1;
}

int storeSetLaneName(Store* store, const std::string& camera, const std::string& name) {
    std::lock_guard<std::mutex> hold(storeMutex(store));
    Statement st(storeDatabase(store), name.empty() ? "DELETE FROM lane_names WHERE camera = ?1"
                                                    : "INSERT INTO lane_names (camera, name) VALUES (?1, ?2)"
                                                      " ON CONFLICT(camera) DO UPDATE SET name = excluded.name");
    if (!st) return -1;
    st.text(1, camera);
    if (!name.empty()) st.text(2, name);
    return sqlite3_step(st.s) == SQLITE_DONE ? 0 : -1;
}

int storeLaneNames(Store* store, std::map<std::string, std::string>* names) {
    names->clear();
    std::lock_guard<std::mutex> hold(storeMutex(store));
    Statement st(storeDatabase(store), "SELECT camera, name FROM lane_names");
    if (!st) return -1;
    int r;
    while ((r = sqlite3_step(st.s)) == SQLITE_ROW) (*names)[st.columnText(0)] = st.columnText(1);
    return r == SQLITE_DONE ? 0 : -1;
}
