// Reassembly and dispatch on a table slot, without a server: the slot's
// socket is the library's end of a loopback pair, so answers can be read
// back. Frames with unknown command bytes ('a', 'b', ...) make each
// dispatch visible as its console line.
#include <cstring>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "link/stream.h"
#include "server/dispatch.h"
#include "table/client_table.h"
#include "support/harness.h"
#include "support/loopback_pair.h"
#include "support/reference_stream.h"

using namespace testing_support;
using camsim::Bytes;

namespace {

// Copied into the slot by resetSlot; the expected console and trace lines start from the same
// text, so the two must agree.
const char* const kIp = "127.0.0.9";

// A one-packet frame (count 1, index 0). encodeFrame adds 15 bytes around a payload with nothing
// to escape, which is where the sizes in the reassembly table come from.
Bytes frame(uint8_t command, const Bytes& payload = Bytes(), uint32_t sequence = 1) {
    return camsim::encodeFrame(sequence, command, 1, 0, payload);
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the half-open range [from, to) with no bounds check, so callers must keep from <= to <=
// b.size(). slice(largest, 0, 2074) leaves off just the closing FE.
Bytes slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

// The console line dispatch prints for a command it does not know, newline included, so a whole
// line is compared.
std::string other(char command) { return std::string(kIp) + " : other command:" + command + "\n"; }

// Feeds bytes straight into the first table slot. What was dispatched shows in the console lines
// or the log, what is still unfinished shows in the slot's carry, and answers come back through
// the loopback pair.
class StreamTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The pair has to be open before resetSlot, which stores its server socket in the slot.
        ASSERT_TRUE(pair.open());
        resetSlot();
    }
    void TearDown() override {
        // The queue is released before the memset wipes the slot's hold on it. The slot is cleared
        // before the pair closes, so it never names a closed socket.
        releaseOutputQueue(slot);
        std::memset(slot, 0, sizeof *slot);
        pair.close();
        LibraryTest::TearDown();
    }
    // Also called between table cases, so that no carry from one case reaches the next. The queue
    // is attached after the memset, which would otherwise erase it.
    void resetSlot() {
        releaseOutputQueue(slot);
        std::memset(slot, 0, sizeof *slot);
        slot->link.peer.socket = pair.server;
        ASSERT_TRUE(attachOutputQueue(slot));
        std::strcpy(slot->identity.ipText, kIp);
    }
    // An empty vector is passed on with a count of 0, and its data pointer may then be null.
    void feed(const Bytes& bytes) { feedCameraBytes(bytes.data(), static_cast<int>(bytes.size()), slot); }

    ClientSlot* slot = &clientTable[0];
    LoopbackPair pair;
};

// ---- reassembly ---------------------------------------------------------------

struct ReadStep {
    Bytes bytes;
    std::vector<std::string> lines;  // console lines this read prints
    int carry;                       // the carry's length afterwards
};

// The reads of one case run in order on the same slot, so each expected carry builds on the read
// before it.
struct ReassemblyCase {
    const char* name;
    std::vector<ReadStep> reads;
};

