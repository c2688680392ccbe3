// ingest_bench: the library's main job under load. Simulated cameras stream
// 200 KB pictures over loopback (one 'J' head and 1,024-byte pieces each)
// through the server to the application's callback; beside it, in the same
// run, the same byte stream goes to a raw sink that only reads and discards.
//
// For 1 and for 200 cameras it prints:
//   - pictures/s and MB/s through the library (each camera keeps one picture
//     in flight: it sends the transfer, then waits for the completion
//     acknowledgement), and through the raw sink, and their ratio;
//   - the last-piece-to-callback latency (p50/p99): from the moment a camera
//     hands its last piece to the socket until the callback runs, while
//     streaming, and "isolated" (the camera lets the library catch up with
//     a heartbeat before it sends the last piece, so only the last piece's
//     own path is timed), back to back and at a lot's pace (each camera one
//     picture a second).
//
//   ingest_bench [--seconds S] [--cameras 1,200] [--log-level L]
// Everything stays on 127.0.0.0/8; every phase ends by itself after S
// seconds (default 3). It measures; it never passes or fails.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DURIRera.h"
#include "camsim/camsim.h"
#include "camsim/dialogue.h"
#include "camsim/plate.h"
#include "platform/platform.h"

namespace {

typedef std::chrono::steady_clock Clock;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

enum { PICTURE_SIZE = 200 * 1024, MAX_CAMERAS = 200 };

// ---- what the callback sees ---------------------------------------------------

std::atomic<int64_t> lastPieceSentNs[MAX_CAMERAS + 2];
std::mutex latencyMutex;
std::vector<int64_t> latencies;
std::atomic<int64_t> deliveredBytes{0};
std::atomic<int64_t> deliveredPictures{0};

int cameraNumber(const char* ip) {
    const char* dot = std::strrchr(ip, '.');
    return dot != nullptr ? std::atoi(dot + 1) - 2 : 0;
}

void DURIRERA_CALLBACK onPicture(const char* camera, unsigned char*, int size, const char*, int, const char*, int,
                                 const char*, int, int, int, int, int) {
    int64_t now = nowNs();
    int i = cameraNumber(camera);
    if (i < 0 || i >= MAX_CAMERAS) return;
    int64_t sent = lastPieceSentNs[i].load(std::memory_order_acquire);
    deliveredPictures.fetch_add(1);
    deliveredBytes.fetch_add(size);
    std::lock_guard<std::mutex> lock(latencyMutex);
    if (sent > 0) latencies.push_back(now - sent);
}

// ---- the cameras' byte streams ------------------------------------------------

struct Transfer {
    uint32_t sequence;
    camsim::Bytes body;  // head and every piece but the last
    camsim::Bytes last;  // the last piece
};

Transfer makeTransfer(camsim::Camera& cam, int i) {
    camsim::Bytes picture = camsim::makePicture(PICTURE_SIZE, {{i, 2 * i, 3 * i, 4 * i}}, 2, static_cast<uint32_t>(i + 1));
    Transfer t;
    t.sequence = 1700000000u + static_cast<uint32_t>(i);
    camsim::PlateTransfer p(cam, t.sequence, picture);
    camsim::PlateHead head;
    std::set<uint16_t> withoutLast = {static_cast<uint16_t>(p.packetCount() - 1)};
    t.body = p.encodeAll(camsim::longHeadPayload(head, PICTURE_SIZE), withoutLast);
    t.last = p.pieceFrame(static_cast<uint16_t>(p.packetCount() - 1));
    return t;
}

// ---- percentiles -----------------------------------------------------------------

struct Figures {
    double picturesPerSecond = 0;
    double megabytesPerSecond = 0;
    double p50us = 0;
    double p99us = 0;
    size_t samples = 0;
};

void takePercentiles(std::vector<int64_t> v, Figures* f) {
    f->samples = v.size();
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    f->p50us = static_cast<double>(v[v.size() / 2]) / 1000.0;
    f->p99us = static_cast<double>(v[std::min(v.size() - 1, v.size() * 99 / 100)]) / 1000.0;
}

std::vector<int64_t> takeLatencies() {
    std::lock_guard<std::mutex> lock(latencyMutex);
    std::vector<int64_t> v;
    v.swap(latencies);
    return v;
}

// ---- through the library ------------------------------------------------------------

struct LibraryRun {
    Figures streaming;
    Figures isolated;
    Figures paced;
    bool ok = false;
};

LibraryRun runLibrary(int cameras, int seconds) {
    LibraryRun run;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
        PlatSocket probe;
        int stage = 0;
        if (platListen(0, 1, &probe, &stage) != PLAT_OK) continue;
        uint16_t candidate = static_cast<uint16_t>(platLocalPort(probe));
        platCloseSocket(probe);
        if (SocketInit(candidate) == 0) port = candidate;
    }
    if (port == 0) {
        std::fprintf(stderr, "no port for the server\n");
        return run;
    }
    InitZQRecvImageCallbackFun(onPicture);

