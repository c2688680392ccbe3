// Fault runs: cameras that vanish in the middle of a picture, a white list
// or a frame; a half-open camera; malformed frames between good ones;
// thousands of connects and disconnects with the table full in the middle;
// an application that calls exports from every callback. Meanwhile a few
// clean cameras keep sending self-checking pictures, and none of theirs may
// be lost, doubled or damaged. Leaks are LeakSanitizer's part (ASan build);
// descriptors are counted here.
//
// Scale: the connect/disconnect cycles run 10,000 times natively, 2,000
// under ASan/TSan and 1,000 in the Windows build under Wine (each cycle
// costs several system calls there); the background cameras send for a few
// seconds per test.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camsim.h"
#include "camsim/commands.h"
#include "camsim/dialogue.h"
#include "camsim/load.h"
#include "camsim/plate.h"
#include "camsim/whitelist.h"
#include "link/output_queue.h"
#include "platform/process_stats.h"
#include "table/client_table.h"
#include "server/server.h"
#include "support/harness.h"

using namespace testing_support;
using camsim::Bytes;
using camsim::Frame;

namespace {

const int connectCycles = scaledForBuild(10000, 2000, 1000);

// ---- what the application received -------------------------------------------

camsim::LoadRun* background = nullptr;  // the clean cameras (127.0.1.x)

// The clean cameras' pictures go to their run; the fault cameras' are
// recorded.
void DURIRERA_CALLBACK plateCallback(const char* camera, unsigned char* picture, int size, const char* path, int colour,
                                     const char* plate, int confidence, const char* headText, int headCode, int c1,
                                     int c2, int c3, int c4) {
    if (background != nullptr && camsim::loadCameraOfAddress(1, camera) >= 0) {
        background->onPicture(camera, picture, size, plate, c1, c2, c3, c4);
        return;
    }
    recordPlate(camera, picture, size, path, colour, plate, confidence, headText, headCode, c1, c2, c3, c4);
}

// Sends a whole load picture and waits for the library's completion answer.
bool sendWholePicture(camsim::Camera& cam, uint32_t cameraNumber, uint32_t pictureNumber, size_t size) {
    Bytes picture = camsim::makeLoadPicture(cameraNumber, pictureNumber, size);
    uint32_t sequence = 1600000000u + pictureNumber;
    camsim::PlateTransfer t(cam, sequence, picture);
    camsim::PlateHead head;
    head.plate = camsim::loadPlate(cameraNumber, pictureNumber);
    return t.sendWhole(head, 5000);
}

class FaultTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        zezavaEnableSaveLog(1, 5, 7, folder.c_str());
        ASSERT_EQ(InitZQRecvImageCallbackFun(plateCallback), 0);
        ASSERT_EQ(InitZQQueryDeviceStateCallbackFun(recordState), 0);
        ASSERT_EQ(InitZQQueryWhiteListProgressCallbackFun(recordWhiteListEnd), 0);
    }
    void TearDown() override {
        stopBackground();
        clearRecorder();  // the hooks go before the server stops
        ServerTest::TearDown();
    }

    // Clean cameras 127.0.1.2 .. sending pictures for `seconds` on a thread
    // of their own while the test does its harm.
    void startBackground(int seconds, int heartbeatMs = 500) {
        camsim::LoadOptions o;
        o.port = port;
        o.cameras = 4;
        o.seconds = seconds;
        o.minSize = 20 * 1024;
        o.maxSize = 80 * 1024;
        o.ratePerCamera = 10;
        o.heartbeatMs = heartbeatMs;
        run_.reset(new camsim::LoadRun(o));
        background = run_.get();
        ASSERT_EQ(run_->connectAll(), o.cameras) << run_->report().summary();
        runner_ = std::thread([this] { run_->run(); });
    }
    // Waits for the clean cameras to finish and checks that they lost nothing.
    void expectBackgroundClean() {
        ASSERT_TRUE(run_ != nullptr);
        runner_.join();
        EXPECT_TRUE(run_->waitDelivered(15000));
        camsim::LoadReport r = run_->report();
        EXPECT_TRUE(r.ok()) << r.summary();
        EXPECT_GT(r.pictures, 0u) << r.summary();
        stopBackground();
    }
    void stopBackground() {
        if (runner_.joinable()) runner_.join();
        if (run_) run_->closeAll();
        background = nullptr;
        run_.reset();
    }

    std::unique_ptr<camsim::LoadRun> run_;
    std::thread runner_;
};

