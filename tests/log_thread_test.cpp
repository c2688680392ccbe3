// The log thread: lines reach the day's file and the application's log
// callback in the order written; a stalled disk holds up no camera and no
// caller; a full queue says how many lines it lost; the process's end
// leaves every line in the file.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "camsim/camsim.h"
#include "camsim/dialogue.h"
#include "camsim/plate.h"
#include "log/log.h"
#include "log/log_queue.h"
#include "platform/platform.h"
#include "support/harness.h"

using namespace testing_support;

namespace {

// Checks the thread that takes log lines from the queue and hands them to the day's file and to
// the application's callback. onLogLine stores every call in heard, under heardLock because it
// runs on another thread than the test, and the tests compare that list with the file. Hooks hold
// the writer or stall its disk, so that a full queue, a slow disk or a folder change can be
// produced on purpose. Queued lines are visible only after a flush, so the tests call flushLog or
// SocketClose, or wait, before they look. The final test lets a child process end with lines still
// queued.
struct Heard {
    int level;
    int source;
    std::string line;
    std::thread::id thread;
    long task;  // the kernel's number of the thread (Linux), else 0
};

std::mutex heardLock;
std::vector<Heard> heard;

// The text is copied into a string during the call, so nothing here depends on how long the
// pointer stays valid.
void DURIRERA_CALLBACK onLogLine(int level, int source, const char* line) {
    std::lock_guard<std::mutex> hold(heardLock);
#ifdef __linux__
    // A std::thread::id may be used again once its thread has ended, so the kernel's number is
    // kept as a second mark. It also names the thread's entry under /proc/self/task.
    long task = static_cast<long>(syscall(SYS_gettid));
#else
    long task = 0;
#endif
    heard.push_back(Heard{level, source, line, std::this_thread::get_id(), task});
}

// Returns a copy, so a test can walk the list without the lock while the callback goes on adding
// to it.
std::vector<Heard> heardLines() {
    std::lock_guard<std::mutex> hold(heardLock);
    return heard;
}

void clearHeard() {
    std::lock_guard<std::mutex> hold(heardLock);
    heard.clear();
}

// Each line keeps its line end, and a last piece without one is still returned: "a\nb" gives "a\n"
// and "b", and an empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

double msSince(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

class LogThreadTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        clearHeard();
    }
    // The stall and the hold are lifted first, even after a test that stopped halfway, because
    // closing the server flushes the log and would have to wait for a held writer. The callback is
    // removed before the list is cleared, so no late call can fill it again for the next test.
    void TearDown() override {
        platStallFilesForTests(0);
        holdLogWriterForTests(0);
        ServerTest::TearDown();
        InitZQLogCallbackFun(nullptr);
        clearHeard();
    }
};

TEST_F(LogThreadTest, EveryLineOfARunReachesTheCallbackInTheFilesOrder) {
    // The server is stopped while the file is measured and the callback set. A line written
    // between those two steps would be in the file but not in the list, and the comparison below
    // would fail.
    SocketClose();
    size_t before = logText().size();
    ASSERT_EQ(InitZQLogCallbackFun(onLogLine), 0);
    ASSERT_EQ(SocketInit(port), 0);
    registerRecorder();

    camsim::Camera cam;
    ASSERT_TRUE(camsim::admit(cam, port, "127.0.0.2"));
    camsim::PlateTransfer plate(cam, 1700000000, camsim::makePicture(3000, camsim::PlateRect{{1, 2, 3, 4}}));
    ASSERT_TRUE(plate.sendWhole(camsim::PlateHead(), 3000));
    EXPECT_EQ(zezavaOpen("127.0.0.2"), 0);
    EXPECT_EQ(zezavaOpen("127.0.0.77"), -2);
    // Application threads write at the same time as the receive thread.
    std::vector<std::thread> writers;
    // Four threads write 300 lines each, 1,200 in all, in an order nobody can foretell. That is
    // why the test compares the callback with the file and not with a fixed text. The server's own
    // lines bring the count above 1,200.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 300; ++i) writeLogLine(LOG_INFO, LOG_SERVER, "writer %d line %d\n", t, i);
        });
    for (std::thread& w : writers) w.join();
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    cam.close();
    ASSERT_EQ(SocketClose(), 0);  // flushes

    std::string run = logText().substr(before);
    std::vector<Heard> got = heardLines();
    std::string joined;
    for (const Heard& h : got) joined += h.line;
    // One comparison of the joined text finds a line lost, doubled, changed or out of order.
    EXPECT_EQ(joined, run);
    EXPECT_GT(got.size(), 1200u);
    // Each call's level and source are the ones its line names.
    const char* const levels[] = {"", "[FATAL]", "[ERROR]", "[WARN]", "[INFO]", "[DEBUG]", "[TRACE]", "[ALL]"};
    for (const Heard& h : got) {
        // Must stop the test on a bad level, since the level is the index into levels just below.
        ASSERT_TRUE(h.level >= 1 && h.level <= 7) << h.line;
        // 25 is the length of the time in brackets, so the level name has to start exactly there.
        EXPECT_EQ(h.line.compare(25, std::strlen(levels[h.level]), levels[h.level]), 0) << h.line;
        const char* source = h.source == LOG_SERVER ? "(Server)" : "(Client)";
        EXPECT_NE(h.line.find(source, 25), std::string::npos) << h.line;
    }
}

