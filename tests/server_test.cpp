// The server spine: start and stop, the client table, the accept loop and
// the key checks.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "camsim/camsim.h"
#include "camsim/dialogue.h"
#include "platform/platform.h"
#include "platform/process_stats.h"
#include "table/client_table.h"
#include "server/server.h"
#include "log/log_queue.h"
#include "support/harness.h"

using namespace testing_support;

namespace {

// ---- key checks ------------------------------------------------------------

struct KeyCase {
    const char* text;
    int ip;  // isValidIpText
    int id;  // isValidDeviceId
};

TEST(KeyCheck, IpTextAndDeviceIdShapes) {
    const KeyCase cases[] = {
        {"192.168.1.10", 1, -1},
        {" 192. 168. 1. 10", 1, -1},  // blanks before each number are skipped
        {"0.0.0.0", 1, -1},
        {"255.255.255.255", 1, -1},
        {"256.1.1.1", -1, -1},
        {"1.2.3", -1, -1},     // two full stops
        {"1..2.3", -1, -1},    // full stops in a row
        {"1 .2.3.4", -1, -1},  // blank between a number and its stop
        {"1.2.3.4.", -1, -1},  // four full stops
        {"a.b.c.d", -1, -1},
        {"", -1, 0},  // the empty ID passes and matches nothing
        {"123456789012.1.1.1", -1, -1},
        {"1.2.3.4         000000000", -1, -1},  // over 23 characters
        {"CAM01", -1, 5},
        {"cam01", -1, -1},  // lower case is no device ID
        {"ALL", -1, 3},
        {"99999999999999999999.1.1.1", -1, -1},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(isValidIpText(c.text), c.ip) << '"' << c.text << '"';
        EXPECT_EQ(isValidDeviceId(c.text), c.id) << '"' << c.text << '"';
    }
    EXPECT_EQ(isValidIpText(nullptr), -1);
    EXPECT_EQ(isValidDeviceId(nullptr), -1);
}

TEST(KeyCheck, ModeDecidesWhichShapePasses) {
    ASSERT_EQ(zezavaSetCommunicateWay(1), 0);
    EXPECT_EQ(checkCameraKey("10.0.0.1"), 0);
    EXPECT_EQ(checkCameraKey("CAM01"), -1);
    ASSERT_EQ(zezavaSetCommunicateWay(2), 0);
    EXPECT_EQ(checkCameraKey("10.0.0.1"), -1);  // full stops are no ID characters
    EXPECT_EQ(checkCameraKey("CAM01"), 0);
    EXPECT_EQ(checkCameraKey("cam01"), -1);
    EXPECT_EQ(checkCameraKey(""), -1);  // no camera is admitted without an ID
    for (int bad : {0, 3, -1}) {
        EXPECT_EQ(zezavaSetCommunicateWay(bad), -1);
        EXPECT_EQ(communicateWay.load(), 2) << "mode " << bad << " changed the setting";
    }
    zezavaSetCommunicateWay(1);
}

// ---- lifecycle ----------------------------------------------------------------

class LifecycleTest : public LibraryTest {
  protected:
    void TearDown() override {
        SocketClose();
        LibraryTest::TearDown();
    }
};

TEST_F(LifecycleTest, PortFromConfigHexAndOctal) {
    for (const char* format : {"[server]\nport = 0x%x\n", "[SERVER]\nPort=0%o\n", "[server]\nport=%u ; note\n"}) {
        uint16_t p = camsim::freePort();
        char ini[128];
        std::snprintf(ini, sizeof ini, format, p);
        writeFile("ConfigA.ini", ini);
        ASSERT_EQ(SocketInit(0), 0) << ini;
        camsim::Camera cam;
        EXPECT_TRUE(cam.connect("127.0.0.2", p)) << ini;
        cam.close();
        SocketClose();
    }
}

TEST_F(LifecycleTest, ConfigWithoutUsablePortGivesMinusOne) {
    EXPECT_EQ(SocketInit(-1), -1);  // no ConfigA.ini at all
    const char* bad[] = {"",
                         "[server]\n",
                         "[server]\nport=abc\n",
                         "[other]\nport=9000\n",
                         "\xff\xfe\x00\x01garbage",
                         "[server]\nport=0\n"};
    for (const char* text : bad) {
        writeFile("ConfigA.ini", text);
        EXPECT_EQ(SocketInit(0), -1) << text;
    }
    std::string log = logText();
    EXPECT_EQ(log.find("DURIRERA start!"), std::string::npos) << "nothing may start without a port";
}

TEST_F(LifecycleTest, PortHeldByAnotherSocketGivesMinusFour) {
    platNetStart();
    PlatSocket holder;
    int stage = 0;
    ASSERT_EQ(platListen(0, 1, &holder, &stage), PLAT_OK);
    int held = platLocalPort(holder);
    EXPECT_EQ(SocketInit(held), -4);
    EXPECT_TRUE(waitForLog("绑定 错误\n"));
    platCloseSocket(holder);
    platNetStop();
    // The failed start left nothing behind: the same port starts now.
    EXPECT_EQ(SocketInit(held), 0);
}

// A start that fails after the listening socket is open (at either of the
// two wakers) gives back all it opened, so the next start on the same port
// works and no descriptor stays behind.
TEST_F(LifecycleTest, FailedWakerUnwindsTheStart) {
    const struct {
        const char* what;
        int failingOpen;  // 1: the receive waker, 2: the accept waker
    } cases[] = {{"receive waker", 1}, {"accept waker", 2}};
    for (const auto& c : cases) {
        uint16_t p = camsim::freePort();
        flushLog();  // the log thread holds the day's file open only while it writes
        int handles = platOpenHandleCount();
        platFailNthForTests(PLAT_FAULT_WAKER, c.failingOpen);
        EXPECT_EQ(SocketInit(p), DURIRERA_E_INIT_SOCKET) << c.what;
        EXPECT_EQ(platFailForTests(PLAT_FAULT_WAKER, 0), 1) << c.what;
        flushLog();
        if (handles >= 0) {
            EXPECT_EQ(platOpenHandleCount(), handles) << c.what;
        }
        ASSERT_EQ(SocketInit(p), DURIRERA_OK) << c.what;
        camsim::Camera cam;
        EXPECT_TRUE(cam.connect("127.0.0.2", p)) << c.what;
        cam.close();
        SocketClose();
    }
}

TEST_F(LifecycleTest, PortAboveSixteenBitsUsesLowBits) {
    uint16_t p = camsim::freePort();
    ASSERT_EQ(SocketInit(0x10000 + p), 0);
    camsim::Camera cam;
    EXPECT_TRUE(cam.connect("127.0.0.2", p));
}

TEST_F(LifecycleTest, RestartOnTheSamePortAndSecondInitRefused) {
    uint16_t p = camsim::freePort();
    ASSERT_EQ(SocketInit(p), 0);
    EXPECT_EQ(SocketInit(p), DURIRERA_E_INIT_RUNNING);
    {
        camsim::Camera cam;
        ASSERT_TRUE(cam.connect("127.0.0.2", p));
        ASSERT_TRUE(countIs(1));
        EXPECT_EQ(SocketClose(), 0);
        EXPECT_TRUE(cam.waitClosed(3000)) << "SocketClose closes the camera connections";
        EXPECT_EQ(connectedCount.load(), 0);
    }
    EXPECT_TRUE(consoleContains("acceptClient thread end!\n"));
    EXPECT_TRUE(consoleContains("selectClient thread end!\n"));
    EXPECT_TRUE(waitForLog("acceptClient线程退出！\n"));
    EXPECT_TRUE(waitForLog("selectClient线程退出！\n"));
    EXPECT_TRUE(waitForLog("关闭设备网络SDK\n"));
    ASSERT_EQ(SocketInit(p), 0) << "a restart binds the same port at once";
    camsim::Camera again;
    EXPECT_TRUE(again.connect("127.0.0.3", p));
    EXPECT_TRUE(countIs(1));
}

TEST_F(LifecycleTest, LittleEndianLineOnlyAtThresholdSeven) {
    ASSERT_EQ(zezavaEnableSaveLog(1, 5, 7, folder.c_str()), 2);
    ASSERT_EQ(SocketInit(camsim::freePort()), 0);
    SocketClose();
    EXPECT_EQ(logText().find("CPU采用小端模式"), std::string::npos);
    ASSERT_EQ(zezavaEnableSaveLog(1, 7, 7, folder.c_str()), 2);
    ASSERT_EQ(SocketInit(camsim::freePort()), 0);
    EXPECT_TRUE(waitForLog("CPU采用小端模式\n"));
    EXPECT_TRUE(waitForLog("DURIRERA start!\n"));
}

// Application threads starting and stopping the server at once, while
// cameras come and go: each start and stop asks whether it runs on one of
// the server's threads before it takes the lifecycle lock, while another
// thread's start is writing the thread records. ThreadSanitizer sees a
// racy read there; every build sees a crash or a hang.
TEST_F(LifecycleTest, StartsAndStopsFromSeveralThreadsWhileCamerasChurn) {
    uint16_t p = camsim::freePort();
    const int rounds = scaledForBuild(60, 20, 15);
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int n = 0; !done.load(); ++n) {
            camsim::Camera cam;
            if (cam.connect(loopback(2 + n % 50).c_str(), p)) camsim::sayHello(cam, 4);
            platSleepMs(1);
        }
    });
    std::vector<std::thread> hosts;
    std::atomic<int> started{0};
    for (int h = 0; h < 2; ++h) {
        hosts.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                int result = SocketInit(p);
                EXPECT_TRUE(result == 0 || result == DURIRERA_E_INIT_RUNNING || result == DURIRERA_E_INIT_BIND)
                    << result;
                if (result == 0) started.fetch_add(1);
                platSleepMs(2);
                EXPECT_EQ(SocketClose(), 0);
            }
        });
    }
    for (std::thread& t : hosts) t.join();
    done.store(true);
    churn.join();
    EXPECT_GT(started.load(), 0);
    EXPECT_EQ(connectedCount.load(), 0);
}