// ---- cameras that vanish part-way ---------------------------------------------

TEST_F(FaultTest, CameraVanishingMidPictureOrMidFrameCostsOthersNothing) {
    struct Cut {
        const char* name;
        // The bytes the camera sends before it disconnects (after a settled
        // head where given).
        std::function<Bytes(camsim::PlateTransfer&)> tail;
        bool head;
    };
    const Cut cuts[] = {
        {"after half the pieces",
         [](camsim::PlateTransfer& t) {
             Bytes b;
             for (uint16_t i = 1; i <= t.pieceCount() / 2; ++i) {
                 Bytes f = t.pieceFrame(i);
                 b.insert(b.end(), f.begin(), f.end());
             }
             return b;
         },
         true},
        {"inside a piece frame",
         [](camsim::PlateTransfer& t) {
             Bytes b = t.pieceFrame(1);
             Bytes half = t.pieceFrame(2);
             b.insert(b.end(), half.begin(), half.begin() + static_cast<std::ptrdiff_t>(half.size() / 2));
             return b;
         },
         true},
        {"inside a heartbeat frame, no picture",
         [](camsim::PlateTransfer&) {
             Bytes f = camsim::encodeFrame(77, 'F', 1, 0, Bytes());
             return Bytes(f.begin(), f.begin() + 6);
         },
         false},
        {"inside the head frame",
         [](camsim::PlateTransfer& t) {
             Bytes f = camsim::encodeFrame(t.sequence(), 'J', t.packetCount(), 0,
                                           camsim::longHeadPayload(camsim::PlateHead(), 100000));
             return Bytes(f.begin(), f.begin() + 30);
         },
         false},
    };
    startBackground(4);
    uint32_t pictureNumber = 0;
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        {
            camsim::Camera cam;
            ASSERT_TRUE(camsim::admit(cam, port, "127.0.0.2"));
            camsim::PlateTransfer t(cam, 1500000000u + pictureNumber, camsim::makeLoadPicture(0, 999, 100000));
            if (cut.head) {
                ASSERT_TRUE(t.sendLongHead(camsim::PlateHead()));
                ASSERT_TRUE(camsim::heartbeatBarrier(cam));
            }
            ASSERT_TRUE(cam.sendRaw(cut.tail(t)));
            ASSERT_TRUE(camsim::heartbeatBarrier(cam) || !cut.head);
        }  // disconnects
        ASSERT_TRUE(waitUntil([] { return !inTable("127.0.0.2"); }, 5000));
        EXPECT_EQ(recordedPlateCount(), 0u) << "a cut picture was delivered";

        // The same address comes back and its next picture is whole.
        camsim::Camera again;
        ASSERT_TRUE(camsim::admit(again, port, "127.0.0.2"));
        ASSERT_TRUE(sendWholePicture(again, 0, pictureNumber, 30000 + 1000 * pictureNumber));
        ASSERT_TRUE(waitUntil([] { return recordedPlateCount() == 1; }, 5000));
        {
            std::vector<PlateDelivery> received = recordedPlates();
            camsim::LoadPictureId id;
            EXPECT_EQ(camsim::checkLoadPicture(received[0].picture.data(), received[0].picture.size(), &id), nullptr);
            EXPECT_EQ(id.picture, pictureNumber);
            clearRecorder();
        }
        // One IP holds one slot: the next round waits until this one left.
        again.close();
        ASSERT_TRUE(waitUntil([] { return !inTable("127.0.0.2"); }, 5000));
        ++pictureNumber;
    }
    expectBackgroundClean();
}

