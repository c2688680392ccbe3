// camsim load runs: self-checking pictures, the camera fleet and the ledger.
#include "camsim/load.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "camsim/dialogue.h"

namespace camsim {

namespace {

// Drives a fleet of simulated cameras against one server and reconciles what they sent with what
// the host's callback received. connectAll admits the cameras together, run gives each admitted
// one a thread in cameraLoop, and sendPicture marks a picture in acked once the server confirms
// it. On the host side onPicture checks each delivered picture and books it under mutex_, and
// report compares the two sides. The Member counters are plain fields written by the camera
// threads, so waitDelivered and report belong after run has returned. makeLoadPicture and
// checkLoadPicture must change together, because they share one layout and one hash.
int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// FNV-1a over 64-bit words, then over the tail bytes: order-dependent, so a
// moved piece changes it as much as a changed byte.
uint64_t loadHash(const uint8_t* p, size_t n) {
    const uint64_t prime = 0x100000001b3ull;
    uint64_t h = 0xcbf29ce484222325ull;
    size_t i = 0;
    // memcpy reads the word without needing p + i to be aligned. Words are taken in the machine's
    // own byte order, so a hash compares only between machines of the same endianness.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * prime;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * prime;
    return h;
}

// Filler shared by every picture (each takes a slice of its own): bytes
// without FF (no JPEG end marker, no escape pairs of our own making) and
// without 'V' (no trailer tag).
const Bytes& fillerPool() {
    static const Bytes pool = [] {
        // The 4096 spare bytes keep pool.size() - filler above zero even for the largest picture,
        // so the modulo in makeLoadPicture has a valid divisor and its slice ends inside the pool.
        Bytes b(LOAD_MAX_PICTURE + 4096);
        // The fixed seed gives the same pool in every run. The initialisation of a local static is
        // thread-safe, so camera threads that arrive here together build it once.
        uint64_t state = 0x9e3779b97f4a7c15ull;
        for (uint8_t& v : b) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            v = static_cast<uint8_t>(state >> 24);
            if (v == 0xFF) v = 0xFE;
            if (v == 'V') v = 'v';
        }
        return b;
    }();
    return pool;
}

}  // namespace

std::string loadAddress(int block, int camera) {
    return "127.0." + std::to_string(block + camera / 250) + "." + std::to_string(2 + camera % 250);
}

