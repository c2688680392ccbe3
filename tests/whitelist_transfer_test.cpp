// The white-list upload over loopback: start message, data packets, the
// camera's replies, the heartbeat limit, drops, the exports' results and
// the decided changes (fresh conversion of a changed CSV, nothing left of a
// failed one, callbacks with no lock held).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camsim.h"
#include "camsim/dialogue.h"
#include "camsim/plate.h"
#include "camsim/whitelist.h"
#include "log/log_queue.h"
#include "platform/platform.h"
#include "table/client_table.h"
#include "support/harness.h"

using namespace testing_support;

namespace {

// A callback that calls back into the library, as an application may.
int queryResultInCallback = 1;
void DURIRERA_CALLBACK queryFromCallback(const char* name, int progress, int state) {
    int p = -1;
    int s = -1;
    queryResultInCallback = zezavaQueryWhiteListProgress(name, &p, &s);
    recordWhiteListEnd(name, progress, state);
}

std::string bytesOfSize(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>("0123456789abcdef\r\n|\xFB\xFE\xFF"[i % 21]);
    return s;
}

camsim::Bytes toBytes(const std::string& s) { return camsim::Bytes(s.begin(), s.end()); }

const char* const kCsv =
    "userId,carPlate,begin,end,changeTime\n"
    "1,京A00001,2021-3-9 8:05,2022-3-9 8:05,2021-3-9 8:05\n";
const char* const kTxt =
    "userId||carPlate||||begin|end|changeTime||\r\n"
    "1||京A00001||||2021-03-09 08:05:00|2022-03-09 08:05:00|2021-03-09 08:05:00|\r\n";

class WhiteListTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        received = folder + "/received";
        ASSERT_EQ(platCreateFolder(received.c_str()), PLAT_OK);
    }

    // Connects camera n from 127.0.0.<n> and brings it to admitted.
    std::shared_ptr<camsim::WhiteListReceiver> admitted(camsim::Camera& cam, int n, const char* deviceId = nullptr) {
        std::string ip = loopback(n);
        EXPECT_TRUE(camsim::admit(cam, port, ip.c_str(), "IPC_Charge_A_4.0", deviceId));
        // The white-list step of the greeting's last heartbeat runs after its
        // answer; a time request answered later proves it ran, so it cannot
        // count as a heartbeat of the upload the test starts next.
        size_t before = cam.frameCount();
        EXPECT_TRUE(camsim::sendTimeRequestY(cam));
        EXPECT_TRUE(cam.waitCommand('Y', 3000, nullptr, before));
        cam.clearFrames();
        return camsim::WhiteListReceiver::install(cam, received);
    }

    // progress and state through the export (-1 each when it fails).
    std::pair<int, int> query(const char* key) {
        int progress = -1;
        int state = -1;
        if (zezavaQueryWhiteListProgress(key, &progress, &state) != 0) return {-1, -1};
        return {progress, state};
    }

    bool waitState(const char* key, int state, int timeoutMs = 3000) {
        return waitUntil([&] { return query(key).second == state; }, timeoutMs);
    }

    bool waitEnds(size_t count, int timeoutMs = 3000) {
        return waitUntil([&] { return recordedWhiteListEnds().size() >= count; }, timeoutMs);
    }

    // Camera 127.0.0.<n> takes the start and the first packet of a
    // 3,000-byte list, answers neither, and leaves: its transfer is cut in
    // state 2.
    void dropMidUpload(int n) {
        writeFile("list.txt", bytesOfSize(3000));
        std::string ip = loopback(n);
        camsim::Camera cam;
        auto receiver = admitted(cam, n);
        ASSERT_TRUE(receiver->goSilentAt(cam, 1, [&] { return zezavaImportWhiteList(ip.c_str(), "list.txt") == 0; }));
        ASSERT_TRUE(waitState(ip.c_str(), 2));
        cam.close();
        ASSERT_TRUE(waitEnds(1));
    }

    std::vector<camsim::Frame> framesOf(camsim::Camera& cam, uint8_t command) {
        std::vector<camsim::Frame> out;
        for (const camsim::Frame& f : cam.frames())
            if (f.command == command) out.push_back(f);
        return out;
    }

    std::string received;
};