TEST_F(LifecycleTest, CloseWithoutStartIsHarmless) {
    EXPECT_EQ(SocketClose(), 0);
    EXPECT_EQ(SocketClose(), 0);
    EXPECT_EQ(getZQCAMinfo(nullptr, 1), -1);
}

// ---- the table and the accept loop ------------------------------------------------

class TableTest : public ServerTest {};

TEST_F(TableTest, DuplicateIpRefusedWhileFirstIsInHandshake) {
    camsim::Camera first, second;
    ASSERT_TRUE(first.connect("127.0.0.2", port));
    ASSERT_TRUE(countIs(1));
    ASSERT_TRUE(second.connect("127.0.0.2", port));
    EXPECT_TRUE(second.waitClosed(3000));
    EXPECT_TRUE(waitForLog("设备重复！\n"));
    EXPECT_EQ(connectedCount.load(), 1);
    EXPECT_TRUE(first.connected());
    // The log holds the GBK bytes of the text.
    EXPECT_NE(logText().find("\xc9\xe8\xb1\xb8\xd6\xd8\xb8\xb4\xa3\xa1"), std::string::npos);
}

TEST_F(TableTest, SameIpAllowedUnderDeviceIdAddressing) {
    zezavaSetCommunicateWay(2);
    camsim::Camera first, second;
    ASSERT_TRUE(first.connect("127.0.0.2", port));
    ASSERT_TRUE(second.connect("127.0.0.2", port));
    EXPECT_TRUE(countIs(2));
    zezavaSetCommunicateWay(1);
}

