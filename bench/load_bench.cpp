// Load, reconnect storm and idle cost of the whole library with many
// simulated cameras over loopback (distinct source addresses 127.0.x.y).
// It measures and prints; it never passes or fails on a figure.
//
//   load_bench --mode load  [--cameras 200] [--seconds 30] [--min-kb 50] [--max-kb 300]
//                           [--rate 0 (results/s per camera, 0 = back to back)] [--heartbeat-ms 1000]
//   load_bench --mode storm [--cameras 200] [--repeat 5]
//   load_bench --mode storm-backlog --backlog 5 [--cameras 200] [--repeat 5]
//              (a bare accept loop like the library's, with the given backlog)
//   load_bench --mode idle  [--cameras 200] [--seconds 30] [--heartbeat-ms 1000]
//
// Library CPU is the CPU time of the library's two worker threads (thread
// CPU clocks), so the simulated cameras in the same process do not count;
// it includes the application's callback, which the load mode reports on
// its own. Memory is the whole process's (cameras included).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DURIRera.h"
#include "bench_server.h"
#include "camsim/load.h"
#include "platform/platform.h"
#include "platform/process_stats.h"
#include "table/client_table.h"
#include "server/server.h"

namespace {

// Settings for one run, holding the defaults that apply when an option is not given. All modes
// share the struct but each reads only part of it: the picture sizes and the rate matter to
// runLoad alone, repeat to the two storm modes, and backlog to runStormBacklog.
struct Args {
    std::string mode = "load";
    int cameras = 200;
    int seconds = 30;
    int minKb = 50;
    int maxKb = 300;
    double rate = 0;
    int heartbeatMs = 1000;
    int repeat = 5;
    int backlog = 5;
};

// Takes the arguments strictly as name and value pairs, so i moves twice per round and a name left
// without a value is refused. When an option is repeated, the last value wins. On false the struct
// may be half filled; main then prints the usage and drops it.
bool parse(int argc, char** argv, Args* a) {
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (k == "--mode") a->mode = v;
        else if (k == "--cameras") a->cameras = std::atoi(v);
        else if (k == "--seconds") a->seconds = std::atoi(v);
        else if (k == "--min-kb") a->minKb = std::atoi(v);
        else if (k == "--max-kb") a->maxKb = std::atoi(v);
        else if (k == "--rate") a->rate = std::atof(v);
        else if (k == "--heartbeat-ms") a->heartbeatMs = std::atoi(v);
        else if (k == "--repeat") a->repeat = std::atoi(v);
        else if (k == "--backlog") a->backlog = std::atoi(v);
        else return false;
    }
    // atoi gives 0 for text without a leading number, so "--cameras abc" is refused here. The mode
    // name is not checked at this point; main does that when it picks the function to run.
    return a->cameras > 0 && a->cameras <= 1000 && a->seconds >= 0;
}

// Adds up the running CPU totals of the enabled worker threads. One value means little by itself:
// callers take a reading before and after the measured stretch and subtract. A negative reading
// counts as 0 so that it cannot lower the sum.
int64_t libraryCpuMicros() {
    int64_t total = 0;
    for (const WorkerThreadSlot& w : workerThreadTable)
        if (w.enabled) total += std::max<int64_t>(0, platThreadCpuMicros(&w.thread));
    return total;
}

// The steady clock has an arbitrary starting point, so only differences between two calls mean
// anything; in return, a change of the system time cannot distort them.
double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

using bench::currentRun;
using bench::startServer;

// Polls every 2 ms until the count equals the wanted value exactly, so a value passed through
// between two looks goes unnoticed. The count is checked before the deadline, so a count that is
// already right succeeds even with a timeout of 0.
bool waitForCount(int count, int timeoutMs) {
    double end = seconds() + timeoutMs / 1000.0;
    while (connectedCount.load() != count) {
        if (seconds() > end) return false;
        platSleepMs(2);
    }
    return true;
}

