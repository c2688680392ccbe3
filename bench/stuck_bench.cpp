// What a camera that stopped reading costs the others: healthy cameras'
// last piece -> callback latency with no stuck camera (the baseline, same
// run) and then while stuck cameras flood the library with time requests
// and the application sends them display texts. A stuck camera reads
// nothing, so its answers pile up until its output queue is full and it is
// dropped; it then connects again at once and does the same, so some
// camera is stuck for the whole phase. It measures and prints; it never
// passes or fails on a figure.
//
//   stuck_bench [--cameras 50] [--seconds 10] [--rate 2] [--stuck 1] [--min-kb 20] [--max-kb 100]
//   (cameras + stuck <= 200, the size of the table)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DURIRera.h"
#include "bench_server.h"
#include "camsim/dialogue.h"
#include "camsim/load.h"
#include "camsim/stuck.h"
#include "platform/platform.h"

namespace {

struct Args {
    int cameras = 50;
    int seconds = 10;
    double rate = 2;
    int stuck = 1;
    int minKb = 20;
    int maxKb = 100;
};

bool parse(int argc, char** argv, Args* a) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        const char* v = argv[i + 1];
        if (k == "--cameras") a->cameras = std::atoi(v);
        else if (k == "--seconds") a->seconds = std::atoi(v);
        else if (k == "--rate") a->rate = std::atof(v);
        else if (k == "--stuck") a->stuck = std::atoi(v);
        else if (k == "--min-kb") a->minKb = std::atoi(v);
        else if (k == "--max-kb") a->maxKb = std::atoi(v);
        else return false;
    }
    // The table holds 200 cameras, the stuck ones included.
    return argc % 2 == 1 && a->cameras > 0 && a->stuck >= 0 && a->cameras + a->stuck <= 200 && a->seconds > 0;
}

using bench::currentRun;
using bench::startServer;

// One stuck camera, again and again: admitted, stops reading, floods until
// the library drops it, connects again.
struct StuckLoop {
    std::string ip;
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> admissions{0};
    std::atomic<int> drops{0};
    std::atomic<long long> requests{0};
    std::thread thread;

    void run() {
        while (!stop.load()) {
            std::unique_ptr<camsim::Camera> cam(new camsim::Camera);
            if (!camsim::admit(*cam, port, ip.c_str())) {
                platSleepMs(10);
                continue;
            }
            admissions.fetch_add(1);
            cam->stopReading(4096);
            camsim::StuckFlood flood;
            std::thread watcher([&] {
                while (!stop.load() && !flood.dropped()) platSleepMs(5);
                flood.stop();
            });
            flood.run(*cam, 600000);
            watcher.join();
            requests.fetch_add(flood.sent());
            if (flood.dropped()) drops.fetch_add(1);
            cam->close();
        }
    }
};

struct Phase {
    camsim::LoadReport report;
    int admissions = 0;
    int drops = 0;
    long long requests = 0;
    int texts = 0;
};

Phase runPhase(const Args& a, uint16_t port, int stuckCameras, int block) {
    camsim::LoadOptions o;
    o.port = port;
    o.cameras = a.cameras;
    o.block = block;
    o.seconds = a.seconds;
    o.minSize = static_cast<size_t>(a.minKb) * 1024;
    o.maxSize = static_cast<size_t>(a.maxKb) * 1024;
    o.ratePerCamera = a.rate;
    camsim::LoadRun run(o);
    currentRun = &run;
    run.connectAll();

    std::vector<std::unique_ptr<StuckLoop>> stuck;
    for (int i = 0; i < stuckCameras; ++i) {
        stuck.emplace_back(new StuckLoop);
        stuck.back()->ip = "127.0.200." + std::to_string(2 + i);
        stuck.back()->port = port;
        StuckLoop* s = stuck.back().get();
        s->thread = std::thread([s] { s->run(); });
    }
    std::atomic<bool> stopTexts{false};
    std::atomic<int> texts{0};
    std::thread texter([&] {
        const std::string text = std::string(200, 'A') + ";";
        while (!stopTexts.load()) {
            for (const auto& s : stuck)
                if (zezavaLedShow_ZF1(s->ip.c_str(), text.c_str()) == 0) ++texts;
            platSleepMs(10);
        }
    });

    run.run();
    run.waitDelivered(30000);
    stopTexts.store(true);
    texter.join();
    Phase p;
    for (auto& s : stuck) {
        s->stop.store(true);
        s->thread.join();
        p.admissions += s->admissions.load();
        p.drops += s->drops.load();
        p.requests += s->requests.load();
    }
    run.closeAll();
    p.report = run.report();
    p.texts = texts.load();
    currentRun = nullptr;
    return p;
}

void print(const char* name, const Phase& p) {
    const camsim::LoadReport& r = p.report;
    std::printf("%s: %llu results, last piece -> callback p50 %.0f us  p99 %.0f us  max %.0f us (%llu samples); "
                "check: %s\n",
                name, static_cast<unsigned long long>(r.pictures), r.latencyP50Us, r.latencyP99Us, r.latencyMaxUs,
                static_cast<unsigned long long>(r.latencySamples), r.ok() ? "every picture once, byte for byte"
                                                                           : r.summary().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    if (!parse(argc, argv, &a)) {
        std::fprintf(stderr, "usage: stuck_bench [--cameras N] [--seconds S] [--rate R] [--stuck K] "
                             "[--min-kb K] [--max-kb K]\n");
        return 2;
    }
    uint16_t port = startServer();
    if (port == 0) {
        std::fprintf(stderr, "stuck_bench: no port for the server\n");
        return 1;
    }
    std::printf("%d healthy cameras, %.1f results/s each, pictures %d-%d KB, %d s per phase\n", a.cameras, a.rate,
                a.minKb, a.maxKb, a.seconds);
    Phase baseline = runPhase(a, port, 0, 1);
    print("baseline (no stuck camera)", baseline);
    Phase stuck = runPhase(a, port, a.stuck, 1);
    char name[64];
    std::snprintf(name, sizeof name, "with %d stuck camera(s)", a.stuck);
    print(name, stuck);
    std::printf("  stuck cameras: admitted %d times, dropped %d times (%.1f per second); %lld time requests sent, "
                "%d display texts queued\n",
                stuck.admissions, stuck.drops, stuck.drops / static_cast<double>(a.seconds), stuck.requests, stuck.texts);
    if (baseline.report.latencyP99Us > 0)
        std::printf("  p99 ratio stuck / baseline: %.2fx\n", stuck.report.latencyP99Us / baseline.report.latencyP99Us);
    SocketClose();
    return baseline.report.ok() && stuck.report.ok() ? 0 : 1;
}