TEST_F(TableTest, TwoHundredAndFirstRefusedThenTakenAfterALeave) {
    std::vector<std::unique_ptr<camsim::Camera>> cams;
    for (int i = 0; i < CLIENT_TABLE_SIZE; ++i) {
        cams.emplace_back(new camsim::Camera);
        char ip[16];
        std::snprintf(ip, sizeof ip, "127.0.%d.%d", 1 + i / 250, 2 + i % 250);
        ASSERT_TRUE(cams.back()->connect(ip, port)) << ip;
    }
    ASSERT_TRUE(countIs(CLIENT_TABLE_SIZE));
    camsim::Camera extra;
    ASSERT_TRUE(extra.connect("127.0.9.9", port));
    EXPECT_TRUE(extra.waitClosed(3000));
    EXPECT_TRUE(waitForLog("连接个数超出上限！\n"));
    EXPECT_EQ(connectedCount.load(), CLIENT_TABLE_SIZE);

    cams[0]->close();
    ASSERT_TRUE(countIs(CLIENT_TABLE_SIZE - 1));
    EXPECT_EQ(ipAt(0), "127.0.1.3") << "the table closed up in order";
    camsim::Camera next;
    ASSERT_TRUE(next.connect("127.0.9.10", port));
    EXPECT_TRUE(countIs(CLIENT_TABLE_SIZE));
    EXPECT_EQ(ipAt(CLIENT_TABLE_SIZE - 1), "127.0.9.10");
    EXPECT_TRUE(next.connected());
}

