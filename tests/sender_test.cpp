// The senders: encoding failures, the hex dump and its bound, the sequence
// counter, and whole frames on the socket when several threads send to one
// camera and the socket takes only part of a frame.
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camsim.h"
#include "link/sender.h"
#include "server/client_table.h"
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
        slot->cameraSocket = pair.server;
        std::strcpy(slot->ipText, "127.0.0.2");
    }
    void TearDown() override {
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
    EXPECT_EQ(sendLinkMessage(&m, slot), -2);
    char dump[64] = "left as it was";
    EXPECT_EQ(sendLinkMessageWithDump(&m, slot, dump, sizeof dump), -2);
    EXPECT_STREQ(dump, "left as it was");
    EXPECT_EQ(consoleLines(), (std::vector<std::string>{"Pack Error!\n", "Pack Error!\n"}));

    // The next good frame is the first thing the camera receives.
    Bytes empty;
    LinkMessage good = message(10, 'B', empty);
    EXPECT_EQ(sendLinkMessage(&good, slot), 0);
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
        EXPECT_EQ(sendLinkMessageWithDump(&m, slot, dump.data(), c.size), 0);
        EXPECT_STREQ(dump.data(), c.text) << c.size;
        for (size_t i = c.size; i < dump.size(); ++i) EXPECT_EQ(dump[i], '#') << c.size << " wrote at " << i;
    }
    EXPECT_EQ(pair.readFrames(6, 3000).size(), 6u);
}

TEST_F(SenderTest, DumpOfTheLargestFrame) {
    Bytes payload(2061, 0x01);
    LinkMessage m = message(1, 'B', payload);
    std::vector<char> dump(LINK_DUMP_SIZE);
    EXPECT_EQ(sendLinkMessageWithDump(&m, slot, dump.data(), dump.size()), 0);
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
                sendLinkMessage(&m, slot);
            }
        });
    std::vector<camsim::Frame> got = pair.readFrames(threads * each, 20000);
    for (std::thread& s : senders) s.join();
    expectWholeFrames(got, threads * each, payloadSize);
}

TEST_F(SenderTest, PartialSendIsContinuedWhenTheSocketDrains) {
    // Fill the connection until the socket takes nothing more (bytes of 0,
    // which the camera's reassembly skips), so the next frames meet a full
    // socket and go out in parts as the camera reads.
    Bytes filler(65536, 0x00);
    int refusals = 0;
    for (int i = 0; i < 2000 && refusals == 0; ++i) {
        int n = platSend(pair.server, filler.data(), static_cast<int>(filler.size()));
        if (n == PLAT_E_WOULD_BLOCK) ++refusals;
        ASSERT_TRUE(n > 0 || n == PLAT_E_WOULD_BLOCK) << n;
    }
    ASSERT_EQ(refusals, 1) << "the socket never filled up";

    const size_t payloadSize = 2000;
    std::atomic<int> done{0};
    std::vector<std::thread> senders;
    for (uint32_t t = 0; t < 2; ++t)
        senders.emplace_back([this, t, &done] {
            Bytes payload = patternFor(100 + t, payloadSize);
            LinkMessage m = message(100 + t, 'R', payload);
            sendLinkMessage(&m, slot);
            ++done;
        });
    // Give the senders a moment to meet the full socket (the outcome does
    // not depend on it); neither gives up while the camera starts reading.
    waitUntil([&] { return done.load() == 2; }, 100);
    std::vector<camsim::Frame> got = pair.readFrames(2, 10000);
    for (std::thread& s : senders) s.join();
    expectWholeFrames(got, 2, payloadSize);
}

}  // namespace