TEST_F(WhiteListTest, PacketCountsLayoutAndTheFileAsReceived) {
    InitZQQueryWhiteListProgressCallbackFun(recordWhiteListEnd);
    camsim::Camera cam;
    auto receiver = admitted(cam, 2);
    struct Case {
        size_t size;
        uint16_t count;
        size_t lastPayload;
    } cases[] = {{1, 2, 3}, {1000, 2, 1002}, {1001, 3, 3}, {2000, 3, 1002}, {2001, 4, 3}};
    size_t uploads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string bytes = bytesOfSize(c.size);
        writeFile("list.txt", bytes);
        cam.clearFrames();
        ASSERT_EQ(zezavaImportWhiteList("127.0.0.2", "list.txt"), 0);
        ++uploads;
        ASSERT_TRUE(receiver->waitComplete(static_cast<int>(uploads), 3000));
        ASSERT_TRUE(waitEnds(uploads));

        std::vector<camsim::Frame> frames = framesOf(cam, 151);
        ASSERT_EQ(frames.size(), static_cast<size_t>(c.count));
        const camsim::Frame& start = frames[0];
        EXPECT_EQ(start.packetIndex, 0);
        EXPECT_EQ(start.packetCount, c.count);
        camsim::Bytes expectedStart = {0, 0};
        camsim::putU32(expectedStart, static_cast<uint32_t>(c.size));
        std::array<uint8_t, 16> digest = camsim::md5Of(toBytes(bytes));
        expectedStart.insert(expectedStart.end(), digest.begin(), digest.end());
        EXPECT_EQ(camsim::hex(start.payload), camsim::hex(expectedStart));
        for (size_t k = 1; k < frames.size(); ++k) {
            EXPECT_EQ(frames[k].packetIndex, k);
            EXPECT_EQ(frames[k].packetCount, c.count);
            EXPECT_TRUE(frames[k].checksumOk);
            EXPECT_EQ(frames[k].payload.size(), k + 1 < frames.size() ? 1002u : c.lastPayload);
            EXPECT_EQ(frames[k].sequence, frames[k - 1].sequence + 1);  // nothing else was sent meanwhile
        }
        camsim::WhiteListUpload u = receiver->uploads().back();
        EXPECT_TRUE(u.inOrder && u.sizeMatches && u.digestMatches);
        EXPECT_EQ(readFile(u.savedPath), bytes);

        EXPECT_EQ(query("127.0.0.2"), std::make_pair(100, 4));
        WhiteListEndReport end = recordedWhiteListEnds().back();
        EXPECT_EQ(end.name, "127.0.0.2");
        EXPECT_EQ(end.progress, 100);
        EXPECT_EQ(end.state, 4);
    }
    // One callback per transfer, each followed by its log line.
    EXPECT_EQ(recordedWhiteListEnds().size(), uploads);
    EXPECT_TRUE(waitForLog("(Client): Recv(127.0.0.2):白名单导入进度:100,导入状态:4\n"));
    EXPECT_NE(logText().find("127.0.0.2调用zezavaImportWhiteList(code:151)[白名单文件:list.txt]\n"), std::string::npos);
}

TEST_F(WhiteListTest, CsvIsConvertedAndTheCameraGetsTheTxtByteForByte) {
    camsim::Camera cam;
    auto receiver = admitted(cam, 2);
    writeFile("list.csv", kCsv);
    ASSERT_EQ(zezavaImportWhiteList("127.0.0.2", "list.csv"), 0);
    ASSERT_TRUE(receiver->waitComplete(1, 3000));
    EXPECT_EQ(readFile("list.txt"), kTxt);
    EXPECT_EQ(readFile(receiver->uploads()[0].savedPath), kTxt);
    EXPECT_TRUE(receiver->uploads()[0].digestMatches);
    // The success line names the path as the caller gave it.
    EXPECT_TRUE(waitForLog("127.0.0.2调用zezavaImportWhiteList(code:151)[白名单文件:list.csv]\n"));
}

TEST_F(WhiteListTest, RepliesEndTheTransfer) {
    InitZQQueryWhiteListProgressCallbackFun(recordWhiteListEnd);
    struct Case {
        int packet;  // the packet whose reply decides
        uint16_t status;
        uint8_t result;
        int state;
        int progress;
    } cases[] = {
        {0, 0, 1, 5, 0},   // the start refused
        {2, 0, 1, 5, 66},  // packet 2 of 3,000 bytes refused
        {1, 1, 0, 3, 33},  // status word 1
        {2, 1, 1, 3, 66},
    };
    writeFile("list.txt", bytesOfSize(3000));
    camsim::Camera cam;
    auto receiver = admitted(cam, 2);
    size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packet * 100 + c.status * 10 + c.result);
        receiver->answer(c.packet, camsim::WhiteListAnswer::reply(c.status, c.result));
        ASSERT_EQ(zezavaImportWhiteList("127.0.0.2", "list.txt"), 0);
        ASSERT_TRUE(waitEnds(++calls));
        WhiteListEndReport end = recordedWhiteListEnds().back();
        EXPECT_EQ(end.state, c.state);
        EXPECT_EQ(end.progress, c.progress);
        EXPECT_EQ(query("127.0.0.2"), std::make_pair(c.progress, c.state));
        receiver->answer(c.packet, camsim::WhiteListAnswer::reply(0, 0));
    }
    // Nothing more was sent after a refusal: each upload stopped at its packet.
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    EXPECT_EQ(recordedWhiteListEnds().size(), calls);
    std::vector<camsim::WhiteListUpload> uploads = receiver->uploads();
    ASSERT_EQ(uploads.size(), 4u);
    EXPECT_EQ(uploads[0].dataPackets, 0);
    EXPECT_EQ(uploads[1].dataPackets, 2);
    EXPECT_EQ(uploads[2].dataPackets, 1);
}

