// The command exports over a real connection to a simulated camera: the
// exact frames every export sends, their log lines, and the order in which
// their checks decide the result.
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DURIRera.h"
#include "link/sender.h"
#include "table/callbacks.h"
#include "support/command_camera.h"

using namespace testing_support;
using namespace command_testing;
using camsim::Bytes;
using camsim::Frame;

namespace {

// Drives the command exports against simulated cameras and compares result codes, frame bytes and
// log lines. CommandFrames fixes the clock and registers both callbacks, so its calls get as far
// as the camera lookup and the send. Tests on plain CommandTest start without callbacks to show
// the order of refusals: a bad key gives -1, then a missing callback -4, then a camera that is not
// admitted -2. BroadcastTest switches to device-ID addressing and brings its own cameras. The
// exports are listed in tables of lambdas that take the key, so one loop applies the same checks
// to each.
void DURIRERA_CALLBACK onPlate(const char*, unsigned char*, int, const char*, int, const char*, int, const char*, int,
                               int, int, int, int) {}
// An empty handler is enough: zezavaQueryStatus returns -4 while no state callback is registered,
// whatever the key.
void DURIRERA_CALLBACK onState(const char*, Type0Flags*, Type1Flags*) {}

// A fixed local time: Thursday 2024-12-05 07:08:09.
void fixedClock(PlatLocalTime* local, int64_t* seconds) {
    if (local != nullptr) *local = PlatLocalTime{2024, 12, 5, 7, 8, 9, 123};
    // The same moment read as UTC: 20062 days of 86400 seconds plus 25689 seconds for 07:08:09.
    // Change both values together.
    if (seconds != nullptr) *seconds = 1733382489;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The pass display of an empty plate at the fixed clock: offsets 25, 33,
// 41, 45, 49, 55, 56, 57, 58, 66, 72, 79; 83 bytes.
Bytes emptyPassDisplay() {
    // One leading byte and twelve two-byte offsets take 25 bytes, which is why the first field
    // starts at 25. The high bytes can be a constant zero because no offset reaches 256.
    Bytes table = {0x01};
    for (int offset : {25, 33, 41, 45, 49, 55, 56, 57, 58, 66, 72, 79}) {
        table.push_back(0x00);
        table.push_back(static_cast<uint8_t>(offset));
    }
    // The field lengths have to match the gaps between the offsets: 8, 8, 4, 4, 6, 1, 1, 1, 8, 6,
    // 7 and 4, ending at 83. "12050708" is month, day, hour and minute of the fixed clock. The
    // two-character texts fill four bytes, so the strings must be in a two-bytes-per-character
    // encoding.
    return concat({table,
                   bytesOf("12050708"),
                   bytesOf("12050708"),
                   bytesOf("未知"),
                   bytesOf("未知"),
                   bytesOf("000000"),
                   {0x00},
                   bytesOf("0"),
                   {0x00},
                   bytesOf("00000000"),
                   bytesOf("000000"),
                   bytesOf("0000000"),
                   bytesOf("2024")});
}

struct SendCase {
    // Shown through SCOPED_TRACE, so a failure inside the shared loop tells which row it belongs
    // to.
    const char* name;
    // Receives the addressing key and returns the export's result; the other arguments are fixed
    // inside the lambda.
    std::function<int(const char*)> call;
    uint8_t command;
    Bytes payload;
    std::string successLine;  // after the key
};

class CommandFrames : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        // Pass displays contain the current date and time, so their bytes can be compared only
        // with the clock held still.
        platSetClockOverride(fixedClock);
        recvImageCallback.store(onPlate);
        deviceStateCallback.store(onState);
    }
};