// While a server runs its log thread runs with it: a line after a quiet
// longer than the idle end is written by the same thread (none is started
// on the thread that writes the line), and SocketClose ends it.
TEST_F(LogThreadTest, TheLogThreadLivesAsLongAsTheServer) {
    ASSERT_EQ(InitZQLogCallbackFun(onLogLine), 0);
    // Returns the first line that holds the text, or an entry with level 0 when there is none yet.
    // Heard lines have level 1 or more, so the waits below can test for 0.
    auto heardFrom = [](const std::string& text) {
        for (const Heard& h : heardLines())
            if (h.line.find(text) != std::string::npos) return h;
        return Heard{0, 0, "", std::thread::id(), 0};
    };
    writeLogLine(LOG_INFO, LOG_SERVER, "before the quiet\n");
    ASSERT_TRUE(waitUntil([&] { return heardFrom("before the quiet").level != 0; }, 3000));
    // Sleeps 700 ms past the idle end, long enough for a thread that stops when idle to be gone.
    platSleepMs(LOG_IDLE_END_MS + 700);
    writeLogLine(LOG_INFO, LOG_SERVER, "after the quiet\n");
    ASSERT_TRUE(waitUntil([&] { return heardFrom("after the quiet").level != 0; }, 3000));
    Heard before = heardFrom("before the quiet"), after = heardFrom("after the quiet");
    EXPECT_TRUE(before.thread == after.thread && before.task == after.task)
        << "a new log thread was started after the quiet";
    ASSERT_EQ(SocketClose(), 0);
#ifdef __linux__
    // Linux lists each live thread of the process as a folder here, so a missing folder shows that
    // the thread has ended by the time SocketClose returns.
    std::string task = "/proc/self/task/" + std::to_string(after.task);
    EXPECT_FALSE(platFolderExists(task.c_str())) << "the log thread outlived SocketClose";
#endif
}

struct CallbackFilterCase {
    int threshold, filter, level, source;
    bool heard;
};

TEST_F(LogThreadTest, TheCallbackHearsWhatTheFilterPassesWithOrWithoutAFile) {
    ASSERT_EQ(InitZQLogCallbackFun(onLogLine), 0);
    const CallbackFilterCase cases[] = {
        {5, 7, LOG_DEBUG, LOG_SERVER, true}, {5, 7, LOG_TRACE, LOG_CLIENT, false}, {7, 1, LOG_TRACE, LOG_SERVER, true},
        {7, 1, LOG_INFO, LOG_CLIENT, false}, {7, 6, LOG_INFO, LOG_LED, true},      {0, 7, LOG_FATAL, LOG_SERVER, false},
    };
    for (const CallbackFilterCase& c : cases) {
        ASSERT_GE(zezavaEnableSaveLog(1, c.threshold, c.filter, folder.c_str()), 0);
        // Lines of the step before may still be queued. Without this flush they could reach the
        // callback after the list is cleared and be counted for this case.
        flushLog();
        clearHeard();
        writeLogLine(c.level, c.source, "filtered %d/%d\n", c.level, c.source);
        flushLog();
        std::vector<Heard> got = heardLines();
        // Exactly one call or none: INFO from LED passes filter 6 (4 & 6 = 4), INFO from Client
        // does not pass filter 1 (2 & 1 = 0), and threshold 0 silences even FATAL.
        EXPECT_EQ(got.size(), c.heard ? 1u : 0u) << c.threshold << " " << c.filter << " " << c.level;
        if (!got.empty()) {
            EXPECT_EQ(got[0].level, c.level);
            EXPECT_EQ(got[0].source, c.source);
        }
    }
    // A log folder that cannot be made (a file holds its name): no file,
    // the callback still hears the line.
    std::string blocked = folder + platPathSeparatorText + "blocked";
    ASSERT_EQ(platCreateFolder(blocked.c_str()), PLAT_OK);
    writeFile(blocked + platPathSeparatorText + "Log", "a file, not a folder");
    // The result is still 2 because the given folder exists; only the Log folder inside it cannot
    // be made. The missing file must not keep the line from the callback.
    ASSERT_EQ(zezavaEnableSaveLog(1, 7, 7, blocked.c_str()), 2);
    clearHeard();
    writeLogLine(LOG_ERROR, LOG_SERVER, "no file for this one\n");
    flushLog();
    std::vector<Heard> got = heardLines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].line.find("[ERROR](Server): no file for this one\n"), std::string::npos);
    EXPECT_EQ(got[0].line.back(), '\n');
}