int loadCameraOfAddress(int block, const char* address) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (address == nullptr || std::sscanf(address, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return -1;
    if (a != 127 || b != 0 || d < 2 || d > 251 || static_cast<int>(c) < block) return -1;
    return (static_cast<int>(c) - block) * 250 + static_cast<int>(d) - 2;
}

std::string loadPlate(uint32_t camera, uint32_t picture) {
    char text[16];
    // The modulos hold the text at 12 characters, within the 16-byte buffer: camera 7, picture 42
    // gives C007N0000042. Cameras 7 and 1007 therefore share plates, and the picture header is
    // what tells them apart.
    std::snprintf(text, sizeof text, "C%03uN%07u", camera % 1000, picture % 10000000);
    return text;
}

PlateRect loadRect(uint32_t camera, uint32_t picture) {
    // Depends on both numbers, so a rectangle from another picture shows up. Camera 3, picture 5
    // gives 3, 5, 8, 36, which onPicture compares with c1 to c4 in this order.
    return PlateRect{static_cast<int32_t>(camera), static_cast<int32_t>(picture),
                     static_cast<int32_t>(camera + picture), static_cast<int32_t>(picture * 7 + 1)};
}

Bytes makeLoadPicture(uint32_t camera, uint32_t picture, size_t size) {
    size = std::max<size_t>(LOAD_MIN_PICTURE, std::min<size_t>(size, LOAD_MAX_PICTURE));
    Bytes trailer = makeTrailer(2, trailerLengthFor(2), loadRect(camera, picture));
    size_t body = LOAD_HEADER_OFFSET + LOAD_HEADER_SIZE;
    // What remains after the 68 bytes up to the header's end, the two-byte end marker and the
    // trailer. At the minimum size of 160 that leaves 90 bytes for trailer and filler; a longer
    // trailer would wrap this unsigned value, so LOAD_MIN_PICTURE has to grow with it.
    size_t filler = size - body - 2 - trailer.size();
    const Bytes& pool = fillerPool();
    size_t offset =
        (static_cast<size_t>(camera) * 7919u + static_cast<size_t>(picture) * 104729u) % (pool.size() - filler);

    Bytes b(size);
    b[0] = 0xFF;
    b[1] = 0xD8;
    b[2] = 0xFF;
    b[3] = 0xE0;
    std::memcpy(&b[body], &pool[offset], filler);
    b[body + filler] = 0xFF;
    b[body + filler + 1] = 0xD9;
    std::memcpy(&b[body + filler + 2], trailer.data(), trailer.size());
    // Has to come after the filler, end marker and trailer are in place, since it covers them all.
    // The header stays outside because it carries the hash itself.
    unsigned long long h = loadHash(&b[body], size - body);
    char header[LOAD_HEADER_SIZE + 1];
    std::memset(header, ' ', sizeof header);
    int n = std::snprintf(header, sizeof header, "LOADPIC c=%04x p=%08x n=%08x h=%016llx", camera, picture,
                          static_cast<unsigned>(size), h);
    // snprintf ended the text with a NUL at position n, which is 55 for camera numbers of up to
    // four hex digits. Overwriting it with a space leaves plain padding up to the newline in byte
    // 63.
    header[n] = ' ';
    header[LOAD_HEADER_SIZE - 1] = '\n';
    std::memcpy(&b[LOAD_HEADER_OFFSET], header, LOAD_HEADER_SIZE);
    return b;
}

// Runs the cheap tests first and the hash last. id is written once the header has been parsed, so
// after an earlier fault it keeps the caller's values, while a length or hash fault still leaves
// it filled in.
const char* checkLoadPicture(const uint8_t* p, size_t size, LoadPictureId* id) {
    size_t body = LOAD_HEADER_OFFSET + LOAD_HEADER_SIZE;
    if (p == nullptr || size < LOAD_MIN_PICTURE) return "picture missing or too short";
    if (p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF || p[3] != 0xE0) return "no JPEG start";
    char header[LOAD_HEADER_SIZE + 1];
    std::memcpy(header, p + LOAD_HEADER_OFFSET, LOAD_HEADER_SIZE);
    // The header in the picture has no terminator, so sscanf works on this copy and cannot run on
    // into the filler.
    header[LOAD_HEADER_SIZE] = '\0';
    unsigned camera = 0, picture = 0, length = 0;
    unsigned long long h = 0;
    if (std::sscanf(header, "LOADPIC c=%x p=%x n=%x h=%llx", &camera, &picture, &length, &h) != 4)
        return "header unreadable";
    id->camera = camera;
    id->picture = picture;
    id->length = length;
    if (length != size) return "length differs from the header";
    if (loadHash(p + body, size - body) != h) return "bytes differ from their hash";
    return nullptr;
}

bool LoadReport::ok() const {
    // Resends and latency do not count against a run. A heartbeat-only run passes with delivered
    // and pictures both 0, and a picture delivered without its acknowledgement fails because the
    // two totals differ.
    return admitted == cameras && sendFailures == 0 && missing == 0 && duplicates == 0 && corrupt == 0 &&
           wrongCamera == 0 && wrongPlate == 0 && unknown == 0 && delivered == pictures;
}

std::string LoadReport::summary() const {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "cameras %d admitted %d (%.3f s, slowest %.1f ms); %.2f s: pictures %llu (%.1f MB), "
                  "heartbeats %llu, resends %llu, send failures %llu; delivered %llu, missing %llu, "
                  "duplicates %llu, corrupt %llu, wrong camera %llu, wrong plate %llu, unknown %llu; "
                  "latency p50 %.0f us p99 %.0f us max %.0f us (%llu samples)",
                  cameras, admitted, admitSeconds, maxAdmitMs, runSeconds, static_cast<unsigned long long>(pictures),
                  static_cast<double>(pictureBytes) / 1e6, static_cast<unsigned long long>(heartbeats),
                  static_cast<unsigned long long>(resends), static_cast<unsigned long long>(sendFailures),
                  static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(missing),
                  static_cast<unsigned long long>(duplicates), static_cast<unsigned long long>(corrupt),
                  static_cast<unsigned long long>(wrongCamera), static_cast<unsigned long long>(wrongPlate),
                  static_cast<unsigned long long>(unknown), latencyP50Us, latencyP99Us, latencyMaxUs,
                  static_cast<unsigned long long>(latencySamples));
    // The fixed buffer limits just the figures; the problem lines are appended to the string and
    // may have any length.
    std::string s = text;
    for (const std::string& p : problems) s += "\n  " + p;
    return s;
}

