// The pool of picture buffers: what it hands out is large enough and never
// in two hands, and a buffer given back serves the next picture that fits.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "results/picture_pool.h"
#include "results/plate_result.h"

namespace {

class PoolTest : public ::testing::Test {
  protected:
    // The pool outlives a single test, so it is emptied on both sides: a buffer left by an earlier
    // test could otherwise serve a request here and upset the checks on which buffer comes back.
    void SetUp() override { emptyPicturePool(); }
    void TearDown() override { emptyPicturePool(); }
};

TEST_F(PoolTest, AGivenBackBufferServesThePicturesItFits) {
    struct Case {
        const char* name;
        // given is the size first taken and handed back, asked the size requested next. 65536
        // against 65537 is the boundary: one byte more and the old buffer must not be used.
        uint32_t given, asked;
        bool reused;
    } cases[] = {
        {"same size", 65536, 65536, true},
        {"smaller picture", 65536, 1000, true},
        {"larger picture", 65536, 65537, false},
        {"the largest picture", PICTURE_BUFFER_LIMIT, PICTURE_BUFFER_LIMIT, true},
    };
    for (const Case& c : cases) {
        emptyPicturePool();
        uint8_t* first = takePictureBuffer(c.given);
        ASSERT_NE(first, nullptr) << c.name;
        std::memset(first, 0xAA, c.given);
        givePictureBuffer(first);
        uint8_t* second = takePictureBuffer(c.asked);
        ASSERT_NE(second, nullptr) << c.name;
        // (One too small is freed; the allocator may hand its place out again.)
        if (c.reused) {
            EXPECT_EQ(second, first) << c.name;
        }
        std::memset(second, 0x55, c.asked);  // the whole size is there (ASan)
        givePictureBuffer(second);
    }
    // The two edge cases: a request for zero bytes yields no buffer, and giving back null is
    // accepted.
    EXPECT_EQ(takePictureBuffer(0), nullptr);
    givePictureBuffer(nullptr);
}

TEST_F(PoolTest, TheSmallestBufferThatFitsIsTaken) {
    uint8_t* small = takePictureBuffer(2000);
    uint8_t* middle = takePictureBuffer(60000);
    uint8_t* large = takePictureBuffer(300000);
    // The large buffer goes back first on purpose. A pool that took the first fit would answer the
    // request for 50000 with it, while the best fit is the middle one.
    givePictureBuffer(large);
    givePictureBuffer(small);
    givePictureBuffer(middle);
    EXPECT_EQ(takePictureBuffer(50000), middle);
    EXPECT_EQ(takePictureBuffer(1500), small);
    // Small and middle are both out by now, so the large buffer is the only one left, however
    // small the request.
    EXPECT_EQ(takePictureBuffer(1500), large);
    givePictureBuffer(small);
    givePictureBuffer(middle);
    givePictureBuffer(large);
}

TEST_F(PoolTest, AFullPoolFreesWhatItCannotHold) {
    std::vector<uint8_t*> taken;
    for (int i = 0; i < PICTURE_POOL_SIZE + 3; ++i) taken.push_back(takePictureBuffer(4096));
    for (uint8_t* b : taken) givePictureBuffer(b);  // three of them freed (LeakSanitizer)
    std::set<uint8_t*> back;
    for (int i = 0; i < PICTURE_POOL_SIZE + 3; ++i) back.insert(takePictureBuffer(4096));
    // The set drops duplicates, so its size equals the number of requests only if no address came
    // back twice.
    EXPECT_EQ(back.size(), static_cast<size_t>(PICTURE_POOL_SIZE + 3)) << "never the same buffer twice";
    int reused = 0;
    for (uint8_t* b : taken) reused += back.count(b) != 0 ? 1 : 0;
    // At least, not exactly: the allocator may return the address of a freed buffer for a new one,
    // which then counts as reused too.
    EXPECT_GE(reused, PICTURE_POOL_SIZE);
    for (uint8_t* b : back) givePictureBuffer(b);
}

TEST_F(PoolTest, ThreadsTakingAndGivingNeverShareABuffer) {
    std::vector<std::thread> threads;
    // One counter for each thread, so no lock is needed; they are read only after the joins.
    std::vector<int> clashes(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &clashes] {
            const uint8_t mark = static_cast<uint8_t>(t + 1);
            for (int round = 0; round < 2000; ++round) {
                // Sizes run from 1024 to 8192, shifted by the thread number: in round 7 thread 0
                // asks for 8192 and thread 1 for 1024. Threads thus compete for buffers of mixed
                // sizes.
                uint32_t size = 1024u * static_cast<uint32_t>(1 + (round + t) % 8);
                uint8_t* b = takePictureBuffer(size);
                if (b == nullptr) continue;
                std::memset(b, mark, size);
                for (uint32_t i = 0; i < size; i += 512) clashes[t] += b[i] != mark ? 1 : 0;
                givePictureBuffer(b);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int c : clashes) EXPECT_EQ(c, 0);
}

}  // namespace
