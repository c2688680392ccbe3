// The delivery thread: its two options, what a slow application or a
// stalled archive can no longer hold up, order, the bounded ring that makes
// cameras wait instead of losing results, and the completion answer that
// waits for the callback (with a host process killed inside its callback).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "camsim/camsim.h"
#include "camsim/dialogue.h"
#include "camsim/plate.h"
#include "platform/platform.h"
#include "table/client_table.h"
#include "table/delivery.h"
#include "server/server.h"
#include "support/harness.h"

using namespace testing_support;
using camsim::Bytes;
using camsim::Camera;
using camsim::Frame;

namespace {

const camsim::PlateRect rect = {{10, 20, 300, 400}};

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One plate result with a picture that its sequence tells apart.
bool sendPlate(Camera& cam, uint32_t sequence, size_t size = 1500) {
    camsim::PlateTransfer t(cam, sequence, camsim::makePicture(size, rect, 2, sequence));
    return t.sendLongHead(camsim::PlateHead{}) && t.sendPieces();
}

// ---- the options ---------------------------------------------------------------

TEST(DeliveryOptions, ValuesAndTheRunningServer) {
    typedef int(DURIRERA_CALL * Setter)(int);
    const Setter setters[] = {zezavaSetDeliveryThread, zezavaSetAcknowledgeAfterCallback};
    for (Setter set : setters) {
        EXPECT_EQ(set(1), 0);
        EXPECT_EQ(set(0), 0);
        EXPECT_EQ(set(2), DURIRERA_E_ARGUMENT);
        EXPECT_EQ(set(-1), DURIRERA_E_ARGUMENT);
        uint16_t port = camsim::freePort();
        ASSERT_EQ(SocketInit(port), 0);
        EXPECT_EQ(set(1), DURIRERA_E_INIT_RUNNING) << "no change under a running server";
        SocketClose();
        EXPECT_EQ(set(0), 0);
    }
}

// ---- with the delivery thread ----------------------------------------------------

class DeliveryTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        serverSetTimingForTests(50, 30000);
    }
    void TearDown() override {
        release.store(true);
        SocketClose();
        serverSetTimingForTests(0, 0);
        LibraryTest::TearDown();
    }
    void start(bool answerAfter = false) {
        ASSERT_EQ(zezavaSetDeliveryThread(1), 0);
        ASSERT_EQ(zezavaSetAcknowledgeAfterCallback(answerAfter ? 1 : 0), 0);
        registerRecorder();
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = camsim::freePort();
            if (SocketInit(port) == 0) return;
        }
        FAIL() << "no port for the server";
    }
    // Holds every plate callback until release is set.
    void holdPlates() {
        duringPlate = [this](const char*) {
            entered.fetch_add(1);
            while (!release.load()) platSleepMs(2);
        };
    }
    uint16_t port = 0;
    std::atomic<bool> release{false};
    std::atomic<int> entered{0};
};

// While one camera's plate is held up, by a callback that takes 2 s or by
// an archive whose file creation stalls for 2 s, every other camera is
// served as before: its heartbeats answered, a new camera admitted, a
// command sent to it. Without the delivery thread all of it waits.
TEST_F(DeliveryTest, SlowCallbackOrStalledArchiveHoldsUpNoOtherCamera) {
    struct Case {
        const char* name;
        bool archiveStalls;
    };
    const Case cases[] = {{"callback sleeps 2 s", false}, {"archive stalls 2 s", true}};
    start();
    int n = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRecorder();
        std::atomic<bool> inCallback{false};
        if (c.archiveStalls) {
            ASSERT_EQ(zezavaEnableSaveImage(1, (folder + platPathSeparatorText).c_str()), 2);
            platStallFileCreatesForTests(2000);
        } else {
            duringPlate = [&](const char*) {
                inCallback.store(true);
                platSleepMs(2000);
            };
        }
        Camera slow, other, late;
        ASSERT_TRUE(camsim::admit(slow, port, loopback(n++).c_str()));
        ASSERT_TRUE(camsim::admit(other, port, loopback(n).c_str()));
        std::string otherName = loopback(n++);
        int64_t sent = nowMs();
        ASSERT_TRUE(sendPlate(slow, 1700000000));
        if (!c.archiveStalls) ASSERT_TRUE(waitUntil([&] { return inCallback.load(); }, 3000));
        else platSleepMs(100);  // the delivery thread is inside the file creation by now
        int64_t begin = nowMs();
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(camsim::heartbeatBarrier(other, 1000)) << k;
        EXPECT_TRUE(camsim::admit(late, port, loopback(n++).c_str(), "IPC_Charge_A_4.0", nullptr, 1000));
        size_t from = other.frameCount();
        EXPECT_EQ(zezavaOpen(otherName.c_str()), 0);
        EXPECT_TRUE(other.waitCommand('R', 1000, nullptr, from));
        EXPECT_LT(nowMs() - begin, 1500) << "the other cameras waited for the held-up plate";
        EXPECT_EQ(recordedPlateCount(), 0u) << "the plate was still held up meanwhile";
        ASSERT_TRUE(waitUntil([] { return recordedPlateCount() == 1; }, 5000));
        EXPECT_GE(nowMs() - sent, 1900);
        platStallFileCreatesForTests(0);
        zezavaEnableSaveImage(0, nullptr);
        duringPlate = nullptr;
    }
}

