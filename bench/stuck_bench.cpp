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
//
// With --burst N it measures instead what a burst of drops costs a healthy
// camera: N cameras (at most 199) that stopped reading have their output
// queues marked failed all at once (as when the application's next display
// text finds each of them full), and the receive thread drops all N. One healthy camera sends heartbeats back to back
// throughout; printed are its heartbeat round trips in a quiet window (the
// baseline, same run) and in the window of the burst, for --rounds rounds.
//
//   stuck_bench --burst 198 [--rounds 5]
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
#include "link/output_queue.h"
#include "platform/platform.h"
#include "server/server.h"
#include "table/client_table.h"

namespace {

struct Args {
    int cameras = 50;
    int seconds = 10;
    double rate = 2;
    int stuck = 1;
    int minKb = 20;
    int maxKb = 100;
    int burst = 0;
    int rounds = 5;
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
        else if (k == "--burst") a->burst = std::atoi(v);
        else if (k == "--rounds") a->rounds = std::atoi(v);
        else return false;
    }
    // The table holds 200 cameras, the stuck ones included.
    return argc % 2 == 1 && a->cameras > 0 && a->stuck >= 0 && a->cameras + a->stuck <= 200 && a->seconds > 0 &&
           a->burst >= 0 && a->burst <= 199 && a->rounds > 0;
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
    std::printf(
        "%s: %llu results, last piece -> callback p50 %.0f us  p99 %.0f us  max %.0f us (%llu samples); "
        "check: %s\n",
        name, static_cast<unsigned long long>(r.pictures), r.latencyP50Us, r.latencyP99Us, r.latencyMaxUs,
        static_cast<unsigned long long>(r.latencySamples),
        r.ok() ? "every picture once, byte for byte" : r.summary().c_str());
}

// ---- a burst of drops ---------------------------------------------------------