TEST_F(LogThreadTest, AStalledLogDiskHoldsUpNoCameraAndNoCaller) {
    registerRecorder();
    camsim::Camera cam;
    ASSERT_TRUE(camsim::admit(cam, port, "127.0.0.2"));
    // The limit checked below is half of this, 2,000 ms, so a single step that sat out the stall
    // would break it while a slow machine still has room.
    const int stallMs = 4000;
    platStallFilesForTests(stallMs);
    auto start = std::chrono::steady_clock::now();
    writeLogLine(LOG_INFO, LOG_SERVER, "while the disk stalls\n");
    EXPECT_EQ(zezavaOpen("127.0.0.2"), 0);
    ASSERT_TRUE(camsim::heartbeatBarrier(cam));
    camsim::PlateTransfer plate(cam, 1700000001, camsim::makePicture(2000, camsim::PlateRect{{1, 2, 3, 4}}));
    ASSERT_TRUE(plate.sendWhole(camsim::PlateHead(), 3000));
    ASSERT_TRUE(waitUntil([] { return recordedPlateCount() == 1; }, 3000));
    // A second camera is admitted during the stall, so accepting new connections is covered as
    // well as serving an old one.
    camsim::Camera late;
    ASSERT_TRUE(camsim::admit(late, port, "127.0.0.3"));
    double took = msSince(start);
    // Every step wrote log lines; none of them waited for the disk.
    EXPECT_LT(took, stallMs / 2) << "the callers and the receive thread waited on the log's disk";
    std::printf(
        "during a %d ms stall of the log's disk: a line, a command, a heartbeat, a plate and an admission "
        "took %.1f ms\n",
        stallMs, took);
    platStallFilesForTests(0);
    // flushLog is repeated until it returns 0, since the writer may still be inside the stall when
    // the hook is lifted.
    ASSERT_TRUE(waitUntil([] { return flushLog() == 0; }, 15000));
    std::string text = logText();
    EXPECT_NE(text.find("while the disk stalls\n"), std::string::npos);
    EXPECT_NE(text.find("127.0.0.3"), std::string::npos) << "the lines written during the stall follow it";
    late.close();
    cam.close();
}

TEST_F(LogThreadTest, AFullQueueCountsWhatItLostAndSaysSoOnceWritingResumes) {
    // With the server stopped and the queue flushed, the lines of the loop are the only ones
    // queued, which the exact counts below need.
    SocketClose();
    flushLog();
    size_t before = logText().size();
    holdLogWriterForTests(1);
    int first = -1;
    int written = 0;
    for (int i = 0; i < 100000 && (first < 0 || i < first + 25); ++i) {
        writeLogLine(LOG_INFO, LOG_SERVER, "queued line %d\n", i);
        if (first < 0 && lostLogLinesForTests() > 0) first = i;
        written = i + 1;
    }
    ASSERT_GE(first, 0) << "the queue never filled";
    unsigned long lost = lostLogLinesForTests();
    EXPECT_EQ(lost, static_cast<unsigned long>(written - first));
    holdLogWriterForTests(0);
    ASSERT_EQ(flushLog(), 0);
    // Written only after the flush, so the warning about the lost lines has to stand before it in
    // the file.
    writeLogLine(LOG_INFO, LOG_SERVER, "after the stall\n");

    std::vector<std::string> lines = linesOf(logText().substr(before));
    ASSERT_EQ(lines.size(), static_cast<size_t>(first) + 2);
    for (int i = 0; i < first; ++i)
        ASSERT_NE(lines[i].find("[INFO](Server): queued line " + std::to_string(i) + "\n"), std::string::npos) << i;
    EXPECT_NE(lines[first].find("[WARN](Server): 日志队列已满，" + std::to_string(lost) + "行未写入\n"),
              std::string::npos)
        << lines[first];
    EXPECT_NE(lines[first + 1].find("after the stall\n"), std::string::npos);
}