// One camera of the fleet. The counters are written by its own thread and
// read after the threads are joined; the stamps are read by the host side.
struct LoadRun::Member {
    int number = 0;
    std::string address;
    Camera cam;
    bool admitted = false;
    double admitMs = 0;
    // Number of the next picture and its index in acked. It goes up even when sending fails, so a
    // number is not used twice.
    uint32_t nextPicture = 0;
    std::vector<uint8_t> acked;  // per picture number: acknowledged
    uint64_t pictureBytes = 0;
    uint64_t heartbeats = 0;
    uint64_t resends = 0;
    uint64_t failures = 0;
    // State of the xorshift generator that picks picture sizes; it must not be 0, because xorshift
    // stays at 0 from then on.
    uint64_t rng = 0;
    // The latest picture whose last piece was about to go out. The initial value means none yet,
    // and onPicture takes a latency sample only when the delivered number matches.
    std::atomic<uint32_t> inFlight{0xFFFFFFFFu};
    std::atomic<int64_t> lastPieceNs{0};
};

LoadRun::LoadRun(const LoadOptions& options) : options_(options) {
    for (int n = 0; n < options.cameras; ++n) {
        std::unique_ptr<Member> m(new Member);
        m->number = n;
        m->address = loadAddress(options.block, n);
        // An odd factor times a non-zero number cannot become 0 modulo 2^64, so every camera gets
        // a valid seed of its own, and the same sizes in each run.
        m->rng = 0x2545F4914F6CDD1Dull * static_cast<uint64_t>(n + 1);
        cameras_.push_back(std::move(m));
    }
    // Shares its index with cameras_. report reads both with the same n, so the two must keep
    // equal lengths.
    deliveredCount_.resize(cameras_.size());
    tally_.cameras = options.cameras;
}

LoadRun::~LoadRun() { closeAll(); }

Camera& LoadRun::camera(int n) { return cameras_[static_cast<size_t>(n)]->cam; }

void LoadRun::problem(const std::string& text) {
    // Takes mutex_, which is not recursive. onPicture already holds it while booking, which is why
    // it adds its lines through a local lambda instead of calling this.
    std::lock_guard<std::mutex> lock(mutex_);
    if (tally_.problems.size() < 20) tally_.problems.push_back(text);
}

int LoadRun::connectAll() {
    std::mutex gateMutex;
    std::condition_variable gate;
    bool open = false;
    int64_t startNs = 0;
    std::vector<std::thread> threads;
    for (auto& owned : cameras_) {
        Member* m = owned.get();
        // m is captured by value because the loop variable changes; the gate's locals go by
        // reference and outlive the threads, which are joined below.
        threads.emplace_back([&, m] {
            {
                std::unique_lock<std::mutex> lock(gateMutex);
                // The predicate lets a thread that reaches the gate after notify_all go straight
                // through instead of waiting for a signal already given.
                gate.wait(lock, [&] { return open; });
            }
            // The clock starts behind the gate, so the creation of the other threads is not
            // charged to this camera.
            int64_t t0 = nowNs();
            m->admitted =
                admit(m->cam, options_.port, m->address.c_str(), "IPC_Charge_A_4.0", nullptr, options_.admitTimeoutMs);
            m->admitMs = static_cast<double>(nowNs() - t0) / 1e6;
        });
    }
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
        startNs = nowNs();
    }
    gate.notify_all();
    for (std::thread& t : threads) t.join();
    int64_t endNs = nowNs();
    int admitted = 0;
    maxAdmitMs_ = 0;
    for (auto& m : cameras_) {
        if (m->admitted) {
            ++admitted;
        } else {
            problem("camera " + m->address + " was not admitted");
        }
        // Refused cameras count too, so an admission that timed out shows up as the slowest one.
        maxAdmitMs_ = std::max(maxAdmitMs_, m->admitMs);
    }
    admitSeconds_ = static_cast<double>(endNs - startNs) / 1e9;
    return admitted;
}

