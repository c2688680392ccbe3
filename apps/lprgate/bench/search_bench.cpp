// lprgate_search_bench: the pass search over a store of many passes.
//
//   lprgate_search_bench [passes (default 1000000)] [folder (default: a new temp folder)]
//
// Fills a fresh store with passes from 200 cameras over 30 days (a pool of
// 100,000 plates, a few of them frequent), then times the console's
// searches. The raw baseline of the same run is a full scan of the table
// (what a search costs without its indexes); each search is given as a
// time and as a fraction of that scan. It measures; it does not pass or fail.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "store/store.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const char* const provinces[] = {"京", "沪", "粤", "苏", "浙", "川", "鲁", "津", "渝", "冀"};

std::string plateOf(int n) {
    static const char letters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    char tail[8];
    std::snprintf(tail, sizeof tail, "%c%05d", letters[(n / 100000) % 24], n % 100000);
    return std::string(provinces[n % 10]) + tail;
}

struct Timing {
    double median, p95, p99, worst;
    size_t rows;
};

template <class F>
Timing timeIt(int rounds, F fn) {
    std::vector<double> times;
    size_t rows = 0;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        rows = fn(i);
        times.push_back(msSince(start));
    }
    std::sort(times.begin(), times.end());
    auto at = [&](size_t percent) { return times[std::min(times.size() - 1, times.size() * percent / 100)]; };
    return {times[times.size() / 2], at(95), at(99), times.back(), rows};
}

}  // namespace