TEST_F(LogThreadTest, LinesQueuedBeforeFolderChangesGoToTheirOwnFolder) {
    std::string other = folder + platPathSeparatorText + "other";
    ASSERT_EQ(platCreateFolder(other.c_str()), PLAT_OK);
    holdLogWriterForTests(1);  // both lines wait in the queue while the folder changes
    // This line is queued under the old folder and written after the change, so it reaches the
    // right file only if each queued line keeps the folder that was in force when it was logged.
    writeLogLine(LOG_INFO, LOG_SERVER, "first folder\n");
    ASSERT_EQ(zezavaEnableSaveLog(1, 7, 7, other.c_str()), 2);
    writeLogLine(LOG_INFO, LOG_SERVER, "second folder\n");
    holdLogWriterForTests(0);
    ASSERT_EQ(flushLog(), 0);
    std::string firstText = logText();
    char name[64];
    PlatLocalTime now;
    platLocalNow(&now);
    std::snprintf(name, sizeof name, "%sLog%sReReziRodedu_%04d%02d%02d.log", platPathSeparatorText,
                  platPathSeparatorText, now.year, now.month, now.day);
    std::string secondText = readFile(other + name);
    EXPECT_NE(firstText.find("first folder\n"), std::string::npos);
    EXPECT_EQ(firstText.find("second folder\n"), std::string::npos);
    EXPECT_NE(secondText.find("second folder\n"), std::string::npos);
    EXPECT_EQ(secondText.find("first folder\n"), std::string::npos);
}

// Taking the callback away returns only once a call still running has
// returned, and no call follows: a binding may then drop what the
// callback uses.
std::atomic<int> slowCalls{0};
std::atomic<bool> insideSlow{false};
// Stays inside the call for 300 ms so that a test can act while it runs. The count goes up before
// the flag is cleared, so whoever sees the flag down also sees the call counted.
void DURIRERA_CALLBACK slowLogLine(int, int, const char*) {
    insideSlow.store(true);
    platSleepMs(300);
    slowCalls.fetch_add(1);
    insideSlow.store(false);
}

TEST_F(LogThreadTest, TakingTheCallbackAwayWaitsForTheCallStillRunning) {
    ASSERT_EQ(InitZQLogCallbackFun(slowLogLine), 0);
    writeLogLine(LOG_INFO, LOG_SERVER, "heard slowly\n");
    // The callback must be seen running before it is taken away; otherwise the removal could come
    // before the call and the wait would not be tested.
    ASSERT_TRUE(waitUntil([] { return insideSlow.load(); }, 3000));
    ASSERT_EQ(InitZQLogCallbackFun(nullptr), 0);
    EXPECT_FALSE(insideSlow.load()) << "returned while the callback still ran";
    int calls = slowCalls.load();
    EXPECT_GE(calls, 1);
    for (int i = 0; i < 20; ++i) writeLogLine(LOG_INFO, LOG_SERVER, "not heard %d\n", i);
    // The flush pushes all 20 lines through the writer, so a call made in spite of the removal
    // would have been counted by now.
    ASSERT_EQ(flushLog(), 0);
    EXPECT_EQ(slowCalls.load(), calls) << "a call after the callback was taken away";
}

// A process that ends without SocketClose: its lines are in the file.
TEST_F(LogThreadTest, TheProcessEndFlushesTheQueue) {
    // In this style the child starts the test again in a fresh process, so it has a log thread of
    // its own and does not depend on a copy of this one's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string marker = "line before the end ";
    // The child runs this test afresh in a folder of its own: it logs into
    // this one (it inherits the variable and keeps it).
    if (std::getenv("DURIRERA_TEST_LOG_ROOT") == nullptr) setVariable("DURIRERA_TEST_LOG_ROOT", folder.c_str());
    // The child leaves through std::exit without a flush, so the lines still queued have to be
    // written by what runs at exit. Code 3 separates a failed setup from a normal end.
    EXPECT_EXIT(
        {
            const char* root = std::getenv("DURIRERA_TEST_LOG_ROOT");
            if (root == nullptr || zezavaEnableSaveLog(1, 7, 7, root) != 2) std::exit(3);
            for (int i = 0; i < 3000; ++i) writeLogLine(LOG_INFO, LOG_SERVER, "%s%d\n", marker.c_str(), i);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    setVariable("DURIRERA_TEST_LOG_ROOT", "");
    std::string text = logText();
    EXPECT_NE(text.find(marker + "0\n"), std::string::npos);
    // Lines are written in order, so the last one is the first to be missing if the process ended
    // before the queue was empty.
    EXPECT_NE(text.find(marker + "2999\n"), std::string::npos);
}

}  // namespace