TEST_F(TableTest, NewSlotStartsFresh) {
    camsim::Camera cam;
    ASSERT_TRUE(cam.connect("127.0.0.2", port));
    ASSERT_TRUE(countIs(1));
    platMutexLock(&tableLock);
    const ClientSlot& s = clientTable[0];
    EXPECT_EQ(s.identity.admissionStatus, ADMISSION_CONNECTED);
    EXPECT_EQ(s.identity.capabilityWord1, 1);
    EXPECT_EQ(s.identity.capabilityWord2, 2);
    EXPECT_NE(s.identity.remotePort, 0);
    EXPECT_EQ(s.link.carry.length, 0);
    EXPECT_EQ(s.whiteList.state, 0);
    platMutexUnlock(&tableLock);
}

TEST_F(TableTest, ListingAndLookupSeeOnlyAdmittedCameras) {
    // Cameras A, C and D pass the handshake; B stays connected without it.
    camsim::Camera a, b, c, d;
    ASSERT_TRUE(camsim::admit(a, port, "127.0.0.2", "IPC_Charge_A_4.0", "CAMA"));
    ASSERT_TRUE(b.connect("127.0.0.3", port));
    ASSERT_TRUE(countIs(2));
    ASSERT_TRUE(camsim::admit(c, port, "127.0.0.4", "IPC_Charge_A_4.0", "CAMC"));
    ASSERT_TRUE(camsim::admit(d, port, "127.0.0.5", "IPC_Charge_A_4.0", "CAMD"));

    char first[16], second[16];
    std::memset(first, 'x', sizeof first);
    std::memset(second, 'x', sizeof second);
    char* two[] = {first, second};
    EXPECT_EQ(getZQCAMinfo(two, 2), 2);
    EXPECT_STREQ(first, "127.0.0.2");
    EXPECT_STREQ(second, "127.0.0.4") << "the connected but unadmitted camera is skipped";

    char bufs[4][16];
    char* four[] = {bufs[0], bufs[1], bufs[2], bufs[3]};
    EXPECT_EQ(getZQCAMinfo(four, 4), 3);
    EXPECT_STREQ(bufs[3], "");
    EXPECT_EQ(getZQCAMinfo(four, 0), -1);
    EXPECT_EQ(getZQCAMinfo(nullptr, 2), -1);

    platMutexLock(&tableLock);
    EXPECT_EQ(findAdmittedCamera_locked("127.0.0.4"), &clientTable[2]);
    EXPECT_EQ(findAdmittedCamera_locked("127.0.0.3"), nullptr) << "not admitted";
    EXPECT_EQ(findAdmittedCamera_locked("127.0.0.9"), nullptr);
    platMutexUnlock(&tableLock);

    zezavaSetCommunicateWay(2);
    EXPECT_EQ(getZQCAMinfo(two, 2), 2);
    EXPECT_STREQ(first, "CAMA");
    EXPECT_STREQ(second, "CAMC");
    platMutexLock(&tableLock);
    EXPECT_EQ(findAdmittedCamera_locked("CAMD"), &clientTable[3]);
    EXPECT_EQ(findAdmittedCamera_locked("127.0.0.5"), nullptr);
    EXPECT_EQ(findAdmittedCamera_locked(""), nullptr) << "the empty ID matches no camera";
    platMutexUnlock(&tableLock);
    zezavaSetCommunicateWay(1);
}

// Out of descriptors the pending connection stays queued: the accept loop
// waits between tries instead of spinning, says so once, and takes the
// camera as soon as accepting works again.
TEST_F(TableTest, AcceptWaitsWhileOutOfResources) {
    platFailAcceptsForTests(-1);
    camsim::Camera cam;
    ASSERT_TRUE(cam.connect("127.0.0.2", port));
    platSleepMs(600);
    int tries = platFailAcceptsForTests(-1);
    EXPECT_GE(tries, 2);
    EXPECT_LE(tries, 15) << "a spinning loop tries hundreds of thousands of times";
    EXPECT_EQ(connectedCount.load(), 0);
    platSleepMs(300);
    platFailAcceptsForTests(0);
    EXPECT_TRUE(countIs(1));
    EXPECT_TRUE(cam.connected());
    size_t lines = 0;
    for (const std::string& line : consoleLines())
        if (line.find("accept: out of resources") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1u) << "one line per episode";
    EXPECT_TRUE(waitForLog("[ERROR](Server): 接受连接失败:资源不足,100ms后重试\n"));
    EXPECT_TRUE(waitForLog("[INFO](Server): 接受连接恢复\n"));
}

}  // namespace