int runLoad(const Args& a, uint16_t port) {
    camsim::LoadOptions o;
    o.port = port;
    o.cameras = a.cameras;
    o.seconds = a.seconds;
    // Sizes are given in units of 1024 bytes: the default 50 becomes 51200 and 300 becomes 307200.
    o.minSize = static_cast<size_t>(a.minKb) * 1024;
    o.maxSize = static_cast<size_t>(a.maxKb) * 1024;
    o.ratePerCamera = a.rate;
    o.heartbeatMs = a.heartbeatMs;
    camsim::LoadRun run(o);
    // The run is a local object, so this shared pointer must be cleared again before the function
    // returns, or it would be left dangling.
    currentRun = &run;
    int admitted = run.connectAll();
    std::printf("admitted %d of %d in %.3f s\n", admitted, a.cameras, run.report().admitSeconds);
    // The starting readings are taken once the cameras are connected, which keeps the cost of
    // admission out of the CPU figures.
    int64_t memBefore = platCurrentMemoryKb();
    int64_t lib0 = libraryCpuMicros();
    int64_t proc0 = platProcessCpuMicros();
    run.run();
    // Results still under way get up to 30 s to arrive before the closing CPU readings, so the
    // work spent on them is counted. A timeout does not stop the report, but it makes the check
    // line say FAULTS and the exit code 1.
    bool drained = run.waitDelivered(30000);
    int64_t lib1 = libraryCpuMicros();
    int64_t proc1 = platProcessCpuMicros();
    run.closeAll();
    camsim::LoadReport r = run.report();
    currentRun = nullptr;
    double s = r.runSeconds;
    // Microseconds to seconds: 3000000 over a 30 s run prints as 3.00 s = 10.0% of one core. Since
    // several threads are summed, the percentage can pass 100.
    double libCpu = static_cast<double>(lib1 - lib0) / 1e6;
    double appCpu = static_cast<double>(r.callbackMicros) / 1e6;
    std::printf("mode load: cameras %d, %d s, pictures %d-%d KB, rate %s\n", a.cameras, a.seconds, a.minKb, a.maxKb,
                a.rate > 0 ? (std::to_string(a.rate) + "/s per camera").c_str() : "back to back");
    std::printf("  results/s %.1f   MB/s %.1f   (pictures %llu, %.1f MB)\n", static_cast<double>(r.pictures) / s,
                static_cast<double>(r.pictureBytes) / 1e6 / s, static_cast<unsigned long long>(r.pictures),
                static_cast<double>(r.pictureBytes) / 1e6);
    std::printf("  last piece -> callback: p50 %.0f us  p99 %.0f us  max %.0f us  (%llu samples)\n", r.latencyP50Us,
                r.latencyP99Us, r.latencyMaxUs, static_cast<unsigned long long>(r.latencySamples));
    std::printf(
        "  library threads CPU %.2f s = %.1f%% of one core (of which the application's callback %.2f s); "
        "whole process %.2f s\n",
        libCpu, 100.0 * libCpu / s, appCpu, static_cast<double>(proc1 - proc0) / 1e6);
    std::printf("  memory: peak %lld KiB, before the plates %lld KiB (cameras in the same process)\n",
                static_cast<long long>(platPeakMemoryKb()), static_cast<long long>(memBefore));
    std::printf("  check: %s%s\n", r.ok() && drained ? "every picture once, byte for byte" : "FAULTS: ",
                r.ok() && drained ? "" : r.summary().c_str());
    return r.ok() && drained ? 0 : 1;
}