TEST_F(CommandFrames, EveryExportSendsItsExactFrameAndLogsIt) {
    // 300 is 0x012C, so both bytes of the announcement's length field are non-zero and a swapped
    // or truncated length would show.
    const std::string text300(300, 'a');
    const std::string plate9 = "粤B12345D";
    // Guards the source encoding: two bytes for the Chinese character plus seven ASCII characters.
    // In UTF-8 it would be ten, and the offsets patched below would be wrong.
    ASSERT_EQ(plate9.size(), 9u);
    Bytes plateDisplay = emptyPassDisplay();
    // The 9-byte plate replaces eight "0": fields 10, 11, 12 move by one.
    plateDisplay[20] = 67;
    // Index 2n holds the low byte of offset n, so 22 is the eleventh, going from 72 to 73, and 24
    // is the twelfth, going from 79 to 80.
    plateDisplay[22] = 73;
    plateDisplay[24] = 80;
    // Removes the eight "0" at 58 to 65 so the nine plate bytes can go in at the same place: 83 -
    // 8 + 9 = 84. The offset table lies before 58 and does not move.
    plateDisplay.erase(plateDisplay.begin() + 58, plateDisplay.begin() + 66);
    Bytes plateBytes = bytesOf(plate9);
    plateDisplay.insert(plateDisplay.begin() + 58, plateBytes.begin(), plateBytes.end());
    ASSERT_EQ(plateDisplay.size(), 84u);

    // Rows run in this order over one connection, and the loop expects consecutive numbers from
    // them. Some pairs pin down defaults: colour 7 sends the same bytes as colour 0 but logs an
    // empty colour name, and an empty ZF1 text goes out as "01|00000000;". In the Z3 rows the
    // value 12 travels as the digits 0012 in mode 2, while the value 4 travels as the byte 04 and
    // three zeros in mode 1. The lambdas that capture by reference rely on plate9 and text300
    // outliving the loop.
    const SendCase cases[] = {
        {"CaptureImage",
         [](const char* k) { return CaptureImage(k); },
         'G',
         {1, 1, 0, 0, 0, 0},
         "调用CaptureImage(G:47)成功"},
        {"zezavaReboot", [](const char* k) { return zezavaReboot(k); }, 'B', {}, "调用zezavaReboot(B:42)成功"},
        {"zezavaOpen", [](const char* k) { return zezavaOpen(k); }, 'R', Bytes(32, 0), "调用zezavaOpen(R:52)成功"},
        {"zezavaClose",
         [](const char* k) { return zezavaClose(k); },
         'Z',
         {0x00, 0x0A, 0x00, 0x02, 0x01},
         "调用zezavaClose(Z:5A)成功"},
        {"zezavaCompelOpen",
         [](const char* k) { return zezavaCompelOpen(k); },
         'L',
         {},
         "调用zezavaCompelOpen(L:4C)成功"},
        {"zezavaRevert", [](const char* k) { return zezavaRevert(k); }, 'O', {}, "调用zezavaRevert(O:4F)成功"},
        {"zezavaQueryStatus",
         [](const char* k) { return zezavaQueryStatus(k); },
         'Y',
         {0x00, 0x0A, 0x00, 0x04},
         "调用zezavaQueryStatus(Y:59)成功"},
        {"zezavaLedShow empty plate", [](const char* k) { return zezavaLedShow(k, ""); }, 'P', emptyPassDisplay(),
         "调用zezavaLedShow(P:50)成功![车牌号码:]"},
        {"zezavaLedShow 9-byte plate", [&](const char* k) { return zezavaLedShow(k, plate9.c_str()); }, 'P',
         plateDisplay, "调用zezavaLedShow(P:50)成功![车牌号码:粤B12345D]"},
        {"zezavaLedShow_P all empty",
         [](const char* k) { return zezavaLedShow_P(k, 0, "", "", "", "", "", 0, "", 0, "", "", "", ""); }, 'P',
         emptyPassDisplay(), "调用zezavaLedShow_P(P:50)成功,[屏颜色:红色,进场时间:,出场时间:,车牌号码:]"},
        {"zezavaLedShow_P colour 7 like 0",
         [](const char* k) { return zezavaLedShow_P(k, 7, "", "", "", "", "", 0, "", 0, "", "", "", ""); }, 'P',
         emptyPassDisplay(), "调用zezavaLedShow_P(P:50)成功,[屏颜色:,进场时间:,出场时间:,车牌号码:]"},
        {"zezavaLedShow_Z3 mode 2 value 12",
         [](const char* k) { return zezavaLedShow_Z3(k, 2, 2, 12); },
         'Z',
         {0x00, 0x03, 0x01, 0x02, 0x02, '0', '0', '1', '2', 0x02, 0x02, '0', '0', '1', '2'},
         "调用zezavaLedShow_Z3(Z:5A)成功![颜色:绿色 显示模式:数字 显示内容:剩余车位:0012]"},
        {"zezavaLedShow_Z3 mode 1 value 4",
         [](const char* k) { return zezavaLedShow_Z3(k, 0, 1, 4); },
         'Z',
         {0x00, 0x03, 0x01, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00},
         "调用zezavaLedShow_Z3(Z:5A)成功![颜色:红色 显示模式:汉字 显示内容:非授权车辆]"},
        {"zezavaLedShow_ZF1 empty", [](const char* k) { return zezavaLedShow_ZF1(k, ""); }, 'Z',
         concat({{0x00, 0x0F, 0x00, 0x01, 0x01}, bytesOf("01|00000000;")}),
         "调用zezavaLedShow_ZF1(Z:5A)成功![下发内容:]"},
        {"zezavaLedShow_ZF1 text", [](const char* k) { return zezavaLedShow_ZF1(k, "02|欢迎;"); }, 'Z',
         concat({{0x00, 0x0F, 0x00, 0x01, 0x01}, bytesOf("02|欢迎;")}),
         "调用zezavaLedShow_ZF1(Z:5A)成功![下发内容:02|欢迎;]"},
        {"zqVoiceSetting",
         [](const char* k) { return zqVoiceSetting(k, 10, 1, 0, 1, 0); },
         'Z',
         {0x00, 0x0F, 0x00, 0x09, 0x0A, 0x01, 0x00, 0x01, 0x00},
         "调用zqVoiceSetting(Z:5A)成功,[语速:10,语调:1,音量:0,男女音:男音,根据屏内容播报]"},
        {"zqVoiceSetting female, voice commands",
         [](const char* k) { return zqVoiceSetting(k, 1, 10, 10, 0, 1); },
         'Z',
         {0x00, 0x0F, 0x00, 0x09, 0x01, 0x0A, 0x0A, 0x00, 0x01},
         "调用zqVoiceSetting(Z:5A)成功,[语速:1,语调:10,音量:10,男女音:女音,根据语音指令播报]"},
        {"zqBroadcastContent 300 bytes", [&](const char* k) { return zqBroadcastContent(k, 0, text300.c_str()); }, 'Z',
         concat({{0x00, 0x0F, 0x00, 0x07, 0x00, 0x01, 0x2C}, bytesOf(text300)}),
         "调用zqBroadcastContent(Z:5A)成功![播报内容:" + text300 + "]"},
        {"zqBroadcastContent two Chinese characters", [](const char* k) { return zqBroadcastContent(k, 1, "你好"); },
         'Z', concat({{0x00, 0x0F, 0x00, 0x07, 0x01, 0x00, 0x04}, bytesOf("你好")}),
         "调用zqBroadcastContent(Z:5A)成功![播报内容:你好]"},
        {"zqBroadcastContent empty text",
         [](const char* k) { return zqBroadcastContent(k, 0, ""); },
         'Z',
         {0x00, 0x0F, 0x00, 0x07, 0x00, 0x00, 0x00},
         "调用zqBroadcastContent(Z:5A)成功![播报内容:]"},
    };

    // Zero stands for "no command yet", so the first row has no predecessor to be compared with.
    uint32_t previous = 0;
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the call, so that frameAfter picks the frame this row caused and not one
        // from an earlier row.
        size_t before = camera.frameCount();
        ASSERT_EQ(c.call(key.c_str()), 0);
        Frame f;
        ASSERT_TRUE(frameAfter(before, &f));
        EXPECT_EQ(f.command, c.command);
        EXPECT_EQ(f.packetCount, 1);
        EXPECT_EQ(f.packetIndex, 0);
        EXPECT_EQ(f.payloadLength, c.payload.size());
        EXPECT_EQ(camsim::hex(f.payload), camsim::hex(c.payload));
        EXPECT_TRUE(f.checksumOk);
        EXPECT_NE(f.sequence, 1u) << "the first value is never a command's";
        if (previous != 0) {
            EXPECT_EQ(f.sequence, previous + 1) << "back-to-back commands number on";
        }
        previous = f.sequence;
        // The debug line holds the frame as it travelled, then the success line.
        std::string sendLine = "[DEBUG](Server): Send(" + key + "):" + camsim::hex(f.raw);
        std::string success = "[INFO](Server): " + key + c.successLine;
        std::string log = logText();
        // The newline in the search text makes the line end there; a line with extra text after
        // the frame would not match.
        size_t sendAt = log.find(sendLine + "\n");
        ASSERT_NE(sendAt, std::string::npos) << sendLine;
        // The search starts at the send line, so a success line written before the send does not
        // count.
        EXPECT_NE(log.find(success + "\n", sendAt), std::string::npos) << success;
        EXPECT_EQ(camera.frameCount(), before + 1) << "one frame per command";
    }
}

