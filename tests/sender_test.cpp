// The senders: encoding failures, the hex dump and its bound, the sequence
// counter, whole frames on the socket when several threads send to one
// camera, and the camera's output queue when the socket takes nothing: a
// send never waits, the waiting frames leave whole and in order as the
// socket drains, and a queue that cannot take a frame fails and sends
// nothing more.
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camsim.h"
#include "link/output_queue.h"
#include "link/sender.h"
#include "table/client_table.h"
#include "support/harness.h"
#include "support/loopback_pair.h"

using namespace testing_support;
using camsim::Bytes;

namespace {

class SenderTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_TRUE(pair.open());
        std::memset(slot, 0, sizeof *slot);
        slot->link.peer.socket = pair.server;
        ASSERT_TRUE(attachOutputQueue(slot));
        std::strcpy(slot->identity.ipText, "127.0.0.2");
    }
    void TearDown() override {
        releaseOutputQueue(slot);
        std::memset(slot, 0, sizeof *slot);
        pair.close();
        LibraryTest::TearDown();
    }
    ClientSlot* slot = &clientTable[3];
    LoopbackPair pair;
};

LinkMessage message(uint32_t sequence, uint8_t command, Bytes& payload) {
    return LinkMessage{sequence, command, 1, 0, static_cast<uint16_t>(payload.size()), payload.data(), 0};
}

TEST_F(SenderTest, PackErrorSendsNothing) {
    Bytes tooLong(2062, 0x01);
    LinkMessage m = message(9, 'B', tooLong);
    EXPECT_EQ(sendLinkMessage(&m, &slot->link.peer), -2);
    char dump[64] = "left as it was";
    EXPECT_EQ(sendLinkMessageWithDump(&m, &slot->link.peer, dump, sizeof dump), -2);
    EXPECT_STREQ(dump, "left as it was");
    EXPECT_EQ(consoleLines(), (std::vector<std::string>{"Pack Error!\n", "Pack Error!\n"}));

    // The next good frame is the first thing the camera receives.
    Bytes empty;
    LinkMessage good = message(10, 'B', empty);
    EXPECT_EQ(sendLinkMessage(&good, &slot->link.peer), 0);
    std::vector<camsim::Frame> got = pair.readFrames(1, 3000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(camsim::hex(got[0].raw), "fb 00 00 00 0a 42 00 01 00 00 00 00 00 4d fe ");
}

TEST_F(SenderTest, DumpIsBoundedByItsBuffer) {
    struct Case {
        size_t size;
        const char* text;
    } cases[] = {
        {LINK_DUMP_SIZE, "fb 00 00 00 01 42 00 01 00 00 00 00 00 44 fe "},
        {46, "fb 00 00 00 01 42 00 01 00 00 00 00 00 44 fe "},  // exactly 15 * 3 + 1
        {45, "fb 00 00 00 01 42 00 01 00 00 00 00 00 44 "},
        {10, "fb 00 00 "},
        {3, ""},
        {1, ""},
    };
    for (const Case& c : cases) {
        Bytes empty;
        LinkMessage m = message(1, 'B', empty);
        std::vector<char> dump(c.size + 8, '#');
        EXPECT_EQ(sendLinkMessageWithDump(&m, &slot->link.peer, dump.data(), c.size), 0);
        EXPECT_STREQ(dump.data(), c.text) << c.size;
        for (size_t i = c.size; i < dump.size(); ++i) EXPECT_EQ(dump[i], '#') << c.size << " wrote at " << i;
    }
    EXPECT_EQ(pair.readFrames(6, 3000).size(), 6u);
}

TEST_F(SenderTest, DumpOfTheLargestFrame) {
    Bytes payload(2061, 0x01);
    LinkMessage m = message(1, 'B', payload);
    std::vector<char> dump(LINK_DUMP_SIZE);
    EXPECT_EQ(sendLinkMessageWithDump(&m, &slot->link.peer, dump.data(), dump.size()), 0);
    EXPECT_EQ(std::strlen(dump.data()), 2076u * 3);
    EXPECT_EQ(std::string(dump.data()).substr(2075 * 3), "fe ");
}

TEST(RenderHex, Table) {
    const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    struct Case {
        int length;
        size_t size;
        const char* text;
    } cases[] = {
        {4, 64, "00 0f a0 ff "}, {4, 13, "00 0f a0 ff "}, {4, 12, "00 0f a0 "}, {0, 8, ""}, {-3, 8, ""},
    };
    for (const Case& c : cases) {
        char text[64];
        renderHex(bytes, c.length, text, c.size);
        EXPECT_STREQ(text, c.text) << c.length << "/" << c.size;
    }
    char untouched = '#';
    renderHex(bytes, 4, &untouched, 0);
    EXPECT_EQ(untouched, '#');
}

TEST(CommandSequence, FirstValueOneAndWrap) {
    setCommandSequenceForTests(0);
    EXPECT_EQ(nextCommandSequence(), 1u);
    EXPECT_EQ(nextCommandSequence(), 2u);
    setCommandSequenceForTests(0xFFFFFFFEu);
    EXPECT_EQ(nextCommandSequence(), 0xFFFFFFFFu);
    EXPECT_EQ(nextCommandSequence(), 0u);
}

TEST(CommandSequence, NoValueTakenTwiceAcrossThreads) {
    setCommandSequenceForTests(0);
    const int threads = 4, each = 5000;
    std::vector<std::vector<uint32_t>> taken(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&taken, t] {
            for (int i = 0; i < each; ++i) taken[static_cast<size_t>(t)].push_back(nextCommandSequence());
        });
    for (std::thread& w : workers) w.join();
    std::set<uint32_t> all;
    for (const std::vector<uint32_t>& v : taken) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(threads * each));
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), static_cast<uint32_t>(threads * each));
}

