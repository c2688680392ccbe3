// The receive thread over real loopback connections with simulated
// cameras: reads, answers, drops and the table closing up behind them.
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "table/client_table.h"
#include "server/server.h"
#include "support/harness.h"

using namespace testing_support;
using camsim::Bytes;
using camsim::Camera;

namespace {

// Admits the camera at index i as the handshake would. Tests admit a camera
// before it sends anything and then have it send a heartbeat, so the
// receive thread reads the status only after data that the test sent later.
void admit(int i) { setAdmissionStatus(&clientTable[i], ADMISSION_ADMITTED); }

bool heartbeatAnswered(Camera& camera, uint32_t sequence) {
    size_t from = camera.frameCount();
    if (!camera.sendHeartbeat(sequence)) return false;
    return camera.waitFor([sequence](const camsim::Frame& f) { return f.command == 'F' && f.sequence == sequence; },
                          5000, nullptr, from);
}

std::vector<std::unique_ptr<Camera>> connectCameras(int count, uint16_t port, int firstAddress = 2) {
    std::vector<std::unique_ptr<Camera>> cameras;
    for (int i = 0; i < count; ++i) {
        cameras.emplace_back(new Camera());
        EXPECT_TRUE(cameras.back()->connect(loopback(firstAddress + i).c_str(), port)) << i;
        // Cameras take their slots in the order they connect.
        EXPECT_TRUE(countIs(i + 1)) << i;
    }
    return cameras;
}

// The log line for one frame's trace, from "Recv(" to its end.
std::string traceLine(const std::string& log, const std::string& name) {
    size_t at = log.find("Recv(" + name + "): ");
    if (at == std::string::npos) return "";
    size_t end = log.find('\n', at);
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

class ReceiveTest : public ServerTest {};

TEST_F(ReceiveTest, HeartbeatIsAnsweredExactlyAndNotLogged) {
    Camera camera;
    ASSERT_TRUE(camera.connect("127.0.0.2", port));
    ASSERT_TRUE(countIs(1));
    ASSERT_TRUE(camera.sendHeartbeat(7));
    camsim::Frame answer;
    ASSERT_TRUE(camera.waitCommand('F', 5000, &answer));
    EXPECT_EQ(camsim::hex(answer.raw), "fb 00 00 00 07 46 00 01 00 00 00 01 00 00 4f fe ");
    std::string log = logText();
    EXPECT_EQ(log.find("Recv("), std::string::npos) << log;
    EXPECT_EQ(log.find("Send("), std::string::npos) << log;
}

TEST_F(ReceiveTest, FramesSplitOrJoinedByTheCameraAreAllAnswered) {
    Camera camera;
    ASSERT_TRUE(camera.connect("127.0.0.2", port));
    ASSERT_TRUE(countIs(1));
    // Byte by byte, with pauses, so each byte is a read of its own.
    ASSERT_TRUE(camera.sendSplit(camsim::encodeFrame(21, 'F', 1, 0, Bytes()), 1, 2));
    // Three heartbeats in one write.
    Bytes three;
    for (uint32_t s : {22u, 23u, 24u}) {
        Bytes f = camsim::encodeFrame(s, 'F', 1, 0, Bytes());
        three.insert(three.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(camera.sendRaw(three));
    ASSERT_TRUE(waitUntil([&] { return camera.frameCount() == 4; }, 5000));
    std::vector<camsim::Frame> got = camera.frames();
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].sequence, 21 + i);
}

TEST_F(ReceiveTest, IgnoredAndUnknownCommandsUnderDeviceIdAddressing) {
    zezavaSetCommunicateWay(2);
    Camera camera;
    ASSERT_TRUE(camera.connect("127.0.0.2", port));
    ASSERT_TRUE(countIs(1));
    platMutexLock(&tableLock);
    std::strcpy(clientTable[0].identity.deviceId, "CAM01");
    platMutexUnlock(&tableLock);
    ASSERT_TRUE(camera.sendFrame(1, 'E', 1, 0, Bytes{0x01}));
    ASSERT_TRUE(camera.sendFrame(2, 'A', 1, 0, Bytes()));
    ASSERT_TRUE(heartbeatAnswered(camera, 3));
    // The other-command line names the IP text, not the device ID.
    EXPECT_TRUE(waitUntil([] { return consoleContains("127.0.0.2 : other command:A\n"); }, 3000));
    EXPECT_FALSE(consoleContains("other command:E"));
    EXPECT_FALSE(consoleContains("CAM01"));
    EXPECT_EQ(camera.frameCount(), 1u);  // only the heartbeat's answer
}

TEST_F(ReceiveTest, TraceLineOnlyFromThresholdSix) {
    Camera camera;
    ASSERT_TRUE(camera.connect("127.0.0.2", port));
    ASSERT_TRUE(countIs(1));
    ASSERT_EQ(zezavaEnableSaveLog(1, 5, 7, folder.c_str()), 2);
    Bytes answer = camsim::encodeFrame(40, 'R', 1, 0, Bytes{0x00});
    ASSERT_TRUE(camera.sendRaw(answer));
    ASSERT_TRUE(heartbeatAnswered(camera, 41));  // the 'R' was read before it
    EXPECT_EQ(traceLine(logText(), "127.0.0.2"), "");

    ASSERT_EQ(zezavaEnableSaveLog(1, 6, 7, folder.c_str()), 2);
    ASSERT_TRUE(camera.sendRaw(answer));
    ASSERT_TRUE(waitForLog("Recv(127.0.0.2): "));
    std::string line = traceLine(logText(), "127.0.0.2");
    EXPECT_EQ(line, "Recv(127.0.0.2): " + camsim::hex(answer) + "\n");
    EXPECT_EQ(line.substr(std::strlen("Recv(127.0.0.2): "), 3), "fb ");
    EXPECT_EQ(line.substr(line.size() - 4), "fe \n");
    EXPECT_NE(logText().find("[TRACE](Client)"), std::string::npos) << logText();
}

TEST_F(ReceiveTest, ClosingAdmittedCameraIsDroppedAndTheNextMovesDown) {
    auto cameras = connectCameras(3, port);
    admit(0);
    ASSERT_TRUE(heartbeatAnswered(*cameras[0], 1));
    cameras[0]->close();
    ASSERT_TRUE(countIs(2));
    EXPECT_EQ(ipAt(0), "127.0.0.3");
    EXPECT_EQ(ipAt(1), "127.0.0.4");
    EXPECT_TRUE(waitForLog("127.0.0.2相机断开\n"));
    EXPECT_NE(logText().find("[FATAL]"), std::string::npos);
    EXPECT_TRUE(consoleContains("127.0.0.2 cilent disconnect in "));
    EXPECT_TRUE(heartbeatAnswered(*cameras[1], 5));
    EXPECT_TRUE(heartbeatAnswered(*cameras[2], 6));

    // A camera that was never admitted goes without a word.
    cameras[2]->close();
    ASSERT_TRUE(countIs(1));
    EXPECT_EQ(ipAt(0), "127.0.0.3");
    EXPECT_EQ(logText().find("127.0.0.4相机断开"), std::string::npos);
    EXPECT_FALSE(consoleContains("127.0.0.4 cilent disconnect"));

    // The one that left may come back: a fresh slot at the end.
    Camera again;
    ASSERT_TRUE(again.connect("127.0.0.2", port));
    ASSERT_TRUE(countIs(2));
    EXPECT_EQ(ipAt(1), "127.0.0.2");
    EXPECT_TRUE(heartbeatAnswered(again, 7));
}

TEST_F(ReceiveTest, TwoAdjacentDropsInOneSweep) {
    auto cameras = connectCameras(5, port);  // .2 .3 .4 .5 .6
    for (int i = 0; i < 5; ++i) admit(i);
    for (auto& camera : cameras) ASSERT_TRUE(heartbeatAnswered(*camera, 1));
    // The heartbeat's white-list step takes the table lock after the answer
    // left; a frame of the last camera, sent after every answer arrived,
    // is handled only once all those steps are done.
    ASSERT_TRUE(cameras[4]->sendFrame(2, 'A', 1, 0, Bytes()));
    ASSERT_TRUE(waitUntil([] { return consoleContains("127.0.0.6 : other command:A\n"); }, 3000));
    // Hold the table while the first camera's drop waits for it: by the
    // time its log line is written, the wait of that pass is over, so the
    // cameras at indexes 2 and 3 both close before the next wait and are
    // found closed in the same sweep.
    platMutexLock(&tableLock);
    cameras[0]->close();
    bool firstSeen = waitForLog("127.0.0.2相机断开\n");
    cameras[2]->close();
    cameras[3]->close();
    platMutexUnlock(&tableLock);
    ASSERT_TRUE(firstSeen);
    ASSERT_TRUE(countIs(2));
    EXPECT_EQ(ipAt(0), "127.0.0.3");
    EXPECT_EQ(ipAt(1), "127.0.0.6");
    EXPECT_TRUE(waitForLog("127.0.0.4相机断开\n"));
    EXPECT_TRUE(waitForLog("127.0.0.5相机断开\n"));
    EXPECT_TRUE(consoleContains("127.0.0.4 cilent disconnect in "));
    EXPECT_TRUE(consoleContains("127.0.0.5 cilent disconnect in "));
    EXPECT_TRUE(heartbeatAnswered(*cameras[1], 2));
    EXPECT_TRUE(heartbeatAnswered(*cameras[4], 2));
}

TEST_F(ReceiveTest, RefusedCameraIsDroppedAtItsNextDataUnanswered) {
    Camera camera;
    ASSERT_TRUE(camera.connect("127.0.0.2", port));
    ASSERT_TRUE(countIs(1));
    setAdmissionStatus(&clientTable[0], ADMISSION_REFUSED);
    ASSERT_TRUE(camera.sendHeartbeat(5));
    ASSERT_TRUE(countIs(0));
    EXPECT_TRUE(waitForLog("127.0.0.2相机不支持SDK\n"));
    EXPECT_TRUE(camera.waitClosed(5000));
    EXPECT_EQ(camera.frameCount(), 0u);
}

TEST_F(ReceiveTest, SilentCamerasAreDroppedWhileAnotherKeepsSending) {
    serverSetTimingForTests(50, 400);
    auto cameras = connectCameras(3, port);  // .2 silent and admitted, .3 talks, .4 silent
    admit(0);
    admit(1);
    // (The statuses are read after .3's heartbeats, which the test sends
    // after admitting.) .3 sends a heartbeat every 50 ms; the silent ones go once they have
    // been quiet for their own 400 ms.
    uint32_t sequence = 1;
    for (; sequence < 200 && connectedCount.load() > 1; ++sequence) {
        ASSERT_TRUE(heartbeatAnswered(*cameras[1], sequence));
        platSleepMs(50);  // the camera's heartbeat interval
    }
    ASSERT_EQ(connectedCount.load(), 1);
    EXPECT_EQ(ipAt(0), "127.0.0.3");
    EXPECT_TRUE(waitForLog("127.0.0.2超时30s,断开\n"));
    EXPECT_TRUE(consoleContains("127.0.0.2 cilent disconnect in "));
    // The camera that was never admitted goes without a word.
    EXPECT_EQ(logText().find("127.0.0.4超时"), std::string::npos);
    EXPECT_FALSE(consoleContains("127.0.0.4 cilent disconnect"));
    EXPECT_TRUE(cameras[0]->waitClosed(5000));
    EXPECT_TRUE(cameras[2]->waitClosed(5000));
    EXPECT_TRUE(heartbeatAnswered(*cameras[1], sequence));
}

TEST_F(ReceiveTest, SeventyCamerasAreAllRead) {
    const int count = 70;  // 127.0.0.2 .. 127.0.0.71: more than one wait of 64
    auto cameras = connectCameras(count, port);
    ASSERT_EQ(connectedCount.load(), count);
    for (int i = 0; i < count; ++i) ASSERT_TRUE(cameras[static_cast<size_t>(i)]->sendHeartbeat(1000 + i)) << i;
    for (int i = 0; i < count; ++i) {
        uint32_t s = static_cast<uint32_t>(1000 + i);
        EXPECT_TRUE(cameras[static_cast<size_t>(i)]->waitFor(
            [s](const camsim::Frame& f) { return f.command == 'F' && f.sequence == s; }, 5000))
            << loopback(2 + i);
    }
}

TEST_F(ReceiveTest, GarbageFromOneCameraLeavesTheOthersAlone) {
    auto cameras = connectCameras(2, port);
    std::mt19937 random(7);
    Bytes junk(20000);
    for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
    Bytes storm(9000, 0xFB);
    Bytes longRun(12000, 0x01);  // an FB then no FE for 12 KB
    longRun[0] = 0xFB;
    for (const Bytes* bad : {&junk, &storm, &longRun}) {
        ASSERT_TRUE(cameras[0]->sendRaw(*bad));
        ASSERT_TRUE(heartbeatAnswered(*cameras[1], 1));
    }
    // The stream picks up again at the next FB.
    EXPECT_TRUE(heartbeatAnswered(*cameras[0], 2));
    EXPECT_EQ(connectedCount.load(), 2);
}

}  // namespace