TEST_F(CommandFrames, VersionIsCopiedWithoutSendingAndNullBufferRefused) {
    char fromGreeting[20];
    ASSERT_EQ(zezavaGetVersion(key.c_str(), fromGreeting), 0);
    EXPECT_STREQ(fromGreeting, "IPC_Charge_A_4.0") << "the text the camera reported";

    setVersionText(key, "V4.2");
    char version[20];
    // Filled with 'x' so the loop below can tell bytes the export cleared from bytes it left
    // alone: four characters, then sixteen NULs.
    std::memset(version, 'x', sizeof version);
    // The key is valid here, so the -1 comes from the null buffer.
    EXPECT_EQ(zezavaGetVersion(key.c_str(), nullptr), -1);
    ASSERT_EQ(zezavaGetVersion(key.c_str(), version), 0);
    EXPECT_EQ(std::string(version, 4), "V4.2");
    for (int i = 4; i < 20; ++i) EXPECT_EQ(version[i], '\0') << i;
    EXPECT_TRUE(waitForLog("[INFO](Server): " + key + "调用zezavaGetVersion(V:56)成功,版本号:V4.2\n"));

    // An 18-character version fills 18 bytes and keeps two NULs.
    setVersionText(key, "IPC_Charge_A_4.0.1");
    ASSERT_EQ(zezavaGetVersion(key.c_str(), version), 0);
    EXPECT_EQ(std::string(version, 18), "IPC_Charge_A_4.0.1");
    EXPECT_EQ(version[18], '\0');
    EXPECT_EQ(version[19], '\0');
    // Holds only because the fixture hands over the camera with no frames counted from its
    // greeting.
    EXPECT_EQ(camera.frameCount(), 0u) << "the version is read, not asked for";
}

