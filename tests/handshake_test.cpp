// The greeting of a new camera: hello answers, the 'V' request, the device
// ID and its duplicate test, the version reply and the gate, and what the
// receive loop does with a refused camera.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "camsim/dialogue.h"
#include "dialogue/handshake.h"
#include "link/codec.h"
#include "link/sender.h"
#include "platform/platform.h"
#include "table/client_table.h"
#include "support/harness.h"
#include "support/loopback_pair.h"

using namespace testing_support;
using camsim::Bytes;
using camsim::Camera;
using camsim::Frame;

namespace {

// 2024-03-05 07:08:09.123, or the same day in the year 7 (where the two
// console formats differ).
void clock2024(PlatLocalTime* local, int64_t* seconds) {
    *local = PlatLocalTime{2024, 3, 5, 7, 8, 9, 123};
    *seconds = 1709618889;
}
// The year has one digit so that its padding shows: the gate test below expects 0007 in one form
// of the connect line and 07 in the other.
void clockYear7(PlatLocalTime* local, int64_t* seconds) {
    *local = PlatLocalTime{7, 3, 5, 7, 8, 9, 123};
    *seconds = 0;
}

// Returns at most four names, because four 16-byte buffers are passed; a fuller table still yields
// four. A negative result skips the loop and looks the same as an empty table.
std::vector<std::string> namesListed() {
    char a[16], b[16], c[16], d[16];
    char* buffers[4] = {a, b, c, d};
    int n = getZQCAMinfo(buffers, 4);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.emplace_back(buffers[i]);
    return names;
}

// Looks once at the frames received so far and does not wait. A false result is therefore final
// only after the connection has closed; before that the frame may still be on its way. Callers
// pass the frame count they noted earlier as `from` to leave out older traffic.
bool hasFrame(const Camera& cam, uint8_t command, size_t from = 0) {
    std::vector<Frame> frames = cam.frames();
    for (size_t i = from; i < frames.size(); ++i)
        if (frames[i].command == command) return true;
    return false;
}

// Polls for up to three seconds, since the line is written while the server handles the camera's
// data, at some moment after the test has sent it.
bool waitConsole(const std::string& text) {
    return waitUntil([&] { return consoleContains(text); }, 3000);
}

// Waits for the server's 'V' request after a hello.
bool waitVersionRequest(Camera& cam, Frame* request, size_t from = 0) {
    // On a connection that has been asked before, `from` must be a count taken before the new
    // hello, or the earlier request would satisfy the wait at once.
    return cam.waitCommand('V', 3000, request, from);
}

// These tests talk to the running server over real connections, so they wait for its effects. The
// slot tests further down call the handlers directly and can check at once.
class HandshakeTest : public ServerTest {};

// ---- hello -----------------------------------------------------------------

TEST_F(HandshakeTest, HelloIsAnsweredByItsLengthAndFollowedByAVersionRequest) {
    struct Case {
        size_t length;
        Bytes answer;  // empty: no answer at all
    };
    // Lengths 3 and 4 get the three-byte answer; 1, 2, 5 and 40 get a single zero byte. Length 0
    // gets no answer, yet the version request must still follow.
    const Case cases[] = {
        {0, {}}, {1, {0x00}}, {2, {0x00}}, {3, {0x00, 0x04, 0x00}}, {4, {0x00, 0x04, 0x00}}, {5, {0x00}}, {40, {0x00}},
    };
    Camera cam;
    ASSERT_TRUE(cam.connect(loopback(2).c_str(), port));
    // The next command the library numbers takes 501, so the seven hellos must bring requests 501
    // to 507. A second request for one hello, or another command drawing from the same counter,
    // would shift the numbers and fail the test.
    setCommandSequenceForTests(500);
    uint32_t expectedRequest = 501;
    uint32_t helloSequence = 0x0A0B0C00;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // All seven hellos share one connection, so this count marks where the frames of the
        // current round begin.
        size_t from = cam.frameCount();
        ++helloSequence;
        // Count 2, index 1: the answer echoes the whole header.
        ASSERT_TRUE(cam.sendFrame(helloSequence, 'C', 2, 1, Bytes(c.length, 0x33)));
        Frame request;
        ASSERT_TRUE(waitVersionRequest(cam, &request, from));
        EXPECT_EQ(request.sequence, expectedRequest++);
        EXPECT_EQ(request.packetCount, 1);
        EXPECT_EQ(request.packetIndex, 0);
        EXPECT_EQ(request.payloadLength, 0);
        EXPECT_TRUE(request.checksumOk);
        // The answer, when there is one, precedes the request.
        std::vector<Frame> frames = cam.frames();
        std::vector<Frame> answers;
        // The wait above has already seen a 'V' at or after `from`, so the loop stops there. An
        // answer sent behind the request would not be collected, and the size check below would
        // fail; that is how the order is tested.
        for (size_t i = from; i < frames.size() && frames[i].command != 'V'; ++i) answers.push_back(frames[i]);
        if (c.answer.empty()) {
            EXPECT_TRUE(answers.empty());
            continue;
        }
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].command, 'C');
        EXPECT_EQ(answers[0].sequence, helloSequence);
        EXPECT_EQ(answers[0].packetCount, 2);
        EXPECT_EQ(answers[0].packetIndex, 1);
        EXPECT_EQ(answers[0].payload, c.answer);
    }
    // Still not admitted: no version reply came.
    EXPECT_TRUE(namesListed().empty());
}

