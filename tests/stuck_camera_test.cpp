// A camera that stopped reading its socket (its requests still arrive) while
// the application keeps sending it display texts from another thread: the
// other cameras never notice. Meanwhile a healthy camera's plate results
// each reach the application within a second, a new camera is greeted
// within a second and a command to the healthy camera returns at once; once
// the stuck camera's output queue cannot take a frame it is dropped like a
// camera whose connection failed (its white-list upload ends first, with
// its callback).
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DURIRera.h"
#include "camsim/camsim.h"
#include "camsim/dialogue.h"
#include "camsim/plate.h"
#include "camsim/stuck.h"
#include "link/output_queue.h"
#include "server/server.h"
#include "support/command_camera.h"

using namespace testing_support;
using testing_support::inTable;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kStuck = "127.0.0.30";
const std::string kHealthy = "127.0.0.31";
const std::string kNewcomer = "127.0.0.32";

long long msSince(Clock::time_point t) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Bytes waiting in the output queue of the camera with this IP text; -1
// when it is not in the table.
int queuedFor(const std::string& ip) {
    int queued = -1;
    platMutexLock(&tableLock);
    for (int i = 0; i < connectedCount.load(); ++i)
        if (ip == clientTable[i].identity.ipText && clientTable[i].link.peer.queue != nullptr)
            queued = clientTable[i].link.peer.queue->queued.load();
    platMutexUnlock(&tableLock);
    return queued;
}

// True when the camera with this IP text is in the table and its queue has
// failed (it is about to be dropped).
bool queueFailedFor(const std::string& ip) {
    bool failed = false;
    platMutexLock(&tableLock);
    for (int i = 0; i < connectedCount.load(); ++i)
        if (ip == clientTable[i].identity.ipText && clientTable[i].link.peer.queue != nullptr)
            failed = clientTable[i].link.peer.queue->failed.load() != 0;
    platMutexUnlock(&tableLock);
    return failed;
}

class StuckCameraTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        // The flood's answers are not traced into the log one by one.
        zezavaEnableSaveLog(1, 5, 7, folder.c_str());
        ASSERT_EQ(InitZQRecvImageCallbackFun(recordPlate), 0);
        ASSERT_EQ(InitZQQueryWhiteListProgressCallbackFun(recordWhiteListEnd), 0);
    }
    void TearDown() override {
        ServerTest::TearDown();
        InitZQRecvImageCallbackFun(nullptr);
        InitZQQueryWhiteListProgressCallbackFun(nullptr);
    }
    size_t platesOf(const std::string& name) {
        size_t n = 0;
        for (const PlateDelivery& p : recordedPlates()) n += p.camera == name ? 1 : 0;
        return n;
    }
};

// Ends the helper threads however the test ends.
struct Helpers {
    camsim::Camera& stuck;
    camsim::StuckFlood& flood;
    std::atomic<bool>& stopTexts;
    std::thread flooder, texter;
    ~Helpers() {
        flood.stop();
        stopTexts.store(true);
        if (texter.joinable()) texter.join();
        stuck.close();  // a flood send still under way fails
        if (flooder.joinable()) flooder.join();
    }
};