TEST_F(CommandFrames, CameraAnswersReachTheLibrary) {
    // 'R' is answered with its header echoed; the answer shows in the trace.
    ASSERT_EQ(zezavaOpen(key.c_str()), 0);
    Frame open;
    ASSERT_TRUE(camera.waitCommand('R', 3000, &open));
    // The expected answer is rebuilt from the number of the command just received, so the trace
    // line must belong to this very command.
    Bytes answer = camsim::encodeFrame(open.sequence, 'R', 1, 0, Bytes{0x00});
    EXPECT_TRUE(waitForLog("Recv(" + key + "): " + camsim::hex(answer) + "\n"));

    // The status query is answered with the report, which reaches the
    // application's callback: type 0 = 0x0B, type 1 = 0x02.
    deviceStateCallback.store(recordState);
    ASSERT_EQ(zezavaQueryStatus(key.c_str()), 0);
    // The report arrives on another thread after the export has returned, so the test has to wait
    // for it.
    ASSERT_TRUE(waitUntil([] { return recordedStates().size() == 1; }, 3000));
    StateReport seen = recordedStates()[0];
    EXPECT_EQ(seen.name, key);
    // Flags are the bits from the lowest up: 0x0B is binary 1011, giving 1, 1, 0, 1, and 0x02
    // gives 0, 1.
    EXPECT_EQ(camsim::hex(Bytes{seen.type0.flag0, seen.type0.flag1, seen.type0.flag2, seen.type0.flag3,
                                seen.type1.flag0, seen.type1.flag1}),
              "01 01 00 01 00 01 ");
}

// ---- result order ------------------------------------------------------------

struct ExportCall {
    // Also pasted into the expected log line, so it has to be the export's exact spelling.
    const char* name;
    std::function<int(const char*)> call;
};

// Every command export with arguments that pass its own checks.
std::vector<ExportCall> everyExport() {
    // Static because the lambda uses it after this function has returned; a static needs no
    // capture either.
    static char version[20];
    return {
        {"CaptureImage", [](const char* k) { return CaptureImage(k); }},
        {"zezavaReboot", [](const char* k) { return zezavaReboot(k); }},
        {"zezavaGetVersion", [](const char* k) { return zezavaGetVersion(k, version); }},
        {"zezavaOpen", [](const char* k) { return zezavaOpen(k); }},
        {"zezavaClose", [](const char* k) { return zezavaClose(k); }},
        {"zezavaCompelOpen", [](const char* k) { return zezavaCompelOpen(k); }},
        {"zezavaRevert", [](const char* k) { return zezavaRevert(k); }},
        {"zezavaQueryStatus", [](const char* k) { return zezavaQueryStatus(k); }},
        {"zezavaLedShow_P",
         [](const char* k) { return zezavaLedShow_P(k, 0, "", "", "", "", "", 0, "", 0, "A1", "", "", ""); }},
        {"zezavaLedShow", [](const char* k) { return zezavaLedShow(k, "A1"); }},
        {"zezavaLedShow_Z3", [](const char* k) { return zezavaLedShow_Z3(k, 0, 1, 1); }},
        {"zezavaLedShow_ZF1", [](const char* k) { return zezavaLedShow_ZF1(k, "01|x;"); }},
        {"zqVoiceSetting", [](const char* k) { return zqVoiceSetting(k, 5, 5, 5, 0, 0); }},
        {"zqBroadcastContent", [](const char* k) { return zqBroadcastContent(k, 0, "x"); }},
    };
}