// Sends one picture from head to completion: the head and its answer, the earlier pieces in one
// write, the barrier, then the last piece, with resends while the server names missing pieces.
// Returns false when the camera should stop.
bool LoadRun::sendPicture(Member& m) {
    uint32_t p = m.nextPicture++;
    // Both limits are included: 51200 to 307200 gives a span of 256001. When maxSize is not above
    // minSize the span is 1 and every picture has minSize bytes.
    size_t span = options_.maxSize > options_.minSize ? options_.maxSize - options_.minSize + 1 : 1;
    m.rng ^= m.rng << 13;
    m.rng ^= m.rng >> 7;
    m.rng ^= m.rng << 17;
    size_t size = options_.minSize + static_cast<size_t>(m.rng % span);
    Bytes picture = makeLoadPicture(static_cast<uint32_t>(m.number), p, size);
    // Differs for each picture of a camera, so the 'J' answers can be matched to their picture.
    // Two cameras use the same sequence for the same picture number.
    uint32_t sequence = 1700000000u + p;
    PlateTransfer transfer(m.cam, sequence, picture);
    PlateHead head;
    head.headText = "LOAD";
    head.plate = loadPlate(static_cast<uint32_t>(m.number), p);
    head.colour = 2;
    head.confidence = 90;

    if (!transfer.sendHeadAndAwaitAck(head, options_.answerTimeoutMs)) {
        problem("camera " + m.address + ": no answer to the head of picture " + std::to_string(p));
        return false;
    }
    uint16_t last = transfer.pieceCount();
    Bytes pieces;
    pieces.reserve(picture.size() + picture.size() / 8 + 64);
    for (uint16_t i = 1; i < last; ++i) {
        Bytes f = transfer.pieceFrame(i);
        pieces.insert(pieces.end(), f.begin(), f.end());
    }
    Bytes lastFrame = transfer.pieceFrame(last);
    if (!m.cam.sendRaw(pieces)) return false;
    if (options_.settleBeforeLastPiece && !heartbeatBarrier(m.cam, options_.answerTimeoutMs)) {
        problem("camera " + m.address + ": no heartbeat answer during picture " + std::to_string(p));
        return false;
    }
    // Both stamps are stored before the last piece is sent, because onPicture may run on another
    // thread before sendRaw returns.
    m.inFlight.store(p);
    // Taken before sending, so an answer that arrives at once still lies behind this mark.
    size_t from = m.cam.frameCount();
    m.lastPieceNs.store(nowNs());
    if (!m.cam.sendRaw(lastFrame)) return false;
    for (int round = 0; round < 4; ++round) {
        Frame answer;
        auto isAnswer = [sequence, last](const Frame& f) {
            return f.command == 'J' && f.sequence == sequence && f.packetIndex == last;
        };
        if (!m.cam.waitFor(isAnswer, options_.answerTimeoutMs, &answer, from)) break;
        std::vector<uint16_t> missing = missingPieces(answer);
        if (missing.empty()) {
            // acked grows on demand, and a picture that was not confirmed keeps its 0.
            // waitDelivered and report expect only the numbers marked 1.
            if (m.acked.size() <= p) m.acked.resize(p + 1, 0);
            m.acked[p] = 1;
            m.pictureBytes += picture.size();
            // Keeps the frame record from growing over a long run. It waits until the picture is
            // finished because from is a position in that record.
            m.cam.clearFrames();
            return true;
        }
        ++m.resends;
        // Moves past the answer just handled; it carries the same sequence and index and would
        // otherwise match again.
        from = m.cam.frameCount();
        // Leaves out the head, index 0, and the last piece, which follows separately because it
        // prompts the next answer.
        for (uint16_t i : missing)
            if (i >= 1 && i < last) m.cam.sendRaw(transfer.pieceFrame(i));
        // Stamped anew, so the latency counts from the last piece that completed the picture and
        // not from the first attempt.
        m.lastPieceNs.store(nowNs());
        m.cam.sendRaw(lastFrame);
    }
    problem("camera " + m.address + ": picture " + std::to_string(p) + " was not acknowledged");
    return false;
}