// The output queue of the admitted camera with this IP text (its bytes are
// read through the queue's atomic count only).
OutputQueue* queueOf(const std::string& ip) {
    OutputQueue* q = nullptr;
    platMutexLock(&tableLock);
    for (ClientSlot& slot : occupiedSlots_locked())
        if (ip == slot.identity.ipText) q = slot.link.peer.queue;
    platMutexUnlock(&tableLock);
    return q;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Heartbeat round trips of one camera, back to back, each with the time it
// was sent (microseconds on the steady clock).
struct Heartbeats {
    std::vector<std::pair<double, double>> samples;  // sent at, round trip
    std::atomic<bool> stop{false};
    void run(camsim::Camera& cam) {
        while (!stop.load()) {
            double at = nowUs();
            if (!camsim::heartbeatBarrier(cam, 5000)) break;
            samples.emplace_back(at, nowUs() - at);
        }
    }
    static double nowUs() {
        return static_cast<double>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    // Round trips that overlap [from, to].
    std::vector<double> between(double from, double to) const {
        std::vector<double> r;
        for (const auto& s : samples)
            if (s.first + s.second >= from && s.first <= to) r.push_back(s.second);
        return r;
    }
    // Round trips that lie wholly within [from, to].
    std::vector<double> within(double from, double to) const {
        std::vector<double> r;
        for (const auto& s : samples)
            if (s.first >= from && s.first + s.second <= to) r.push_back(s.second);
        return r;
    }
};

int runBurst(const Args& a, uint16_t port) {
    const std::string text = std::string(200, 'A') + ";";
    camsim::Camera healthy;
    if (!camsim::admit(healthy, port, "127.0.0.2")) {
        std::fprintf(stderr, "stuck_bench: the healthy camera was not admitted\n");
        return 1;
    }
    std::printf("burst of %d drops, %d rounds; healthy camera's heartbeat round trips\n", a.burst, a.rounds);
    std::vector<double> quietAll, burstAll, dropMs;
    for (int round = 0; round < a.rounds; ++round) {
        std::vector<std::unique_ptr<camsim::Camera>> stuck;
        std::vector<std::string> ips;
        for (int i = 0; i < a.burst; ++i) {
            ips.push_back("127.0.201." + std::to_string(2 + i));
            stuck.emplace_back(new camsim::Camera);
            if (!camsim::admit(*stuck.back(), port, ips.back().c_str())) {
                std::fprintf(stderr, "stuck_bench: stuck camera %d was not admitted\n", i);
                return 1;
            }
            stuck.back()->stopReading(4096);
        }
        // Every queue holds bytes (its storage touched), as a stuck
        // camera's does.
        for (const std::string& ip : ips)
            for (int k = 0; k < 64; ++k) zezavaLedShow_ZF1(ip.c_str(), text.c_str());
        Heartbeats beats;
        std::thread beater([&] { beats.run(healthy); });
        platSleepMs(300);
        double quietFrom = Heartbeats::nowUs();
        platSleepMs(300);
        // The burst: every stuck camera's queue fails at once, as when the
        // application's next display text finds each of them full.
        std::vector<OutputQueue*> queues;
        for (const std::string& ip : ips) queues.push_back(queueOf(ip));
        double burstFrom = Heartbeats::nowUs();
        for (OutputQueue* q : queues)
            if (q != nullptr) q->failed.store(1);
        platWakerSignal(&receiveWaker);
        while (connectedCount.load() > 1) platSleepMs(1);
        double burstTo = Heartbeats::nowUs();
        platSleepMs(200);
        beats.stop.store(true);
        beater.join();
        for (auto& cam : stuck) cam->close();
        std::vector<double> quiet = beats.within(quietFrom, burstFrom);
        std::vector<double> during = beats.between(burstFrom, burstTo + 1);
        quietAll.insert(quietAll.end(), quiet.begin(), quiet.end());
        burstAll.insert(burstAll.end(), during.begin(), during.end());
        dropMs.push_back((burstTo - burstFrom) / 1000.0);
        std::printf("  round %d: all %d dropped in %.1f ms; quiet max %.0f us, burst max %.0f us (%zu beats)\n", round,
                    a.burst, dropMs.back(), percentile(quiet, 1.0), percentile(during, 1.0), during.size());
    }
    std::printf("quiet: p50 %.0f us  p99 %.0f us  max %.0f us\n", percentile(quietAll, 0.5), percentile(quietAll, 0.99),
                percentile(quietAll, 1.0));
    std::printf("burst: p50 %.0f us  p99 %.0f us  max %.0f us; drops done in %.1f ms (median)\n",
                percentile(burstAll, 0.5), percentile(burstAll, 0.99), percentile(burstAll, 1.0),
                percentile(dropMs, 0.5));
    healthy.close();
    SocketClose();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    if (!parse(argc, argv, &a)) {
        std::fprintf(stderr,
                     "usage: stuck_bench [--cameras N] [--seconds S] [--rate R] [--stuck K] "
                     "[--min-kb K] [--max-kb K] | --burst N [--rounds R]\n");
        return 2;
    }
    uint16_t port = startServer();
    if (port == 0) {
        std::fprintf(stderr, "stuck_bench: no port for the server\n");
        return 1;
    }
    if (a.burst > 0) return runBurst(a, port);
    std::printf("%d healthy cameras, %.1f results/s each, pictures %d-%d KB, %d s per phase\n", a.cameras, a.rate,
                a.minKb, a.maxKb, a.seconds);
    Phase baseline = runPhase(a, port, 0, 1);
    print("baseline (no stuck camera)", baseline);
    Phase stuck = runPhase(a, port, a.stuck, 1);
    char name[64];
    std::snprintf(name, sizeof name, "with %d stuck camera(s)", a.stuck);
    print(name, stuck);
    std::printf(
        "  stuck cameras: admitted %d times, dropped %d times (%.1f per second); %lld time requests sent, "
        "%d display texts queued\n",
        stuck.admissions, stuck.drops, stuck.drops / static_cast<double>(a.seconds), stuck.requests, stuck.texts);
    if (baseline.report.latencyP99Us > 0)
        std::printf("  p99 ratio stuck / baseline: %.2fx\n", stuck.report.latencyP99Us / baseline.report.latencyP99Us);
    SocketClose();
    return baseline.report.ok() && stuck.report.ok() ? 0 : 1;
}