TEST_F(CommandFrames, BadKeyGivesMinusOneWithoutLineAndCameraNotAdmittedGivesMinusTwo) {
    camsim::Camera waiting;  // connected, handshake not passed
    ASSERT_TRUE(waiting.connect("127.0.0.3", port));
    // The connection is already in the table at this point, so the -2 below shows that being
    // listed is not enough without the greeting.
    ASSERT_TRUE(waitUntil([] { return inTable("127.0.0.3"); }, 5000));
    for (const ExportCall& e : everyExport()) {
        SCOPED_TRACE(e.name);
        // Too few parts, a part above 255, a device ID under IP addressing, and an empty key: four
        // ways to fail the key check before any lookup.
        for (const char* bad : {"1.2.3", "256.0.0.1", "CAM01", ""}) EXPECT_EQ(e.call(bad), -1) << bad;
        EXPECT_EQ(e.call("127.0.0.3"), -2);
        // No camera ever connected from this address; the result is the same as for one that is
        // connected but not admitted.
        EXPECT_EQ(e.call("127.0.0.9"), -2);
        std::string line =
            std::string("[ERROR](Server): 127.0.0.3调用") + e.name + " 返回值 -2：未能获取该IP相关网络信息\n";
        EXPECT_TRUE(waitForLog(line)) << line;
    }
    EXPECT_EQ(logText().find("1.2.3调用"), std::string::npos) << "a key failure writes no line";
    // Refused commands must put nothing on the wire, neither to the waiting camera nor to the
    // admitted one.
    EXPECT_EQ(waiting.frameCount(), 0u);
    EXPECT_EQ(camera.frameCount(), 0u);
}

// Uses CommandTest directly, because the SetUp of CommandFrames would register the callbacks whose
// absence is tested here.
TEST_F(CommandTest, MissingCallbacksComeBeforeTheLookup) {
    // No callbacks registered: -4 even for a key that names no camera.
    EXPECT_EQ(CaptureImage("127.0.0.9"), -4);
    // An admitted camera makes no difference: the missing callback still decides the result.
    EXPECT_EQ(CaptureImage(key.c_str()), -4);
    EXPECT_EQ(CaptureImage("1.2.3"), -1) << "the key check still comes first";
    EXPECT_EQ(zezavaQueryStatus("127.0.0.9"), -4);
    EXPECT_TRUE(consoleContains("no init QuerySignalAndStateCallback !\n"));
    EXPECT_TRUE(waitForLog("[ERROR](Server): 127.0.0.9调用zezavaQueryStatus 返回值 -4：未注册对应的回调函数\n"));
    EXPECT_EQ(zezavaQueryStatus("1.2.3"), -1);
    // Read after the wait for the query's line. The CaptureImage calls came earlier, so a line of
    // theirs should be in the text by now.
    std::string log = logText();
    EXPECT_EQ(log.find("CaptureImage"), std::string::npos) << "CaptureImage's -4 writes no line";
    EXPECT_EQ(log.find("返回值 -2"), std::string::npos);
    EXPECT_EQ(camera.frameCount(), 0u);

    recvImageCallback.store(onPlate);
    deviceStateCallback.store(onState);
    // The same key that gave -4 now gives -2, which shows the callback check had been hiding the
    // failed lookup.
    EXPECT_EQ(CaptureImage("127.0.0.9"), -2);
    EXPECT_EQ(zezavaQueryStatus("127.0.0.9"), -2);
}

TEST_F(CommandTest, AllIsNoKeyUnderIpAddressing) {
    // With the plate callback in place, a -1 can only be about the key: "ALL" is taken as a
    // broadcast under device-ID addressing alone.
    recvImageCallback.store(onPlate);
    EXPECT_EQ(CaptureImage("ALL"), -1);
    EXPECT_EQ(camera.frameCount(), 0u);
}

