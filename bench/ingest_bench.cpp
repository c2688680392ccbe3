// ingest_bench: picture ingest through the library against a raw sink and
// against the job's floor, with the same cameras, the same bytes and the
// same acknowledgements.
//
// Two processes. This one is the receiving side: either the library (its
// accept and receive threads, the application's callback) or the raw sink,
// one thread that waits on every connection in an epoll readiness set,
// reads with the library's read size and answers each picture with the two
// acknowledgements the library sends (the head's 00 and the empty
// completion answer), found by counting bytes instead of parsing frames;
// or the job's floor, the same sink that also copies every byte of a result
// into a buffer of its camera's own. The cameras run in a second process (this program started again with
// --generator): one thread per camera on a blocking socket that sends a
// whole result (head and pieces), then reads until its completion answer
// arrives, exactly alike against either side. The figures are taken by the
// cameras (results completed within the measured window) and by this
// process (its CPU time over the same window).
//
// Cases (each run on three sides, the library, the raw sink and the job's
// floor, in turns, --reps times):
//   1 camera  x 256 KiB, 1 x 8 KiB, 16 x 64 KiB, 200 x 64 KiB,
//   1 x 256 KiB streaming without waiting for the completion answers, and
//   1 x 64 KiB (the base of the CPU-per-MB ratios of 16 and 200 cameras).
// Then the latency phase, library only: 200 cameras x 5 results/s of 200
// KiB; before its last piece each camera lets the library catch up with a
// heartbeat, and the time from handing the last piece to the socket until
// the callback runs is taken (both processes read the same steady clock;
// the n-th callback of a camera belongs to its n-th last piece).
//
//   ingest_bench [--seconds S] [--reps R] [--cases 0,1,2,3,4,5] [--latency 0|1]
//                [--latency-seconds S] [--log-level L] [--sink-read BYTES]
//                [--side 0|1|2]  (only the library, the raw sink or the floor: for a profiler)
// Everything stays on 127.0.0.0/8, every run ends by itself after its
// seconds. It measures; it never passes or fails.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DURIRera.h"
#include "camsim/camsim.h"
#include "camsim/plate.h"
#include "platform/platform.h"
#include "platform/pollset.h"
#include "platform/process_stats.h"

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#endif