int main(int argc, char** argv) {
    long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    namespace fs = std::filesystem;
    fs::path folder = argc > 2
                          ? fs::path(argv[2])
                          : fs::temp_directory_path() / ("lprgate-search-" + std::to_string(std::random_device()()));
    fs::create_directories(folder);
    fs::path dbPath = folder / "passes.db";
    fs::remove(dbPath);

    Store* store = storeOpen(dbPath.string().c_str());
    if (store == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", dbPath.string().c_str());
        return 1;
    }
    std::mt19937 random(12345);
    const int64_t end = 1798000000000LL;     // the newest pass
    const int64_t span = 30LL * 86400000LL;  // 30 days
    const int64_t step = span / count;

    auto fillStart = Clock::now();
    sqlite3* db = storeDatabase(store);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    PassRecord p;
    p.colour = 3;
    p.confidence = 90;
    p.left = 220;
    p.top = 250;
    p.right = 420;
    p.bottom = 300;
    p.headText = "CAMSIM";
    p.pictureSize = 200000;
    for (long i = 0; i < count; ++i) {
        // One plate in fifty is one of twenty regulars (京A00001...).
        int n = random() % 50 == 0 ? static_cast<int>(random() % 20) * 10 + 1 : static_cast<int>(random() % 100000);
        p.timeMs = end - span + i * step;
        p.camera = "10.0.0." + std::to_string(1 + random() % 200);
        // One pass in a hundred without a plate the camera could read.
        p.plate = random() % 100 == 0 ? std::string("无牌") : plateOf(n);
        p.plateGbk = p.plate;  // the bytes do not matter here
        p.picturePath = folder.string() + "/pictures/CaptureImage/2026-12-01/" + p.camera + "/10/x.jpg";
        storeInsertPass(store, &p);
        if (i % 20000 == 19999) {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    double fillMs = msSince(fillStart);
    auto analyseStart = Clock::now();
    storeOptimize(store);
    double analyseMs = msSince(analyseStart);
    std::printf("store: %ld passes filled in %.1f s (%.0f passes/s), file %.0f MB\n", count, fillMs / 1000,
                static_cast<double>(count) / (fillMs / 1000), static_cast<double>(fs::file_size(dbPath)) / 1e6);
    std::printf("store: statistics for the planner in %.1f s\n", analyseMs / 1000);

    // The raw baseline: every row read once, as a search without indexes would.
    Timing scan = timeIt(5, [&](int) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM passes WHERE substr(plate, 1, 1) = '?' OR confidence < 0", -1, &s,
                           nullptr);
        sqlite3_step(s);
        size_t n = static_cast<size_t>(sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
        return n;
    });
    std::printf("baseline: full scan of the table: median %.1f ms\n\n", scan.median);

    std::string regular = plateOf(1);  // 京A00001, about 1,000 passes
    std::string rare = plateOf(4242);
    struct Case {
        const char* name;
        PassQuery q;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, PassQuery q) { cases.push_back({name, q}); };
    PassQuery q;
    add("newest 50, no filter", q);
    q = PassQuery();
    q.plate = regular;
    add("exact plate, frequent (newest 50)", q);
    q = PassQuery();
    q.plate = rare;
    add("exact plate, rare", q);
    q = PassQuery();
    q.plate = std::string(provinces[0]) + "A0";
    add("plate start (3 characters)", q);
    q = PassQuery();
    q.plate = regular;
    q.fromMs = end - 14 * 86400000LL;
    q.toMs = end - 7 * 86400000LL;
    add("exact plate in last week's range", q);
    q = PassQuery();
    q.camera = "10.0.0.77";
    add("one camera (newest 50)", q);
    q = PassQuery();
    q.fromMs = end - 20 * 86400000LL;
    q.toMs = end - 19 * 86400000LL;
    add("one day 20 days back", q);
    q = PassQuery();
    q.beforeId = count / 2;
    add("a page in the middle (before=id)", q);

    std::printf("| search | rows | median | p95 | of the full scan |\n| --- | --- | --- | --- | --- |\n");
    for (Case& c : cases) {
        std::vector<PassRecord> out;
        Timing t = timeIt(41, [&](int) {
            storeSearchPasses(store, &c.q, &out);
            return out.size();
        });
        std::printf("| %s | %zu | %.3f ms | %.3f ms | %.4fx |\n", c.name, t.rows, t.median, t.p95,
                    t.median / scan.median);
    }

    // Any part of the plate: each round asks for another text of the kind,
    // so the figures are not one text's cached pages. 201 rounds give the
    // 99th percentile.
    struct Varied {
        const char* name;
        std::function<PassQuery(int)> make;
    };
    auto digits = [](int round, int width) {
        char text[8];
        std::snprintf(text, sizeof text, "%0*d", width, (round * 7919) % static_cast<int>(std::pow(10, width)));
        return std::string(text);
    };
    std::vector<Varied> varied = {
        {"5 digits (12345), newest 50",
         [&](int i) {
             PassQuery v;
             v.plate = digits(i, 5);
             return v;
         }},
        {"4 digits",
         [&](int i) {
             PassQuery v;
             v.plate = digits(i, 4);
             return v;
         }},
        {"3 digits",
         [&](int i) {
             PassQuery v;
             v.plate = digits(i, 3);
             return v;
         }},
        {"letter + 3 digits (A123)",
         [&](int i) {
             PassQuery v;
             v.plate = "A" + digits(i, 3);
             return v;
         }},
        {"2 characters (through the plate texts)",
         [&](int i) {
             PassQuery v;
             v.plate = digits(i, 2);
             return v;
         }},
        {"2 characters that no plate holds",
         [&](int i) {
             PassQuery v;
             v.plate = std::string("Z") + static_cast<char>('A' + i % 26);
             return v;
         }},
        {"4 digits, one colour, last week",
         [&](int i) {
             PassQuery v;
             v.plate = digits(i, 4);
             v.colour = 3;
             v.fromMs = end - 7 * 86400000LL;
             return v;
         }},
        {"4 digits on one lane",
         [&](int i) {
             PassQuery v;
             v.plate = digits(i, 4);
             v.camera = "10.0.0." + std::to_string(1 + i % 200);
             return v;
         }},
        {"no plate recognised (newest 50)",
         [&](int) {
             PassQuery v;
             v.noPlate = true;
             return v;
         }},
    };
    std::printf(
        "\n| search by any part | rows (last round) | median | p95 | p99 | worst |\n| --- | --- | --- | --- | --- | "
        "--- |\n");
    for (Varied& c : varied) {
        std::vector<PassRecord> out;
        Timing t = timeIt(201, [&](int round) {
            PassQuery v = c.make(round);
            storeSearchPasses(store, &v, &out);
            return out.size();
        });
        std::printf("| %s | %zu | %.3f ms | %.3f ms | %.3f ms | %.3f ms |\n", c.name, t.rows, t.median, t.p95, t.p99,
                    t.worst);
    }
    storeClose(store);
    if (argc <= 2) fs::remove_all(folder);
    return 0;
}