void LoadRun::cameraLoop(Member& m, int64_t startNs, int64_t endNs) {
    const int64_t ms = 1000000;
    int64_t heartbeatNs = static_cast<int64_t>(options_.heartbeatMs) * ms;
    // Spread the cameras over one heartbeat period and one result period.
    int64_t phase = heartbeatNs * m.number / std::max(1, options_.cameras);
    int64_t nextHeartbeat = startNs + phase;
    // A rate of 2 gives 500,000,000 ns; a rate of 0 gives 0, which means back to back. With 200
    // cameras at rate 2, camera 50 starts 125 ms into the run.
    int64_t plateInterval = options_.ratePerCamera > 0 ? static_cast<int64_t>(1e9 / options_.ratePerCamera) : 0;
    int64_t nextPlate = startNs + (plateInterval > 0 ? plateInterval * m.number / std::max(1, options_.cameras) : 0);
    for (;;) {
        int64_t now = nowNs();
        if (now >= endNs) return;
        if (now >= nextHeartbeat) {
            if (!m.cam.sendHeartbeat(nextCameraSequence())) {
                ++m.failures;
                problem("camera " + m.address + ": the connection broke");
                return;
            }
            ++m.heartbeats;
            nextHeartbeat += heartbeatNs;
            // After a picture that took longer than a period, the missed heartbeats are skipped
            // rather than sent in a burst.
            if (nextHeartbeat < now) nextHeartbeat = now + heartbeatNs;
            continue;
        }
        if (options_.plates && now >= nextPlate) {
            if (!sendPicture(m)) {
                ++m.failures;
                return;
            }
            nextPlate = plateInterval > 0 ? nextPlate + plateInterval : nowNs();
            // A camera that fell behind sends its next picture at once, but does not pile up a
            // backlog of overdue ones.
            if (nextPlate < now) nextPlate = now;
            continue;
        }
        int64_t wake = std::min(nextHeartbeat, endNs);
        if (options_.plates) wake = std::min(wake, nextPlate);
        int64_t pause = std::min<int64_t>(wake - now, 50 * ms);
        if (pause > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(pause));
    }
}

void LoadRun::run() {
    int64_t startNs = nowNs();
    int64_t endNs = startNs + static_cast<int64_t>(options_.seconds) * 1000000000;
    std::vector<std::thread> threads;
    for (auto& owned : cameras_) {
        Member* m = owned.get();
        // A camera that was refused gets no thread, so its counters stay 0 and it shows up in the
        // report as not admitted.
        if (!m->admitted) continue;
        threads.emplace_back([this, m, startNs, endNs] { cameraLoop(*m, startNs, endNs); });
    }
    for (std::thread& t : threads) t.join();
    runSeconds_ = static_cast<double>(nowNs() - startNs) / 1e9;
}

