// A 2 MiB white list to a simulated camera that answers at once, beside the
// floor of the same exchange done raw: the same frame sizes, stop-and-wait,
// over loopback with TCP_NODELAY, one blocking send and one exact read per
// packet on each side and nothing else. Prints both times and their ratio.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDURIRERA_BENCH=ON
//   cmake --build build-bench --target whitelist_bench && build-bench/bin/whitelist_bench
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DURIRera.h"
#include "camsim/camsim.h"
#include "camsim/dialogue.h"
#include "camsim/whitelist.h"
#include "platform/platform.h"

namespace {

enum { LIST_SIZE = 2097152, CHUNK = 1000, ROUNDS = 9 };

typedef std::chrono::steady_clock Clock;

std::mutex endMutex;
std::condition_variable endChanged;
int endCount = 0;
int lastState = 0;

void DURIRERA_CALLBACK onEnd(const char*, int, int state) {
    std::lock_guard<std::mutex> lock(endMutex);
    ++endCount;
    lastState = state;
    endChanged.notify_all();
}

// A list of letters and CR LF: no byte needs escaping, so the raw run can
// send frames of exactly the sizes the library sends.
std::string listBytes() {
    std::string s(LIST_SIZE, 'a');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = (i % 50 == 48) ? '\r' : (i % 50 == 49) ? '\n' : static_cast<char>('a' + i % 26);
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Both work on blocking and non-blocking sockets (a would-block waits for
// readiness).
bool sendAll(PlatSocket s, const uint8_t* data, int length) {
    int done = 0;
    while (done < length) {
        int n = platSend(s, data + done, length - done);
        if (n == PLAT_E_WOULD_BLOCK) {
            PlatPollEntry e = {s, 1, 0};
            platPoll(&e, 1, 1000);
            continue;
        }
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

bool readExact(PlatSocket s, uint8_t* buffer, int length) {
    int done = 0;
    while (done < length) {
        int n = platRecv(s, buffer + done, length - done);
        if (n == PLAT_E_WOULD_BLOCK) {
            PlatPollEntry e = {s, 0, 0};
            platPoll(&e, 1, 1000);
            continue;
        }
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// One upload through the library; seconds from the call to the callback.
double libraryRound() {
    int before;
    {
        std::lock_guard<std::mutex> lock(endMutex);
        before = endCount;
    }
    Clock::time_point start = Clock::now();
    if (zezavaImportWhiteList("127.0.0.2", "list.txt") != 0) return -1;
    std::unique_lock<std::mutex> lock(endMutex);
    if (!endChanged.wait_for(lock, std::chrono::seconds(30), [&] { return endCount > before; })) return -1;
    if (lastState != 4) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor: the same frames (37-byte start, 1,017-byte data packets, a last
// one of what is left) and 18-byte replies, stop-and-wait over loopback.
double rawRound(PlatSocket server, PlatSocket camera) {
    const int packets = (LIST_SIZE + CHUNK - 1) / CHUNK + 1;
    std::vector<int> sizes;
    sizes.push_back(15 + 22);
    for (int k = 1; k < packets; ++k) {
        int n = std::min(static_cast<int>(CHUNK), LIST_SIZE - (k - 1) * CHUNK);
        sizes.push_back(15 + 2 + n);
    }
    std::thread cameraSide([&] {
        uint8_t frame[2100];
        uint8_t reply[18] = {0xFB};
        reply[17] = 0xFE;
        for (int size : sizes) {
            if (!readExact(camera, frame, size)) return;
            if (!sendAll(camera, reply, sizeof reply)) return;
        }
    });
    uint8_t frame[2100];
    std::memset(frame, 'a', sizeof frame);
    frame[0] = 0xFB;
    uint8_t reply[18];
    Clock::time_point start = Clock::now();
    for (int size : sizes) {
        frame[size - 1] = 0xFE;
        if (!sendAll(server, frame, size) || !readExact(server, reply, sizeof reply)) break;
        frame[size - 1] = 'a';
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cameraSide.join();
    return seconds;
}

bool rawPair(PlatSocket* server, PlatSocket* camera) {
    PlatSocket listener;
    int stage = 0;
    if (platListen(0, 1, &listener, &stage) != PLAT_OK) return false;
    uint16_t port = static_cast<uint16_t>(platLocalPort(listener));
    if (platConnect("127.0.0.3", "127.0.0.1", port, camera) != PLAT_OK) return false;
    char ip[16];
    uint32_t remote = 0;
    int r = PLAT_E_WOULD_BLOCK;
    for (int i = 0; i < 1000 && r == PLAT_E_WOULD_BLOCK; ++i) {
        r = platAccept(listener, server, ip, &remote);
        if (r == PLAT_E_WOULD_BLOCK) platSleepMs(1);
    }
    platCloseSocket(listener);
    if (r != PLAT_OK) return false;
    platSetNoDelay(*camera);
    return true;
}

}  // namespace

int main() {
    platNetStart();
    char temp[512];
    if (platMakeTempFolder(temp, sizeof temp) != PLAT_OK || platSetCurrentFolder(temp) != PLAT_OK) return 1;
    std::string bytes = listBytes();
    FILE* f = platFileOpen("list.txt", "wb");
    if (f == nullptr) return 1;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    uint16_t port = camsim::freePort();
    if (SocketInit(port) != 0) {
        std::fprintf(stderr, "SocketInit failed\n");
        return 1;
    }
    InitZQQueryWhiteListProgressCallbackFun(onEnd);
    PlatSocket server;
    PlatSocket camera;
    if (!rawPair(&server, &camera)) {
        std::fprintf(stderr, "raw pair failed\n");
        return 1;
    }
    std::vector<double> library;
    std::vector<double> raw;
    {
        camsim::Camera cam;
        if (!camsim::admit(cam, port, "127.0.0.2")) {
            std::fprintf(stderr, "camera not admitted\n");
            return 1;
        }
        // The camera answers at once and keeps no copy: the time is the
        // library's (and the simulator's decoding), not the simulator's MD5.
        auto receiver = camsim::WhiteListReceiver::install(cam);
        receiver->keepData(false);
        // Rounds alternate, so a change in the machine's load falls on both.
        for (int i = 0; i < ROUNDS; ++i) {
            cam.clearFrames();
            library.push_back(libraryRound());
            raw.push_back(rawRound(server, camera));
        }
        cam.close();
    }
    SocketClose();
    platCloseSocket(server);
    platCloseSocket(camera);

    for (double t : library)
        if (t < 0) {
            std::fprintf(stderr, "a library round failed\n");
            return 1;
        }
    double lib = median(library);
    double floor = median(raw);
    std::printf("white list of %d bytes, %d data packets, median of %d rounds\n", LIST_SIZE,
                (LIST_SIZE + CHUNK - 1) / CHUNK, ROUNDS);
    std::printf("library upload to camsim: %8.2f ms (%6.1f us per packet, %6.1f MB/s)\n", lib * 1e3,
                lib * 1e6 / ((LIST_SIZE + CHUNK - 1) / CHUNK + 1), LIST_SIZE / lib / 1e6);
    std::printf("raw stop-and-wait floor:  %8.2f ms (%6.1f us per packet)\n", floor * 1e3,
                floor * 1e6 / ((LIST_SIZE + CHUNK - 1) / CHUNK + 1));
    std::printf("ratio library / floor:    %8.2fx (target <= 1.5x)\n", lib / floor);
    return 0;
}