TEST_F(WhiteListTest, SilenceAfterTheStartEndsAtTheSecondHeartbeat) {
    InitZQQueryWhiteListProgressCallbackFun(recordWhiteListEnd);
    writeFile("list.txt", bytesOfSize(3000));
    camsim::Camera cam;
    auto receiver = admitted(cam, 2);
    receiver->answer(0, camsim::WhiteListAnswer::silence());
    ASSERT_EQ(zezavaImportWhiteList("127.0.0.2", "list.txt"), 0);
    EXPECT_EQ(query("127.0.0.2"), std::make_pair(0, 1));
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    EXPECT_EQ(query("127.0.0.2"), std::make_pair(0, 1));
    EXPECT_TRUE(recordedWhiteListEnds().empty());
    // The heartbeat step follows the answer to the heartbeat.
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    ASSERT_TRUE(waitState("127.0.0.2", 5));
    EXPECT_EQ(query("127.0.0.2"), std::make_pair(0, 5));
    ASSERT_TRUE(waitEnds(1));
    ASSERT_EQ(recordedWhiteListEnds().size(), 1u);
    EXPECT_EQ(recordedWhiteListEnds()[0].state, 5);
    EXPECT_EQ(recordedWhiteListEnds()[0].progress, 0);

    // Once sending, heartbeats set no limit; a new upload starts afresh.
    receiver->answer(0, camsim::WhiteListAnswer::reply(0, 0));
    ASSERT_TRUE(receiver->goSilentAt(cam, 1, [] { return zezavaImportWhiteList("127.0.0.2", "list.txt") == 0; }));
    ASSERT_TRUE(waitState("127.0.0.2", 2));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    EXPECT_EQ(query("127.0.0.2"), std::make_pair(33, 2));
    receiver->answer(1, camsim::WhiteListAnswer::reply(0, 0));
    size_t before = framesOf(cam, 151).size();
    ASSERT_EQ(zezavaImportWhiteList("127.0.0.2", "list.txt"), 0);
    ASSERT_TRUE(waitState("127.0.0.2", 4));
    std::vector<camsim::Frame> frames = framesOf(cam, 151);
    ASSERT_GT(frames.size(), before);
    EXPECT_EQ(frames[before].packetIndex, 0);  // the restart begins with a new start message
    EXPECT_EQ(recordedWhiteListEnds().size(), 2u);
}

TEST_F(WhiteListTest, DropEndsARunningTransferOnly) {
    InitZQQueryWhiteListProgressCallbackFun(recordWhiteListEnd);
    {
        ASSERT_NO_FATAL_FAILURE(dropMidUpload(2));
        EXPECT_EQ(recordedWhiteListEnds()[0].name, "127.0.0.2");
        EXPECT_EQ(recordedWhiteListEnds()[0].progress, 33);
        EXPECT_EQ(recordedWhiteListEnds()[0].state, 5);
        EXPECT_TRUE(waitUntil([] { return connectedCount.load() == 0; }, 3000));
    }
    {
        camsim::Camera cam;
        auto receiver = admitted(cam, 3);
        ASSERT_EQ(zezavaImportWhiteList("127.0.0.3", "list.txt"), 0);
        ASSERT_TRUE(waitEnds(2));
        EXPECT_EQ(recordedWhiteListEnds()[1].state, 4);
        cam.close();
        EXPECT_TRUE(waitUntil([] { return connectedCount.load() == 0; }, 3000));
        EXPECT_TRUE(waitForLog("127.0.0.3相机断开\n"));
        EXPECT_EQ(recordedWhiteListEnds().size(), 2u);  // no second report of an ended transfer
    }
}

TEST_F(WhiteListTest, CallbackOnTheDropPathMayCallTheLibrary) {
    InitZQQueryWhiteListProgressCallbackFun(queryFromCallback);
    ASSERT_NO_FATAL_FAILURE(dropMidUpload(2));
    // The camera had left the table when the callback asked about it.
    EXPECT_EQ(queryResultInCallback, -2);
    EXPECT_EQ(recordedWhiteListEnds()[0].state, 5);
    // The receive thread goes on serving cameras.
    camsim::Camera next;
    admitted(next, 3);
}