TEST_F(StuckCameraTest, OthersAreServedAtOnceAndTheStuckCameraIsDroppedWhenItsQueueIsFull) {
    camsim::Camera stuck, healthy, newcomer;
    ASSERT_TRUE(camsim::admit(stuck, port, kStuck.c_str()));
    ASSERT_TRUE(camsim::admit(healthy, port, kHealthy.c_str()));
    camsim::addCommandResponder(healthy);
    const std::string list = folder + "/stuck-list.txt";
    writeFile(list, "A12345,2024-01-01,2030-12-31\r\n");

    // The stuck camera stops reading and sends time requests, each answered
    // with a long frame, while the application writes to its display.
    // Display texts fill the socket buffers quickly until frames wait in
    // the queue; requests only trickle meanwhile, since every request still
    // unread in the library's receive buffer is an answer the queue must
    // take later. While the other cameras are watched, both go at a few
    // KB/s (minutes of room in the queue, also on a loaded machine or under
    // Wine); then the requests come as fast as they can.
    stuck.stopReading(4096);
    camsim::StuckFlood flood;
    flood.setPace(1, 20);
    std::atomic<bool> stopTexts{false}, stuckNow{false};
    std::atomic<int> textsQueued{0}, otherResults{0}, textPauseMs{200};
    std::atomic<long long> slowestText{0};
    Helpers helpers{stuck, flood, stopTexts, {}, {}};
    helpers.flooder = std::thread([&] { flood.run(stuck, 40000); });
    helpers.texter = std::thread([&] {
        const std::string text = std::string(200, 'A') + ";";
        auto deadline = Clock::now() + std::chrono::seconds(20);
        bool filling = true;
        while (!stopTexts.load()) {
            for (int k = 0; k < (filling ? 20 : 1); ++k) {
                auto t = Clock::now();
                int r = zezavaLedShow_ZF1(kStuck.c_str(), text.c_str());
                long long took = msSince(t);
                if (took > slowestText.load()) slowestText.store(took);
                if (r == -2) return;  // dropped
                if (r == 0) ++textsQueued;
                else ++otherResults;
            }
            if (filling && (queuedFor(kStuck) > 0 || Clock::now() > deadline)) {
                filling = false;
                flood.setPace(1, 200);
                stuckNow.store(true);
            }
            platSleepMs(filling ? 1 : textPauseMs.load());
        }
    });

    // Stuck: the camera's window is closed and its frames wait.
    ASSERT_TRUE(waitUntil([&] { return stuckNow.load(); }, 25000));
    ASSERT_GT(queuedFor(kStuck), 0) << "the stuck camera's frames never waited";
    ASSERT_EQ(zezavaImportWhiteList(kStuck.c_str(), list.c_str()), 0);

    // A healthy camera's plate results each arrive within a second.
    for (uint32_t k = 0; k < 3; ++k) {
        camsim::PlateTransfer transfer(healthy, 1700000000u + k, camsim::makePicture(3000, {10, 20, 30, 40}));
        size_t before = platesOf(kHealthy);
        ASSERT_TRUE(transfer.sendLongHead(camsim::PlateHead{}));
        ASSERT_TRUE(transfer.sendPieces());
        auto lastPiece = Clock::now();
        ASSERT_TRUE(waitUntil([&] { return platesOf(kHealthy) > before; }, 5000)) << "plate " << k;
        long long latency = static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(recordedPlates().back().at - lastPiece).count());
        EXPECT_LE(latency, 1000) << "plate " << k;
    }
    // A new camera is greeted within a second.
    auto arrival = Clock::now();
    EXPECT_TRUE(camsim::admit(newcomer, port, kNewcomer.c_str(), "IPC_Charge_A_4.0", nullptr, 1000));
    EXPECT_LE(msSince(arrival), 1000);
    // A command to the healthy camera returns at once and arrives.
    size_t from = healthy.frameCount();
    auto issued = Clock::now();
    EXPECT_EQ(zezavaOpen(kHealthy.c_str()), 0);
    EXPECT_LE(msSince(issued), 250);
    EXPECT_TRUE(healthy.waitCommand('R', 1000, nullptr, from));
    // All of that happened while the stuck camera was stuck.
    EXPECT_GT(queuedFor(kStuck), 0);

    // Flooded at full speed, its queue fills up and it goes.
    textPauseMs.store(5);
    flood.setPace(64, 0);
    EXPECT_TRUE(waitUntil([&] { return !inTable(kStuck); }, 10000)) << "the stuck camera was never dropped";
    helpers.flooder.join();
    stopTexts.store(true);
    helpers.texter.join();
    EXPECT_TRUE(flood.dropped()) << "its connection was closed";
    EXPECT_GT(flood.sent(), 0);
    EXPECT_GT(textsQueued.load(), 0);
    EXPECT_EQ(otherResults.load(), 0);
    EXPECT_LE(slowestText.load(), 250) << "a display text to the stuck camera waited";
    EXPECT_TRUE(waitForLog(kStuck + "相机断开\n"));
    EXPECT_TRUE(consoleContains(kStuck + " cilent disconnect in "));
    {
        std::vector<WhiteListEndReport> ends = recordedWhiteListEnds();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(std::make_pair(ends[0].name, ends[0].state), std::make_pair(kStuck, 5));
    }
    // Nobody else went.
    EXPECT_TRUE(inTable(kHealthy));
    EXPECT_TRUE(inTable(kNewcomer));
    EXPECT_TRUE(camsim::heartbeatBarrier(healthy));
    std::printf("stuck camera: %d requests, %d display texts queued before the drop, slowest text %lld ms\n",
                flood.sent(), textsQueued.load(), slowestText.load());
}

}  // namespace

namespace {

// Only application threads write to a camera that reads nothing: the
// command that finds its queue full marks it, and the receive thread, woken
// for it, drops the camera at once rather than at the end of its wait.
TEST_F(StuckCameraTest, ACommandThatFindsTheQueueFullGetsTheCameraDroppedAtOnce) {
    camsim::Camera stuck;
    ASSERT_TRUE(camsim::admit(stuck, port, kStuck.c_str()));
    stuck.stopReading(4096);
    serverSetTimingForTests(10000, 30000);  // a wait that would outlast the test
    const std::string text = std::string(1000, 'B') + ";";
    int sent = 0, result = 0;
    auto start = Clock::now();
    // A text that finds the queue full still returns 0, as a failed send
    // always did; the next may already find the camera gone (-2).
    while (msSince(start) < 20000 && !queueFailedFor(kStuck) &&
           (result = zezavaLedShow_ZF1(kStuck.c_str(), text.c_str())) == 0)
        ++sent;
    ASSERT_TRUE(result == -2 || queueFailedFor(kStuck)) << "the queue never filled (" << result << ")";
    auto full = Clock::now();
    EXPECT_GT(sent, OUTPUT_QUEUE_CAPACITY / 1024) << "the queue held its texts first";
    EXPECT_TRUE(waitUntil([&] { return !inTable(kStuck); }, 2000));
    EXPECT_LE(msSince(full), 2000);
    EXPECT_TRUE(waitForLog(kStuck + "相机断开\n"));
    EXPECT_TRUE(consoleContains(kStuck + " cilent disconnect in "));
}

}  // namespace
