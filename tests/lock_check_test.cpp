// The lock checks of debug builds: a function named ..._locked that is
// called without its lock stops the process with a line naming it; with the
// lock held by the calling thread it runs. (Release builds check nothing.)
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "commands/issue.h"
#include "platform/platform.h"
#include "table/client_table.h"
#include "whitelist/transfer.h"

namespace {

// Calls that the library makes only with tableLock held, planted here
// without it. clientTable[0] is empty: no socket, no queue, no transfer.
struct PlantedCall {
    const char* function;
    void (*call)(void);
};

const PlantedCall plantedCalls[] = {
    {"findAdmittedCamera_locked", [] { (void)findAdmittedCamera_locked("127.0.0.1"); }},
    {"occupiedSlots_locked", [] { (void)occupiedSlots_locked(); }},
    {"sendWhiteListChunk_locked", [] { sendWhiteListChunk_locked(&clientTable[0]); }},
    {"whiteListDropStep_locked",
     [] {
         WhiteListEnd end{};
         whiteListDropStep_locked(&clientTable[0], &end);
     }},
    {"clearWhiteListTransfer_locked",
     [] {
         WhiteListBuffer* previous = nullptr;
         clearWhiteListTransfer_locked(&clientTable[0], &previous);
     }},
    {"sendCommandFrame_locked",
     [] {
         uint8_t payload[1] = {0};
         char dump[8];
         sendCommandFrame_locked(&clientTable[0], 1, 'G', payload, 1, dump, sizeof dump);
     }},
};

class LockCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PLAT_LOCK_CHECKS) GTEST_SKIP() << "a release build checks no locks";
        // The child of a death test runs the test again from its start in a
        // fresh process, so threads of this process do not disturb it.
        ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
        resetClientTable();
    }
};

TEST_F(LockCheckTest, PlantedUnlockedCallsAreCaught) {
    for (const PlantedCall& planted : plantedCalls) {
        std::string line = std::string(planted.function) + " called without its lock held";
        EXPECT_DEATH(planted.call(), line) << planted.function;
    }
}

TEST_F(LockCheckTest, CallsWithTheLockHeldRun) {
    for (const PlantedCall& planted : plantedCalls) {
        platMutexLock(&tableLock);
        planted.call();
        platMutexUnlock(&tableLock);
    }
    platMutexLock(&tableLock);
    SlotRange none = occupiedSlots_locked();
    EXPECT_EQ(none.begin(), none.end());  // no camera: no slot to walk
    platMutexUnlock(&tableLock);
}

// Held, but by another thread: that does not count.
TEST_F(LockCheckTest, AnotherThreadsHoldDoesNotCount) {
    static PlatMutex lock = PLAT_MUTEX_INIT;
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool done = false;
    std::thread holder([&] {
        platMutexLock(&lock);
        std::unique_lock<std::mutex> g(m);
        held = true;
        cv.notify_all();
        cv.wait(g, [&] { return done; });
        platMutexUnlock(&lock);
    });
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return held; });
    }
    EXPECT_DEATH(platMutexAssertHeld(&lock, "plantedCall_locked"), "plantedCall_locked called without its lock held");
    {
        std::lock_guard<std::mutex> g(m);
        done = true;
    }
    cv.notify_all();
    holder.join();
    // Once this thread holds it, the check passes; after the release it
    // fails again.
    platMutexLock(&lock);
    platMutexAssertHeld(&lock, "plantedCall_locked");
    platMutexUnlock(&lock);
    EXPECT_DEATH(platMutexAssertHeld(&lock, "plantedCall_locked"), "called without its lock held");
}

}  // namespace