TEST_F(WhiteListTest, WithoutACallbackOnlyTheQueryShowsTheEnd) {
    EXPECT_EQ(InitZQQueryWhiteListProgressCallbackFun(nullptr), -1);
    writeFile("list.txt", bytesOfSize(1500));
    camsim::Camera cam;
    auto receiver = admitted(cam, 2);
    ASSERT_EQ(zezavaImportWhiteList("127.0.0.2", "list.txt"), 0);
    ASSERT_TRUE(waitState("127.0.0.2", 4));
    EXPECT_EQ(query("127.0.0.2"), std::make_pair(100, 4));
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    EXPECT_EQ(logText().find("白名单导入进度:"), std::string::npos);
    EXPECT_NE(logText().find("127.0.0.2调用zezavaQueryWhiteListProgress成功[查询白名单导入进度：100,导入状态:4]\n"),
              std::string::npos);
}

TEST_F(WhiteListTest, AllStartsEveryAdmittedCameraInTableOrder) {
    writeFile("list.txt", bytesOfSize(10));
    EXPECT_EQ(zezavaImportWhiteList("ALL", "list.txt"), 0);  // no camera: nothing to do
    camsim::Camera cams[3];
    std::shared_ptr<camsim::WhiteListReceiver> receivers[3];
    for (int i = 0; i < 3; ++i) {
        receivers[i] = admitted(cams[i], i + 2);
        receivers[i]->answerOthers(camsim::WhiteListAnswer::silence());
    }
    ASSERT_EQ(zezavaImportWhiteList("ALL", "list.txt"), 0);
    camsim::Frame starts[3];
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(cams[i].waitCommand(151, 3000, &starts[i]));
    EXPECT_EQ(starts[1].sequence, starts[0].sequence + 1);
    EXPECT_EQ(starts[2].sequence, starts[1].sequence + 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(waitForLog(loopback(i + 2) + "调用zezavaImportWhiteList(code:151)[白名单文件:list.txt]\n"));
    // "ALL" needs no key check, so it works under device-ID addressing too.
    for (auto& cam : cams) cam.close();
    ASSERT_TRUE(waitUntil([] { return connectedCount.load() == 0; }, 3000));
    zezavaSetCommunicateWay(2);
    camsim::Camera byId;
    auto receiver = admitted(byId, 5, "CAM0001");
    ASSERT_EQ(zezavaImportWhiteList("ALL", "list.txt"), 0);
    ASSERT_TRUE(receiver->waitComplete(1, 3000));
    EXPECT_TRUE(waitForLog("CAM0001调用zezavaImportWhiteList(code:151)[白名单文件:list.txt]\n"));
    EXPECT_TRUE(waitState("CAM0001", 4));
}

TEST_F(WhiteListTest, ResultsInTheirOrder) {
    camsim::Camera cam;
    auto receiver = admitted(cam, 2);
    writeFile("list.xls", "x");
    writeFile("empty.txt", "");
    writeFile("ok.txt", "x");
    const std::string longCsv = std::string(210, 'n') + ".csv";
    writeFile(longCsv, kCsv);
    std::string tooLong(1100, 'p');
    platCreateFolder("folder.txt");
    struct Case {
        const char* key;
        const char* path;
        int result;
    } cases[] = {
        {"1.2.3", "ok.txt", -1},  // key fails its check
        {nullptr, "ok.txt", -1},
        {"127.0.0.2", nullptr, -1},
        {"127.0.0.2", "missing.xls", -1},  // no file: before the extension is looked at
        {"127.0.0.2", "folder.txt", -1},   // a folder is no file
        {"127.0.0.2", tooLong.c_str(), -1},
        {"127.0.0.2", longCsv.c_str(), -1},  // its .txt path is over 199 bytes
        {"127.0.0.2", "list.xls", -4},
        {"127.0.0.9", "ok.txt", -2},
        {"127.0.0.2", "empty.txt", -6},
        {"ALL", "empty.txt", -6},
    };
    for (const Case& c : cases) EXPECT_EQ(zezavaImportWhiteList(c.key, c.path), c.result) << (c.path ? c.path : "");
    EXPECT_EQ(query("127.0.0.2"), std::make_pair(0, 0));
    EXPECT_TRUE(waitForLog("127.0.0.9调用zezavaImportWhiteList 返回值 -2：未能获取该IP相关网络信息\n"));
    // Nothing of these reached the camera.
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    EXPECT_TRUE(framesOf(cam, 151).empty());

    int p = 0;
    int s = 0;
    EXPECT_EQ(zezavaQueryWhiteListProgress("bad key", &p, &s), -1);
    EXPECT_EQ(zezavaQueryWhiteListProgress("127.0.0.2", nullptr, &s), -1);
    EXPECT_EQ(zezavaQueryWhiteListProgress("127.0.0.2", &p, nullptr), -1);
    EXPECT_EQ(zezavaQueryWhiteListProgress("ALL", &p, &s), -1);
    EXPECT_EQ(zezavaQueryWhiteListProgress("127.0.0.9", &p, &s), -2);
    EXPECT_TRUE(waitForLog("127.0.0.9调用zezavaQueryWhiteListProgress 返回值 -2：未能获取该设备相关网络信息\n"));
}

TEST_F(WhiteListTest, SizeLimits) {
    camsim::Camera cam;
    auto receiver = admitted(cam, 2);
    writeFile("over.txt", std::string(2097153, 'a'));
    EXPECT_EQ(zezavaImportWhiteList("127.0.0.2", "over.txt"), -6);
    EXPECT_EQ(query("127.0.0.2"), std::make_pair(0, 0));
    std::string most = bytesOfSize(2097152);
    writeFile("most.txt", most);
    ASSERT_EQ(zezavaImportWhiteList("127.0.0.2", "most.txt"), 0);
    ASSERT_TRUE(receiver->waitComplete(1, 20000));
    camsim::WhiteListUpload u = receiver->uploads()[0];
    EXPECT_EQ(u.packetCount, 2099);
    EXPECT_EQ(u.dataPackets, 2098);
    EXPECT_TRUE(u.inOrder && u.digestMatches);
    EXPECT_TRUE(waitState("127.0.0.2", 4));
}

TEST_F(WhiteListTest, CsvForAnAbsentCameraIsStillConverted) {
    writeFile("list.csv", kCsv);
    EXPECT_EQ(zezavaImportWhiteList("127.0.0.2", "list.csv"), -2);
    EXPECT_EQ(readFile("list.txt"), kTxt);
}

// The decided changes: a changed CSV is converted again, an unchanged one
// reuses its .txt, and a failed conversion uploads nothing and leaves the
// .txt as it was (or none, when there was none).
TEST_F(WhiteListTest, ChangedCsvIsConvertedAgain) {
    namespace fs = std::filesystem;
    camsim::Camera cam;
    auto receiver = admitted(cam, 2);
    auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);

    writeFile("list.csv", kCsv);
    writeFile("list.txt", "hand-made list\r\n");
    fs::last_write_time("list.csv", hourAgo);  // the .txt is newer: used as it is
    ASSERT_EQ(zezavaImportWhiteList("127.0.0.2", "list.csv"), 0);
    ASSERT_TRUE(receiver->waitComplete(1, 3000));
    EXPECT_EQ(readFile(receiver->uploads()[0].savedPath), "hand-made list\r\n");
    // Replies name no transfer: the next upload waits for the camera's last
    // acknowledgement, which would otherwise end the new transfer.
    ASSERT_TRUE(waitState("127.0.0.2", 4));

    fs::last_write_time("list.txt", hourAgo - std::chrono::hours(1));  // the CSV changed since
    ASSERT_EQ(zezavaImportWhiteList("127.0.0.2", "list.csv"), 0);
    ASSERT_TRUE(receiver->waitComplete(2, 3000));
    EXPECT_EQ(readFile("list.txt"), kTxt);
    EXPECT_EQ(readFile(receiver->uploads()[1].savedPath), kTxt);
    ASSERT_TRUE(waitState("127.0.0.2", 4));

    // "list.csv.txt" is a .txt of its own: uploaded unchanged, never truncated.
    writeFile("list.csv.txt", "own list\r\n");
    ASSERT_EQ(zezavaImportWhiteList("127.0.0.2", "list.csv.txt"), 0);
    ASSERT_TRUE(receiver->waitComplete(3, 3000));
    EXPECT_EQ(readFile("list.csv.txt"), "own list\r\n");
    EXPECT_EQ(readFile(receiver->uploads()[2].savedPath), "own list\r\n");
}