// Every delivery runs on one thread of the library, never the caller's,
// in the order the receive thread produced them, plates and state reports
// of several cameras mixed.
TEST_F(DeliveryTest, DeliveriesRunOnOneThreadInTheOrderProduced) {
    start();
    std::mutex m;
    std::vector<std::string> order;
    std::vector<std::thread::id> threads;
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(m);
        order.push_back(what);
        threads.push_back(std::this_thread::get_id());
    };
    duringPlate = [&](const char* camera) { note(std::string("plate ") + camera); };
    duringState = [&](const char* camera) { note(std::string("state ") + camera); };
    Camera a, b;
    ASSERT_TRUE(camsim::admit(a, port, loopback(2).c_str()));
    ASSERT_TRUE(camsim::admit(b, port, loopback(3).c_str()));
    std::vector<std::string> expected;
    for (int round = 0; round < 5; ++round) {
        for (Camera* cam : {&a, &b}) {
            const std::string name = cam == &a ? loopback(2) : loopback(3);
            ASSERT_TRUE(sendPlate(*cam, 1700000000 + static_cast<uint32_t>(round)));
            ASSERT_TRUE(camsim::sendStateReport(*cam, {{0, 5}}));
            // Each camera's frames are read in order; the barrier settles
            // them before the other camera's.
            ASSERT_TRUE(camsim::heartbeatBarrier(*cam));
            expected.push_back("plate " + name);
            expected.push_back("state " + name);
        }
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(m);
            return order.size() == expected.size();
        },
        5000));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(order, expected);
    for (const std::thread::id& t : threads) {
        EXPECT_EQ(t, threads.front()) << "one delivery thread";
        EXPECT_NE(t, std::this_thread::get_id());
    }
}

// Camera events take the same road: on the delivery thread, an admitted
// event before the camera's first plate, a left event after its last, and
// the refusal of a camera without a usable ID in its place between them.
std::mutex eventMutex;
std::vector<std::string> eventOrder;
std::vector<std::thread::id> eventThreads;
void noteEvent(const std::string& what) {
    std::lock_guard<std::mutex> lock(eventMutex);
    eventOrder.push_back(what);
    eventThreads.push_back(std::this_thread::get_id());
}
void DURIRERA_CALLBACK onEvent(const char* camera, int event, int code, int, const char*, const char*) {
    noteEvent(std::string(camera) + " event " + std::to_string(event) + "/" + std::to_string(code));
}

TEST_F(DeliveryTest, CameraEventsComeInOrderWithThePlates) {
    {
        std::lock_guard<std::mutex> lock(eventMutex);
        eventOrder.clear();
        eventThreads.clear();
    }
    ASSERT_EQ(InitZQCameraEventCallbackFun(onEvent), 0);
    start();
    duringPlate = [](const char* camera) { noteEvent(std::string(camera) + " plate"); };
    const std::string name = loopback(2);
    {
        Camera cam;
        ASSERT_TRUE(camsim::admit(cam, port, name.c_str()));
        ASSERT_TRUE(sendPlate(cam, 1700000001));
        ASSERT_TRUE(sendPlate(cam, 1700000002));
        ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    }
    const std::vector<std::string> expected = {
        name + " event " + std::to_string(DURIRERA_EVENT_ADMITTED) + "/0", name + " plate", name + " plate",
        name + " event " + std::to_string(DURIRERA_EVENT_LEFT) + "/" + std::to_string(DURIRERA_LEFT_CLOSED)};
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(eventMutex);
            return eventOrder.size() >= expected.size();
        },
        5000));
    SocketClose();
    InitZQCameraEventCallbackFun(nullptr);
    std::lock_guard<std::mutex> lock(eventMutex);
    EXPECT_EQ(eventOrder, expected);
    for (const std::thread::id& t : eventThreads) EXPECT_EQ(t, eventThreads.front()) << "one delivery thread";
}