TEST_F(StreamTest, ReassemblyTable) {
    const Bytes a = frame('a', Bytes{1, 2, 3}), b = frame('b'), c = frame('c', Bytes(40, 0x33));
    const Bytes halfC = slice(c, 0, c.size() / 2), restC = slice(c, c.size() / 2, c.size());
    const Bytes badSum = [&] {
        Bytes f = frame('d', Bytes{9});
        // Flips a bit in the last checksum byte, just before the closing FE. The delimiters stay
        // intact, so the frame is still cut out of the stream and fails only when decoded.
        f[f.size() - 2] ^= 1;
        return f;
    }();
    // 2,061 payload bytes of 1: a 2,076-byte frame, one more than is taken.
    const Bytes oversize = frame('e', Bytes(2061, 0x01));
    // 2,060 payload bytes plus 15 make 2,075, the longest frame still dispatched; the oversize one
    // is a single byte longer.
    const Bytes largest = frame('g', Bytes(2060, 0x01));  // 2,075 bytes
    Bytes unfinished(2076, 0x01);                         // an FB and 2,075 bytes without an FE
    // With no FE the frame can only grow. Split at 1,001 bytes, the second read brings 1,075 more,
    // and at 2,076 the carry must fall back to 0.
    unfinished[0] = 0xFB;
    Bytes storm(5000, 0xFB);

    // Limits are tested from both sides. After a dropped frame, its late tail (01 FE) must pass
    // silently and the next frame must still be dispatched.
    const ReassemblyCase cases[] = {
        {"two and a half frames, then the rest",
         {{join({a, b, halfC}), {other('a'), other('b')}, static_cast<int>(halfC.size())}, {restC, {other('c')}, 0}}},
        {"split right after FB", {{Bytes{0xFB}, {}, 1}, {slice(a, 1, a.size()), {other('a')}, 0}}},
        {"junk before a frame", {{join({Bytes{0x01, 0x02, 0xFE, 0x03, 0xFF}, a}), {other('a')}, 0}}},
        {"FB 41 FB and a frame's remaining bytes", {{join({Bytes{0xFB, 0x41}, a}), {other('a')}, 0}}},
        {"FB FE", {{Bytes{0xFB, 0xFE}, {"msg CommandLength<=2,2\n"}, 0}}},
        {"FB FE inside a read between frames",
         {{join({a, Bytes{0xFB, 0xFE}, b}), {other('a'), "msg CommandLength<=2,2\n", other('b')}, 0}}},
        {"2,076-byte frame", {{oversize, {"msg CommandLength>200,2076\n"}, 0}}},
        {"2,075-byte frame is dispatched", {{largest, {other('g')}, 0}}},
        {"2,075-byte frame carried across reads",
         {{slice(largest, 0, 2074), {}, 2074}, {slice(largest, 2074, 2075), {other('g')}, 0}}},
        {"2,075-byte frame trickling in",
         {{slice(largest, 0, 1000), {}, 1000},
          {slice(largest, 1000, 2074), {}, 2074},
          {slice(largest, 2074, 2075), {other('g')}, 0}}},
        {"carried frame growing past 2,075 bytes is dropped",
         {{slice(unfinished, 0, 1001), {}, 1001},
          {slice(unfinished, 1001, 2076), {}, 0},
          {join({Bytes{0x01, 0xFE}, b}), {other('b')}, 0}}},
        {"unfinished frame of 2,076 bytes is dropped",
         {{unfinished, {}, 0}, {join({Bytes{0x01, 0xFE}, b}), {other('b')}, 0}}},
        {"frame that does not decode is dropped quietly", {{join({badSum, b}), {other('b')}, 0}}},
        {"FE with no start, then a frame", {{join({Bytes{0xFE, 0xFE}, a, Bytes{0xFE}}), {other('a')}, 0}}},
        {"a storm of FB, then a frame", {{join({storm, a}), {other('a')}, 0}}},
        {"a frame in three reads",
         {{slice(c, 0, 5), {}, 5}, {slice(c, 5, 20), {}, 20}, {slice(c, 20, c.size()), {other('c')}, 0}}},
        {"an empty read keeps the carry",
         {{halfC, {}, static_cast<int>(halfC.size())},
          {Bytes(), {}, static_cast<int>(halfC.size())},
          {restC, {other('c')}, 0}}},
    };
    for (const ReassemblyCase& k : cases) {
        resetSlot();
        int step = 0;
        for (const ReadStep& read : k.reads) {
            // Cleared before each read, so a line printed one read too early or too late fails the
            // case.
            clearConsole();
            feed(read.bytes);
            EXPECT_EQ(consoleLines(), read.lines) << k.name << ", read " << step;
            EXPECT_EQ(slot->link.carry.length, read.carry) << k.name << ", read " << step;
            ++step;
        }
    }
}

TEST_F(StreamTest, FramesArrivingByteByByte) {
    // The payloads hold delimiter values, which must not start or end a frame even when each byte
    // is a read of its own. The 00 11 between frames is junk and must leave nothing in the carry.
    Bytes stream =
        join({frame('a', Bytes{0xFF, 0xFB, 0xFE}), Bytes{0x00, 0x11}, frame('b'), frame('c', Bytes(300, 0xFB))});
    for (uint8_t byte : stream) feed(Bytes{byte});
    EXPECT_EQ(consoleLines(), (std::vector<std::string>{other('a'), other('b'), other('c')}));
    EXPECT_EQ(slot->link.carry.length, 0);
}