TEST_F(FaultTest, CameraVanishingMidWhiteListEndsItsTransferOnce) {
    writeFile("list.txt", std::string(20000, 'w'));
    startBackground(3);
    camsim::Camera cam;
    ASSERT_TRUE(camsim::admit(cam, port, "127.0.0.2"));
    auto receiver = camsim::WhiteListReceiver::install(cam);
    ASSERT_TRUE(receiver->goSilentAt(cam, 5, [] { return zezavaImportWhiteList("127.0.0.2", "list.txt") == 0; }));
    cam.close();
    ASSERT_TRUE(waitUntil([] { return recordedWhiteListEnds().size() == 1; }, 5000));
    EXPECT_EQ(recordedWhiteListEnds()[0].name, "127.0.0.2");
    EXPECT_EQ(recordedWhiteListEnds()[0].state, 5);  // failed
    int progress = -1, state = -1;
    EXPECT_EQ(zezavaQueryWhiteListProgress("127.0.0.2", &progress, &state), -2);
    expectBackgroundClean();
    EXPECT_EQ(recordedWhiteListEnds().size(), 1u);
}

// ---- a burst of drops ----------------------------------------------------------------

// Many cameras' queues fail at once (the application's next display text
// found each of them full): the receive thread drops them a few at a time
// between serving the ready cameras, so a healthy camera's heartbeat sent
// during the burst is answered while failed cameras are still waiting to
// go, and every one of them goes in the end.
TEST_F(FaultTest, BurstOfFailedQueuesIsDroppedInStepsBetweenReadyCameras) {
    const int failing = scaledForBuild(198, 198, 100);
    camsim::Camera healthy;
    ASSERT_TRUE(camsim::admit(healthy, port, loopback(2).c_str()));
    std::vector<std::unique_ptr<camsim::Camera>> cams;
    for (int i = 0; i < failing; ++i) {
        cams.emplace_back(new camsim::Camera);
        ASSERT_TRUE(camsim::admit(*cams.back(), port, ("127.0.202." + std::to_string(2 + i)).c_str())) << i;
    }
    ASSERT_TRUE(countIs(failing + 1));
    std::vector<OutputQueue*> queues;
    platMutexLock(&tableLock);
    for (ClientSlot& slot : occupiedSlots_locked())
        if (std::string(slot.identity.ipText) != loopback(2)) queues.push_back(slot.link.peer.queue);
    platMutexUnlock(&tableLock);
    ASSERT_EQ(queues.size(), static_cast<size_t>(failing));
    // Heartbeats back to back through the burst, each with the count of
    // cameras when it was sent and when its answer came.
    std::mutex m;
    std::vector<std::pair<int, int>> beats;  // count at sending, count at the answer
    std::atomic<uint32_t> waiting{0};
    std::atomic<int> countAtAnswer{-1};
    healthy.addResponder([&](camsim::Camera&, const camsim::Frame& f) {
        if (f.command == 'F' && f.sequence == waiting.load()) countAtAnswer.store(connectedCount.load());
    });
    std::atomic<bool> burstDone{false};
    std::thread beater([&] {
        while (!burstDone.load()) {
            uint32_t sequence = camsim::nextCameraSequence();
            countAtAnswer.store(-1);
            waiting.store(sequence);
            size_t from = healthy.frameCount();
            int before = connectedCount.load();
            if (!healthy.sendHeartbeat(sequence)) break;
            if (!healthy.waitFor([&](const camsim::Frame& f) { return f.command == 'F' && f.sequence == sequence; },
                                 3000, nullptr, from))
                break;
            while (countAtAnswer.load() < 0) platSleepMs(0);
            std::lock_guard<std::mutex> lock(m);
            beats.emplace_back(before, countAtAnswer.load());
        }
    });
    platSleepMs(20);
    for (OutputQueue* q : queues) q->failed.store(1);
    platWakerSignal(&receiveWaker);
    EXPECT_TRUE(countIs(1));
    burstDone.store(true);
    beater.join();
    // Dropped all at once, the burst is over before any ready camera is
    // served: every heartbeat sent once the drops had begun is answered
    // with the healthy camera alone in the table. Dropped in steps, such a
    // heartbeat is answered while failed cameras still wait to go. How many
    // heartbeats fall into the burst depends on the machine's load, so one
    // answered in the middle of it is the proof.
    int sentInBurst = 0, answeredInBurst = 0;
    for (const auto& b : beats) {
        if (b.first > failing) continue;  // sent before the drops began
        ++sentInBurst;
        if (b.second > 1) ++answeredInBurst;
    }
    EXPECT_GT(answeredInBurst, 0) << sentInBurst << " heartbeats sent during the burst, each answered after it";
    for (auto& cam : cams) EXPECT_TRUE(cam->waitClosed(3000));
}