// The refusal comes in steps: the report itself is answered normally, the next hello is still
// answered but takes the camera off the list, and the connection is closed only when more data
// arrives.
TEST_F(HandshakeTest, CapabilityReportMakesTheNextHelloRefuseTheCamera) {
    Camera cam;
    ASSERT_TRUE(camsim::admit(cam, port, loopback(2).c_str()));
    // An admitted camera that says hello again is asked again.
    size_t from = cam.frameCount();
    ASSERT_TRUE(camsim::sayHello(cam, 4));
    ASSERT_TRUE(waitVersionRequest(cam, nullptr, from));

    from = cam.frameCount();
    ASSERT_TRUE(camsim::sendCapabilityReport(cam, 2, 2, 0x77));
    Frame answer;
    ASSERT_TRUE(cam.waitCommand('Y', 3000, &answer, from));
    // The whole payload is compared, not just its start: 200 bytes, with zeros everywhere after
    // the eight that are copied in.
    Bytes expected(200, 0);
    const uint8_t head[] = {0x00, 0x0D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02};
    std::memcpy(expected.data(), head, sizeof head);
    EXPECT_EQ(answer.sequence, 0x77u);
    EXPECT_EQ(answer.payload, expected);

    // Taken right before the hello, so frames[from] below must be the hello's answer and from + 1
    // the final number of frames.
    from = cam.frameCount();
    ASSERT_TRUE(camsim::sayHello(cam, 4));
    ASSERT_TRUE(waitConsole("127.0.0.2被下线,不支持SDK\n"));
    EXPECT_TRUE(waitForLog("[TRACE](Server): 127.0.0.2被下线,不支持SDK\n"));
    EXPECT_TRUE(namesListed().empty());
    // Its next data drops it, unread: the heartbeat gets no answer.
    EXPECT_FALSE(camsim::heartbeatBarrier(cam));
    EXPECT_TRUE(cam.waitClosed(3000));
    EXPECT_TRUE(waitForLog("[FATAL](Server): 127.0.0.2相机不支持SDK\n"));
    // The frames are read after the close, when no more can arrive. Taken earlier, the exact count
    // could pass before an unwanted 'V' or 'F' came in.
    std::vector<Frame> frames = cam.frames();
    ASSERT_GE(frames.size(), from + 1);
    EXPECT_EQ(frames[from].command, 'C');
    EXPECT_EQ(frames[from].payload, (Bytes{0x00, 0x04, 0x00}));
    EXPECT_EQ(frames.size(), from + 1) << "nothing after the hello answer: no 'V' request, no 'F'";
    // The camera can see its connection close before the server has updated its count, so the
    // count is polled.
    EXPECT_TRUE(waitUntil([] { return connectedCount.load() == 0; }, 3000));
}

TEST_F(HandshakeTest, CameraRefusedByTheGateIsDroppedAtItsNextDataUnread) {
    Camera cam;
    ASSERT_TRUE(cam.connect(loopback(2).c_str(), port));
    ASSERT_TRUE(camsim::sayHello(cam, 4));
    Frame request;
    ASSERT_TRUE(waitVersionRequest(cam, &request));
    // The reply repeats the sequence of the request it answers. The same prefix with 4.0 is
    // admitted elsewhere in these tests; 3.9 is too low for the gate.
    ASSERT_TRUE(camsim::sendVersionReply(cam, "IPC_Charge_A_3.9", true, request.sequence));
    ASSERT_TRUE(waitConsole("127.0.0.2被下线,版本太低,请升级！\n"));
    EXPECT_TRUE(waitForLog("[TRACE](Server): 127.0.0.2被下线,版本太低,请升级！\n"));
    size_t from = cam.frameCount();
    // A time request would be answered if it were dispatched.
    ASSERT_TRUE(camsim::sendTimeRequestY(cam));
    EXPECT_TRUE(cam.waitClosed(3000));
    EXPECT_TRUE(waitForLog("[FATAL](Server): 127.0.0.2相机不支持SDK\n"));
    // This check has to follow waitClosed: once the connection has ended, a missing 'Y' can no
    // longer be a late one.
    EXPECT_FALSE(hasFrame(cam, 'Y', from));
    EXPECT_TRUE(waitUntil([] { return connectedCount.load() == 0; }, 3000));
}