    std::vector<std::unique_ptr<camsim::Camera>> cams;
    std::vector<Transfer> transfers;
    for (int i = 0; i < cameras; ++i) {
        cams.emplace_back(new camsim::Camera());
        std::string ip = "127.0.0." + std::to_string(i + 2);
        if (!camsim::admit(*cams.back(), port, ip.c_str())) {
            std::fprintf(stderr, "camera %s not admitted\n", ip.c_str());
            SocketClose();
            return run;
        }
        cams.back()->clearFrames();
        transfers.push_back(makeTransfer(*cams.back(), i));
    }

    // Phase 0 streams back to back; phase 1 lets the library catch up before
    // each last piece; phase 2 does the same at a lot's pace (each camera
    // one picture a second, starts spread over the second).
    for (int phase = 0; phase < 3; ++phase) {
        bool isolated = phase >= 1;
        int64_t periodNs = phase == 2 ? 1000000000LL : 0;
        takeLatencies();
        deliveredBytes.store(0);
        deliveredPictures.store(0);
        std::atomic<bool> failed{false};
        int64_t start = nowNs();
        int64_t deadline = start + static_cast<int64_t>(phase == 1 ? std::max(1, seconds / 2) : seconds) * 1000000000LL;
        std::vector<std::thread> threads;
        for (int i = 0; i < cameras; ++i) {
            threads.emplace_back([&, i] {
                camsim::Camera& cam = *cams[static_cast<size_t>(i)];
                const Transfer& t = transfers[static_cast<size_t>(i)];
                int64_t next = start + periodNs * i / cameras;
                while (nowNs() < deadline && !failed.load()) {
                    if (periodNs > 0) {
                        while (nowNs() < next) platSleepMs(1);
                        next += periodNs;
                        if (nowNs() >= deadline) break;
                    }
                    cam.clearFrames();
                    if (!cam.sendRaw(t.body)) break;
                    if (isolated && !camsim::heartbeatBarrier(cam, 5000)) break;
                    size_t from = cam.frameCount();
                    lastPieceSentNs[i].store(nowNs(), std::memory_order_release);
                    if (!cam.sendRaw(t.last)) break;
                    uint32_t sequence = t.sequence;
                    if (!cam.waitFor([sequence](const camsim::Frame& f) { return camsim::isCompletionAck(f, sequence); },
                                     5000, nullptr, from)) {
                        failed.store(true);
                        break;
                    }
                }
            });
        }
        for (std::thread& th : threads) th.join();
        double elapsed = static_cast<double>(nowNs() - start) / 1e9;
        Figures& f = phase == 0 ? run.streaming : phase == 1 ? run.isolated : run.paced;
        // Completion acknowledgements precede the callback; let the last
        // deliveries land before counting.
        platSleepMs(50);
        f.picturesPerSecond = static_cast<double>(deliveredPictures.load()) / elapsed;
        f.megabytesPerSecond = static_cast<double>(deliveredBytes.load()) / elapsed / 1e6;
        takePercentiles(takeLatencies(), &f);
        if (failed.load()) std::fprintf(stderr, "a camera timed out waiting for its acknowledgement\n");
    }
    for (auto& c : cams) c->close();
    SocketClose();
    run.ok = true;
    return run;
}

// ---- the raw sink: read and discard ------------------------------------------------

