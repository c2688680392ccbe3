// The cameras' own 'Y' and 'Z' messages: the answers byte for byte, the
// capability words, the notices, the signal-and-state report and its
// callback, and everything that is ignored.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "camsim/dialogue.h"
#include "dialogue/device_requests.h"
#include "link/codec.h"
#include "platform/platform.h"
#include "table/callbacks.h"
#include "table/client_table.h"
#include "support/harness.h"
#include "support/loopback_pair.h"

using namespace testing_support;
using camsim::Bytes;
using camsim::Frame;

namespace {

// 2024-03-05 07:08:09 local time; 1709593689 seconds since 1970.
void fixedClock(PlatLocalTime* local, int64_t* seconds) {
    *local = PlatLocalTime{2024, 3, 5, 7, 8, 9, 456};
    *seconds = 1709593689;
}

// Builds an expected payload: the head, the text without a terminating null, then the given number
// of zero bytes. For the 'Y' time answer that is 4 + 14 + 182 = 200 bytes.
Bytes withText(Bytes head, const std::string& text, size_t zeros) {
    head.insert(head.end(), text.begin(), text.end());
    head.insert(head.end(), zeros, 0);
    return head;
}

// ---- the reports' callback -------------------------------------------------

// A second state callback, to tell which registration is in force.
std::atomic<int> otherCalls{0};
void DURIRERA_CALLBACK recordOther(const char*, Type0Flags*, Type1Flags*) { otherCalls.fetch_add(1); }

// ---- handlers driven on a table slot, without a server ---------------------
//
// The slot's socket is the library end of a loopback pair; the test reads
// what the handler sent from the other end. Absence is shown by a barrier:
// a 'Z' 000F/0005 handled afterwards must be the next frame.

class DeviceRequestTest : public LibraryTest {
  protected:
    // Order matters here: the table is reset before slot 0 is filled in, and the pair must be open
    // before its server end can become the slot's socket. The slot then has what the handlers use:
    // a socket with an output queue, both names, the capability words and the admitted status.
    void SetUp() override {
        LibraryTest::SetUp();
        resetClientTable();
        otherCalls.store(0);
        ASSERT_TRUE(pair.open("127.0.0.2"));
        slot = &clientTable[0];
        slot->link.peer.socket = pair.server;
        ASSERT_TRUE(attachOutputQueue(slot));
        std::strcpy(slot->identity.ipText, "127.0.0.2");
        std::strcpy(slot->identity.deviceId, "CAM7");
        // Known starting values: the tests of ignored messages check that these two words are
        // still 1 and 2 afterwards.
        slot->identity.capabilityWord1 = 1;
        slot->identity.capabilityWord2 = 2;
        slot->identity.admissionStatus = ADMISSION_ADMITTED;
        platSetClockOverride(fixedClock);
    }
    // Callback registrations outlive a single test, so they are reset here;
    // ReportWithoutACallbackIsDropped counts on finding none.
    void TearDown() override {
        pair.close();
        resetClientTable();
        resetCallbacksForTests();
        LibraryTest::TearDown();
    }