TEST_F(WhiteListTest, FailedConversionUploadsNothingAndLeavesNothing) {
    camsim::Camera cam;
    auto receiver = admitted(cam, 2);
    writeFile("bad.csv", std::string(kCsv) + "2,京A00002,2021-13-9 8:05,2022-3-9 8:05,2021-3-9 8:05\n");
    EXPECT_EQ(zezavaImportWhiteList("127.0.0.2", "bad.csv"), -100);
    EXPECT_FALSE(platPathExists("bad.txt"));
    EXPECT_TRUE(waitForLog("[ERROR](Server): 第3行第C列 月份错了\n"));
    // The last good .txt of a CSV that no longer converts stays exactly as
    // it was: the lot keeps working with it.
    writeFile("bad.txt", kTxt);
    std::filesystem::last_write_time("bad.txt", std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(zezavaImportWhiteList("127.0.0.2", "bad.csv"), -100);
    EXPECT_EQ(readFile("bad.txt"), kTxt);
    // Nothing of the failed attempt is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    EXPECT_TRUE(framesOf(cam, 151).empty());
    EXPECT_EQ(query("127.0.0.2"), std::make_pair(0, 0));
}

TEST_F(WhiteListTest, StrayAndShortRepliesAreHandledByTheTable) {
    InitZQQueryWhiteListProgressCallbackFun(recordWhiteListEnd);
    writeFile("list.txt", bytesOfSize(1500));
    camsim::Camera cam;
    auto receiver = admitted(cam, 2);
    receiver->answer(0, camsim::WhiteListAnswer::silence());
    ASSERT_EQ(zezavaImportWhiteList("127.0.0.2", "list.txt"), 0);
    // Fewer than three payload bytes: ignored.
    ASSERT_TRUE(cam.sendFrame(1, 151, 3, 0, camsim::Bytes{0, 0}));
    ASSERT_TRUE(cam.sendFrame(2, 151, 3, 0, camsim::Bytes()));
    // Combinations outside the table: ignored.
    ASSERT_TRUE(cam.sendFrame(3, 151, 3, 0, camsim::Bytes{0, 2, 0}));
    ASSERT_TRUE(cam.sendFrame(4, 151, 3, 0, camsim::Bytes{0, 0, 7}));
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));  // counts as the first heartbeat
    EXPECT_EQ(query("127.0.0.2"), std::make_pair(0, 1));
    // The camera's own answer now goes on as usual.
    receiver->answer(0, camsim::WhiteListAnswer::reply(0, 0));
    ASSERT_TRUE(cam.sendFrame(5, 151, 3, 0, camsim::Bytes{0, 0, 0}));
    ASSERT_TRUE(receiver->waitComplete(1, 3000));
    ASSERT_TRUE(waitState("127.0.0.2", 4));
    // After the end: an acknowledgement of a packet that is not the last
    // moves the state, but nothing is left to send.
    size_t before = framesOf(cam, 151).size();
    ASSERT_TRUE(cam.sendFrame(6, 151, 3, 1, camsim::Bytes{0, 0, 0}));
    ASSERT_TRUE(cam.sendFrame(7, 151, 9, 40, camsim::Bytes{0, 0, 0}));
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    EXPECT_EQ(framesOf(cam, 151).size(), before);
    EXPECT_EQ(query("127.0.0.2").second, 2);
    EXPECT_EQ(recordedWhiteListEnds().size(), 1u);
}

}  // namespace