// A callback that holds on while a camera sends far more results than the
// ring holds: the camera is made to wait (no result is lost, none is
// answered before it has a place), another camera's heartbeats go on being
// answered meanwhile, a camera left unread is not taken for silent, and
// once the callback returns every result arrives, in order, each once.
TEST_F(DeliveryTest, FullRingMakesTheCameraWaitAndLosesNothing) {
    serverSetTimingForTests(50, 1500);
    start();
    holdPlates();
    Camera busy, other;
    ASSERT_TRUE(camsim::admit(busy, port, loopback(2).c_str()));
    ASSERT_TRUE(camsim::admit(other, port, loopback(3).c_str()));
    const int results = scaledForBuild(1500, 1100, 1100);  // well beyond the ring's half
    std::thread sender([&] {
        for (int i = 0; i < results; ++i)
            if (!sendPlate(busy, 1700000000 + static_cast<uint32_t>(i), 200)) break;
    });
    ASSERT_TRUE(waitUntil([&] { return entered.load() == 1; }, 5000));
    // The ring fills up to where cameras in a picture are left unread.
    EXPECT_TRUE(waitUntil([] { return deliveryQueuedForTests() >= 500; }, 10000)) << deliveryQueuedForTests();
    platSleepMs(300);
    int queued = deliveryQueuedForTests();
    // Longer than the silence limit, with the other camera's heartbeats.
    for (int64_t until = nowMs() + 2500; nowMs() < until;) {
        EXPECT_TRUE(camsim::heartbeatBarrier(other, 1000));
        platSleepMs(200);
    }
    EXPECT_LT(deliveryQueuedForTests(), results - 1) << "the busy camera waits";
    EXPECT_LE(deliveryQueuedForTests(), queued + 2) << "nothing more is taken while the ring is low";
    EXPECT_TRUE(busy.connected()) << "a camera left unread is not silent";
    release.store(true);
    sender.join();
    ASSERT_TRUE(waitUntil([&] { return recordedPlateCount() == static_cast<size_t>(results); }, 30000))
        << recordedPlateCount();
    std::vector<PlateDelivery> got = recordedPlates();
    for (int i = 0; i < results; ++i) {
        Bytes expected = camsim::makePicture(200, rect, 2, 1700000000 + static_cast<uint32_t>(i));
        ASSERT_EQ(got[i].picture, expected) << "result " << i;
    }
    EXPECT_TRUE(camsim::heartbeatBarrier(busy, 2000));
}

// A refusal storm while the delivery thread is held up (a camera already
// holding the IP connects again and again, each connection refused by the
// accept thread): the refusals take only the ring's places above the
// receive thread's reserve and the posted ones beyond it are counted, so
// the receive thread never waits for the ring and the held camera's
// heartbeats go on being answered; once the ring has room, one log line
// says how many refusals went unreported.
std::atomic<bool> eventsHeld{false};
std::atomic<int> heldEvents{0};
std::atomic<int> refusedEvents{0};
void DURIRERA_CALLBACK onHeldEvent(const char*, int event, int, int, const char*, const char*) {
    heldEvents.fetch_add(1);
    if (event == DURIRERA_EVENT_REFUSED) refusedEvents.fetch_add(1);
    while (eventsHeld.load()) platSleepMs(2);
}

// The sum of N over the log's lines "N个拒绝事件未报告".
long unreportedInLog(const std::string& log) {
    const std::string mark = "个拒绝事件未报告";
    long sum = 0;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        size_t from = at;
        while (from > 0 && log[from - 1] >= '0' && log[from - 1] <= '9') --from;
        sum += std::atol(log.substr(from, at - from).c_str());
    }
    return sum;
}

// Connects from localIp and waits until the library closes the connection.
bool connectAndAwaitClose(const char* localIp, uint16_t port) {
    PlatSocket s;
    if (platConnect(localIp, "127.0.0.1", port, &s) != PLAT_OK) return false;
    PlatPollEntry entry = {s, 0, 0};
    uint8_t byte;
    bool closed = platPoll(&entry, 1, 3000) > 0 && platRecv(s, &byte, 1) <= 0;
    platCloseSocket(s);
    return closed;
}