// Payload bytes that tell which frame they belong to.
Bytes patternFor(uint32_t sequence, size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(sequence * 7 + i);
    return b;
}

void expectWholeFrames(const std::vector<camsim::Frame>& frames, size_t count, size_t payloadSize) {
    ASSERT_EQ(frames.size(), count);
    std::set<uint32_t> seen;
    for (const camsim::Frame& f : frames) {
        ASSERT_TRUE(f.checksumOk) << f.sequence;
        ASSERT_EQ(f.payload, patternFor(f.sequence, payloadSize)) << f.sequence;
        seen.insert(f.sequence);
    }
    EXPECT_EQ(seen.size(), count);
}

TEST_F(SenderTest, FramesFromSeveralThreadsNeverInterleave) {
    const int threads = 4, each = 300;
    const size_t payloadSize = 1900;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([this, t] {
            for (int i = 0; i < each; ++i) {
                uint32_t sequence = static_cast<uint32_t>(t * each + i);
                Bytes payload = patternFor(sequence, payloadSize);
                LinkMessage m = message(sequence, 'R', payload);
                sendLinkMessage(&m, &slot->link.peer);
            }
        });
    std::vector<camsim::Frame> got = pair.readFrames(threads * each, 20000);
    for (std::thread& s : senders) s.join();
    expectWholeFrames(got, threads * each, payloadSize);
}

// Fills the connection until the socket takes nothing more (bytes of 0,
// which the camera's reassembly skips), so the next frames meet a full
// socket; the system may still move a little on, or grow the buffer, so it
// fills again after a pause until a first try is refused. False when it
// never filled up.
bool fillSocket(PlatSocket s) {
    Bytes filler(65536, 0x00);
    for (int round = 0; round < 50; ++round) {
        bool tookSome = false;
        for (int i = 0; i < 2000; ++i) {
            int n = platSend(s, filler.data(), static_cast<int>(filler.size()));
            if (n == PLAT_E_WOULD_BLOCK) break;
            if (n <= 0) return false;
            tookSome = true;
        }
        if (!tookSome) return true;
        platSleepMs(10);
    }
    return false;
}

// The camera reads while the test does what the receive thread does when
// the socket is writable, until the queue is empty.
std::vector<camsim::Frame> drainWhileFlushing(LoopbackPair& pair, ClientSlot* slot, size_t frames) {
    std::vector<camsim::Frame> got;
    for (int round = 0; round < 2000 && got.size() < frames; ++round) {
        EXPECT_EQ(flushOutputQueue(slot->link.peer.queue, slot->link.peer.socket), 0);
        got = pair.readFrames(frames, 5);
    }
    return got;
}

TEST_F(SenderTest, FramesWaitInTheQueueAndLeaveWholeAndInOrder) {
    ASSERT_TRUE(fillSocket(pair.server)) << "the socket never filled up";
    // Two threads send while nothing is read: both return at once, their
    // frames kept whole in the queue.
    const size_t payloadSize = 2000;
    std::vector<std::thread> senders;
    for (uint32_t t = 0; t < 2; ++t)
        senders.emplace_back([this, t] {
            Bytes payload = patternFor(100 + t, payloadSize);
            LinkMessage m = message(100 + t, 'R', payload);
            EXPECT_EQ(sendLinkMessage(&m, &slot->link.peer), 0);
        });
    for (std::thread& s : senders) s.join();
    int32_t queued = slot->link.peer.queue->queued.load();
    EXPECT_GE(queued, 2 * 2000);
    // A third frame from this thread goes behind them.
    Bytes payload = patternFor(102, payloadSize);
    LinkMessage m = message(102, 'R', payload);
    EXPECT_EQ(sendLinkMessage(&m, &slot->link.peer), 0);
    EXPECT_GT(slot->link.peer.queue->queued.load(), queued);

    std::vector<camsim::Frame> got = drainWhileFlushing(pair, slot, 3);
    expectWholeFrames(got, 3, payloadSize);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].sequence, 102u);
    EXPECT_EQ(slot->link.peer.queue->queued.load(), 0);
    EXPECT_EQ(slot->link.peer.queue->failed.load(), 0);
}