namespace {

// Uploads and queries from two application threads while the cameras answer,
// one of them leaves and a new one arrives: the set-up and the receive
// thread's work on the same slots never race (ThreadSanitizer watches).
TEST_F(WhiteListTest, UploadsQueriesAndDropsAtOnce) {
    InitZQQueryWhiteListProgressCallbackFun(recordWhiteListEnd);
    writeFile("list.txt", bytesOfSize(5500));
    camsim::Camera first;
    camsim::Camera second;
    auto r1 = admitted(first, 2);
    auto r2 = admitted(second, 3);
    std::atomic<bool> stop{false};
    std::thread uploader([&] {
        for (int i = 0; i < 40 && !stop.load(); ++i) {
            int r = zezavaImportWhiteList(i % 2 == 0 ? "ALL" : "127.0.0.3", "list.txt");
            EXPECT_TRUE(r == 0 || r == -2) << r;
        }
    });
    std::thread querier([&] {
        for (int i = 0; i < 200 && !stop.load(); ++i) {
            int p = -1;
            int s = -1;
            if (zezavaQueryWhiteListProgress("127.0.0.2", &p, &s) == 0) {
                EXPECT_TRUE(p >= 0 && p <= 100) << p;
                EXPECT_TRUE(s >= 0 && s <= 5) << s;
            }
        }
    });
    ASSERT_TRUE(waitUntil([&] { return r1->uploads().size() >= 3; }, 5000));
    first.close();
    camsim::Camera third;
    auto r3 = admitted(third, 4);
    uploader.join();
    querier.join();
    stop.store(true);
    // The table still serves: an upload to a camera that arrives now
    // completes (the others may still hear replies of cut-short transfers).
    camsim::Camera fourth;
    auto r4 = admitted(fourth, 5);
    ASSERT_EQ(zezavaImportWhiteList("127.0.0.5", "list.txt"), 0);
    ASSERT_TRUE(r4->waitComplete(1, 3000));
    ASSERT_TRUE(waitState("127.0.0.5", 4));
    EXPECT_TRUE(r4->uploads()[0].digestMatches);
}

}  // namespace

// The .txt of a CSV lies beside it under its own file name: a dot in a
// folder name never cuts the path, and a name without a dot gets ".txt".
TEST_F(WhiteListTest, DerivedTxtPathStaysBesideTheCsv) {
    platCreateFolder("notes.csvdir");
    platCreateFolder("dir.csv");
    writeFile("notes.txt", "unrelated notes\n");
    struct Case {
        const char* csv;
        const char* txt;
    } cases[] = {
        {"notes.csvdir/whitelist", "notes.csvdir/whitelist.txt"},
        {"dir.csv/list.csv", "dir.csv/list.txt"},
        {"dir.csv/list.v2.csv", "dir.csv/list.v2.txt"},
    };
    for (const Case& c : cases) {
        writeFile(c.csv, kCsv);
        EXPECT_EQ(zezavaImportWhiteList("127.0.0.2", c.csv), -2) << c.csv;  // no camera: converted all the same
        EXPECT_EQ(readFile(c.txt), kTxt) << c.csv;
    }
    EXPECT_EQ(readFile("notes.txt"), "unrelated notes\n");
    EXPECT_FALSE(platPathExists("dir.txt"));
}

