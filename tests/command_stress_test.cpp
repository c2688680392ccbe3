// Commands from several application threads (and from a callback on the
// receive thread) while simulated cameras connect, pass the greeting and
// drop, under both addressing modes. Every camera checks that each command
// it got names it, and no number is ever used twice. Bounded in time.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DURIRera.h"
#include "table/callbacks.h"
#include "support/command_camera.h"

using namespace testing_support;
using namespace command_testing;
using camsim::Bytes;
using camsim::Frame;

namespace {

// Lane threads each play one camera that connects, lives briefly and drops in a loop, while
// application threads send random commands to those cameras' keys until a shared deadline. The
// commands carry the target's own key as their text, so a lane can tell from the payload alone
// whether a frame was meant for it. Lanes check their frames after closing and merge the findings
// into one Tally under its mutex. run() owns that Tally, publishes it before the threads start,
// and judges the totals after joining them.
enum { LANES = 6, APP_THREADS = 4, RUN_MS = 1500 };

struct Tally {
    std::mutex mutex;
    std::vector<uint32_t> sequences;  // every number the library originated
    std::vector<std::string> misdirected;
    int greetingFailures = 0;
    int stayedInTable = 0;
    int admittedCycles = 0;
    int namedFrames = 0;  // frames whose payload names their camera
    int broadcastFrames = 0;
};

// Points at the Tally on run()'s stack. It must be set before onState is registered and before the
// lanes start, because they use it without a null check.
Tally* tally = nullptr;
// Atomic because onState counts before it takes any lock. The total is only printed, so a run
// without callbacks does not fail on it.
std::atomic<int> callbackCalls{0};

std::string text(const Bytes& payload, size_t from) {
    return from <= payload.size() ? std::string(payload.begin() + static_cast<long>(from), payload.end()) : "";
}

// Checks the frames one camera received against its name; returns the
// problems found. named/broadcast count the frames that could be checked.
void checkFrames(const std::vector<Frame>& frames, const std::string& name, int* named, int* broadcast,
                 std::vector<std::string>* problems, std::vector<uint32_t>* sequences) {
    for (const Frame& f : frames) {
        if (f.command == 'F' || f.command == 'C') continue;  // answers echo the camera's own numbers
        // Recorded before the checks below, so the number of a malformed frame still takes part in
        // the uniqueness test.
        sequences->push_back(f.sequence);
        if (!f.checksumOk || f.packetCount != 1 || f.packetIndex != 0)
            problems->push_back(name + ": bad frame " + camsim::hex(f.raw));
        const Bytes& p = f.payload;
        // An announcement is 00 0F 00 07, one byte, a two-byte length, then the text from offset
        // 7. For "LANE3" that makes 12 bytes.
        if (f.command == 'Z' && p.size() >= 7 && camsim::getU16(&p[0]) == 0x000F && camsim::getU16(&p[2]) == 0x0007) {
            ++*named;
            if (text(p, 7) != name) problems->push_back(name + " got an announcement for " + text(p, 7));
        } else if (f.command == 'Z' && p.size() >= 5 && camsim::getU16(&p[0]) == 0x000F &&
                   camsim::getU16(&p[2]) == 0x0001) {
            ++*named;
            // appLoop sends the key with a ";" appended, so the expected text carries it too. The
            // text starts at 5, after the two 16-bit codes and one more byte.
            if (text(p, 5) != name + ";") problems->push_back(name + " got a free text for " + text(p, 5));
        } else if (f.command == 'P' && p.size() > 20) {
            ++*named;
            // The payload opens with one byte and then two-byte offsets, so the low byte of offset
            // n is at index 2n. Offsets 9 and 10 bound the plate: 58 and 63 for the five bytes of
            // "LANE3". The low byte is enough while offsets stay below 256.
            size_t start = p[18], end = p[20];
            // The bounds are tested first, because building a string from iterators outside the
            // payload would be undefined behaviour.
            if (end < start || end > p.size() ||
                std::string(p.begin() + static_cast<long>(start), p.begin() + static_cast<long>(end)) != name)
                problems->push_back(name + " got a pass display for another plate");
        } else if (f.command == 'G' && p.size() == 6) {
            uint32_t carried = camsim::getU32(&p[2]);
            // A capture addressed to one camera carries zero here, so only an "ALL" capture is
            // counted and compared with its frame header.
            if (carried != 0) {
                ++*broadcast;
                if (carried != f.sequence) problems->push_back(name + ": broadcast number is not the frame's");
            }
        }
    }
}

// Does nothing, but has to be registered: without a plate callback CaptureImage returns -4, which
// appLoop would count as a wrong result.
void DURIRERA_CALLBACK onPlate(const char*, unsigned char*, int, const char*, int, const char*, int, const char*, int,
                               int, int, int, int) {}

// Runs on the receive thread: a command from inside a callback.
void DURIRERA_CALLBACK onState(const char* name, Type0Flags*, Type1Flags*) {
    callbackCalls.fetch_add(1);
    // The name is sent as the text as well, so checkFrames in the receiving lane exposes a command
    // that went to another camera.
    int r = zqBroadcastContent(name, 0, name);
    // -2 is accepted because the camera may already have dropped when its report is handled.
    if (r != 0 && r != -2) {
        std::lock_guard<std::mutex> lock(tally->mutex);
        tally->misdirected.push_back(std::string("callback command gave ") + std::to_string(r));
    }
}

class CommandStress : public ServerTest, public ::testing::WithParamInterface<int> {
  protected:
    void run(int mode);
};

void laneLoop(int lane, int mode, uint16_t port, std::chrono::steady_clock::time_point deadline) {
    std::string ip = loopback(20 + lane);
    std::string id = "LANE" + std::to_string(lane);
    const std::string& name = mode == 1 ? ip : id;
    // Fixed seeds give each lane its own repeatable choices, for example 2 * 7919 + 1 = 15839 for
    // lane 2 in mode 1. The thread interleaving still varies between runs.
    std::mt19937 random(static_cast<unsigned>(lane * 7919 + mode));
    while (std::chrono::steady_clock::now() < deadline) {
        std::unique_ptr<camsim::Camera> cam(new camsim::Camera);
        camsim::addCommandResponder(*cam);
        bool admitted = camsim::admit(*cam, port, ip.c_str(), "IPC_Charge_A_4.0", mode == 2 ? id.c_str() : nullptr);
        if (admitted) {
            // Live until a few commands arrived or a little while passed.
            int wanted = 1 + static_cast<int>(random() % 6), seen = 0;
            // Waits for 1 to 6 frames but at most 5 to 44 ms. The result is ignored, since running
            // out of time is as good an ending as having seen enough.
            cam->waitFor([&](const Frame&) { return ++seen >= wanted; }, 5 + static_cast<int>(random() % 40), nullptr,
                         cam->frameCount());
        }
        cam->close();
        int named = 0, broadcast = 0;
        std::vector<std::string> problems;
        std::vector<uint32_t> sequences;
        checkFrames(cam->frames(), name, &named, &broadcast, &problems, &sequences);
        // The next cycle connects from the same address, so the old entry has to leave the table
        // first. The wait happens before the lock is taken, so a slow removal does not hold up the
        // other lanes.
        bool gone = waitUntil([&] { return !inTable(ip); }, 5000);
        std::lock_guard<std::mutex> lock(tally->mutex);
        tally->sequences.insert(tally->sequences.end(), sequences.begin(), sequences.end());
        tally->misdirected.insert(tally->misdirected.end(), problems.begin(), problems.end());
        tally->namedFrames += named;
        tally->broadcastFrames += broadcast;
        if (admitted) ++tally->admittedCycles;
        else ++tally->greetingFailures;
        if (!gone) {
            ++tally->stayedInTable;
            return;
        }
    }
}

void appLoop(int thread, int mode, std::chrono::steady_clock::time_point deadline, std::atomic<int>* sent,
             std::atomic<int>* wrongResults) {
    std::mt19937 random(static_cast<unsigned>(1000 + thread * 31 + mode));
    // Built by the same formulas as in laneLoop. If the two drift apart, commands name no camera
    // and come back as -2, which is not counted as wrong.
    std::string keys[LANES];
    for (int lane = 0; lane < LANES; ++lane)
        keys[lane] = mode == 1 ? loopback(20 + lane) : "LANE" + std::to_string(lane);
    char version[20];
    while (std::chrono::steady_clock::now() < deadline) {
        int lane = static_cast<int>(random() % LANES);
        const char* key = keys[lane].c_str();
        std::string withStop = keys[lane] + ";";
        int r = 0;
        switch (random() % 9) {
        case 0: r = zqBroadcastContent(key, 0, key); break;
        case 1: r = zezavaLedShow_ZF1(key, withStop.c_str()); break;
        case 2: r = zezavaLedShow(key, key); break;
        case 3: r = zezavaOpen(key); break;
        case 4: r = zezavaQueryStatus(key); break;
        // "ALL" is a key only under device-ID addressing; in mode 1 it would return -1 and be
        // counted as wrong. In mode 2 about a third of the captures use it.
        case 5: r = CaptureImage(mode == 2 && random() % 3 == 0 ? "ALL" : key); break;
        case 6:
            r = zezavaGetVersion(key, version);
            if (r == 0 && std::strcmp(version, "IPC_Charge_A_4.0") != 0) wrongResults->fetch_add(1);
            break;
        case 7: r = zezavaLedShow_Z3(key, lane % 3, 2, lane); break;
        default: r = zqVoiceSetting(key, 5, 5, 5, lane % 2, 0); break;
        }
        if (r == 0) sent->fetch_add(1);
        else if (r != -2) wrongResults->fetch_add(1);
    }
}

void CommandStress::run(int mode) {
    Tally local;
    tally = &local;
    callbackCalls.store(0);
    ASSERT_EQ(zezavaEnableSaveLog(1, 5, 7, folder.c_str()), 2);  // no trace of every answer
    ASSERT_EQ(zezavaSetCommunicateWay(mode), 0);
    recvImageCallback.store(onPlate);
    deviceStateCallback.store(onState);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_MS);
    std::atomic<int> sent{0}, wrongResults{0};
    std::vector<std::thread> threads;
    for (int lane = 0; lane < LANES; ++lane) threads.emplace_back(laneLoop, lane, mode, port, deadline);
    for (int t = 0; t < APP_THREADS; ++t) threads.emplace_back(appLoop, t, mode, deadline, &sent, &wrongResults);
    for (std::thread& t : threads) t.join();
    // Unregistered after the joins and before the tally is read, so that reports no longer lead to
    // new commands or entries.
    deviceStateCallback.store(nullptr);