namespace {

typedef std::chrono::steady_clock Clock;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

enum { MAX_CAMERAS = 200, WARM_UP_MS = 500 };
// The library's read size; the raw sink reads the same way.
int sinkReadSize = 65536;

const uint32_t kSequence = 1700000000u;
const uint32_t kHeartbeatSequence = 0x00A1B2C3u;

// ---- one result as the cameras send it ------------------------------------------

struct Transfer {
    size_t pictureSize = 0;
    camsim::Bytes body;     // head and every piece but the last
    camsim::Bytes last;     // the last piece
    size_t headLength = 0;  // the head frame at the start of body
    camsim::Bytes headAck;  // the two answers the library gives
    camsim::Bytes completion;
};

Transfer makeTransfer(size_t pictureSize) {
    camsim::Bytes picture = camsim::makePicture(pictureSize, {{10, 20, 30, 40}}, 2, 7);
    camsim::Camera unused;  // PlateTransfer only encodes here
    camsim::PlateTransfer p(unused, kSequence, picture);
    Transfer t;
    t.pictureSize = pictureSize;
    uint16_t lastIndex = static_cast<uint16_t>(p.packetCount() - 1);
    camsim::Bytes headPayload = camsim::longHeadPayload(camsim::PlateHead(), static_cast<uint32_t>(pictureSize));
    t.headLength = camsim::encodeFrame(kSequence, 'J', p.packetCount(), 0, headPayload).size();
    t.body = p.encodeAll(headPayload, {lastIndex});
    t.last = p.pieceFrame(lastIndex);
    t.headAck = camsim::encodeFrame(kSequence, 'J', p.packetCount(), 0, camsim::Bytes{0});
    t.completion = camsim::encodeFrame(kSequence, 'J', p.packetCount(), lastIndex, camsim::Bytes());
    return t;
}

// ---- the generator (the cameras' process) -------------------------------------------

bool sendAll(PlatSocket s, const uint8_t* p, size_t n) {
    while (n > 0) {
        int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
        int k = platSend(s, p, chunk);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Reads until `pattern` has come (other bytes are skipped); false when the
// connection ends.
struct AnswerReader {
    PlatSocket socket;
    camsim::Bytes pending;
    uint8_t buffer[4096];

    bool waitFor(const camsim::Bytes& pattern) {
        for (;;) {
            auto hit = std::search(pending.begin(), pending.end(), pattern.begin(), pattern.end());
            if (hit != pending.end()) {
                pending.erase(pending.begin(), hit + static_cast<std::ptrdiff_t>(pattern.size()));
                return true;
            }
            if (pending.size() >= pattern.size())
                pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(pattern.size() - 1));
            int n = platRecv(socket, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending.insert(pending.end(), buffer, buffer + n);
        }
    }
    // Counts the patterns in what arrives until the connection ends.
    void countAll(const camsim::Bytes& pattern, const std::atomic<bool>& inWindow, std::atomic<int64_t>* counted) {
        while (waitFor(pattern))
            if (inWindow.load()) counted->fetch_add(1);
    }
};

// The greeting: hello, the 'V' request answered with a version, and two
// heartbeats answered (the second one read on its own).
bool admitCamera(AnswerReader& r) {
    camsim::Bytes hello = camsim::encodeFrame(0x10001, 'C', 1, 0, camsim::Bytes(4, 0));
    if (!sendAll(r.socket, hello.data(), hello.size())) return false;
    camsim::Bytes carry;
    for (int reads = 0; reads < 100; ++reads) {
        int n = platRecv(r.socket, r.buffer, sizeof r.buffer);
        if (n <= 0) return false;
        for (const camsim::Frame& f : camsim::splitFrames(carry, r.buffer, static_cast<size_t>(n))) {
            if (f.command != 'V') continue;
            std::string text = "IPC_Charge_A_4.0";
            camsim::Bytes payload(2 + text.size() + 1, 0);
            std::memcpy(payload.data() + 2, text.data(), text.size());
            camsim::Bytes reply = camsim::encodeFrame(f.sequence, 'V', f.packetCount, f.packetIndex, payload);
            camsim::Bytes beat = camsim::encodeFrame(kHeartbeatSequence, 'F', 1, 0, camsim::Bytes());
            camsim::Bytes answer = camsim::encodeFrame(kHeartbeatSequence, 'F', 1, 0, camsim::Bytes{0});
            return sendAll(r.socket, reply.data(), reply.size()) && sendAll(r.socket, beat.data(), beat.size()) &&
                   r.waitFor(answer) && sendAll(r.socket, beat.data(), beat.size()) && r.waitFor(answer);
        }
    }
    return false;
}

struct GeneratorOptions {
    uint16_t port = 0;
    int cameras = 1;
    size_t pictureSize = 256 * 1024;
    bool library = true;     // greet first
    bool streaming = false;  // do not wait for the completion answers
    double rate = 0;         // results per camera per second (0: back to back)
    bool barrier = false;    // a heartbeat before each last piece
    int seconds = 3;
};

int runGenerator(const GeneratorOptions& o) {
    platNetStart();
    const Transfer t = makeTransfer(o.pictureSize);
    const camsim::Bytes beat = camsim::encodeFrame(kHeartbeatSequence, 'F', 1, 0, camsim::Bytes());
    const camsim::Bytes beatAnswer = camsim::encodeFrame(kHeartbeatSequence, 'F', 1, 0, camsim::Bytes{0});
    std::vector<PlatSocket> sockets(static_cast<size_t>(o.cameras), 0);
    std::atomic<int> connected{0}, failed{0};
    std::atomic<bool> go{false}, stop{false}, inWindow{false};
    std::atomic<int64_t> completed{0};
    std::vector<std::vector<int64_t>> sent(static_cast<size_t>(o.cameras));
    int64_t periodNs = o.rate > 0 ? static_cast<int64_t>(1e9 / o.rate) : 0;
    int64_t start = 0;

    std::vector<std::thread> threads;
    for (int i = 0; i < o.cameras; ++i) {
        threads.emplace_back([&, i] {
            std::string ip = "127.0.0." + std::to_string(i + 2);
            PlatSocket s = 0;
            AnswerReader r;
            bool ok = platConnect(ip.c_str(), "127.0.0.1", o.port, &s) == PLAT_OK;
            if (ok) {
                platSetNoDelay(s);
                r.socket = s;
                sockets[static_cast<size_t>(i)] = s;
                ok = !o.library || admitCamera(r);
            }
            if (!ok) failed.fetch_add(1);
            connected.fetch_add(1);
            while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!ok) return;
            std::thread drain;
            if (o.streaming) drain = std::thread([&] { r.countAll(t.completion, inWindow, &completed); });
            int64_t next = start + (periodNs > 0 ? periodNs * i / o.cameras : 0);
            while (!stop.load()) {
                if (periodNs > 0) {
                    int64_t wait = next - nowNs();
                    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
                    next += periodNs;
                    if (stop.load()) break;
                }
                if (!sendAll(s, t.body.data(), t.body.size())) break;
                if (o.barrier && (!sendAll(s, beat.data(), beat.size()) || !r.waitFor(beatAnswer))) break;
                int64_t lastSent = nowNs();
                if (!sendAll(s, t.last.data(), t.last.size())) break;
                if (o.streaming) continue;
                if (!r.waitFor(t.completion)) break;
                if (o.barrier) sent[static_cast<size_t>(i)].push_back(lastSent);
                if (inWindow.load()) completed.fetch_add(1);
            }
            if (o.streaming) {
                platShutdownSocket(s);
                drain.join();
            }
        });
    }
    while (connected.load() < o.cameras) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("ready %d\n", o.cameras - failed.load());
    std::fflush(stdout);
    start = nowNs() + 1000000;
    go.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(WARM_UP_MS));
    // The window: results completed, and the CPU of both processes, between
    // "start" and "end".
    int64_t cpu0 = platProcessCpuMicros();
    int64_t t0 = nowNs();
    inWindow.store(true);
    std::printf("start\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    inWindow.store(false);
    int64_t t1 = nowNs();
    int64_t cpu1 = platProcessCpuMicros();
    std::printf("end %lld %lld %lld %lld\n", static_cast<long long>(completed.load()), static_cast<long long>(t1 - t0),
                static_cast<long long>(cpu1 - cpu0), static_cast<long long>(t0));
    std::fflush(stdout);
    stop.store(true);
    // A camera blocked on an answer that will not come is released here.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (PlatSocket s : sockets)
        if (s != 0) platShutdownSocket(s);
    for (std::thread& th : threads) th.join();
    for (int i = 0; i < o.cameras; ++i) {
        if (sent[static_cast<size_t>(i)].empty()) continue;
        std::printf("sent %d", i);
        for (int64_t v : sent[static_cast<size_t>(i)]) std::printf(" %lld", static_cast<long long>(v));
        std::printf("\n");
    }
    std::printf("done\n");
    std::fflush(stdout);
    for (PlatSocket s : sockets)
        if (s != 0) platCloseSocket(s);
    platNetStop();
    return 0;
}

// ---- the receiving side ---------------------------------------------------------------

std::mutex callbackMutex;
std::vector<int64_t> callbackNs[MAX_CAMERAS];

int cameraNumber(const char* ip) {
    const char* dot = std::strrchr(ip, '.');
    return dot != nullptr ? std::atoi(dot + 1) - 2 : -1;
}

void DURIRERA_CALLBACK onPicture(const char* camera, unsigned char*, int, const char*, int, const char*, int,
                                 const char*, int, int, int, int, int) {
    int i = cameraNumber(camera);
    if (i < 0 || i >= MAX_CAMERAS) return;
    // Uncontended: only the receive thread calls back while a run lasts.
    std::lock_guard<std::mutex> lock(callbackMutex);
    callbackNs[i].push_back(nowNs());
}

struct Case {
    const char* name;
    int cameras;
    size_t pictureSize;
    bool streaming;
};

const Case kCases[] = {
    {"1 camera, 256 KiB", 1, 256 * 1024, false},
    {"1 camera, 8 KiB", 1, 8 * 1024, false},
    {"16 cameras, 64 KiB", 16, 64 * 1024, false},
    {"200 cameras, 64 KiB", 200, 64 * 1024, false},
    {"1 camera, 256 KiB, no waiting", 1, 256 * 1024, true},
    {"1 camera, 64 KiB", 1, 64 * 1024, false},
};
// The case whose CPU per MB the 16- and 200-camera cases are held against.
enum { ONE_CAMERA_64K = 5 };

struct RunFigures {
    bool ok = false;
    double megabytesPerSecond = 0;
    double cpuMicrosPerMegabyte = 0;     // this process
    double generatorCpuPerMegabyte = 0;  // the cameras' process
    std::vector<int64_t> latencies;
};

std::string selfPath;

// Runs the generator against port and reads its report. The receiving
// side's CPU is taken between the generator's "start" and "end".
RunFigures runGeneratorAgainst(uint16_t port, const GeneratorOptions& o, size_t pictureSize) {
    RunFigures f;
    char command[1024];
    std::snprintf(command, sizeof command,
                  "\"%s\" --generator --port %u --cameras %d --size %zu --library %d --streaming %d --rate %g "
                  "--barrier %d --seconds %d",
                  selfPath.c_str(), port, o.cameras, o.pictureSize, o.library ? 1 : 0, o.streaming ? 1 : 0, o.rate,
                  o.barrier ? 1 : 0, o.seconds);
    FILE* child = popen(command, "r");
    if (child == nullptr) return f;
    static char line[1 << 20];
    int64_t cpu0 = 0, cpu1 = 0;
    long long pictures = 0, elapsedNs = 0, generatorCpu = 0, windowStart = 0;
    int ready = -1;
    std::vector<std::vector<int64_t>> sent(MAX_CAMERAS);
    while (std::fgets(line, sizeof line, child) != nullptr) {
        if (std::strncmp(line, "ready", 5) == 0) {
            ready = std::atoi(line + 6);
        } else if (std::strncmp(line, "start", 5) == 0) {
            cpu0 = platProcessCpuMicros();
        } else if (std::strncmp(line, "end", 3) == 0) {
            cpu1 = platProcessCpuMicros();
            std::sscanf(line + 4, "%lld %lld %lld %lld", &pictures, &elapsedNs, &generatorCpu, &windowStart);
        } else if (std::strncmp(line, "sent", 4) == 0) {
            char* p = line + 5;
            int i = static_cast<int>(std::strtol(p, &p, 10));
            while (i >= 0 && i < MAX_CAMERAS && *p != '\0' && *p != '\n')
                sent[static_cast<size_t>(i)].push_back(std::strtoll(p, &p, 10));
        }
    }
    pclose(child);
    if (ready != o.cameras || elapsedNs <= 0 || pictures <= 0) {
        std::fprintf(stderr, "generator: %d of %d cameras ready, %lld results\n", ready, o.cameras, pictures);
        return f;
    }
    double seconds = static_cast<double>(elapsedNs) / 1e9;
    double megabytes = static_cast<double>(pictures) * static_cast<double>(pictureSize) / 1e6;
    f.megabytesPerSecond = megabytes / seconds;
    f.cpuMicrosPerMegabyte = static_cast<double>(cpu1 - cpu0) / megabytes;
    f.generatorCpuPerMegabyte = static_cast<double>(generatorCpu) / megabytes;
    if (o.barrier) {
        platSleepMs(100);  // the last callbacks follow their answers
        std::lock_guard<std::mutex> lock(callbackMutex);
        // Every last piece sent is listed; those sent within the window count.
        for (int i = 0; i < MAX_CAMERAS; ++i) {
            const std::vector<int64_t>& s = sent[static_cast<size_t>(i)];
            const std::vector<int64_t>& c = callbackNs[i];
            size_t n = std::min(s.size(), c.size());
            for (size_t k = 0; k < n; ++k)
                if (s[k] >= windowStart && s[k] < windowStart + elapsedNs) f.latencies.push_back(c[k] - s[k]);
        }
    }
    f.ok = true;
    return f;
}

uint16_t startLibrary() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        uint16_t candidate = camsim::freePort();
        if (candidate != 0 && SocketInit(candidate) == 0) return candidate;
    }
    return 0;
}