// Whatever the .txt is, the export returns at once and never holds the
// table while it works on the file: a 3 GB sparse file is refused on its
// size without being read, and a FIFO or a device is no white list.
TEST_F(WhiteListTest, OnlyOrdinaryFilesOfTheirSizeAreUploaded) {
    namespace fs = std::filesystem;
    camsim::Camera cam;
    auto receiver = admitted(cam, 2);
    { std::ofstream("huge.txt", std::ios::binary).put('x'); }
    fs::resize_file("huge.txt", 3ull << 30);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zezavaImportWhiteList("127.0.0.2", "huge.txt"), -6);
    EXPECT_EQ(zezavaImportWhiteList("ALL", "huge.txt"), -6);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // digesting it takes ~10 s
    fs::remove("huge.txt");
#if !defined(_WIN32)
    ASSERT_EQ(std::system("mkfifo fifo.txt fifo.csv"), 0);
    fs::create_symlink("/dev/zero", "zero.txt");
    fs::create_symlink("/dev/zero", "zero.csv");
    struct Case {
        const char* path;
        int result;
    } cases[] = {
        {"fifo.txt", -5},
        {"zero.txt", -5},
        {"fifo.csv", -1},  // the CSV cannot be opened: nothing converted
        {"zero.csv", -1},
    };
    for (const Case& c : cases) {
        // On a thread of its own: a call that blocks fails the case
        // instead of hanging the test.
        auto done = std::make_shared<std::atomic<int>>(1);
        auto result = std::make_shared<std::atomic<int>>(0);
        std::string path = c.path;
        std::thread([done, result, path] {
            result->store(zezavaImportWhiteList("127.0.0.2", path.c_str()));
            done->store(0);
        }).detach();
        // Meanwhile the table is free: the camera's requests are answered.
        EXPECT_TRUE(camsim::heartbeatBarrier(cam)) << c.path;
        EXPECT_TRUE(waitUntil([&] { return done->load() == 0; }, 3000)) << c.path;
        if (done->load() != 0) continue;
        EXPECT_EQ(result->load(), c.result) << c.path;
    }
    EXPECT_FALSE(platPathExists("fifo.txt.part"));
#endif
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    EXPECT_TRUE(framesOf(cam, 151).empty());
    EXPECT_EQ(query("127.0.0.2"), std::make_pair(0, 0));
}

// The list is read whole before the upload starts: a .txt cut short (or
// emptied) during the upload changes nothing the camera receives; it gets
// every byte announced, with the digest of those bytes.
TEST_F(WhiteListTest, AListCutShortDuringTheUploadReachesTheCameraWhole) {
    std::string bytes = bytesOfSize(3500);
    writeFile("list.txt", bytes);
    camsim::Camera cam;
    auto receiver = admitted(cam, 2);
    receiver->answer(0, camsim::WhiteListAnswer::silence());
    ASSERT_EQ(zezavaImportWhiteList("127.0.0.2", "list.txt"), 0);
    camsim::Frame start;
    ASSERT_TRUE(cam.waitCommand(151, 3000, &start));
    writeFile("list.txt", bytes.substr(0, 100));  // the same file, truncated
    ASSERT_TRUE(cam.sendFrame(start.sequence, 151, start.packetCount, 0, camsim::Bytes{0, 0, 0}));
    ASSERT_TRUE(receiver->waitComplete(1, 3000));
    camsim::WhiteListUpload u = receiver->uploads().back();
    EXPECT_TRUE(u.inOrder && u.sizeMatches && u.digestMatches);
    EXPECT_EQ(u.announcedSize, 3500u);
    EXPECT_TRUE(u.data == toBytes(bytes));
    EXPECT_TRUE(waitState("127.0.0.2", 4));
    EXPECT_EQ(query("127.0.0.2"), std::make_pair(100, 4));
}

// A file that grows or shrinks between its size check and its reading is
// not the list announced: refused with the size error, nothing is sent.
TEST_F(WhiteListTest, AListThatChangesSizeWhileReadIsRefused) {
    writeFile("list.txt", bytesOfSize(2500));
    camsim::Camera cam;
    auto receiver = admitted(cam, 2);
    const struct {
        const char* key;
        int fault;
        const char* what;
    } cases[] = {
        {"127.0.0.2", PLAT_FAULT_SIZE_SHORT, "grew"},
        {"127.0.0.2", PLAT_FAULT_SIZE_LONG, "shrank"},
        {"ALL", PLAT_FAULT_SIZE_SHORT, "grew, to every camera"},
        {"ALL", PLAT_FAULT_SIZE_LONG, "shrank, to every camera"},
    };
    for (const auto& c : cases) {
        platFailForTests(c.fault, 1);
        EXPECT_EQ(zezavaImportWhiteList(c.key, "list.txt"), DURIRERA_E_WHITELIST_SIZE) << c.what;
        EXPECT_EQ(platFailForTests(c.fault, 0), 1) << c.what;
    }
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    EXPECT_TRUE(framesOf(cam, 151).empty()) << "nothing was announced";
    // The same list unchanged goes out.
    ASSERT_EQ(zezavaImportWhiteList("127.0.0.2", "list.txt"), 0);
    ASSERT_TRUE(receiver->waitComplete(1, 3000));
    EXPECT_TRUE(receiver->uploads().back().digestMatches);
}