    // Hands a message to its handler; the payload sits in a buffer of
    // exactly its size, so a read past it is caught by the address sanitizer.
    void handle(uint8_t command, const Bytes& payload, uint32_t sequence = 0x01020304, uint16_t count = 1,
                uint16_t index = 0) {
        // An empty payload still allocates one byte, but the message then carries a null pointer
        // and length 0, so a handler that looks at the payload before the length fails at once.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[payload.empty() ? 1 : payload.size()]);
        if (!payload.empty()) std::memcpy(exact.get(), payload.data(), payload.size());
        LinkMessage message;
        // Fields not set below are zero rather than stack garbage.
        std::memset(&message, 0, sizeof message);
        message.sequence = sequence;
        message.command = command;
        message.packetCount = count;
        message.packetIndex = index;
        message.payloadLength = static_cast<uint16_t>(payload.size());
        message.payload = payload.empty() ? nullptr : exact.get();
        // Any command other than 'Y' goes to the 'Z' handler, so callers pass only these two.
        if (command == 'Y') handleDeviceRequestY(&message, slot);
        else handleDeviceRequestZ(&message, slot);
    }
    // The next frame the handlers sent.
    Frame nextFrame() {
        // The number asked for is the total since the pair was opened, not the number of new
        // frames, so the newest one is at framesRead - 1. After a failure the counter stays
        // raised, and the empty Frame returned lets the caller's own checks fail without reading
        // past the vector.
        std::vector<Frame> frames = pair.readFrames(++framesRead, 3000);
        if (frames.size() < framesRead) {
            ADD_FAILURE() << "no frame from the handler";
            return Frame();
        }
        return frames[framesRead - 1];
    }
    // True when nothing was sent since the last frame read.
    bool nothingSent() {
        // The sequence 0xBA55 marks the barrier's answer. A frame sent by the handler under test
        // would be read first and give false; the barrier's answer then stays unread, and later
        // reads in that test are one frame behind.
        handle('Z', {0x00, 0x0F, 0x00, 0x05}, 0xBA55);
        Frame f = nextFrame();
        return f.command == 'Z' && f.sequence == 0xBA55u;
    }