Figures runRawSink(int cameras, int seconds) {
    Figures f;
    PlatSocket listener;
    int stage = 0;
    if (platListen(0, 256, &listener, &stage) != PLAT_OK) return f;
    uint16_t port = static_cast<uint16_t>(platLocalPort(listener));
    std::atomic<bool> stop{false};
    std::atomic<int64_t> bytes{0};
    std::thread sink([&] {
        std::vector<PlatPollEntry> set(1);
        set[0].socket = listener;
        set[0].wantWrite = 0;
        static uint8_t buffer[8304];
        while (!stop.load()) {
            int ready = platPoll(set.data(), static_cast<int>(set.size()), 10);
            if (ready <= 0) continue;
            if (set[0].ready) {
                PlatSocket s;
                char ip[16];
                uint32_t p;
                while (platAccept(listener, &s, ip, &p) == PLAT_OK) {
                    PlatPollEntry e;
                    e.socket = s;
                    e.wantWrite = 0;
                    e.ready = 0;
                    set.push_back(e);
                }
            }
            for (size_t k = 1; k < set.size(); ++k) {
                if (!set[k].ready) continue;
                int n = platRecv(set[k].socket, buffer, 8303);
                if (n > 0) bytes.fetch_add(n, std::memory_order_relaxed);
            }
        }
        for (size_t k = 1; k < set.size(); ++k) platCloseSocket(set[k].socket);
    });

    std::vector<std::unique_ptr<camsim::Camera>> cams;
    std::vector<Transfer> transfers;
    for (int i = 0; i < cameras; ++i) {
        cams.emplace_back(new camsim::Camera());
        std::string ip = "127.0.0." + std::to_string(i + 2);
        if (!cams.back()->connect(ip.c_str(), port)) break;
        transfers.push_back(makeTransfer(*cams.back(), i));
    }
    int64_t start = nowNs();
    int64_t deadline = start + static_cast<int64_t>(seconds) * 1000000000LL;
    int64_t before = bytes.load();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < transfers.size(); ++i) {
        threads.emplace_back([&, i] {
            while (nowNs() < deadline) {
                if (!cams[i]->sendRaw(transfers[i].body)) break;
                if (!cams[i]->sendRaw(transfers[i].last)) break;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    double elapsed = static_cast<double>(nowNs() - start) / 1e9;
    int64_t got = bytes.load() - before;
    stop.store(true);
    sink.join();
    for (auto& c : cams) c->close();
    platCloseSocket(listener);
    size_t perPicture = transfers.empty() ? 1 : transfers[0].body.size() + transfers[0].last.size();
    f.picturesPerSecond = static_cast<double>(got) / static_cast<double>(perPicture) / elapsed;
    // Comparable to the library's figure: picture bytes, not frame bytes.
    f.megabytesPerSecond = f.picturesPerSecond * PICTURE_SIZE / 1e6;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 3;
    int logLevel = 5;
    std::vector<int> counts = {1, 200};
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--seconds") seconds = std::max(1, std::min(30, std::atoi(argv[i + 1])));
        else if (k == "--log-level") logLevel = std::atoi(argv[i + 1]);
        else if (k == "--cameras") {
            counts.clear();
            for (const char* p = argv[i + 1]; *p != '\0';) {
                int n = std::atoi(p);
                if (n >= 1 && n <= MAX_CAMERAS) counts.push_back(n);
                const char* comma = std::strchr(p, ',');
                if (comma == nullptr) break;
                p = comma + 1;
            }
        }
    }
    platNetStart();
    char temp[512];
    if (platMakeTempFolder(temp, sizeof temp) == PLAT_OK) zezavaEnableSaveLog(1, logLevel, 7, temp);
    if (logLevel <= 0) zezavaEnableSaveLog(0, 0, 0, nullptr);

    std::printf("ingest_bench: %d-byte pictures, %d s per phase, log level %d\n", PICTURE_SIZE, seconds, logLevel);
    std::printf("%8s %12s %10s %12s %10s %7s %22s %22s %22s\n", "cameras", "lib pict/s", "lib MB/s", "raw pict/s",
                "raw MB/s", "ratio", "stream p50/p99 (us)", "isolated p50/p99 (us)", "paced p50/p99 (us)");
    for (int cameras : counts) {
        LibraryRun lib = runLibrary(cameras, seconds);
        Figures raw = runRawSink(cameras, seconds);
        if (!lib.ok) continue;
        double ratio = raw.megabytesPerSecond > 0 ? lib.streaming.megabytesPerSecond / raw.megabytesPerSecond : 0;
        char stream[32];
        char isolated[32];
        std::snprintf(stream, sizeof stream, "%.0f / %.0f", lib.streaming.p50us, lib.streaming.p99us);
        std::snprintf(isolated, sizeof isolated, "%.0f / %.0f", lib.isolated.p50us, lib.isolated.p99us);
        char paced[48];
        std::snprintf(paced, sizeof paced, "%.0f / %.0f (n=%zu)", lib.paced.p50us, lib.paced.p99us, lib.paced.samples);
        std::printf("%8d %12.1f %10.1f %12.1f %10.1f %6.2fx %22s %22s %22s\n", cameras, lib.streaming.picturesPerSecond,
                    lib.streaming.megabytesPerSecond, raw.picturesPerSecond, raw.megabytesPerSecond, ratio, stream,
                    isolated, paced);
        std::fflush(stdout);
    }
    platNetStop();
    return 0;
}