TEST_F(HandshakeTest, AdmittedCamerasAreListedAndFoundByKey) {
    // The clock is fixed before the admissions, because the connect lines compared below carry the
    // time down to the millisecond.
    platSetClockOverride(clock2024);
    Camera first, second;
    ASSERT_TRUE(camsim::admit(first, port, loopback(2).c_str(), "IPC_Charge_B_2.1"));
    ASSERT_TRUE(camsim::admit(second, port, loopback(3).c_str(), "PCC.1.2.F.0.1"));
    EXPECT_EQ(namesListed(), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    // The slot may be read only under the table lock, as the server can change it at any time.
    // What the checks need is copied out first and compared after the unlock, so a failed check
    // never leaves the lock held.
    platMutexLock(&tableLock);
    ClientSlot* found = findAdmittedCamera_locked("127.0.0.3");
    std::string version = found != nullptr ? found->identity.versionText : "";
    // The first camera is still connected and holds slot 0, so the second must have been given
    // slot 1.
    bool isSecond = found == &clientTable[1];
    platMutexUnlock(&tableLock);
    EXPECT_TRUE(isSecond);
    EXPECT_EQ(version, "PCC.1.2.F.0.1");
    std::vector<std::string> lines = consoleLines();
    // With a four-digit year both console formats give the same text, so the IPC_Charge and the
    // PCC camera can be checked against one pattern.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "127.0.0.2 connected in 2024-03-05 07:08:09 123\n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "127.0.0.3 connected in 2024-03-05 07:08:09 123\n"), lines.end());
    EXPECT_TRUE(waitForLog("[INFO](Server): 127.0.0.2连接成功\n"));
    EXPECT_TRUE(waitForLog("[INFO](Server): 127.0.0.3连接成功\n"));
}

TEST_F(HandshakeTest, VersionReplyKeepsEighteenBytesOfALongerText) {
    Camera cam;
    ASSERT_TRUE(cam.connect(loopback(2).c_str(), port));
    ASSERT_TRUE(camsim::sayHello(cam, 4));
    Frame request;
    ASSERT_TRUE(waitVersionRequest(cam, &request));
    // 25 bytes: two unread ones, then 23 characters and no NUL.
    Bytes payload{0xEE, 0xEE};
    const std::string text = "IPC_Charge_A_4.0ABCDEFG";
    payload.insert(payload.end(), text.begin(), text.end());
    ASSERT_EQ(payload.size(), 25u);
    ASSERT_TRUE(cam.sendFrame(request.sequence, 'V', 1, 0, payload));
    // The heartbeat follows the version reply on the same connection. Once it is answered, the
    // reply has been handled and the slot can be read.
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    // The raw bytes are copied, not the string, so that the bytes behind the text can be checked
    // for zeros as well.
    char stored[24];
    platMutexLock(&tableLock);
    std::memcpy(stored, clientTable[0].identity.versionText, sizeof stored);
    platMutexUnlock(&tableLock);
    // The two leading bytes are skipped and 18 of the 23 characters are kept: the 16 of
    // IPC_Charge_A_4.0, then AB. The camera is admitted with this cut text.
    EXPECT_EQ(std::string(stored), "IPC_Charge_A_4.0AB");
    for (size_t i = 18; i < sizeof stored; ++i) EXPECT_EQ(stored[i], 0) << i;
    EXPECT_EQ(namesListed(), (std::vector<std::string>{"127.0.0.2"}));
}

// ---- device IDs --------------------------------------------------------------

TEST_F(HandshakeTest, LongDeviceIdIsCutToElevenCharacters) {
    // Way 2 addresses cameras by device ID, so the name listed at the end is the stored ID.
    // Sixteen letters are sent and the first eleven, A to K, remain.
    zezavaSetCommunicateWay(2);
    Camera cam;
    ASSERT_TRUE(cam.connect(loopback(2).c_str(), port));
    size_t from = cam.frameCount();
    ASSERT_TRUE(camsim::sendDeviceId(cam, "ABCDEFGHIJKLMNOP", false, 0x51));
    Frame answer;
    ASSERT_TRUE(cam.waitCommand('D', 3000, &answer, from));
    EXPECT_EQ(answer.sequence, 0x51u);
    EXPECT_EQ(answer.payload, Bytes{0x00});
    ASSERT_TRUE(camsim::sayHello(cam, 4));
    Frame request;
    ASSERT_TRUE(waitVersionRequest(cam, &request));
    ASSERT_TRUE(camsim::sendVersionReply(cam, "IPC_Charge_A_4.0", true, request.sequence));
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    EXPECT_EQ(namesListed(), (std::vector<std::string>{"ABCDEFGHIJK"}));
}

TEST_F(HandshakeTest, UnderDeviceIdAddressingASecondCameraWithATakenIdIsRefused) {
    zezavaSetCommunicateWay(2);
    Camera first, second, third, fourth;
    ASSERT_TRUE(camsim::admit(first, port, loopback(2).c_str(), "IPC_Charge_A_4.0", "CAM001"));
    EXPECT_FALSE(camsim::admit(second, port, loopback(3).c_str(), "IPC_Charge_A_4.0", "CAM001"));
    EXPECT_TRUE(consoleContains("ID(CAM001)重复\n"));
    EXPECT_TRUE(waitForLog("[TRACE](Server): ID(CAM001)重复\n"));
    EXPECT_FALSE(hasFrame(second, 'D')) << "a duplicate gets no answer";
    EXPECT_TRUE(second.waitClosed(3000));

    // The camera that holds the ID may repeat it: it is not its own
    // duplicate, it is answered and stays admitted.
    clearConsole();
    size_t from = first.frameCount();
    ASSERT_TRUE(camsim::sendDeviceId(first, "CAM001"));
    ASSERT_TRUE(first.waitCommand('D', 3000, nullptr, from));
    // The answer to this heartbeat shows that the repeated ID before it has been handled, so a
    // duplicate line would already be on the console when the next check looks.
    ASSERT_TRUE(camsim::heartbeatBarrier(first));
    EXPECT_FALSE(consoleContains("重复"));
    EXPECT_EQ(namesListed(), (std::vector<std::string>{"CAM001"}));

    // Only admitted cameras count: an ID held by a camera still in its
    // greeting does not block another.
    ASSERT_TRUE(third.connect(loopback(4).c_str(), port));
    from = third.frameCount();
    ASSERT_TRUE(camsim::sendDeviceId(third, "CAM009"));
    ASSERT_TRUE(third.waitCommand('D', 3000, nullptr, from));
    EXPECT_TRUE(camsim::admit(fourth, port, loopback(5).c_str(), "IPC_Charge_A_4.0", "CAM009"));
    // The third camera holds CAM009 as well but has sent no version reply, so the one CAM009 in
    // the list is the fourth camera.
    EXPECT_EQ(namesListed(), (std::vector<std::string>{"CAM001", "CAM009"}));
}

// Two cameras that report one ID before either is admitted: the version
// gate admits the first and refuses the second, whichever way 'D' and 'V'
// arrive.
TEST_F(HandshakeTest, OneIdAdmitsOneCameraWhateverTheOrderOfItsGreeting) {
    zezavaSetCommunicateWay(2);
    Camera first, second;
    // Both IDs are answered before either camera sends a version reply. The check made at 'D'
    // therefore finds no admitted holder, and the conflict is left to the gate.
    for (Camera* cam : {&first, &second}) {
        ASSERT_TRUE(cam->connect(loopback(cam == &first ? 2 : 3).c_str(), port));
        size_t from = cam->frameCount();
        ASSERT_TRUE(camsim::sendDeviceId(*cam, "CAM007"));
        ASSERT_TRUE(cam->waitCommand('D', 3000, nullptr, from)) << "both pass the ID check: none is admitted";
    }
    // The first camera goes through hello and version reply before the second starts; the checks
    // below rely on it being the one that keeps the ID.
    for (Camera* cam : {&first, &second}) {
        size_t from = cam->frameCount();
        ASSERT_TRUE(camsim::sayHello(*cam, 4));
        Frame request;
        ASSERT_TRUE(waitVersionRequest(*cam, &request, from));
        ASSERT_TRUE(camsim::sendVersionReply(*cam, "IPC_Charge_A_4.0", true, request.sequence));
    }
    EXPECT_TRUE(camsim::heartbeatBarrier(first));
    // A refused camera is dropped at its next read.
    EXPECT_TRUE(waitUntil([&] { return !camsim::heartbeatBarrier(second, 500); }, 3000));
    EXPECT_TRUE(second.waitClosed(3000));
    EXPECT_TRUE(consoleContains("ID(CAM007)重复\n"));
    EXPECT_EQ(namesListed(), (std::vector<std::string>{"CAM007"}));
    EXPECT_EQ(zezavaOpen("CAM007"), 0);
    // The second camera is already closed, so with the first gone the table empties. The next part
    // then starts with no holder of any ID.
    first.close();
    ASSERT_TRUE(countIs(0));

    // An admitted camera that later reports a held ID: refused at the ID.
    Camera third, fourth;
    ASSERT_TRUE(camsim::admit(third, port, loopback(4).c_str(), "IPC_Charge_A_4.0", "CAM008"));
    ASSERT_TRUE(camsim::admit(fourth, port, loopback(5).c_str(), "IPC_Charge_A_4.0", "CAM009"));
    ASSERT_TRUE(camsim::sendDeviceId(fourth, "CAM008"));
    // A heartbeat that reaches the server in the same read as the refused ID may still be
    // answered. The barrier is therefore repeated, with a short limit, until one goes unanswered.
    EXPECT_TRUE(waitUntil([&] { return !camsim::heartbeatBarrier(fourth, 500); }, 3000));
    EXPECT_TRUE(consoleContains("ID(CAM008)重复\n"));
    EXPECT_EQ(namesListed(), (std::vector<std::string>{"CAM008"}));
}

// The event callback fills the list while the server works, and the tests read it from their own
// thread, so both sides take this mutex.
std::mutex leftMutex;
std::vector<std::pair<std::string, int>> leftCodes;  // camera, DURIRERA_LEFT_* or -DURIRERA_REFUSED_*
void DURIRERA_CALLBACK onIdentityEvent(const char* camera, int event, int code, int, const char*, const char*) {
    std::lock_guard<std::mutex> lock(leftMutex);
    // Departures are stored with their code as it is and refusals with the sign turned, so one
    // list keeps both kinds apart and in the order they came. Other events are ignored.
    if (event == DURIRERA_EVENT_LEFT) leftCodes.emplace_back(camera, code);
    if (event == DURIRERA_EVENT_REFUSED) leftCodes.emplace_back(camera, -code);
}

// Under device-ID addressing a camera is admitted only with an ID that names
// it alone: none at all (a version reply with no 'D' before it), the empty
// ID and "ALL" (the key of every broadcast) are refused, with no 'D' answer,
// and the key "" reaches no camera.
TEST_F(HandshakeTest, UnderDeviceIdAddressingOnlyAUsableIdIsAdmitted) {
    zezavaSetCommunicateWay(2);
    ASSERT_EQ(InitZQCameraEventCallbackFun(onIdentityEvent), 0);
    struct Case {
        const char* id;  // null: no 'D' at all
        bool admitted;
        const char* line;
    };
    // ALL1 shows that just the exact word ALL is barred, not what begins with it. The admitted
    // case stands last: its camera disconnects when its round ends and might still be listed when
    // a following round expects an empty list.
    const Case cases[] = {
        {nullptr, false, "ID()不可用\n"},
        {"", false, "ID()不可用\n"},
        {"ALL", false, "ID(ALL)不可用\n"},
        {"ALL1", true, nullptr},
    };
    int n = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id != nullptr ? c.id : "(no ID)");
        clearConsole();
        Camera cam;
        EXPECT_EQ(camsim::admit(cam, port, loopback(n++).c_str(), "IPC_Charge_A_4.0", c.id), c.admitted);
        if (c.admitted) continue;
        EXPECT_TRUE(cam.waitClosed(3000));
        EXPECT_TRUE(consoleContains(c.line));
        EXPECT_TRUE(waitForLog(std::string("[TRACE](Server): ") + c.line));
        if (c.id != nullptr) {
            EXPECT_FALSE(hasFrame(cam, 'D')) << "a refused ID gets no answer";
        }
        std::lock_guard<std::mutex> lock(leftMutex);
        // n was raised in the admit call, so n - 1 is the address just used. The refusal names the
        // camera by its IP address, even in the round where it sent ALL as its ID.
        EXPECT_EQ(leftCodes.back(), std::make_pair(loopback(n - 1), -DURIRERA_REFUSED_NO_ID));
        EXPECT_TRUE(namesListed().empty());
        EXPECT_EQ(zezavaOpen(""), -1) << "the key \"\" is refused";
    }
}