    LoopbackPair pair;
    // Frames consumed since the pair was opened; only nextFrame changes it.
    size_t framesRead = 0;
    // Points into the library's own client table and is not owned by the test.
    ClientSlot* slot = nullptr;
};

TEST_F(DeviceRequestTest, TimeRequestsAreAnsweredWithTheLocalTime) {
    // A packet count of 3 and an index of 2 differ from the defaults, which shows that the answer
    // copies both from the request.
    handle('Y', {0x00, 0x0B, 0x00, 0x01}, 0x01020304, 3, 2);
    Frame y = nextFrame();
    EXPECT_EQ(y.command, 'Y');
    EXPECT_EQ(y.sequence, 0x01020304u);
    EXPECT_EQ(y.packetCount, 3);
    EXPECT_EQ(y.packetIndex, 2);
    EXPECT_TRUE(y.checksumOk);
    EXPECT_EQ(y.payload, withText({0x00, 0x0B, 0x00, 0x01}, "20240305070809", 182));

    // The fifth byte, 0x07, comes back in the answer ahead of the text: 5 bytes of head and 18
    // characters make the 23 checked below.
    handle('Z', {0x00, 0x0F, 0x00, 0x02, 0x07}, 0x99);
    Frame z = nextFrame();
    EXPECT_EQ(z.command, 'Z');
    EXPECT_EQ(z.sequence, 0x99u);
    EXPECT_EQ(z.payload, withText({0x00, 0x0F, 0x00, 0x02, 0x07}, "01|20240305070809;", 0));
    EXPECT_EQ(z.payload.size(), 23u);
}

TEST_F(DeviceRequestTest, FixedAnswersOfFunctionFifteen) {
    struct Case {
        uint16_t sub;
        Bytes answer;
    };
    // The answers have fixed sizes: 4 + 4 + 7 = 15 bytes for sub-function 4, 4 + 12 = 16 for 5 and
    // 4 + 17 = 21 for 6.
    const Case cases[] = {
        // The first four characters of "1709593689", then seven zeros.
        {4, withText({0x00, 0x0F, 0x00, 0x04}, "1709", 7)},
        {5, withText({0x00, 0x0F, 0x00, 0x05}, "", 12)},
        {6, withText({0x00, 0x0F, 0x00, 0x06}, "", 17)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sub);
        // The two extra bytes 0xAA and 0xBB must not show up in the answer, unlike the fifth byte
        // of sub-function 2.
        handle('Z', {0x00, 0x0F, 0x00, static_cast<uint8_t>(c.sub), 0xAA, 0xBB}, 0x4000 + c.sub);
        Frame f = nextFrame();
        EXPECT_EQ(f.command, 'Z');
        EXPECT_EQ(f.sequence, 0x4000u + c.sub);
        EXPECT_EQ(f.payload, c.answer);
    }
}

TEST_F(DeviceRequestTest, CapabilityReportStoresTheWordsAndStatesTheLibrarysOwn) {
    // The same 200 bytes are expected whatever the camera reports: the function code, the
    // library's own words 1 and 2, then zeros.
    Bytes expected(200, 0);
    const uint8_t head[] = {0x00, 0x0D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02};
    std::memcpy(expected.data(), head, sizeof head);
    struct Case {
        Bytes words;
        int32_t word1, word2;
    };
    // The words arrive high byte first: 0x80 0x01 is 0x8001 = 32769, which would come out as
    // -32767 if it were read as a signed 16-bit value.
    const Case cases[] = {
        {{0x00, 0x02, 0x00, 0x02}, 2, 2},
        {{0xFF, 0xFF, 0x80, 0x01}, 65535, 32769},  // unsigned 16-bit words
        {{0x00, 0x01, 0x00, 0x02}, 1, 2},
    };
    for (const Case& c : cases) {
        Bytes report{0x00, 0x0D, 0x00, 0x00};
        report.insert(report.end(), c.words.begin(), c.words.end());
        handle('Y', report, 0x55);
        EXPECT_EQ(slot->identity.capabilityWord1, c.word1);
        EXPECT_EQ(slot->identity.capabilityWord2, c.word2);
        Frame f = nextFrame();
        EXPECT_EQ(f.sequence, 0x55u);
        EXPECT_EQ(f.payload, expected);
    }
}

TEST_F(DeviceRequestTest, NoticesPrintTheirLineAndAreNotAnswered) {
    struct Case {
        Bytes payload;
        const char* console;  // null: nothing printed
    };
    const Case cases[] = {
        {{0x00, 0x06, 0x00, 0x01}, "Y-0006-0001\n"},
        {{0x00, 0x06, 0x00, 0x02}, "Y-0006-0002\n"},
        {{0x00, 0x04, 0x00, 0x00}, nullptr},
        {{0x00, 0x04, 0x12, 0x34, 0x01}, nullptr},
    };
    for (const Case& c : cases) {
        clearConsole();
        handle('Y', c.payload);
        // The barrier runs before the console is checked, which works because its own request
        // prints nothing; the cases with a null line would fail otherwise.
        EXPECT_TRUE(nothingSent());
        if (c.console != nullptr) EXPECT_EQ(consoleLines(), std::vector<std::string>{c.console});
        else EXPECT_TRUE(consoleLines().empty());
    }
}

TEST_F(DeviceRequestTest, StateReportSetsTheFlagsFromItsEntries) {
    ASSERT_EQ(InitZQQueryDeviceStateCallbackFun(recordState), 0);
    struct Case {
        Bytes list;  // byte 4 and the entries
        bool called;
        uint8_t t0[4];
        uint8_t t1[2];
    };
    // The first byte counts the bytes that follow, not the entries; each entry is a type and a
    // byte of flags, lowest bit first. In the first case 4 bytes make two entries: type 0 with
    // 0x0B = 1011 binary sets flags 0, 1 and 3, and type 1 with 0x02 sets flag 1. An entry
    // replaces all flags of its type, so 0x01 followed by 0x02 leaves {0, 1}, not {1, 1}.
    const Case cases[] = {
        {{4, 0, 0x0B, 1, 0x02}, true, {1, 1, 0, 1}, {0, 1}},
        {{4, 1, 0x01, 1, 0x02}, true, {0, 0, 0, 0}, {0, 1}},  // a later entry overwrites
        {{2, 0, 0xFF}, true, {1, 1, 1, 1}, {0, 0}},           // four bits only
        {{2, 1, 0xFF}, true, {0, 0, 0, 0}, {1, 1}},
        {{4, 7, 0xFF, 0, 0x04}, true, {0, 0, 1, 0}, {0, 0}},        // other types are skipped
        {{5, 0, 0x01, 1, 0x01, 0x09}, true, {1, 0, 0, 0}, {1, 0}},  // 5 / 2 = 2 entries
        {{1, 0, 0x0F}, false, {}, {}},                              // no whole entry
        {{0}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.list));
        Bytes report{0x00, 0x0A, 0x00, 0x04};
        report.insert(report.end(), c.list.begin(), c.list.end());
        handle('Y', report);
        // No wait is needed: without a server the callback runs inside the handler, so the report
        // is recorded by the time handle returns.
        std::vector<StateReport> got = takeRecordedStates();
        EXPECT_TRUE(nothingSent());
        // A list without a whole entry (1 / 2 = 0) makes no call at all, rather than one with
        // every flag zero.
        if (!c.called) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].name, "127.0.0.2");
        const uint8_t t0[4] = {got[0].type0.flag0, got[0].type0.flag1, got[0].type0.flag2, got[0].type0.flag3};
        const uint8_t t1[2] = {got[0].type1.flag0, got[0].type1.flag1};
        EXPECT_EQ(0, std::memcmp(t0, c.t0, 4));
        EXPECT_EQ(0, std::memcmp(t1, c.t1, 2));
    }
    // Under device-ID addressing the callback names the camera by its ID.
    zezavaSetCommunicateWay(2);
    // The slot is the same as before and has carried both names since SetUp; only the addressing
    // mode decides which one is passed.
    handle('Y', {0x00, 0x0A, 0x00, 0x04, 2, 0, 1});
    std::vector<StateReport> got = takeRecordedStates();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "CAM7");
}