// A list the system cannot digest is refused: it would reach the camera
// with a digest of zeros while the export said it went out.
TEST_F(WhiteListTest, AListWithoutItsDigestIsRefused) {
    writeFile("list.txt", bytesOfSize(2500));
    camsim::Camera cam;
    auto receiver = admitted(cam, 2);
    for (const char* key : {"127.0.0.2", "ALL"}) {
        platFailForTests(PLAT_FAULT_MD5, 1);
        EXPECT_EQ(zezavaImportWhiteList(key, "list.txt"), DURIRERA_E_WHITELIST_OPEN) << key;
        EXPECT_EQ(platFailForTests(PLAT_FAULT_MD5, 0), 1) << key;
    }
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    EXPECT_TRUE(framesOf(cam, 151).empty()) << "nothing was announced";
}

// "ALL" shares one list among the transfers: a camera that leaves
// mid-upload gives its share back, the others go on to the end.
TEST_F(WhiteListTest, CamerasSharingOneListEndEachInTheirOwnTime) {
    InitZQQueryWhiteListProgressCallbackFun(recordWhiteListEnd);
    std::string bytes = bytesOfSize(4200);
    writeFile("list.txt", bytes);
    camsim::Camera cams[3];
    std::shared_ptr<camsim::WhiteListReceiver> receivers[3];
    for (int i = 0; i < 3; ++i) receivers[i] = admitted(cams[i], i + 2);
    ASSERT_TRUE(receivers[1]->goSilentAt(cams[1], 2, [] { return zezavaImportWhiteList("ALL", "list.txt") == 0; }));
    cams[1].close();
    std::remove("list.txt");  // the transfers need no file any more
    for (int i : {0, 2}) {
        ASSERT_TRUE(receivers[i]->waitComplete(1, 3000)) << i;
        EXPECT_TRUE(receivers[i]->uploads().back().data == toBytes(bytes)) << i;
    }
    ASSERT_TRUE(waitEnds(3));
    int failed = 0, complete = 0;
    for (const WhiteListEndReport& end : recordedWhiteListEnds()) {
        failed += end.state == 5 && end.name == "127.0.0.3";
        complete += end.state == 4;
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(complete, 2);
}

// The export reads the list on the caller's thread with no lock held: a
// list on a disk whose reads stall holds up that caller only, never
// another camera's plate, commands or a new camera's admission.
TEST_F(WhiteListTest, AStalledListHoldsUpOnlyItsCaller) {
    registerRecorder();
    writeFile("list.txt", bytesOfSize(1500));
    camsim::Camera uploadTo, other;
    auto receiver = admitted(uploadTo, 2);
    admitted(other, 3);
    const int stallMs = 4000;
    platStallFilesForTests(stallMs);
    auto result = std::make_shared<std::atomic<int>>(1);
    std::thread importing([result] { result->store(zezavaImportWhiteList("127.0.0.2", "list.txt")); });
    platSleepMs(100);  // the import is in its read
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zezavaOpen("127.0.0.3"), 0);
    int progress = -1, state = -1;
    EXPECT_EQ(zezavaQueryWhiteListProgress("127.0.0.2", &progress, &state), 0);
    camsim::PlateTransfer plate(other, 1700000002, camsim::makePicture(2000, camsim::PlateRect{{1, 2, 3, 4}}));
    EXPECT_TRUE(plate.sendWhole(camsim::PlateHead(), 3000));
    EXPECT_TRUE(waitUntil([] { return recordedPlateCount() == 1; }, 3000));
    camsim::Camera late;
    admitted(late, 4);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(stallMs / 2)) << "the others waited for the list's disk";
    std::printf("while a list's read stalled %d ms: a command, a query, a plate and an admission took %.1f ms\n",
                stallMs, std::chrono::duration<double, std::milli>(took).count());
    EXPECT_EQ(result->load(), 1) << "the import was still reading";
    platStallFilesForTests(0);
    importing.join();
    EXPECT_EQ(result->load(), 0);
    ASSERT_TRUE(receiver->waitComplete(1, 3000));
    EXPECT_TRUE(receiver->uploads().back().digestMatches);
    ASSERT_TRUE(waitUntil([] { return flushLog() == 0; }, 15000));
}