bool LoadRun::waitDelivered(int timeoutMs) {
    // Read without a lock, which is sound only once run has joined the camera threads.
    uint64_t expected = 0;
    for (auto& m : cameras_)
        for (uint8_t a : m->acked) expected += a;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // delivered also counts corrupt and repeated pictures, so true means enough calls
            // arrived; report finds out whether they were the right ones.
            if (tally_.delivered >= expected) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void LoadRun::closeAll() {
    for (auto& m : cameras_) m->cam.close();
}

void LoadRun::onPicture(const char* cameraName, const uint8_t* picture, int size, const char* plate, int c1, int c2,
                        int c3, int c4) {
    int64_t entered = nowNs();
    LoadPictureId id;
    // The check, with its hash over the whole picture, runs before the lock is taken, so callbacks
    // on several threads do not wait for each other's hashing. A negative size becomes 0 and is
    // reported as too short.
    const char* fault = checkLoadPicture(picture, size > 0 ? static_cast<size_t>(size) : 0, &id);
    int number = loadCameraOfAddress(options_.block, cameraName);
    bool plateOk = false;
    if (fault == nullptr) {
        PlateRect r = loadRect(id.camera, id.picture);
        plateOk = plate != nullptr && loadPlate(id.camera, id.picture) == plate && r[0] == c1 && r[1] == c2 &&
                  r[2] == c3 && r[3] == c4;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++tally_.delivered;
    auto note = [this](const std::string& text) {
        if (tally_.problems.size() < 20) tally_.problems.push_back(text);
    };
    std::string who = cameraName != nullptr ? cameraName : "(null)";
    // The first verdict that applies wins, so each call is booked under one heading. The header's
    // numbers are not used until the bytes have passed the check.
    if (fault != nullptr) {
        ++tally_.corrupt;
        note("picture from " + who + " of " + std::to_string(size) + " bytes: " + fault);
    } else if (number < 0 || number >= static_cast<int>(cameras_.size())) {
        ++tally_.unknown;
        note("picture from an unknown camera " + who);
    } else if (id.camera != static_cast<uint32_t>(number)) {
        ++tally_.wrongCamera;
        note("picture of camera " + std::to_string(id.camera) + " delivered as " + who);
    } else if (!plateOk) {
        ++tally_.wrongPlate;
        note("picture " + std::to_string(id.picture) + " of " + who + " with plate " + (plate ? plate : "(null)") +
             " or a wrong rectangle");
    } else if (id.picture > 10000000u) {
        // The limit bounds the resize below, which allocates one byte for each picture number up
        // to this one.
        ++tally_.unknown;
        note("picture number out of range from " + who);
    } else {
        std::vector<uint8_t>& counts = deliveredCount_[static_cast<size_t>(number)];
        if (counts.size() <= id.picture) counts.resize(id.picture + 1, 0);
        // Stops at 255, because a wrap to 0 would make a delivered picture look missing.
        if (counts[id.picture] < 255) ++counts[id.picture];
        if (counts[id.picture] > 1) {
            ++tally_.duplicates;
            note("picture " + std::to_string(id.picture) + " of " + who + " delivered again");
        }
        Member& m = *cameras_[static_cast<size_t>(number)];
        // Sampled only while the stamp still belongs to this picture. Once the camera has moved
        // on, lastPieceNs describes a later one.
        if (m.inFlight.load() == id.picture) latencies_.push_back(entered - m.lastPieceNs.load());
    }
    tally_.callbackMicros += static_cast<uint64_t>((nowNs() - entered) / 1000);
}

LoadReport LoadRun::report() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Works on a copy and adds the cameras' counters there, so report can be called repeatedly
    // without counting twice.
    LoadReport r = tally_;
    r.admitSeconds = admitSeconds_;
    r.maxAdmitMs = maxAdmitMs_;
    r.runSeconds = runSeconds_;
    for (size_t n = 0; n < cameras_.size(); ++n) {
        const Member& m = *cameras_[n];
        if (m.admitted) ++r.admitted;
        r.pictureBytes += m.pictureBytes;
        r.heartbeats += m.heartbeats;
        r.resends += m.resends;
        r.sendFailures += m.failures;
        const std::vector<uint8_t>& got = deliveredCount_[n];
        for (size_t p = 0; p < m.acked.size(); ++p) {
            if (!m.acked[p]) continue;
            ++r.pictures;
            // The ledger grows only as pictures arrive, so a number beyond its end was not
            // delivered either.
            if (p >= got.size() || got[p] == 0) {
                ++r.missing;
                if (r.problems.size() < 20)
                    r.problems.push_back("picture " + std::to_string(p) + " of " + m.address + " never arrived");
            }
        }
    }
    std::vector<int64_t> sorted = latencies_;
    std::sort(sorted.begin(), sorted.end());
    r.latencySamples = sorted.size();
    if (!sorted.empty()) {
        auto at = [&](double q) {
            // Picks the nearest sample: with 101 samples, 0.99 * 100 gives index 99 for p99 and
            // index 50 for p50.
            size_t i = static_cast<size_t>(std::lround(q * static_cast<double>(sorted.size() - 1)));
            return static_cast<double>(sorted[std::min(i, sorted.size() - 1)]) / 1000.0;
        };
        r.latencyP50Us = at(0.50);
        r.latencyP99Us = at(0.99);
        r.latencyMaxUs = static_cast<double>(sorted.back()) / 1000.0;
    }
    return r;
}

}  // namespace camsim