TEST_F(DeviceRequestTest, ReportWithoutACallbackIsDropped) {
    // The same bytes give a callback in the first case of the test above, so only the missing
    // registration makes the difference.
    handle('Y', {0x00, 0x0A, 0x00, 0x04, 4, 0, 0x0B, 1, 0x02});
    EXPECT_TRUE(nothingSent());
    EXPECT_TRUE(takeRecordedStates().empty());
}

TEST_F(DeviceRequestTest, OtherCombinationsAndShortPayloadsAreIgnored) {
    ASSERT_EQ(InitZQQueryDeviceStateCallbackFun(recordState), 0);
    struct Case {
        uint8_t command;
        Bytes payload;
    };
    // Most of these are one step away from a message that is handled: a wrong sub-function, the
    // other command's code, a high byte that is not zero, or a payload cut short. Among the short
    // ones, a state list announces 4 bytes and carries 3, and another announces 0xFE = 254 and
    // carries 2; neither may be read past its end or reported in part.
    const Case cases[] = {
        {'Y', {0x00, 0x0A, 0x00, 0x01, 2, 0, 1}},
        {'Y', {0x00, 0x0B, 0x00, 0x02}},
        {'Y', {0x00, 0x0D, 0x00, 0x01, 0, 2, 0, 2}},
        {'Y', {0x00, 0x06, 0x00, 0x03}},
        {'Y', {0x00, 0x0F, 0x00, 0x02, 0x07}},  // 'Z' codes under 'Y'
        {'Y', {0x01, 0x0B, 0x00, 0x01}},
        {'Z', {0x00, 0x0A, 0x00, 0x04, 2, 0, 1}},
        {'Z', {0x00, 0x0B, 0x00, 0x01}},
        {'Z', {0x00, 0x0F, 0x00, 0x01}},
        {'Z', {0x00, 0x0F, 0x00, 0x07}},
        {'Z', {0x00, 0x0F, 0x01, 0x02, 0x07}},
        // Shorter than what the function reads.
        {'Y', {}},
        {'Y', {0x00}},
        {'Y', {0x00, 0x0B, 0x00}},
        {'Z', {0x00, 0x0F, 0x00}},
        {'Y', {0x00, 0x0D, 0x00, 0x00}},
        {'Y', {0x00, 0x0D, 0x00, 0x00, 0x00, 0x02, 0x00}},
        {'Y', {0x00, 0x0A, 0x00, 0x04}},
        {'Y', {0x00, 0x0A, 0x00, 0x04, 4, 0, 0x0B, 1}},
        {'Y', {0x00, 0x0A, 0x00, 0x04, 0xFE, 0, 0x0B}},
        {'Z', {0x00, 0x0F, 0x00, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.command)) + " " + testing::PrintToString(c.payload));
        clearConsole();
        handle(c.command, c.payload);
        EXPECT_TRUE(nothingSent());
        EXPECT_TRUE(consoleLines().empty());
        EXPECT_TRUE(takeRecordedStates().empty());
        // A capability report that ends inside its second word must not store the first one
        // either: with 00 02 00 as its words, word 1 stays 1.
        EXPECT_EQ(slot->identity.capabilityWord1, 1);
        EXPECT_EQ(slot->identity.capabilityWord2, 2);
    }
}

