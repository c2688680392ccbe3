// lprgate: the pass history in SQLite (WAL): passes, online changes,
// console commands. Safe to call from any thread: the writer's connection
// behind a mutex, searches on read-only connections of their own (each
// with a time budget), retention on its own connection.
#ifndef LPRGATE_STORE_H
#define LPRGATE_STORE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pass_record.h"

struct sqlite3;
struct Store;

// A search, newest first. Empty texts and zero times leave a field out;
// plate matches every plate that holds the text anywhere (any case).
struct PassQuery {
    std::string plate;
    std::string camera;    // the camera's key
    int colour = 0;        // the plate colour code (0: any)
    bool noPlate = false;  // only passes without a recognised plate (storeIsNoPlate)
    int64_t fromMs = 0;    // time >= fromMs (0: no lower bound)
    int64_t toMs = 0;      // time < toMs (0: no upper bound)
    int64_t beforeId = 0;  // the passes after this one, newest first: the next page (0: from the newest)
    int limit = 50;        // 1..500
};

// The schema, one step per version, applied in order inside a transaction
// each; PRAGMA user_version holds the last one applied. New steps are added
// at the end of storeMigrations (store_schema.cpp), never changed once
// released.
struct StoreMigration {
    int version;
    const char* sql;
};
extern const StoreMigration storeMigrations[];
extern const int storeMigrationCount;

// Opens (creating) the database and brings its schema up to date. Null on
// failure with *error set (when error is not null).
Store* storeOpen(const char* path, std::string* error = nullptr);
void storeClose(Store* store);
int storeSchemaVersion(Store* store);

// The writer's last failure ("" while writes succeed), for the console
// and the bridge's status.
std::string storeFailure(Store* store);

// The new pass's id, or -1. receipt (not 0) names a pass that may have been
// stored before (one drained from the spool): then that row's id comes back
// and nothing is stored twice.
int64_t storeInsertPass(Store* store, const PassRecord* pass, int64_t receipt = 0);
// The pass's picture was written late: its row now names it. 0 or -1.
int storeSetPicture(Store* store, int64_t id, const std::string& path);
// 1 found, 0 no such pass, -1 error.
int storeGetPass(Store* store, int64_t id, PassRecord* out);
// The camera's newest pass: 1 found, 0 none, -1 error.
int storeLastPass(Store* store, const char* camera, PassRecord* out);
// 0 with *out filled (newest first), -1 error, STORE_SEARCH_BUSY when every
// reading connection stayed taken, STORE_SEARCH_TOO_LONG when the search ran
// past its time budget (narrow it).
enum { STORE_SEARCH_BUSY = -2, STORE_SEARCH_TOO_LONG = -3 };
int storeSearchPasses(Store* store, const PassQuery* query, std::vector<PassRecord>* out);
// True for the plate texts of a pass without a recognised plate: empty, or
// what cameras send instead of a plate ("无牌", "无车牌", "未识别").
bool storeIsNoPlate(const std::string& plate);

// Passes per camera and hour in [fromMs, fromMs + hours h): counts[camera]
// has one entry per hour. 0 or -1.
int storeCountByHour(Store* store, int64_t fromMs, int hours, std::map<std::string, std::vector<int64_t>>* counts);
// The camera's newest pass times, newest first (up to max). 0 or -1.
int storeRecentTimes(Store* store, const char* camera, int max, std::vector<int64_t>* times);

// Lane names: the operator's name for each camera key (UTF-8, 1-64 bytes).
// An empty name removes it. 0 or -1.
int storeSetLaneName(Store* store, const std::string& camera, const std::string& name);
// Every named lane, key -> name. 0 or -1.
int storeLaneNames(Store* store, std::map<std::string, std::string>* names);
int64_t storePassCount(Store* store);

// A camera came online (1) or went offline (0), with the library's reason
// for leaving (DURIRERA_LEFT_*, 0 none) and its text. 0 or -1.
int storeRecordOnline(Store* store, const char* camera, int online, int64_t timeMs, int reason = 0,
                      const char* reasonText = "");
// A command sent from the console or the bridge, with the export's result.
// source: "console", "mqtt". Returns the row id or -1.
int64_t storeRecordCommand(Store* store, int64_t timeMs, const char* source, const char* camera, const char* action,
                           const char* detail, int code, const char* meaning);

// What one retention run really removed.
struct RetentionReport {
    int64_t passes = 0;
    int64_t pictures = 0;
    int64_t folders = 0;  // folders under the picture root left empty
};
// Removes the passes older than cutoffMs, in batches, with their archived
// pictures (each only once its row is gone) and the folders below
// pictureRoot this leaves empty, and online/command rows of the same age.
// Ends early when *stop becomes true. The number of passes removed, or -1
// (the report says what went before the failure).
int storeRemoveOlderThan(Store* store, int64_t cutoffMs, const std::string& pictureRoot = std::string(),
                         RetentionReport* report = nullptr, const std::atomic<bool>* stop = nullptr);

// Refreshes the planner's statistics (PRAGMA optimize, or ANALYZE when the
// store has none yet). At the start and after the hourly retention.
void storeOptimize(Store* store);

// For other parts of the gate (the MQTT outbox): the connection and the
// mutex that must be held while it is used.
sqlite3* storeDatabase(Store* store);
std::mutex& storeMutex(Store* store);

#endif