// Cameras admitted under IP addressing may share an ID, or have none: the
// switch to device IDs keeps the earlier camera of a pair and drops the
// later one with the duplicate line, and drops a camera whose ID is
// unusable, so each listed name is one camera.
TEST_F(HandshakeTest, SwitchToDeviceIdsDropsTheLaterCameraOfAPair) {
    {
        std::lock_guard<std::mutex> lock(leftMutex);
        // The list outlives a single test, so entries from an earlier one are removed before the
        // callback is set again; the comparison at the end is with the whole list.
        leftCodes.clear();
    }
    ASSERT_EQ(InitZQCameraEventCallbackFun(onIdentityEvent), 0);
    const char* ids[] = {"GATE1", "GATE2", "GATE1", nullptr, "ALL", "GATE2"};
    // The cameras are kept here because each has to stay connected until the switch; one that went
    // out of scope would disconnect by itself.
    std::vector<std::unique_ptr<Camera>> cams;
    for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
        cams.emplace_back(new Camera);
        ASSERT_TRUE(
            camsim::admit(*cams.back(), port, loopback(2 + static_cast<int>(i)).c_str(), "IPC_Charge_A_4.0", ids[i]));
    }
    ASSERT_EQ(namesListed().size(), 4u) << "IP addressing: all six admitted (the list holds four)";
    clearConsole();
    ASSERT_EQ(zezavaSetCommunicateWay(2), 0);
    EXPECT_TRUE(countIs(2));
    for (size_t i : {2u, 3u, 4u, 5u}) EXPECT_TRUE(cams[i]->waitClosed(3000)) << i;
    EXPECT_TRUE(cams[0]->connected() && cams[1]->connected());
    EXPECT_EQ(namesListed(), (std::vector<std::string>{"GATE1", "GATE2"}));
    EXPECT_TRUE(consoleContains("ID(GATE1)重复\n"));
    EXPECT_TRUE(consoleContains("ID(GATE2)重复\n"));
    EXPECT_TRUE(consoleContains("ID()不可用\n"));
    EXPECT_TRUE(consoleContains("ID(ALL)不可用\n"));
    EXPECT_EQ(zezavaOpen("GATE1"), 0);
    EXPECT_TRUE(camsim::heartbeatBarrier(*cams[0]));
    // The callback is removed before the list is compared, so the two remaining cameras add no
    // entries when they disconnect at the end of the test.
    InitZQCameraEventCallbackFun(nullptr);
    std::lock_guard<std::mutex> lock(leftMutex);
    // The events follow the order of admission: indexes 2, 3, 4 and 5. A camera that had an ID is
    // named by it, even the unusable ALL; the one with none, at index 3, appears by its address
    // 127.0.0.5.
    std::vector<std::pair<std::string, int>> expected = {{"GATE1", DURIRERA_LEFT_DUPLICATE},
                                                         {loopback(5), DURIRERA_LEFT_NO_ID},
                                                         {"ALL", DURIRERA_LEFT_NO_ID},
                                                         {"GATE2", DURIRERA_LEFT_DUPLICATE}};
    EXPECT_EQ(leftCodes, expected);
}