// Measures admission only: each storm builds a new LoadRun, connects all its cameras and closes
// them without ever calling run().
int runStorm(const Args& a, uint16_t port) {
    std::vector<double> times, slowest;
    int failures = 0;
    for (int k = 0; k < a.repeat; ++k) {
        camsim::LoadOptions o;
        o.port = port;
        o.cameras = a.cameras;
        o.plates = false;
        o.seconds = 0;
        camsim::LoadRun run(o);
        int admitted = run.connectAll();
        camsim::LoadReport r = run.report();
        std::printf("  storm %d: %d of %d admitted in %.3f s (slowest camera %.1f ms)\n", k + 1, admitted, a.cameras,
                    r.admitSeconds, r.maxAdmitMs);
        // Counts storms, not cameras: a storm that leaves out ten cameras adds one.
        if (admitted != a.cameras) ++failures;
        times.push_back(r.admitSeconds);
        slowest.push_back(r.maxAdmitMs);
        run.closeAll();
        // The next storm should start from an empty table, so this waits up to 10 s for the old
        // cameras to go. A timeout is only printed; the next storm starts anyway and the result
        // stays the same.
        if (!waitForCount(0, 10000)) std::printf("  the table did not empty\n");
    }
    // Sorting puts the worst time last and the median at size / 2: index 2 for five storms, and
    // for four the upper of the two middle values.
    std::sort(times.begin(), times.end());
    std::printf(
        "mode storm: %d cameras at once, %d storms: all admitted in median %.3f s, worst %.3f s; "
        "storms with a camera left out: %d\n",
        a.cameras, a.repeat, times[times.size() / 2], times.back(), failures);
    return failures == 0 ? 0 : 1;
}

// A bare accept loop as the library's (poll 10 ms, drain every pending
// connection), with a backlog of choice: shows whether a backlog holds a
// storm of connects without the rest of the library.
int runStormBacklog(const Args& a) {
    // main enters this mode without starting the library's server, so networking is started here.
    platNetStart();
    PlatSocket listener;
    int stage = 0;
    // Port 0 lets the system choose a free port, which is then read back from the listener.
    if (platListen(0, a.backlog, &listener, &stage) != PLAT_OK) return 1;
    uint16_t port = static_cast<uint16_t>(platLocalPort(listener));
    std::atomic<bool> stop{false};
    // Needs no lock: only the acceptor thread touches it until the join below, and only this
    // thread afterwards.
    std::vector<PlatSocket> accepted;
    std::thread acceptor([&] {
        while (!stop.load()) {
            PlatSocket s;
            char ip[16];
            uint32_t remotePort;
            if (platAccept(listener, &s, ip, &remotePort) == PLAT_OK) {
                accepted.push_back(s);
                // Skips the poll, so waiting connections are taken one after another. The poll is
                // reached only when an accept yields nothing, and its 10 ms limit lets the loop
                // notice stop.
                continue;
            }
            PlatPollEntry e = {listener, 0, 0};
            platPoll(&e, 1, 10);
        }
    });
    std::vector<double> worst;
    int over = 0;
    for (int k = 0; k < a.repeat; ++k) {
        std::mutex m;
        std::condition_variable cv;
        // Gate that holds all threads until the last one is created, so the connects start
        // together. The flag is kept under the mutex, so a thread that begins waiting after
        // notify_all still gets through.
        bool open = false;
        std::vector<double> took(static_cast<size_t>(a.cameras), 0);
        // Each thread writes only its own element of these presized vectors, so they need no lock.
        // 0 marks a camera without a connection.
        std::vector<PlatSocket> sockets(static_cast<size_t>(a.cameras), 0);
        std::vector<std::thread> threads;
        for (int n = 0; n < a.cameras; ++n) {
            threads.emplace_back([&, n] {
                {
                    std::unique_lock<std::mutex> lock(m);
                    cv.wait(lock, [&] { return open; });
                }
                // The clock starts after the gate, so time spent waiting for the other threads is
                // not counted.
                double t0 = seconds();
                std::string ip = camsim::loadAddress(1, n);
                if (platConnect(ip.c_str(), "127.0.0.1", port, &sockets[static_cast<size_t>(n)]) != PLAT_OK)
                    sockets[static_cast<size_t>(n)] = 0;
                took[static_cast<size_t>(n)] = (seconds() - t0) * 1000.0;
            });
        }
        {
            std::lock_guard<std::mutex> lock(m);
            open = true;
        }
        cv.notify_all();
        for (std::thread& t : threads) t.join();
        double w = *std::max_element(took.begin(), took.end());
        // TCP commonly waits about a second before it repeats an unanswered SYN, so a connect of
        // 1010 ms counts as a retry and one of 40 ms does not.
        int slow = static_cast<int>(std::count_if(took.begin(), took.end(), [](double v) { return v > 900; }));
        std::printf("  storm %d with backlog %d: slowest connect %.1f ms, %d connects waited for a SYN retry\n", k + 1,
                    a.backlog, w, slow);
        if (slow > 0) ++over;
        worst.push_back(w);
        for (PlatSocket s : sockets)
            if (s != 0) platCloseSocket(s);
        platSleepMs(200);  // the acceptor takes the rest
    }
    // The acceptor uses both the listener and the accepted list, so it must have ended before
    // either is closed.
    stop.store(true);
    acceptor.join();
    for (PlatSocket s : accepted) platCloseSocket(s);
    platCloseSocket(listener);
    std::printf("mode storm-backlog: backlog %d, %d connects at once: %d of %d storms overflowed the queue\n",
                a.backlog, a.cameras, over, a.repeat);
    // An overflowed queue is a finding, not a failure, so it does not change the exit code.
    return 0;
}