TEST_F(DeliveryTest, RefusalStormNeverHoldsUpTheReceiveThread) {
    heldEvents.store(0);
    refusedEvents.store(0);
    eventsHeld.store(true);
    struct Release {
        ~Release() { eventsHeld.store(false); }
    } releaseEvents;
    ASSERT_EQ(InitZQCameraEventCallbackFun(onHeldEvent), 0);
    start();
    ASSERT_EQ(platNetStart(), PLAT_OK);
    Camera cam;
    ASSERT_TRUE(camsim::admit(cam, port, loopback(2).c_str()));
    ASSERT_TRUE(waitUntil([] { return heldEvents.load() == 1; }, 3000)) << "its admitted event holds the thread";
    // More refusals than the whole ring has places.
    const int refusals = 2000;
    int refused = 0;
    for (int i = 0; i < refusals; ++i) refused += connectAndAwaitClose(loopback(2).c_str(), port) ? 1 : 0;
    EXPECT_EQ(refused, refusals);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(camsim::heartbeatBarrier(cam, 2000)) << "heartbeat " << k;
    eventsHeld.store(false);
    // Every refusal is either delivered or counted in the log.
    EXPECT_TRUE(waitUntil([&] { return refusedEvents.load() + unreportedInLog(logText()) == refusals; }, 10000))
        << refusedEvents.load() << " delivered, " << unreportedInLog(logText()) << " unreported";
    EXPECT_GT(unreportedInLog(logText()), 0);
    EXPECT_TRUE(camsim::heartbeatBarrier(cam, 2000));
    SocketClose();
    InitZQCameraEventCallbackFun(nullptr);
    platNetStop();
}

// SocketClose runs what is queued before it returns, the stop's left
// events last: a result whose camera was told it arrived is never lost at
// a stop.
TEST_F(DeliveryTest, StopRunsWhatIsQueuedFirst) {
    {
        std::lock_guard<std::mutex> lock(eventMutex);
        eventOrder.clear();
        eventThreads.clear();
    }
    ASSERT_EQ(InitZQCameraEventCallbackFun(onEvent), 0);
    start();
    holdPlates();
    Camera cam;
    ASSERT_TRUE(camsim::admit(cam, port, loopback(2).c_str()));
    const int results = 40;
    for (int i = 0; i < results; ++i) {
        camsim::PlateTransfer t(cam, 1700000000 + static_cast<uint32_t>(i), camsim::makePicture(600, rect));
        ASSERT_TRUE(t.sendWhole(camsim::PlateHead{}, 3000)) << i << ": answered on arrival";
    }
    std::thread opener([&] {
        platSleepMs(300);
        release.store(true);
    });
    EXPECT_EQ(SocketClose(), 0);
    EXPECT_EQ(recordedPlateCount(), static_cast<size_t>(results));
    {
        std::lock_guard<std::mutex> lock(eventMutex);
        ASSERT_FALSE(eventOrder.empty());
        EXPECT_EQ(eventOrder.back(), loopback(2) + " event " + std::to_string(DURIRERA_EVENT_LEFT) + "/" +
                                         std::to_string(DURIRERA_LEFT_SOCKET_CLOSE))
            << "the left events of the stop come before it returns";
    }
    InitZQCameraEventCallbackFun(nullptr);
    opener.join();
}

// With the answer after the callback, the camera hears that its picture
// is complete only when the callback has returned, also when it sends the
// last piece again meanwhile (a camera tired of waiting for the answer).
TEST_F(DeliveryTest, CompletionAnswerFollowsTheCallback) {
    start(true);
    holdPlates();
    Camera cam;
    ASSERT_TRUE(camsim::admit(cam, port, loopback(2).c_str()));
    uint32_t sequence = 1700000123;
    camsim::PlateTransfer t(cam, sequence, camsim::makePicture(1500, rect, 2, sequence));
    ASSERT_TRUE(t.sendLongHead(camsim::PlateHead{}) && t.sendPieces());
    ASSERT_TRUE(waitUntil([&] { return entered.load() == 1; }, 3000));
    EXPECT_FALSE(cam.waitFor([&](const Frame& f) { return camsim::isCompletionAck(f, sequence); }, 300))
        << "answered while the callback still runs";
    ASSERT_TRUE(t.sendPiece(t.pieceCount()));
    EXPECT_FALSE(cam.waitFor([&](const Frame& f) { return camsim::isCompletionAck(f, sequence); }, 300))
        << "the repeated last piece was answered while the callback still runs";
    EXPECT_TRUE(camsim::heartbeatBarrier(cam)) << "the camera is served meanwhile";
    release.store(true);
    EXPECT_TRUE(cam.waitFor([&](const Frame& f) { return camsim::isCompletionAck(f, sequence); }, 3000));
}