RunFigures runLibrary(const GeneratorOptions& base) {
    RunFigures f;
    {
        std::lock_guard<std::mutex> lock(callbackMutex);
        for (auto& v : callbackNs) v.clear();
    }
    uint16_t port = startLibrary();
    if (port == 0) {
        std::fprintf(stderr, "no port for the server\n");
        return f;
    }
    InitZQRecvImageCallbackFun(onPicture);
    GeneratorOptions o = base;
    o.library = true;
    f = runGeneratorAgainst(port, o, o.pictureSize);
    SocketClose();
    return f;
}

// The raw sink: reads everything, answers the head and the completion of
// every result by their byte positions in the camera's stream. With `copy`
// it is the job's floor: it also copies every byte of a result to its place
// in a buffer of the camera's own (a whole result: the piece bodies with
// their 16 bytes of framing per 1,024), the least any server does to hand
// a picture over.
RunFigures runRawSink(const GeneratorOptions& base, bool copy) {
    RunFigures f;
    PlatSocket listener;
    int stage = 0;
    if (platListen(0, 256, &listener, &stage) != PLAT_OK) return f;
    uint16_t port = static_cast<uint16_t>(platLocalPort(listener));
    const Transfer t = makeTransfer(base.pictureSize);
    const uint64_t total = t.body.size() + t.last.size();
    std::atomic<bool> stop{false};
    std::thread sink([&] {
        struct Peer {
            PlatSocket socket = 0;
            uint64_t at = 0;              // position within the current result
            std::vector<uint8_t> result;  // the floor's copy of the result
        };
        std::vector<Peer> peers;  // indexed by the tag: the socket's number
        std::vector<PlatSocket> open;
        PlatPollSet set;
        if (platPollSetOpen(&set, MAX_CAMERAS + 1) != PLAT_OK) return;
        const uint32_t listenerTag = 0xFFFFFFFFu;
        platPollSetAdd(&set, listener, listenerTag);
        std::vector<uint8_t> buffer(static_cast<size_t>(sinkReadSize));
        PlatReadyEvent ready[MAX_CAMERAS + 1];
        while (!stop.load()) {
            int n = platPollSetWait(&set, ready, MAX_CAMERAS + 1, 10);
            for (int k = 0; k < n; ++k) {
                PlatSocket s = ready[k].socket;
                if (ready[k].tag == listenerTag) {
                    PlatSocket c;
                    char ip[16];
                    uint32_t p;
                    while (platAccept(listener, &c, ip, &p) == PLAT_OK) {
                        if (c >= peers.size()) peers.resize(static_cast<size_t>(c) + 1);
                        peers[static_cast<size_t>(c)] = Peer{c, 0, std::vector<uint8_t>(copy ? total : 0)};
                        open.push_back(c);
                        platPollSetAdd(&set, c, static_cast<uint32_t>(c));
                    }
                    continue;
                }
                Peer& peer = peers[ready[k].tag];
                int got = platRecv(s, buffer.data(), sinkReadSize);
                if (got == PLAT_E_WOULD_BLOCK) continue;
                if (got <= 0) {
                    platPollSetRemove(&set, s);
                    continue;
                }
                uint64_t from = peer.at, to = peer.at + static_cast<uint64_t>(got);
                if (copy) {
                    // The read's bytes to their places, across the results it spans.
                    const uint8_t* in = buffer.data();
                    for (uint64_t at = from, left = static_cast<uint64_t>(got); left > 0;) {
                        uint64_t place = at % total;
                        uint64_t span = std::min(left, total - place);
                        std::memcpy(peer.result.data() + place, in, static_cast<size_t>(span));
                        in += span;
                        at += span;
                        left -= span;
                    }
                }
                while (from < to) {
                    if (from < t.headLength && to >= t.headLength)
                        platSend(s, t.headAck.data(), static_cast<int>(t.headAck.size()));
                    if (to < total) break;
                    platSend(s, t.completion.data(), static_cast<int>(t.completion.size()));
                    from = 0;
                    to -= total;
                    if (to == 0) break;
                }
                peer.at = to;
            }
        }
        for (PlatSocket c : open) {
            platPollSetRemove(&set, c);
            platCloseSocket(c);
        }
        platPollSetClose(&set);
    });
    GeneratorOptions o = base;
    o.library = false;
    f = runGeneratorAgainst(port, o, o.pictureSize);
    stop.store(true);
    sink.join();
    platCloseSocket(listener);
    return f;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double percentileUs(std::vector<int64_t> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t k = std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * q));
    return static_cast<double>(v[k]) / 1000.0;
}