// A device ID and a version with control bytes: the application sees the
// ID as it came, the log and console lines see it escaped.
TEST_F(HandshakeTest, IdAndVersionFromTheWireCannotForgeLines) {
    zezavaSetCommunicateWay(2);
    Camera cam, old;
    // The ID contains a line break. The list must return it unchanged, since that is the key the
    // application uses, while the log and console must show it as the four characters \x0A
    // followed by 01.
    ASSERT_TRUE(camsim::admit(cam, port, loopback(2).c_str(), "IPC_Charge_A_4.0", "CAM\n01"));
    EXPECT_EQ(namesListed(), (std::vector<std::string>{"CAM\n01"}));
    EXPECT_TRUE(waitForLog("[INFO](Server): CAM\\x0A01连接成功\n"));
    EXPECT_TRUE(consoleContains("CAM\\x0A01 connected in "));
    // This version text fails the gate, so the camera's ID, ending in a carriage return, goes
    // through the refusal line and must be escaped there too. The loop at the end looks for the
    // raw escape byte of the version text.
    EXPECT_FALSE(camsim::admit(old, port, loopback(3).c_str(), "V1\x1b[2J", "OLD\r"));
    EXPECT_TRUE(waitForLog("[TRACE](Server): OLD\\x0D被下线,版本太低,请升级！\n"));
    for (const std::string& line : consoleLines()) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

// No addressing is chosen here, so cameras go by their IP addresses. A device ID is still answered
// and stored in the slot, but an equal one does not keep a camera out.
TEST_F(HandshakeTest, UnderIpAddressingEqualIdsAreAccepted) {
    Camera first, second;
    ASSERT_TRUE(camsim::admit(first, port, loopback(2).c_str(), "IPC_Charge_A_4.0", "CAM001"));
    ASSERT_TRUE(camsim::admit(second, port, loopback(3).c_str(), "IPC_Charge_A_4.0", "CAM001"));
    EXPECT_TRUE(hasFrame(second, 'D'));
    EXPECT_FALSE(consoleContains("重复"));
    EXPECT_EQ(namesListed(), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    platMutexLock(&tableLock);
    std::string id = clientTable[1].identity.deviceId;
    platMutexUnlock(&tableLock);
    EXPECT_EQ(id, "CAM001");
}

// ---- the version reply and the device ID on a table slot (no server) -------

class HandshakeSlotTest : public LibraryTest {
  protected:
    // Fills slot 0 by hand in place of a connection. It gets both an address and an ID, so a test
    // that changes the addressing can tell from the output lines which of the two was used. The
    // reset comes first and is repeated in TearDown, so nothing is carried from one test to the
    // next.
    void SetUp() override {
        LibraryTest::SetUp();
        resetClientTable();
        slot = &clientTable[0];
        std::strcpy(slot->identity.ipText, "127.0.0.9");
        std::strcpy(slot->identity.deviceId, "CAM9");
        slot->identity.capabilityWord1 = 1;
        slot->identity.capabilityWord2 = 2;
    }
    void TearDown() override {
        resetClientTable();
        LibraryTest::TearDown();
    }
    // The payload lives in a buffer of exactly its size, so a read past it
    // is caught by the address sanitizer.
    void reply(const Bytes& payload) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[payload.size() + (payload.empty() ? 1 : 0)]);
        if (!payload.empty()) std::memcpy(exact.get(), payload.data(), payload.size());
        LinkMessage message;
        std::memset(&message, 0, sizeof message);
        message.sequence = 1;
        message.command = 'V';
        message.packetCount = 1;
        message.payloadLength = static_cast<uint16_t>(payload.size());
        // An empty payload is passed as a null pointer with length 0, so the handler has to go by
        // the length before it reads.
        message.payload = payload.empty() ? nullptr : exact.get();
        // The handler runs on the test's own thread with no server beside it. The slot and console
        // can therefore be checked as soon as this returns, without waiting or locking.
        handleVersionReply(&message, slot);
    }
    ClientSlot* slot = nullptr;
};