int runIdle(const Args& a, uint16_t port) {
    camsim::LoadOptions o;
    o.port = port;
    o.cameras = a.cameras;
    o.plates = false;
    o.seconds = a.seconds;
    o.heartbeatMs = a.heartbeatMs;
    camsim::LoadRun run(o);
    int admitted = run.connectAll();
    int64_t lib0 = libraryCpuMicros();
    // Slot 0 is reported as the accept thread; the receive thread's share is what remains of the
    // total after subtracting it.
    int64_t accept0 = platThreadCpuMicros(&workerThreadTable[0].thread);
    double t0 = seconds();
    run.run();
    double s = seconds() - t0;
    int64_t lib1 = libraryCpuMicros();
    int64_t accept1 = platThreadCpuMicros(&workerThreadTable[0].thread);
    std::printf("  accept thread %.3f ms/s, receive thread %.3f ms/s\n",
                static_cast<double>(accept1 - accept0) / 1e3 / s,
                static_cast<double>((lib1 - lib0) - (accept1 - accept0)) / 1e3 / s);
    // Read before closeAll, so the figure covers the process with its cameras still connected.
    int64_t rss = platCurrentMemoryKb();
    camsim::LoadReport r = run.report();
    run.closeAll();
    // A fraction of one core: 60000 microseconds over 30 s gives 0.002, printed as 2.000 ms/s and
    // 0.200%.
    double perSecond = static_cast<double>(lib1 - lib0) / 1e6 / s;
    std::printf(
        "mode idle: %d of %d cameras admitted, heartbeat every %d ms, %.1f s: library threads CPU %.3f ms/s "
        "= %.3f%% of one core; heartbeats %llu; process memory %lld KiB (peak %lld KiB); client table %zu KiB\n",
        admitted, a.cameras, a.heartbeatMs, s, perSecond * 1000.0, perSecond * 100.0,
        static_cast<unsigned long long>(r.heartbeats), static_cast<long long>(rss),
        static_cast<long long>(platPeakMemoryKb()), sizeof clientTable / 1024);
    return admitted == a.cameras && r.sendFailures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    if (!parse(argc, argv, &a)) {
        std::fprintf(stderr,
                     "usage: load_bench --mode load|storm|storm-backlog|idle [--cameras N] [--seconds S] "
                     "[--min-kb K] [--max-kb K] [--rate R] [--heartbeat-ms M] [--repeat R] [--backlog B]\n");
        return 2;
    }
    // Handled before startServer because this mode opens its own listener; it therefore also
    // returns without reaching SocketClose.
    if (a.mode == "storm-backlog") return runStormBacklog(a);
    uint16_t port = startServer();
    if (port == 0) {
        std::fprintf(stderr, "load_bench: no port for the server\n");
        return 1;
    }
    // An unknown mode leaves the 2, the same code as a usage error, and still passes through
    // SocketClose because the server is already running.
    int result = 2;
    if (a.mode == "load") result = runLoad(a, port);
    else if (a.mode == "storm") result = runStorm(a, port);
    else if (a.mode == "idle") result = runIdle(a, port);
    else std::fprintf(stderr, "load_bench: unknown mode %s\n", a.mode.c_str());
    SocketClose();
    return result;
}