// ---- a camera that stops sending but keeps its connection --------------------

TEST_F(FaultTest, HalfOpenCameraIsDroppedWhileOthersStayBusy) {
    serverSetTimingForTests(50, 2500);
    camsim::Camera silent;
    ASSERT_TRUE(camsim::admit(silent, port, "127.0.0.2"));
    // The busy cameras beat every 300 ms, well inside the limit of 2.5 s.
    startBackground(4, 300);
    ASSERT_TRUE(silent.waitClosed(15000)) << "the silent camera was never dropped";
    EXPECT_FALSE(inTable("127.0.0.2"));
    expectBackgroundClean();
}

// ---- malformed frames between good ones -----------------------------------------

TEST_F(FaultTest, MalformedFramesBetweenGoodOnesHurtNothing) {
    struct Junk {
        const char* name;
        Bytes bytes;
    };
    Bytes badSum = camsim::encodeFrame(5, 'F', 1, 0, Bytes());
    badSum[badSum.size() - 2] ^= 0x01;
    Bytes oversize = camsim::encodeFrame(6, 'J', 3, 1, Bytes(2100, 0x11));
    Bytes lyingLength = camsim::encodeFrame(7, 'Y', 1, 0, Bytes{0, 10, 0, 4, 2});
    lyingLength[11] = 0x7F;  // length field high byte
    Bytes unknown = camsim::encodeFrame(8, 'Q', 1, 0, Bytes{1, 2, 3});
    Bytes strayPiece = camsim::encodeFrame(9, 'J', 5, 3, Bytes(1024, 0x22));
    Bytes noise;
    for (int i = 0; i < 3000; ++i) noise.push_back(static_cast<uint8_t>((i * 131 + 7) % 251));  // no FB, FE, FF
    const Junk junk[] = {
        {"noise", noise},
        {"bad checksum", badSum},
        {"oversize frame", oversize},
        {"lying length", lyingLength},
        {"unknown command", unknown},
        {"piece without a head", strayPiece},
        {"lone end bytes", Bytes{0xFE, 0xFE, 0xFE}},
        {"open frame", Bytes{0xFB, 0x00, 0x01, 0xFF}},
        {"tiny frame", Bytes{0xFB, 0x01, 0xFE}},
        {"escape at the end", Bytes{0xFB, 0x00, 0x00, 0x00, 0x01, 'F', 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFE}},
    };
    startBackground(4);
    camsim::Camera cam;
    ASSERT_TRUE(camsim::admit(cam, port, "127.0.0.2"));
    uint32_t pictureNumber = 0;
    for (const Junk& j : junk) {
        SCOPED_TRACE(j.name);
        Bytes burst = j.bytes;
        burst.push_back(0xFE);  // closes whatever frame the junk left open
        ASSERT_TRUE(cam.sendRaw(burst));
        ASSERT_TRUE(camsim::heartbeatBarrier(cam)) << "the camera was dropped or not answered";
        ASSERT_TRUE(sendWholePicture(cam, 0, pictureNumber, 20000 + 777 * pictureNumber));
        ++pictureNumber;
    }
    ASSERT_TRUE(waitUntil([&] { return recordedPlateCount() == pictureNumber; }, 5000));
    {
        std::vector<PlateDelivery> received = recordedPlates();
        for (uint32_t p = 0; p < pictureNumber; ++p) {
            camsim::LoadPictureId id;
            EXPECT_EQ(camsim::checkLoadPicture(received[p].picture.data(), received[p].picture.size(), &id), nullptr);
            EXPECT_EQ(id.picture, p);
            EXPECT_EQ(received[p].plate, camsim::loadPlate(0, p));
        }
    }
    EXPECT_TRUE(inTable("127.0.0.2"));
    expectBackgroundClean();
}

