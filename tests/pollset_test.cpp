// The readiness set of the receive thread and the process figures of the
// platform layer, on loopback sockets.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "platform/pollset.h"
#include "platform/process_stats.h"
#include "support/harness.h"

namespace {

const PlatSocket kClosed = ~static_cast<PlatSocket>(0);

// The tag each socket is watched with: not its own number, and with the
// high bit set, so a tag mixed up with the socket or cut short shows.
uint32_t tagOf(PlatSocket s) { return 0x80000000u | (static_cast<uint32_t>(s) * 7u + 3u); }

// Pairs of connected loopback sockets: [i].first the client end, .second
// the accepted end.
class PollSetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(platNetStart(), PLAT_OK);
        int stage = 0;
        ASSERT_EQ(platListen(0, 16, &listener_, &stage), PLAT_OK);
        port_ = static_cast<uint16_t>(platLocalPort(listener_));
        ASSERT_EQ(platPollSetOpen(&set_, 16), PLAT_OK);
    }
    void TearDown() override {
        platPollSetClose(&set_);
        for (auto& p : pairs_) {
            if (p.first != kClosed) platCloseSocket(p.first);
            platCloseSocket(p.second);
        }
        platCloseSocket(listener_);
        platNetStop();
    }
    void connectPairs(int n) {
        for (int i = 0; i < n; ++i) {
            PlatSocket client, server;
            ASSERT_EQ(platConnect("127.0.0.1", "127.0.0.1", port_, &client), PLAT_OK);
            char ip[16];
            uint32_t remote;
            ASSERT_TRUE(testing_support::waitUntil(
                [&] { return platAccept(listener_, &server, ip, &remote) == PLAT_OK; }, 3000));
            pairs_.push_back({client, server});
        }
    }
    std::vector<PlatSocket> wait(int timeoutMs) {
        PlatReadyEvent ready[16];
        int n = platPollSetWait(&set_, ready, 16, timeoutMs);
        EXPECT_GE(n, 0);
        std::vector<PlatSocket> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(ready[i].socket);
            EXPECT_EQ(ready[i].tag, tagOf(ready[i].socket)) << "every event names its socket's tag";
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    PlatSocket listener_ = 0;
    uint16_t port_ = 0;
    PlatPollSet set_;
    std::vector<std::pair<PlatSocket, PlatSocket>> pairs_;
};

TEST_F(PollSetTest, ReportsExactlyTheReadySocketsUntilTheyAreRead) {
    connectPairs(4);
    for (auto& p : pairs_) ASSERT_EQ(platPollSetAdd(&set_, p.second, tagOf(p.second)), PLAT_OK);
    EXPECT_TRUE(wait(20).empty());  // nothing sent: a time-out

    const uint8_t byte = 7;
    ASSERT_EQ(platSend(pairs_[1].first, &byte, 1), 1);
    ASSERT_EQ(platSend(pairs_[3].first, &byte, 1), 1);
    std::vector<PlatSocket> expected = {pairs_[1].second, pairs_[3].second};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(wait(2000), expected);
    EXPECT_EQ(wait(0), expected);  // level-triggered: still unread

    uint8_t got;
    ASSERT_EQ(platRecv(pairs_[1].second, &got, 1), 1);
    EXPECT_EQ(wait(2000), std::vector<PlatSocket>{pairs_[3].second});
}

TEST_F(PollSetTest, RemovedSocketsAreNoLongerReportedAndClosedPeersAre) {
    connectPairs(3);
    for (auto& p : pairs_) ASSERT_EQ(platPollSetAdd(&set_, p.second, tagOf(p.second)), PLAT_OK);
    const uint8_t byte = 1;
    ASSERT_EQ(platSend(pairs_[0].first, &byte, 1), 1);
    platPollSetRemove(&set_, pairs_[0].second);
    EXPECT_TRUE(wait(20).empty());

    // A peer that closes makes its socket ready (the read then says so).
    platCloseSocket(pairs_[2].first);
    pairs_[2].first = kClosed;
    EXPECT_EQ(wait(2000), std::vector<PlatSocket>{pairs_[2].second});
    uint8_t got;
    EXPECT_EQ(platRecv(pairs_[2].second, &got, 1), PLAT_E_CLOSED);
}

TEST_F(PollSetTest, WritabilityIsReportedOnlyWhileWatched) {
    connectPairs(2);
    for (auto& p : pairs_) ASSERT_EQ(platPollSetAdd(&set_, p.second, tagOf(p.second)), PLAT_OK);
    auto flagsOf = [this](int timeoutMs) {
        std::vector<std::pair<PlatSocket, int>> out;
        PlatReadyEvent ready[16];
        int n = platPollSetWait(&set_, ready, 16, timeoutMs);
        for (int i = 0; i < n; ++i) {
            out.push_back({ready[i].socket, ready[i].flags});
            EXPECT_EQ(ready[i].tag, tagOf(ready[i].socket)) << "the tag stays with its socket";
        }
        return out;
    };
    // An idle connection is always writable, but wakes nobody unless asked.
    EXPECT_TRUE(flagsOf(20).empty());
    ASSERT_EQ(platPollSetWatchWrite(&set_, pairs_[1].second, 1, tagOf(pairs_[1].second)), PLAT_OK);
    using Ready = std::vector<std::pair<PlatSocket, int>>;
    EXPECT_EQ(flagsOf(2000), (Ready{{pairs_[1].second, PLAT_READY_WRITE}}));
    const uint8_t byte = 3;
    ASSERT_EQ(platSend(pairs_[1].first, &byte, 1), 1);
    ASSERT_TRUE(testing_support::waitUntil(
        [&] {
            return flagsOf(0) == Ready{{pairs_[1].second, PLAT_READY_READ | PLAT_READY_WRITE}};
        },
        2000));
    ASSERT_EQ(platPollSetWatchWrite(&set_, pairs_[1].second, 0, tagOf(pairs_[1].second)), PLAT_OK);
    EXPECT_EQ(flagsOf(2000), (Ready{{pairs_[1].second, PLAT_READY_READ}}));
}

TEST(ProcessStats, FiguresAreThereAndMove) {
    int64_t cpu0 = platProcessCpuMicros();
    int64_t thread0 = platCurrentThreadCpuMicros();
    ASSERT_GE(cpu0, 0);
    ASSERT_GE(thread0, 0);
    volatile uint64_t sink = 0;
    while (platCurrentThreadCpuMicros() - thread0 < 20000) sink = sink + 1;
    EXPECT_GE(platProcessCpuMicros(), cpu0 + 10000);
    EXPECT_GT(platPeakMemoryKb(), 0);
    EXPECT_GT(platCurrentMemoryKb(), 0);  // (Linux updates the peak lazily: no order between the two)
#if !defined(_WIN32)
    // One more descriptor while a socket is open, the same after (Wine
    // cannot count handles).
    platNetStart();
    int before = platOpenHandleCount();
    PlatSocket s;
    int stage = 0;
    ASSERT_EQ(platListen(0, 1, &s, &stage), PLAT_OK);
    EXPECT_EQ(platOpenHandleCount(), before + 1);
    platCloseSocket(s);
    EXPECT_EQ(platOpenHandleCount(), before);
    platNetStop();
#endif
}

}  // namespace
