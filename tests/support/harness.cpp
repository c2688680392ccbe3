/*
 * Gives each test a fresh temp folder, reset library settings, a log and a console capture; one
 * fixture adds a running server, another a table slot filled by hand. Derived fixtures run the
 * base SetUp first and the base TearDown last, so the server is closed before the settings under
 * it are reset. Console text reaches a shared buffer through a tap, is guarded by a mutex and is
 * read back as copies. Waits for the connection count or for log text go through one polling loop.
 */
#include "support/harness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "camsim/camsim.h"
#include "link/output_queue.h"
#include "log/log.h"
#include "log/log_queue.h"
#include "platform/platform.h"
#include "table/callbacks.h"
#include "table/client_table.h"
#include "server/server.h"

namespace testing_support {

namespace {
std::mutex consoleMutex;
std::vector<std::string> consoleBuffer;

void tap(const char* text, size_t length) {
    std::lock_guard<std::mutex> lock(consoleMutex);
    consoleBuffer.emplace_back(text, length);
}
}  // namespace

// The condition is tested before the clock, so one that already holds succeeds even with a
// time-out of 0. Past the deadline it gets one last test, which keeps a long sleep on a loaded
// machine from failing a condition met meanwhile.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::string> consoleLines() {
    std::lock_guard<std::mutex> lock(consoleMutex);
    return consoleBuffer;
}

void clearConsole() {
    std::lock_guard<std::mutex> lock(consoleMutex);
    consoleBuffer.clear();
}

bool consoleContains(const std::string& text) {
    // Searches a copy, so the lock is free during the search and printing threads are not held up.
    // A text split over two tap calls is not found, as each entry is searched alone.
    for (const std::string& line : consoleLines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::string readFile(const std::string& path) {
    std::string bytes;
    FILE* f = platFileOpen(path.c_str(), "rb");
    // A file that cannot be opened reads as empty, so a polling caller can wait for one not yet
    // created.
    if (f == nullptr) return bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
    FILE* f = platFileOpen(path.c_str(), "wb");
    // A failed assertion leaves only this function; the caller runs on with the failure recorded.
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

bool countIs(int n) {
    return waitUntil([n] { return connectedCount.load() == n; }, 5000);
}

bool attachOutputQueue(ClientSlot* slot) {
    // The slot's old queue is closed first, so a second call does not lose track of it.
    releaseOutputQueue(slot);
    slot->link.peer.queue = openOutputQueue(nullptr);
    return slot->link.peer.queue != nullptr;
}

void releaseOutputQueue(ClientSlot* slot) {
    closeOutputQueue(slot->link.peer.queue);
    slot->link.peer.queue = nullptr;
}

std::string ipAt(int i) {
    platMutexLock(&tableLock);
    // Copied while the lock is held, since the slot may change once it is released.
    std::string ip = clientTable[i].identity.ipText;
    platMutexUnlock(&tableLock);
    return ip;
}

bool inTable(const std::string& ip) {
    platMutexLock(&tableLock);
    bool found = false;
    for (int i = 0; i < connectedCount.load(); ++i) found = found || ip == clientTable[i].identity.ipText;
    platMutexUnlock(&tableLock);
    return found;
}

std::string loopback(int n) { return "127.0.0." + std::to_string(n); }

void LibraryTest::SetUp() {
    char temp[512];
    ASSERT_EQ(platMakeTempFolder(temp, sizeof temp), PLAT_OK);
    folder = temp;
    ASSERT_EQ(platSetCurrentFolder(temp), PLAT_OK);
    resetLogSettings();
    resetConsoleOutput();
    resetCallbacksForTests();
    clearRecorder();
    zezavaSetCommunicateWay(1);
    zezavaEnableSaveImage(0, nullptr);
    zezavaSetDeliveryThread(0);
    zezavaSetAcknowledgeAfterCallback(0);
    platStallFileCreatesForTests(0);
    ASSERT_EQ(zezavaEnableSaveLog(1, 7, 7, temp), 2);
    char log[256];
    // The folder is read back from the library because the log goes into a subfolder of temp.
    copyLogFolder(log, sizeof log);
    logFolder = log;
    // Captured lines stay readable after a test ends, so the buffer is emptied here, once the tap
    // is in place.
    setConsoleTap(tap);
    clearConsole();
}

void LibraryTest::TearDown() {
    setConsoleTap(nullptr);
    platSetClockOverride(nullptr);
    platStallFileCreatesForTests(0);
    zezavaSetDeliveryThread(0);
    zezavaSetAcknowledgeAfterCallback(0);
    resetLogSettings();
    clearRecorder();
}

std::string LibraryTest::logText() const {
    flushLog();  // the lines written so far, as the log thread appends them
    PlatLocalTime now;
    platLocalNow(&now);
    char name[64];
    // On 5 March 2024 this gives ReReziRodedu_20240305.log after the path separator.
    std::snprintf(name, sizeof name, "%sReReziRodedu_%04d%02d%02d.log", platPathSeparatorText, now.year, now.month,
                  now.day);
    return readFile(logFolder + name);
}

bool LibraryTest::waitForLog(const std::string& text, int timeoutMs) const {
    // Each poll flushes the log and reads the whole file again.
    return waitUntil([&] { return logText().find(text) != std::string::npos; }, timeoutMs);
}

void ServerTest::SetUp() {
    LibraryTest::SetUp();
    serverSetTimingForTests(50, 30000);
    platFailAcceptsForTests(0);  // a failed test may have left it set
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Another process can take the free port before the server binds it, so each of the five
        // attempts asks for a new one.
        port = camsim::freePort();
        if (SocketInit(port) == 0) return;
    }
    FAIL() << "no port for the server";
}

void ServerTest::TearDown() {
    SocketClose();
    serverSetTimingForTests(0, 0);
    LibraryTest::TearDown();
}

namespace {
// Both values name the same moment when the seconds are read as UTC: 1709596800 is midnight of
// 2024-03-05, and 7 h 8 min 9 s add 25689. Change them together.
void filingClock(PlatLocalTime* local, int64_t* seconds) {
    *local = PlatLocalTime{2024, 3, 5, 7, 8, 9, 123};
    *seconds = 1709622489;
}
}  // namespace

void FilingTest::SetUp() {
    LibraryTest::SetUp();
    resetClientTable();
    platSetClockOverride(filingClock);
    slot = &clientTable[0];
    std::strcpy(slot->identity.ipText, "192.168.1.10");
    slot->plate.confidence = 95;
    slot->plate.plateColour = 3;
    std::strcpy(slot->plate.plateText, plate);
}

void FilingTest::TearDown() {
    zezavaEnableSaveImage(0, nullptr);
    resetClientTable();
    LibraryTest::TearDown();
}

void setVariable(const char* name, const char* value) {
#ifdef _WIN32
    // An empty value removes the variable here by itself; setenv would keep it as an empty one,
    // hence the branch below.
    _putenv_s(name, value);
#else
    if (value[0] != '\0') setenv(name, value, 1);
    else unsetenv(name);
#endif
}

}  // namespace testing_support