// ---- thousands of connections, the table full in the middle ----------------------

TEST_F(FaultTest, ConnectDisconnectCyclesLeaveNoDescriptorBehind) {
    ASSERT_EQ(platNetStart(), PLAT_OK);
    Bytes heartbeat = camsim::encodeFrame(1, 'F', 1, 0, Bytes());
    Bytes hello = camsim::encodeFrame(2, 'C', 1, 0, Bytes(4, 0));
    int connected = 0;
    auto cycles = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            // Keep the accept queue short: the server drops what we close.
            if (connectedCount.load() > 100) {
                ASSERT_TRUE(waitUntil([] { return connectedCount.load() < 20; }, 10000));
            }
            std::string ip = "127.0.2." + std::to_string(2 + i % 200);
            PlatSocket s;
            if (platConnect(ip.c_str(), "127.0.0.1", port, &s) != PLAT_OK) continue;
            ++connected;
            if (i % 3 == 1) platSend(s, heartbeat.data(), static_cast<int>(heartbeat.size()));
            if (i % 3 == 2) platSend(s, hello.data(), static_cast<int>(hello.size()));
            platCloseSocket(s);
        }
    };
    // Connections closed before the server took them still wait in its
    // accept queue. The queue is served in order: once a marker camera is
    // admitted, every earlier connection has been taken (and is dropped at
    // its end of stream), so an empty table then stays empty.
    int markers = 0;
    auto settle = [&] {
        // Each marker comes from an address of its own. Once, in a TSan run
        // on two busy cores, a marker was cut off right after its admission
        // (its connection ended from the camera's side); a second marker
        // then settles the queue all the same.
        camsim::Camera marker;
        bool admitted = false;
        for (int attempt = 0; attempt < 3 && !admitted; ++attempt) {
            std::string ip = "127.0.4." + std::to_string(2 + markers++);
            admitted = camsim::admit(marker, port, ip.c_str());
            if (!admitted) {
                ASSERT_TRUE(waitUntil([] { return connectedCount.load() == 0; }, 10000));
            }
        }
        ASSERT_TRUE(admitted);
        ASSERT_TRUE(waitUntil([] { return connectedCount.load() == 1; }, 10000));
        marker.close();
        ASSERT_TRUE(waitUntil([] { return connectedCount.load() == 0; }, 10000));
    };
    // Descriptors of the process with the server running (both threads
    // past their start, as a camera that came and went shows) and no
    // camera; -1 where the system cannot count them (Wine).
    settle();
    int baseline = platOpenHandleCount();
    cycles(0, connectCycles / 2);
    settle();

    // The table fills up; the 201st camera is refused and nothing else moves.
    std::vector<PlatSocket> held;
    for (int n = 0; n < CLIENT_TABLE_SIZE; ++n) {
        std::string ip = "127.0.3." + std::to_string(2 + n);
        PlatSocket s;
        ASSERT_EQ(platConnect(ip.c_str(), "127.0.0.1", port, &s), PLAT_OK) << ip;
        held.push_back(s);
    }
    ASSERT_TRUE(waitUntil([] { return connectedCount.load() == CLIENT_TABLE_SIZE; }, 10000));
    {
        camsim::Camera extra;
        ASSERT_TRUE(extra.connect("127.0.3.250", port));
        EXPECT_TRUE(extra.waitClosed(5000)) << "the 201st camera was kept";
    }
    EXPECT_TRUE(waitForLog("连接个数超出上限！"));
    EXPECT_EQ(connectedCount.load(), CLIENT_TABLE_SIZE);
    for (PlatSocket s : held) platCloseSocket(s);
    ASSERT_TRUE(waitUntil([] { return connectedCount.load() == 0; }, 10000));

    cycles(connectCycles / 2, connectCycles);
    platNetStop();
    EXPECT_GT(connected, connectCycles * 9 / 10);
    settle();
    // Every socket the server accepted was closed again.
    if (baseline >= 0) {
        EXPECT_TRUE(waitUntil([&] { return platOpenHandleCount() <= baseline; }, 10000))
            << "open descriptors: " << platOpenHandleCount() << ", at the start: " << baseline;
    } else {
        std::printf("open handles cannot be counted here; not compared\n");
    }
    // And the table holds no picture buffer or white list.
    platMutexLock(&tableLock);
    for (const ClientSlot& slot : clientTable) {
        EXPECT_EQ(slot.plate.picture.buffer, nullptr);
        EXPECT_EQ(slot.whiteList.list, nullptr);
    }
    platMutexUnlock(&tableLock);
}