    EXPECT_EQ(wrongResults.load(), 0) << "every result is 0 or -2 (and a version is the camera's)";
    for (const std::string& m : local.misdirected) ADD_FAILURE() << m;
    EXPECT_EQ(local.greetingFailures, 0);
    EXPECT_EQ(local.stayedInTable, 0);
    // More admissions than lanes means that at least one lane was admitted twice, so reconnecting
    // was really exercised.
    EXPECT_GT(local.admittedCycles, LANES) << "cameras came and went";
    EXPECT_GT(sent.load(), 0);
    EXPECT_GT(local.namedFrames, 0) << "some commands reached their cameras";
    if (mode == 2) {
        EXPECT_GT(local.broadcastFrames, 0);
    }
    // The set drops repeats across lanes and connections: 100 recorded numbers with one used twice
    // leave 99, and the sizes differ.
    std::set<uint32_t> unique(local.sequences.begin(), local.sequences.end());
    EXPECT_EQ(unique.size(), local.sequences.size()) << "a number was used twice";
    std::printf("mode %d: %d commands issued, %d cycles, %zu frames numbered, %d named, %d broadcast, %d callbacks\n",
                mode, sent.load(), local.admittedCycles, local.sequences.size(), local.namedFrames,
                local.broadcastFrames, callbackCalls.load());
    tally = nullptr;
}

TEST_P(CommandStress, CommandsReachOnlyTheirCameras) { run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(AddressingModes, CommandStress, ::testing::Values(1, 2));

}  // namespace