TEST_F(DeviceRequestTest, AnswersAreTracedUnderIpAddressingOnly) {
    handle('Z', {0x00, 0x0F, 0x00, 0x06}, 0x31);
    Frame f = nextFrame();
    EXPECT_NE(logText().find("[TRACE](Server): Respond(127.0.0.2):" + camsim::hex(f.raw) + "\n"), std::string::npos);

    zezavaSetCommunicateWay(2);
    // The Respond line of the first half is still in the log, so the second search starts at the
    // length the log has now.
    size_t before = logText().size();
    handle('Y', {0x00, 0x0B, 0x00, 0x01}, 0x32);
    f = nextFrame();
    EXPECT_EQ(f.sequence, 0x32u);
    EXPECT_EQ(logText().find("Respond(", before), std::string::npos);
}

TEST_F(DeviceRequestTest, SendDeviceReplyChecksItsPayloadArgument) {
    LinkMessage request;
    std::memset(&request, 0, sizeof request);
    request.sequence = 0x70;
    request.command = 'Y';
    request.packetCount = 1;
    const uint8_t one = 0x42;
    // A negative length is refused even with a valid pointer, and a null pointer is refused only
    // when the length is not 0; null with length 0 sends a frame without payload. The refused
    // calls send nothing, so the first frame read below belongs to the third call.
    EXPECT_EQ(sendDeviceReply(&request, &one, -1, slot), -1);
    EXPECT_EQ(sendDeviceReply(&request, nullptr, 3, slot), -1);
    EXPECT_EQ(sendDeviceReply(&request, nullptr, 0, slot), 0);
    Frame f = nextFrame();
    EXPECT_EQ(f.sequence, 0x70u);
    EXPECT_TRUE(f.payload.empty());
    EXPECT_EQ(sendDeviceReply(&request, &one, 1, slot), 0);
    EXPECT_EQ(nextFrame().payload, Bytes{0x42});
}

TEST_F(DeviceRequestTest, RegistrationRefusesNullAndKeepsTheEarlierCallback) {
    ASSERT_EQ(InitZQQueryDeviceStateCallbackFun(recordOther), 0);
    EXPECT_EQ(InitZQQueryDeviceStateCallbackFun(nullptr), -1);
    EXPECT_NE(logText().find("[WARN](Server): 接收设备信号和状态函数指针未传入\n"), std::string::npos);
    // The report still reaches recordOther, so the refused null did not clear the registration.
    handle('Y', {0x00, 0x0A, 0x00, 0x04, 2, 0, 1});
    EXPECT_EQ(otherCalls.load(), 1);
    // A later registration replaces it.
    ASSERT_EQ(InitZQQueryDeviceStateCallbackFun(recordState), 0);
    handle('Y', {0x00, 0x0A, 0x00, 0x04, 2, 0, 1});
    EXPECT_EQ(takeRecordedStates().size(), 1u);
    // The count stays at 1: there is one registration in force, and the new callback is called
    // instead of the old one, not along with it.
    EXPECT_EQ(otherCalls.load(), 1);
}