// ---- an application that calls exports from every callback -----------------------

// The exports a callback calls, with the camera it was called for.
void callExports(const char* camera, std::atomic<int>* failures) {
    char storage[CLIENT_TABLE_SIZE][16];
    char* buffers[CLIENT_TABLE_SIZE];
    for (int i = 0; i < CLIENT_TABLE_SIZE; ++i) buffers[i] = storage[i];
    if (getZQCAMinfo(buffers, CLIENT_TABLE_SIZE) < 0) ++*failures;
    int progress = 0, state = 0;
    int q = zezavaQueryWhiteListProgress(camera, &progress, &state);
    if (q != 0 && q != -2) ++*failures;  // -2 once the camera has gone
    char version[20];
    int v = zezavaGetVersion(camera, version);
    if (v != 0 && v != -2) ++*failures;
    int o = zezavaOpen(camera);
    if (o != 0 && o != -2) ++*failures;
    int led = zezavaLedShow_ZF1(camera, "callback;");
    if (led != 0 && led != -2) ++*failures;
}

TEST_F(FaultTest, ExportsCalledFromEveryCallbackWork) {
    writeFile("list.txt", std::string(3500, 'x'));
    std::atomic<int> failures{0};
    std::atomic<int> plates{0}, states{0}, ends{0};
    std::atomic<int> opensWhileAdmitted{0};
    duringPlate = [&](const char* camera) {
        ++plates;
        if (zezavaOpen(camera) == 0) ++opensWhileAdmitted;
        callExports(camera, &failures);
    };
    duringState = [&](const char* camera) {
        ++states;
        callExports(camera, &failures);
    };
    duringWhiteListEnd = [&](const char* camera) {
        ++ends;
        callExports(camera, &failures);
    };
    startBackground(3);

    camsim::Camera cam;
    ASSERT_TRUE(camsim::admit(cam, port, "127.0.0.2"));
    camsim::addCommandResponder(cam);
    auto receiver = camsim::WhiteListReceiver::install(cam);
    // A plate result, a state report and a complete white list.
    ASSERT_TRUE(sendWholePicture(cam, 0, 0, 40000));
    ASSERT_EQ(zezavaQueryStatus("127.0.0.2"), 0);
    ASSERT_EQ(zezavaImportWhiteList("127.0.0.2", "list.txt"), 0);
    ASSERT_TRUE(receiver->waitComplete(1, 5000));
    ASSERT_TRUE(waitUntil([&] { return plates.load() == 1 && states.load() >= 1 && ends.load() == 1; }, 5000));
    EXPECT_EQ(opensWhileAdmitted.load(), 1);  // the plate callback opened the barrier of the camera just read
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    EXPECT_GE(camsim::framesWithCommand(cam, 'R').size(), 4u);

    // A white-list end through the drop of the camera: its callback runs as
    // the camera leaves the table.
    camsim::Camera leaving;
    ASSERT_TRUE(camsim::admit(leaving, port, "127.0.0.3"));
    auto quiet = camsim::WhiteListReceiver::install(leaving);
    ASSERT_TRUE(quiet->goSilentAt(leaving, 1, [] { return zezavaImportWhiteList("127.0.0.3", "list.txt") == 0; }));
    leaving.close();
    ASSERT_TRUE(waitUntil([&] { return ends.load() == 2; }, 5000));

    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(inTable("127.0.0.2"));
    expectBackgroundClean();
}

}  // namespace