TEST_F(StreamTest, AReadLongerThanTheReceiveBufferIsTakenAsSeveralReads) {
    // 5 frames of 2,000 payload bytes: 10 KB in one call.
    Bytes stream;
    for (char c : std::string("abcde")) {
        Bytes f = frame(static_cast<uint8_t>(c), Bytes(2000, 0x20));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Wherever the library divides this call, a frame cut at that point must be carried over; five
    // lines in order show that none was lost or repeated.
    feed(stream);
    EXPECT_EQ(consoleLines(), (std::vector<std::string>{other('a'), other('b'), other('c'), other('d'), other('e')}));
}

// ---- dispatch -------------------------------------------------------------------

TEST_F(StreamTest, HeartbeatIsAnsweredWithItsHeaderAndNotLogged) {
    // Sequence, count and index all differ from the usual 1, 1, 0, so an answer built from
    // defaults instead of the received header would not match.
    feed(camsim::encodeFrame(0x01020304, 'F', 5, 3, Bytes()));
    std::vector<camsim::Frame> got = pair.readFrames(1, 3000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(camsim::hex(got[0].raw), camsim::hex(camsim::encodeFrame(0x01020304, 'F', 5, 3, Bytes{0x00})));
    EXPECT_EQ(logText().find("Recv("), std::string::npos);
    EXPECT_EQ(logText().find("Send("), std::string::npos);
    EXPECT_TRUE(consoleLines().empty());
}

TEST_F(StreamTest, TraceLineForAnswersAndDeviceRequests) {
    const char commands[] = {'B', 'L', 'M', 'O', 'P', 'Q', 'R', 'Y', 'Z'};
    for (char command : commands) {
        // Bytes that travel escaped show in the line as they travelled.
        Bytes f = camsim::encodeFrame(0x11, static_cast<uint8_t>(command), 1, 0, Bytes{0x00, 0x06, 0xFF});
        feed(f);
        // The command byte makes each line different, so a line logged for an earlier command
        // cannot satisfy a later wait.
        std::string line = std::string("Recv(") + kIp + "): " + camsim::hex(f) + "\n";
        EXPECT_TRUE(waitForLog(line)) << command;
    }
}

TEST_F(StreamTest, TraceLineNamesTheDeviceIdUnderDeviceIdAddressing) {
    // The addressing mode is not part of the slot, so clearing the slot does not undo it; the test
    // sets it back to 1 itself. The check is an EXPECT, so a failure still reaches that reset.
    zezavaSetCommunicateWay(2);
    std::strcpy(slot->identity.deviceId, "CAM7");
    Bytes f = frame('R', Bytes{0x01});
    feed(f);
    EXPECT_TRUE(waitForLog("Recv(CAM7): " + camsim::hex(f) + "\n"));
    zezavaSetCommunicateWay(1);
}

TEST_F(StreamTest, LongTraceLineIsCutNotOverrun) {
    Bytes f = frame('Y', Bytes(2060, 0x01));
    feed(f);
    // Only the start of the line is checked: FB, sequence 1, 59 for 'Y', count 1, index 0, length
    // 080c (2,060) and two payload bytes. Where the cut falls is left open.
    EXPECT_TRUE(waitForLog(std::string("Recv(") + kIp + "): fb 00 00 00 01 59 00 01 00 00 08 0c 01 01"));
}

TEST_F(StreamTest, IgnoredAndUnknownCommands) {
    // 'E' and 'G' are accepted without a trace: no console line as for an unknown command, and no
    // Recv line.
    feed(join({frame('E'), frame('G')}));
    EXPECT_TRUE(consoleLines().empty());
    EXPECT_EQ(logText().find("Recv("), std::string::npos);

    // The other-command line names the IP text under either addressing.
    zezavaSetCommunicateWay(2);
    // The device id differs from the IP text, so a line using the wrong one would show.
    std::strcpy(slot->identity.deviceId, "CAM7");
    feed(frame('A'));
    EXPECT_EQ(consoleLines(), std::vector<std::string>{other('A')});
    zezavaSetCommunicateWay(1);
}

// Calls dispatch directly, without reassembly, so each buffer must already be one frame from FB to
// FE.
TEST_F(StreamTest, DispatchResult) {
    Bytes good = frame('E');
    Bytes bad = good;
    // Index 5 follows FB and the four sequence bytes, none of which is escaped for sequence 1.
    bad[5] ^= 0x01;  // the command byte: the sum no longer matches
    EXPECT_EQ(dispatchLinkFrame(good.data(), static_cast<int>(good.size()), slot), 0);
    EXPECT_EQ(dispatchLinkFrame(bad.data(), static_cast<int>(bad.size()), slot), -1);
    // A length too short to hold a frame gives the same -1 as a wrong checksum.
    EXPECT_EQ(dispatchLinkFrame(good.data(), 3, slot), -1);
}

}  // namespace