// ---- through the server ----------------------------------------------------

class DeviceRequestServerTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        otherCalls.store(0);
    }
};

TEST_F(DeviceRequestServerTest, RequestsOfAnAdmittedCameraReachTheirHandlers) {
    ASSERT_EQ(InitZQQueryDeviceStateCallbackFun(recordState), 0);
    camsim::Camera cam;
    ASSERT_TRUE(camsim::admit(cam, port, loopback(2).c_str()));
    platSetClockOverride(fixedClock);
    // Taken before the request is sent, so that the wait looks only at frames that come after it
    // and not at those of the admission.
    size_t from = cam.frameCount();
    ASSERT_TRUE(camsim::sendTimeRequestY(cam, 0x123));
    Frame answer;
    ASSERT_TRUE(cam.waitCommand('Y', 3000, &answer, from));
    EXPECT_EQ(answer.sequence, 0x123u);
    EXPECT_EQ(answer.payload, withText({0x00, 0x0B, 0x00, 0x01}, "20240305070809", 182));
    // The server writes this line on its own thread, so it may appear after the camera already has
    // the answer; hence the wait instead of a direct look at the log.
    EXPECT_TRUE(waitForLog("Respond(127.0.0.2):" + camsim::hex(answer.raw) + "\n"));

    from = cam.frameCount();
    ASSERT_TRUE(camsim::sendTimeRequestZ(cam, 0x07, 0x124));
    ASSERT_TRUE(cam.waitCommand('Z', 3000, &answer, from));
    EXPECT_EQ(answer.payload, withText({0x00, 0x0F, 0x00, 0x02, 0x07}, "01|20240305070809;", 0));

    ASSERT_TRUE(camsim::sendStateReport(cam, {{0, 0x0B}, {1, 0x02}}));
    // The length byte of 1 leaves no whole entry, so this report causes no callback and only the
    // one before it is recorded.
    ASSERT_TRUE(camsim::sendStateReportRaw(cam, 1, {0, 0x0F}));
    // The heartbeat is sent last and a camera's frames are handled in order, so its answer shows
    // that both reports have been dealt with.
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    std::vector<StateReport> got = takeRecordedStates();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "127.0.0.2");
    // Puts the flags back together as bits: 1 + 2 + 0 + 8 = 0x0B, the byte that was sent.
    EXPECT_EQ(got[0].type0.flag0 + 2 * got[0].type0.flag1 + 4 * got[0].type0.flag2 + 8 * got[0].type0.flag3, 0x0B);
    EXPECT_EQ(got[0].type1.flag0 + 2 * got[0].type1.flag1, 0x02);
}

TEST_F(DeviceRequestServerTest, UnderDeviceIdAddressingAnswersAreSentUntraced) {
    zezavaSetCommunicateWay(2);
    ASSERT_EQ(InitZQQueryDeviceStateCallbackFun(recordState), 0);
    camsim::Camera cam;
    ASSERT_TRUE(camsim::admit(cam, port, loopback(2).c_str(), "IPC_Charge_A_4.0", "CAM123"));
    // One starting point serves both waits, since the first looks for a 'Y' frame and the second
    // for a 'Z' frame.
    size_t from = cam.frameCount();
    ASSERT_TRUE(camsim::sendCapabilityReport(cam, 1, 2));
    ASSERT_TRUE(cam.waitCommand('Y', 3000, nullptr, from));
    ASSERT_TRUE(camsim::sendNotice(cam, 'Z', 15, 5));
    ASSERT_TRUE(cam.waitCommand('Z', 3000, nullptr, from));
    ASSERT_TRUE(camsim::sendStateReport(cam, {{1, 0x01}}));
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    // Checked only after the barrier, when both answers have been sent, so a trace line written
    // for either of them would already be in the log.
    EXPECT_EQ(logText().find("Respond("), std::string::npos);
    std::vector<StateReport> got = takeRecordedStates();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "CAM123");
}

}  // namespace
