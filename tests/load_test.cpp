// The short load run: many cameras at once, each admitted, sending
// heartbeats and plate results with self-checking pictures of 50-300 KB.
// It fails on any camera not admitted, any picture lost, delivered twice,
// corrupted, or delivered with another camera's name or plate; it never
// fails on a time figure (bench/load_bench measures those).
//
// Scale (the run is bounded in seconds, not in pictures):
//   native Linux                50 cameras, 10 s, 50-300 KB
//   ASan/UBSan, TSan            20 cameras,  5 s, 50-120 KB
//   the Windows build (Wine)    10 cameras,  5 s, 50-120 KB
// DURIRERA_LOAD_CAMERAS and DURIRERA_LOAD_SECONDS override the first two.
#include <cstdio>
#include <cstdlib>

#include "camsim/load.h"
#include "support/harness.h"

using namespace testing_support;

namespace {

const bool reducedScale = scaledForBuild(0, 1, 1) != 0;

int fromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

const int defaultCameras = scaledForBuild(50, 20, 10);

camsim::LoadRun* currentRun = nullptr;

void DURIRERA_CALLBACK forward(const char* camera, unsigned char* picture, int size, const char*, int,
                               const char* plate, int, const char*, int, int c1, int c2, int c3, int c4) {
    if (currentRun != nullptr) currentRun->onPicture(camera, picture, size, plate, c1, c2, c3, c4);
}

class LoadTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        // The default threshold: a result line per picture, no frame traces.
        zezavaEnableSaveLog(1, 5, 7, folder.c_str());
        ASSERT_EQ(InitZQRecvImageCallbackFun(forward), 0);
    }
    void TearDown() override {
        currentRun = nullptr;
        ServerTest::TearDown();
    }
};

TEST_F(LoadTest, EveryPictureArrivesOnceByteForByteWithItsPlate) {
    camsim::LoadOptions o;
    o.port = port;
    o.cameras = fromEnvironment("DURIRERA_LOAD_CAMERAS", defaultCameras);
    o.seconds = fromEnvironment("DURIRERA_LOAD_SECONDS", reducedScale ? 5 : 10);
    o.minSize = 50 * 1024;
    o.maxSize = reducedScale ? 120 * 1024 : 300 * 1024;
    o.ratePerCamera = 10;  // leaves room for the tests that run beside it
    o.heartbeatMs = 500;
    camsim::LoadRun run(o);
    currentRun = &run;

    ASSERT_EQ(run.connectAll(), o.cameras) << run.report().summary();
    run.run();
    EXPECT_TRUE(run.waitDelivered(30000));
    run.closeAll();
    camsim::LoadReport r = run.report();
    std::printf("load run: %s\n", r.summary().c_str());
    EXPECT_TRUE(r.ok()) << r.summary();
    EXPECT_GT(r.pictures, 0u) << r.summary();
    EXPECT_EQ(r.missing, 0u);
    EXPECT_EQ(r.duplicates, 0u);
    EXPECT_EQ(r.corrupt, 0u);
}

// The ledger itself: a picture with one byte changed, one cut short, or
// carrying another camera's header is caught (else the run above proves
// nothing).
TEST(LoadPicture, CheckCatchesEveryKindOfDamage) {
    camsim::Bytes good = camsim::makeLoadPicture(7, 42, 60000);
    camsim::LoadPictureId id;
    ASSERT_EQ(camsim::checkLoadPicture(good.data(), good.size(), &id), nullptr);
    EXPECT_EQ(id.camera, 7u);
    EXPECT_EQ(id.picture, 42u);
    EXPECT_EQ(id.length, 60000u);

    struct Damage {
        const char* name;
        void (*apply)(camsim::Bytes&);
    };
    const Damage damages[] = {
        {"one byte in the middle", [](camsim::Bytes& b) { b[b.size() / 2] ^= 1; }},
        {"one trailer byte", [](camsim::Bytes& b) { b[b.size() - 20] ^= 0x10; }},
        {"cut short", [](camsim::Bytes& b) { b.resize(b.size() - 1024); }},
        {"two pieces swapped",
         [](camsim::Bytes& b) { std::swap_ranges(b.begin() + 1024, b.begin() + 2048, b.begin() + 2048); }},
        {"a piece of zeros", [](camsim::Bytes& b) { std::fill(b.begin() + 4096, b.begin() + 5120, 0); }},
        {"header of another picture",
         [](camsim::Bytes& b) {
             camsim::Bytes other = camsim::makeLoadPicture(7, 43, b.size());
             std::copy(other.begin(), other.begin() + 68, b.begin());
         }},
    };
    for (const Damage& d : damages) {
        camsim::Bytes bad = good;
        d.apply(bad);
        EXPECT_NE(camsim::checkLoadPicture(bad.data(), bad.size(), &id), nullptr) << d.name;
    }
    // Addresses and camera numbers map both ways.
    EXPECT_EQ(camsim::loadCameraOfAddress(1, camsim::loadAddress(1, 199).c_str()), 199);
    EXPECT_EQ(camsim::loadCameraOfAddress(1, camsim::loadAddress(1, 250).c_str()), 250);
    EXPECT_EQ(camsim::loadCameraOfAddress(1, "127.0.0.9"), -1);
}

}  // namespace