#ifndef _WIN32
// ---- a host killed inside its callback -------------------------------------------

// The host side: run only as the child of the test below (it sets the
// variables); it takes results until it is killed inside its callback.
int hostSignal = -1;
void DURIRERA_CALLBACK hostPlate(const char*, unsigned char*, int, const char*, int, const char*, int, const char*, int,
                                 int, int, int, int) {
    char mark = 'P';
    (void)!write(hostSignal, &mark, 1);
    for (;;) platSleepMs(1000);  // the application stores the pass... and dies here
}

TEST(DeliveryHost, TakesResultsUntilKilled) {
    const char* port = std::getenv("DURIRERA_HOST_PORT");
    const char* fd = std::getenv("DURIRERA_HOST_SIGNAL");
    const char* after = std::getenv("DURIRERA_HOST_ANSWER_AFTER");
    if (port == nullptr || fd == nullptr || after == nullptr) GTEST_SKIP() << "the child of KilledHost only";
    hostSignal = std::atoi(fd);
    ASSERT_EQ(zezavaSetDeliveryThread(1), 0);
    ASSERT_EQ(zezavaSetAcknowledgeAfterCallback(std::atoi(after)), 0);
    InitZQRecvImageCallbackFun(hostPlate);
    ASSERT_EQ(SocketInit(std::atoi(port)), 0);
    char mark = 'S';
    (void)!write(hostSignal, &mark, 1);
    for (;;) platSleepMs(1000);
}

bool readMark(int fd, char want, int timeoutMs) {
    PlatPollEntry entry = {static_cast<PlatSocket>(fd), 0, 0};
    if (platPoll(&entry, 1, timeoutMs) <= 0) return false;
    char got = 0;
    return read(fd, &got, 1) == 1 && got == want;
}

// A host process that stores each pass in its callback is killed (SIGKILL)
// inside it. With the answer after the callback the camera was never told
// its result arrived, so it keeps it for the next host; answered on arrival
// (the default), it was told before the host died.
TEST(KilledHost, CameraIsToldOnlyWhatTheCallbackFinished) {
    struct Case {
        int answerAfter;
        bool completionSeen;
    };
    const Case cases[] = {{1, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answerAfter ? "answer after the callback" : "answer on arrival");
        uint16_t port = camsim::freePort();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            std::string portText = std::to_string(port), fdText = std::to_string(fds[1]);
            setenv("DURIRERA_HOST_PORT", portText.c_str(), 1);
            setenv("DURIRERA_HOST_SIGNAL", fdText.c_str(), 1);
            setenv("DURIRERA_HOST_ANSWER_AFTER", c.answerAfter ? "1" : "0", 1);
            execl("/proc/self/exe", "delivery_test", "--gtest_filter=DeliveryHost.TakesResultsUntilKilled",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        bool started = readMark(fds[0], 'S', 10000);
        EXPECT_TRUE(started) << "the host did not start";
        if (started) {
            Camera cam;
            ASSERT_TRUE(camsim::admit(cam, port, "127.0.0.2"));
            uint32_t sequence = 1700000777;
            ASSERT_TRUE(sendPlate(cam, sequence));
            EXPECT_TRUE(readMark(fds[0], 'P', 5000)) << "the callback was not called";
            if (c.completionSeen) {
                EXPECT_TRUE(cam.waitFor([&](const Frame& f) { return camsim::isCompletionAck(f, sequence); }, 3000));
            }
            kill(child, SIGKILL);
            EXPECT_TRUE(cam.waitClosed(5000)) << "the host's death closes the connection";
            bool answered = false;
            for (const Frame& f : cam.frames()) answered = answered || camsim::isCompletionAck(f, sequence);
            EXPECT_EQ(answered, c.completionSeen);
        } else {
            kill(child, SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        close(fds[0]);
    }
}
#endif

}  // namespace