TEST_F(SenderTest, AFrameTheQueueCannotHoldFailsItAndNothingMoreIsSent) {
    ASSERT_TRUE(fillSocket(pair.server));
    const size_t payloadSize = 2000;
    uint32_t sequence = 1, failedAt = 0;
    // Each send returns 0 whatever became of the frame.
    for (; sequence < 2000 && failedAt == 0; ++sequence) {
        Bytes payload = patternFor(sequence, payloadSize);
        LinkMessage m = message(sequence, 'R', payload);
        int32_t waiting = slot->link.peer.queue->queued.load();
        EXPECT_EQ(sendLinkMessage(&m, &slot->link.peer), 0);
        if (slot->link.peer.queue->failed.load() == 0) continue;
        failedAt = sequence;
        // It failed at a frame that did not fit whole behind what waited.
        size_t frameSize = camsim::encodeFrame(sequence, 'R', 1, 0, payload).size();
        EXPECT_GT(static_cast<size_t>(waiting) + frameSize, static_cast<size_t>(OUTPUT_QUEUE_CAPACITY));
    }
    ASSERT_NE(failedAt, 0u) << "the queue never filled";
    EXPECT_EQ(slot->link.peer.queue->queued.load(), 0) << "a failed queue keeps nothing";
    Bytes payload = patternFor(sequence, payloadSize);
    LinkMessage later = message(sequence, 'R', payload);
    EXPECT_EQ(sendLinkMessage(&later, &slot->link.peer), 0);
    EXPECT_EQ(flushOutputQueue(slot->link.peer.queue, slot->link.peer.socket), -1);

    // The camera gets the filler and at most the frames that the socket
    // took before the queue failed, each whole and in order; nothing of the
    // frames that waited in the queue, of the one that failed it, or after.
    std::vector<camsim::Frame> got = pair.readFrames(failedAt, 500);
    uint32_t expected = 1;
    for (const camsim::Frame& f : got) {
        ASSERT_TRUE(f.checksumOk);
        EXPECT_EQ(f.sequence, expected++);
        EXPECT_EQ(f.payload, patternFor(f.sequence, payloadSize));
    }
    EXPECT_LT(got.size(), static_cast<size_t>(failedAt - 1)) << "frames that waited were sent after the failure";
}

// While a read is handled, a frame that finds bytes waiting joins them
// without a write of its own, and the hold's end writes them all, in order;
// a frame that finds the queue empty still goes out at once.
TEST_F(SenderTest, HeldFramesLeaveTogetherAtTheHoldsEnd) {
    OutputQueue* q = slot->link.peer.queue;
    ASSERT_TRUE(fillSocket(pair.server));
    const size_t payloadSize = 100;
    Bytes first = patternFor(1, payloadSize);
    LinkMessage a = message(1, 'R', first);
    EXPECT_EQ(sendLinkMessage(&a, &slot->link.peer), 0);
    ASSERT_GT(q->queued.load(), 0) << "the frame should wait behind the full socket";
    // The camera reads the filler away: the socket could take bytes again.
    EXPECT_TRUE(pair.readFrames(1, 300).empty());

    holdOutputQueue(q);
    Bytes second = patternFor(2, payloadSize);
    LinkMessage b = message(2, 'R', second);
    EXPECT_EQ(sendLinkMessage(&b, &slot->link.peer), 0);
    EXPECT_TRUE(pair.readFrames(1, 200).empty()) << "nothing is written while held";
    EXPECT_EQ(endOutputQueueHold(q, slot->link.peer.socket, nullptr), 0);
    std::vector<camsim::Frame> got = drainWhileFlushing(pair, slot, 2);
    expectWholeFrames(got, 2, payloadSize);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].sequence, 1u);
    EXPECT_EQ(got[1].sequence, 2u);

    // Empty queue, held: the frames gather too; sendHeldFrames writes them
    // at once (before a callback), and a burst past the hold's limit is
    // written as it comes, so the socket's own buffer still takes it.
    holdOutputQueue(q);
    Bytes third = patternFor(3, payloadSize);
    LinkMessage c = message(3, 'R', third);
    EXPECT_EQ(sendLinkMessage(&c, &slot->link.peer), 0);
    EXPECT_EQ(pair.readFrames(3, 200).size(), 2u) << "nothing is written while held";
    sendHeldFrames(&slot->link.peer);
    got = pair.readFrames(3, 2000);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].sequence, 3u);
    const size_t burst = 2 * OUTPUT_QUEUE_HOLD_MAX / (payloadSize + 16) + 10;
    for (uint32_t k = 0; k < burst; ++k) {
        Bytes p = patternFor(4 + k, payloadSize);
        LinkMessage m = message(4 + k, 'R', p);
        EXPECT_EQ(sendLinkMessage(&m, &slot->link.peer), 0);
    }
    EXPECT_LE(q->queued.load(), OUTPUT_QUEUE_HOLD_MAX) << "a held burst is written once the hold's limit is reached";
    EXPECT_EQ(endOutputQueueHold(q, slot->link.peer.socket, nullptr), 0);
    got = drainWhileFlushing(pair, slot, 3 + burst);
    ASSERT_EQ(got.size(), 3 + burst);
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].sequence, k + 1);
    EXPECT_EQ(q->queued.load(), 0);
    EXPECT_EQ(q->failed.load(), 0);
}

}  // namespace
