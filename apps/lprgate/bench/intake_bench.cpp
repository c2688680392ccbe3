// lprgate_intake_bench: how fast the pass writer stores what the library
// hands over, alone and while broad searches run beside it.
//
//   lprgate_intake_bench [stored passes (default 200000)] [searchers (default 16)]
//
// Each pass is inserted as the library's callback does it (one row, one
// commit, on the writer's connection). The raw baseline of the same run is
// SQLite's own insert of the same row on a connection of its own, without
// the store around it. Then the same inserts run while the searchers
// repeat a broad plate search (every plate starting with one character,
// newest first) on a store of many passes: the writer must not wait for
// them. 200 cameras at one pass a second each need 200 passes/s. It
// measures; it does not pass or fail.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/store.h"

namespace {

using Clock = std::chrono::steady_clock;

PassRecord passOf(int n) {
    static const char* const provinces[] = {"\xE4\xBA\xAC", "\xE6\xB2\xAA", "\xE7\xB2\xA4"};  // 京 沪 粤
    PassRecord p;
    p.timeMs = 1700000000000LL + n * 37LL;
    p.camera = "10.0." + std::to_string(n % 200 / 100) + "." + std::to_string(n % 100);
    char tail[16];
    std::snprintf(tail, sizeof tail, "A%05d", n % 100000);
    p.plate = std::string(provinces[n % 3]) + tail;
    p.plateGbk = p.plate;
    p.colour = 3;
    p.confidence = 95;
    p.headText = "CAMSIM";
    p.picturePath = "/var/lib/lprgate/pictures/CaptureImage/2026/12/25/10/" + std::to_string(n) + ".jpg";
    p.pictureSize = 120000;
    return p;
}

double insertRate(Store* store, int count, int first) {
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        PassRecord p = passOf(first + i);
        if (storeInsertPass(store, &p) <= 0) {
            std::fprintf(stderr, "insert failed\n");
            std::exit(1);
        }
    }
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

double rawInsertRate(const std::string& path, int count, int first) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO passes (time_ms, camera, plate, plate_gbk, colour, confidence, rect_left, rect_top,"
                       " rect_right, rect_bottom, head_text, head_code, picture_path, picture_size)"
                       " VALUES (?1, ?2, ?3, ?4, 3, 95, 0, 0, 0, 0, 'CAMSIM', 0, ?5, 120000)",
                       -1, &st, nullptr);
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        PassRecord p = passOf(first + i);
        sqlite3_bind_int64(st, 1, p.timeMs);
        sqlite3_bind_text(st, 2, p.camera.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, p.plate.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 4, p.plateGbk.data(), static_cast<int>(p.plateGbk.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 5, p.picturePath.data(), static_cast<int>(p.picturePath.size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    double rate = count / std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rate;
}

void fill(const std::string& path, int count) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO passes (time_ms, camera, plate, plate_gbk, colour, confidence, rect_left, rect_top,"
                       " rect_right, rect_bottom, head_text, head_code, picture_path, picture_size)"
                       " VALUES (?1, ?2, ?3, ?3, 3, 95, 0, 0, 0, 0, 'CAMSIM', 0, '', 0)",
                       -1, &st, nullptr);
    for (int i = 0; i < count; ++i) {
        PassRecord p = passOf(i);
        sqlite3_bind_int64(st, 1, p.timeMs);
        sqlite3_bind_text(st, 2, p.camera.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, p.plate.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT; ANALYZE;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    int stored = argc > 1 ? std::atoi(argv[1]) : 200000;
    int searchers = argc > 2 ? std::atoi(argv[2]) : 16;
    const int inserts = 3000;
    std::string folder =
        (std::filesystem::temp_directory_path() / ("lprgate-intake-" + std::to_string(std::random_device{}())))
            .string();
    std::filesystem::create_directories(folder);
    std::string path = folder + "/passes.db";
    std::string error;
    Store* store = storeOpen(path.c_str(), &error);
    if (store == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    fill(path, stored);
    double raw = rawInsertRate(path, inserts, stored);
    double alone = insertRate(store, inserts, stored + inserts);

    std::atomic<bool> stop{false};
    std::atomic<long long> searches{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < searchers; ++t)
        threads.emplace_back([&] {
            PassQuery q;
            q.plate = "\xE4\xBA\xAC";  // every plate of one province
            q.limit = 500;
            std::vector<PassRecord> out;
            while (!stop) {
                int r = storeSearchPasses(store, &q, &out);
                (r == 0 ? searches : refused) += 1;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = Clock::now();
    double loaded = insertRate(store, inserts, stored + 2 * inserts);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    for (auto& t : threads) t.join();
    storeClose(store);
    std::filesystem::remove_all(folder);

    std::printf("store of %d passes, %d inserts each\n", stored, inserts);
    std::printf("raw SQLite insert (baseline)   %9.0f passes/s\n", raw);
    std::printf("pass writer alone              %9.0f passes/s  (%.2f of the baseline)\n", alone, alone / raw);
    std::printf(
        "pass writer, %2d broad searchers %7.0f passes/s  (%.2f of the baseline; %lld searches done,"
        " %lld refused or cut in %.1f s)\n",
        searchers, loaded, loaded / raw, searches.load(), refused.load(), seconds);
    std::printf("200 cameras at 1 pass/s need 200 passes/s: %.0f x that under search load\n", loaded / 200);
    return 0;
}