// Puts two filler bytes in front of the text, where a version reply has bytes that are not part of
// it, and adds no NUL at the end. Taking a std::string lets a case carry a NUL in the middle.
Bytes versionBytes(const std::string& text) {
    Bytes b{0, 0};
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

TEST_F(HandshakeSlotTest, TextNeverComesFromPastThePayload) {
    struct Case {
        Bytes payload;
        const char* stored;
    };
    // Payloads of up to two bytes hold no text; the third byte is the first character. The
    // explicit length 20 keeps the NUL and the XYZ behind it, and the stored text must stop at
    // that NUL. The last case has 23 characters, of which 18 are stored.
    const Case cases[] = {
        {{}, ""},
        {{0x41}, ""},
        {{0x41, 0x42}, ""},
        {{0, 0, 'P'}, "P"},
        {versionBytes(std::string("IPC_Charge_A_4.0\0XYZ", 20)), "IPC_Charge_A_4.0"},
        {versionBytes("PCC.1.2.A.0.0.0.0.0.0.0"), "PCC.1.2.A.0.0.0.0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The field starts full of x, so the zero check below fails if the handler writes just the
        // new text and leaves older bytes behind it.
        std::memset(slot->identity.versionText, 'x', sizeof slot->identity.versionText);
        reply(c.payload);
        EXPECT_STREQ(slot->identity.versionText, c.stored);
        for (size_t i = std::strlen(c.stored); i < sizeof slot->identity.versionText; ++i)
            EXPECT_EQ(slot->identity.versionText[i], 0) << i;
    }
}

TEST_F(HandshakeSlotTest, GateSetsTheStatusAndWritesItsLines) {
    struct Case {
        int way;
        const char* text;
        // 1 stands for admitted and 2 for refused; 0 is a camera still in its greeting.
        int status;
        const char* console;
        const char* log;
    };
    // A high number alone does not pass: IPC_Charge_F_9.9 is refused, while IPC_Charge_A without a
    // number is admitted. Of the passing rows, the PCC one writes the year as 07 and the others as
    // 0007. The rows with way 2 must show CAM9 in place of the address.
    const Case cases[] = {
        {1, "IPC_Charge_A_4.0", 1, "127.0.0.9 connected in 0007-03-05 07:08:09 123\n",
         "[INFO](Server): 127.0.0.9连接成功\n"},
        {1, "PCC.1.2.F.0.1", 1, "127.0.0.9 connected in 07-03-05 07:08:09 123\n",
         "[INFO](Server): 127.0.0.9连接成功\n"},
        {2, "PCD.1.2.A.4.0", 1, "CAM9 connected in 0007-03-05 07:08:09 123\n", "[INFO](Server): CAM9连接成功\n"},
        {1, "IPC_Charge_A", 1, "127.0.0.9 connected in 0007-03-05 07:08:09 123\n",
         "[INFO](Server): 127.0.0.9连接成功\n"},
        {1, "IPC_Charge_A_3.9", 2, "127.0.0.9被下线,版本太低,请升级！\n",
         "[TRACE](Server): 127.0.0.9被下线,版本太低,请升级！\n"},
        {1, "PCD.1.2", 2, "127.0.0.9被下线,版本太低,请升级！\n",
         "[TRACE](Server): 127.0.0.9被下线,版本太低,请升级！\n"},
        {2, "XYZ", 2, "CAM9被下线,版本太低,请升级！\n", "[TRACE](Server): CAM9被下线,版本太低,请升级！\n"},
        {1, "IPC_Charge_F_9.9", 2, "127.0.0.9被下线,版本太低,请升级！\n",
         "[TRACE](Server): 127.0.0.9被下线,版本太低,请升级！\n"},
    };
    platSetClockOverride(clockYear7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zezavaSetCommunicateWay(c.way);
        // A passing reply admits a camera in the handshake; a failing one
        // takes an admitted camera's status away.
        slot->identity.admissionStatus = c.status == 1 ? 0 : 1;
        clearConsole();
        reply(versionBytes(c.text));
        EXPECT_EQ(slot->identity.admissionStatus, c.status);
        // The console was cleared for this row and must hold exactly one line, so a reply that
        // wrote both an admission and a refusal would fail. The log is searched for its line
        // instead.
        EXPECT_EQ(consoleLines(), std::vector<std::string>{c.console});
        EXPECT_NE(logText().find(c.log), std::string::npos);
    }
    // A refused camera (its 'D' named an admitted camera's ID) is not
    // admitted again by a passing reply that came in the same read.
    slot->identity.admissionStatus = 2;
    clearConsole();
    reply(versionBytes("IPC_Charge_A_4.0"));
    // Status 2 is final for the gate: the version text would pass, yet the status stays and no
    // connect line is written.
    EXPECT_EQ(slot->identity.admissionStatus, 2);
    EXPECT_TRUE(consoleLines().empty());
}

TEST_F(HandshakeSlotTest, DeviceIdRunsToItsFirstNulAndIsCutToEleven) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.open("127.0.0.9"));
    // The handler sends its answer through the slot's link, so the slot needs a connected socket
    // and an output queue before the first call.
    slot->link.peer.socket = pair.server;
    ASSERT_TRUE(attachOutputQueue(slot));
    struct Case {
        Bytes payload;
        const char* stored;
    };
    // The ID ends at its first NUL or at the end of the payload, whichever comes first, and thirty
    // Z are cut to eleven. No addressing by ID is set here, so the empty ID is stored and answered
    // like the others.
    const Case cases[] = {
        {{'C', 'A', 'M', '1', 0}, "CAM1"},
        {{'C', 'A', 'M', '1'}, "CAM1"},
        {{'A', 'B', 0, 'C', 'D'}, "AB"},
        {Bytes(30, 'Z'), "ZZZZZZZZZZZ"},
        {{}, ""},
    };
    uint32_t sequence = 0x900;
    size_t answers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // As with the version text, the x filling shows whether the rest of the field is zeroed
        // after a short ID.
        std::memset(slot->identity.deviceId, 'x', sizeof slot->identity.deviceId);
        // Room for eleven characters and a NUL, which matches the longest ID that is stored.
        char idBuffer[12] = {0};
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.payload.size() + 1]);
        if (!c.payload.empty()) std::memcpy(exact.get(), c.payload.data(), c.payload.size());
        LinkMessage message;
        std::memset(&message, 0, sizeof message);
        message.sequence = ++sequence;
        message.command = 'D';
        message.packetCount = 1;
        message.payloadLength = static_cast<uint16_t>(c.payload.size());
        message.payload = exact.get();
        EXPECT_EQ(handleDeviceId(&message, slot, idBuffer), 0);
        EXPECT_STREQ(slot->identity.deviceId, c.stored);
        for (size_t i = std::strlen(c.stored); i < sizeof slot->identity.deviceId; ++i)
            EXPECT_EQ(slot->identity.deviceId[i], 0) << i;
        // The number asked for grows by one with each case, because the frames of earlier cases
        // stay in the result. The last frame is then the new answer, and its sequence, 0x901 for
        // the first case, ties it to this message.
        std::vector<Frame> frames = pair.readFrames(++answers, 3000);
        ASSERT_EQ(frames.size(), answers);
        EXPECT_EQ(frames.back().command, 'D');
        EXPECT_EQ(frames.back().sequence, sequence);
        EXPECT_EQ(frames.back().payload, Bytes{0x00});
    }
}

}  // namespace