// ---- broadcast capture under device-ID addressing --------------------------------

class BroadcastTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // setup would carry on with a broken server.
        if (HasFatalFailure()) return;
        // Set before any camera connects, so that the greetings already run under device-ID
        // addressing.
        ASSERT_EQ(zezavaSetCommunicateWay(2), 0);
        recvImageCallback.store(onPlate);
    }
};

TEST_F(BroadcastTest, EveryAdmittedCameraGetsItsOwnSequence) {
    EXPECT_EQ(CaptureImage("ALL"), 0) << "no camera: still success";
    EXPECT_TRUE(waitForLog("[INFO](Server): ALL调用CaptureImage(G:47)成功\n"));
    EXPECT_EQ(logText().find("Send(ALL)"), std::string::npos);

    // The camera that never passes the greeting connects between the two admitted ones, so a
    // broadcast walking the table has to step over it.
    camsim::Camera first, waiting, second;
    ASSERT_TRUE(camsim::admit(first, port, "127.0.0.2", "IPC_Charge_A_4.0", "CAMA"));
    ASSERT_TRUE(waiting.connect("127.0.0.3", port));  // never admitted
    ASSERT_TRUE(waitUntil([] { return inTable("127.0.0.3"); }, 5000));
    ASSERT_TRUE(camsim::admit(second, port, "127.0.0.4", "IPC_Charge_A_4.0", "CAMB"));
    // Clears what the greeting left behind, so the waits below see only frames sent from here on.
    first.clearFrames();
    second.clearFrames();

    ASSERT_EQ(CaptureImage("ALL"), 0);
    Frame a, b;
    ASSERT_TRUE(first.waitCommand('G', 3000, &a));
    ASSERT_TRUE(second.waitCommand('G', 3000, &b));
    // The skipped camera must not use up a number either; if it did, the second frame would be two
    // ahead of the first.
    EXPECT_EQ(b.sequence, a.sequence + 1) << "table order, consecutive numbers";
    for (const Frame* f : {&a, &b}) {
        Bytes expected = {0x01, 0x01};
        // Each copy carries its own frame's number in the payload, so the two payloads differ. A
        // capture for a single camera carries zeros there instead.
        camsim::putU32(expected, f->sequence);
        EXPECT_EQ(camsim::hex(f->payload), camsim::hex(expected));
        EXPECT_EQ(f->packetCount, 1);
        EXPECT_EQ(f->packetIndex, 0);
        // Waiting for both send lines here also makes sure they are in the log before it is read
        // for the order check.
        EXPECT_TRUE(waitForLog("[DEBUG](Server): Send(ALL):" + camsim::hex(f->raw) + "\n"));
    }
    std::string log = logText();
    size_t lastSend = log.rfind("Send(ALL)");
    size_t success = log.rfind("ALL调用CaptureImage(G:47)成功");
    EXPECT_GT(success, lastSend) << "one success line after the sends";
    size_t count = 0;
    for (size_t at = log.find("ALL调用CaptureImage"); at != std::string::npos;
         at = log.find("ALL调用CaptureImage", at + 1))
        ++count;
    // Two calls were made, the first with no camera connected, so two lines are right even though
    // the second call sent two frames.
    EXPECT_EQ(count, 2u) << "one success line per call";
    EXPECT_EQ(waiting.frameCount(), 0u);

    // By device ID, one camera; its IP text is no key now.
    size_t before = second.frameCount();
    ASSERT_EQ(CaptureImage("CAMB"), 0);
    Frame one;
    // Starting from the earlier frame count keeps the broadcast's 'G' frame, which is still in the
    // list, from being taken for this one.
    ASSERT_TRUE(second.waitFor([](const Frame& f) { return f.command == 'G'; }, 3000, &one, before));
    EXPECT_EQ(camsim::hex(one.payload), "01 01 00 00 00 00 ");
    // Under device-ID addressing an IP text fails the key check itself, hence -1. "CAMX" has an
    // acceptable form but names no camera, hence -2 and a log line.
    EXPECT_EQ(zezavaOpen("127.0.0.4"), -1);
    EXPECT_EQ(zezavaOpen("CAMX"), -2);
    EXPECT_TRUE(waitForLog("[ERROR](Server): CAMX调用zezavaOpen 返回值 -2：未能获取该IP相关网络信息\n"));
}

}  // namespace