std::vector<int> parseList(const char* text) {
    std::vector<int> out;
    for (const char* p = text; *p != '\0';) {
        out.push_back(std::atoi(p));
        const char* comma = std::strchr(p, ',');
        if (comma == nullptr) break;
        p = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 3, reps = 3, logLevel = 5, latencySeconds = 5;
    int onlySide = -1;  // --side: 0 library, 1 raw sink, 2 floor (for a profiler); -1 all three
    bool latency = true;
    bool generator = false;
    GeneratorOptions g;
    std::vector<int> cases = {0, 1, 2, 3, 4, 5};
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        if (k == "--generator") {
            generator = true;
            continue;
        }
        if (i + 1 >= argc) break;
        const char* v = argv[++i];
        if (k == "--seconds") seconds = g.seconds = std::max(1, std::min(60, std::atoi(v)));
        else if (k == "--reps") reps = std::max(1, std::min(15, std::atoi(v)));
        else if (k == "--cases") cases = parseList(v);
        else if (k == "--latency") latency = std::atoi(v) != 0;
        else if (k == "--latency-seconds") latencySeconds = std::max(1, std::min(60, std::atoi(v)));
        else if (k == "--log-level") logLevel = std::atoi(v);
        else if (k == "--side") onlySide = std::max(0, std::min(2, std::atoi(v)));
        else if (k == "--sink-read") sinkReadSize = std::max(1024, std::min(1 << 20, std::atoi(v)));
        else if (k == "--port") g.port = static_cast<uint16_t>(std::atoi(v));
        else if (k == "--cameras") g.cameras = std::max(1, std::min(static_cast<int>(MAX_CAMERAS), std::atoi(v)));
        else if (k == "--size") g.pictureSize = static_cast<size_t>(std::max(1024, std::atoi(v)));
        else if (k == "--library") g.library = std::atoi(v) != 0;
        else if (k == "--streaming") g.streaming = std::atoi(v) != 0;
        else if (k == "--rate") g.rate = std::atof(v);
        else if (k == "--barrier") g.barrier = std::atoi(v) != 0;
    }
    if (generator) return runGenerator(g);

    char self[4096];
    if (platExecutablePath(self, sizeof self) < 0) return 1;
    selfPath = self;
    platNetStart();
    char temp[512];
    if (platMakeTempFolder(temp, sizeof temp) == PLAT_OK) zezavaEnableSaveLog(1, logLevel, 7, temp);
    if (logLevel <= 0) zezavaEnableSaveLog(0, 0, 0, nullptr);

    std::vector<std::string> report;
    char text[512];
    std::snprintf(text, sizeof text,
                  "ingest_bench: %d s per run, %d repetitions, raw sink reads %d bytes, log level %d", seconds, reps,
                  sinkReadSize, logLevel);
    report.push_back(text);
    std::snprintf(text, sizeof text, "%-30s %20s %20s %9s %9s %9s %9s %9s %9s %9s", "case", "lib/floor [range]",
                  "lib/raw [range]", "lib MB/s", "flr MB/s", "raw MB/s", "lib us/MB", "flr us/MB", "raw us/MB",
                  "gen us/MB");
    report.push_back(text);
    double libCpuOf[sizeof kCases / sizeof kCases[0]] = {0};
    for (int c : cases) {
        if (c < 0 || c >= static_cast<int>(sizeof kCases / sizeof kCases[0])) continue;
        const Case& k = kCases[c];
        GeneratorOptions o;
        o.cameras = k.cameras;
        o.pictureSize = k.pictureSize;
        o.streaming = k.streaming;
        o.seconds = seconds;
        std::vector<double> toFloor, toRaw, lib, raw, flr, libCpu, rawCpu, flrCpu, genCpu;
        for (int r = 0; r < reps; ++r) {
            // Each repetition runs the three sides, the first one turning.
            RunFigures side[3];
            for (int s = 0; s < 3; ++s) {
                int which = (r + s) % 3;
                if (onlySide >= 0 && which != onlySide) continue;
                side[which] = which == 0 ? runLibrary(o) : runRawSink(o, which == 2);
            }
            if (onlySide >= 0) {
                const RunFigures& only = side[onlySide];
                std::snprintf(text, sizeof text, "%s, side %d only: %.0f MB/s, %.0f us/MB", k.name, onlySide,
                              only.megabytesPerSecond, only.cpuMicrosPerMegabyte);
                report.push_back(text);
                continue;
            }
            const RunFigures& a = side[0];
            const RunFigures& b = side[1];
            const RunFigures& f = side[2];
            if (!a.ok || !b.ok || !f.ok) continue;
            toFloor.push_back(a.megabytesPerSecond / f.megabytesPerSecond);
            toRaw.push_back(a.megabytesPerSecond / b.megabytesPerSecond);
            lib.push_back(a.megabytesPerSecond);
            raw.push_back(b.megabytesPerSecond);
            flr.push_back(f.megabytesPerSecond);
            libCpu.push_back(a.cpuMicrosPerMegabyte);
            rawCpu.push_back(b.cpuMicrosPerMegabyte);
            flrCpu.push_back(f.cpuMicrosPerMegabyte);
            genCpu.push_back(a.generatorCpuPerMegabyte);
        }
        if (toFloor.empty()) continue;
        auto withRange = [](const std::vector<double>& v, char* out, size_t size) {
            std::snprintf(out, size, "%.2fx [%.2f-%.2f]", median(v), *std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
        };
        char floorRange[64], rawRange[64];
        withRange(toFloor, floorRange, sizeof floorRange);
        withRange(toRaw, rawRange, sizeof rawRange);
        libCpuOf[c] = median(libCpu);
        std::snprintf(text, sizeof text, "%-30s %20s %20s %9.0f %9.0f %9.0f %9.0f %9.0f %9.0f %9.0f", k.name,
                      floorRange, rawRange, median(lib), median(flr), median(raw), median(libCpu), median(flrCpu),
                      median(rawCpu), median(genCpu));
        report.push_back(text);
        std::fprintf(stderr, "%s\n", text);
    }
    // CPU per MB as the cameras grow, against one camera of the same
    // picture size in the same run.
    if (libCpuOf[ONE_CAMERA_64K] > 0) {
        std::snprintf(text, sizeof text,
                      "library CPU per MB against 1 camera x 64 KiB: 16 cameras %.2fx, 200 cameras %.2fx",
                      libCpuOf[2] / libCpuOf[ONE_CAMERA_64K], libCpuOf[3] / libCpuOf[ONE_CAMERA_64K]);
        report.push_back(text);
    }
    if (latency) {
        GeneratorOptions o;
        o.cameras = 200;
        o.pictureSize = 200 * 1024;
        o.rate = 5;
        o.barrier = true;
        o.seconds = latencySeconds;
        for (int r = 0; r < reps; ++r) {
            RunFigures a = runLibrary(o);
            if (!a.ok) continue;
            std::snprintf(text, sizeof text,
                          "latency, 200 cameras x 5 results/s, 200 KiB: %.0f MB/s, last piece -> callback p50 %.0f us, "
                          "p99 %.0f us, max %.0f us (n=%zu), library %.0f us CPU/MB",
                          a.megabytesPerSecond, percentileUs(a.latencies, 0.5), percentileUs(a.latencies, 0.99),
                          percentileUs(a.latencies, 1.0), a.latencies.size(), a.cpuMicrosPerMegabyte);
            report.push_back(text);
            std::fprintf(stderr, "%s\n", text);
        }
    }
    std::printf("\n");
    for (const std::string& line : report) std::printf("%s\n", line.c_str());
    platNetStop();
    return 0;
}
