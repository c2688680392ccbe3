// Shared test fixture: a private working folder, a log inside it, the
// server on a free port with short time-outs, and console capture.
#ifndef DURIRERA_TEST_HARNESS_H
#define DURIRERA_TEST_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DURIRera.h"
#include "support/recorder.h"

struct ClientSlot;

namespace testing_support {

// Polls pred every few milliseconds until it holds or timeoutMs pass.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs);
// Every console line printed since the tap was installed (or cleared).
std::vector<std::string> consoleLines();
void clearConsole();
bool consoleContains(const std::string& text);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// Waits until connectedCount is n (5 s at most).
bool countIs(int n);
// The IP text of the slot at index i, read as application threads do
// (under tableLock).
std::string ipAt(int i);
// Whether a camera of this IP text is in the table (under tableLock).
bool inTable(const std::string& ip);
// Gives a slot that a test set up by hand (no server) an output queue, as
// acceptClient does; false when none could be had. releaseOutputQueue gives
// it back (resetClientTable does too).
bool attachOutputQueue(ClientSlot* slot);
void releaseOutputQueue(ClientSlot* slot);
// Loopback source address number n: "127.0.0.<n>" (n from 2 on for tests
// that connect several cameras under IP addressing).
std::string loopback(int n);

// The size of a long run for this build: the native build runs the full
// scale, the sanitizer builds (several times slower) and the Windows build
// under Wine (each system call costs more there) less.
inline int scaledForBuild(int native, int sanitizer, int windows) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)native, (void)windows;
    return sanitizer;
#elif defined(_WIN32)
    (void)native, (void)sanitizer;
    return windows;
#else
    (void)sanitizer, (void)windows;
    return native;
#endif
}

// Runs each test in a fresh folder (the current working folder while the
// test runs), with the library's settings back at their load-time values
// and the log written into <folder>/Log at threshold 7 unless a test says
// otherwise. The callback recorder is empty at the start and the end.
class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Everything the log holds today (all daily files of the log folder).
    std::string logText() const;
    // Waits until the log holds text.
    bool waitForLog(const std::string& text, int timeoutMs = 3000) const;
    std::string folder;  // the test's working folder
    std::string logFolder;
};

// LibraryTest plus a running server on `port`, receive wait 50 ms and a
// silence limit of 30 s (tests that need less set it themselves).
class ServerTest : public LibraryTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    uint16_t port = 0;
};

// LibraryTest plus one plate result ready to be filed: clientTable[0] as
// camera 192.168.1.10 with confidence 95, colour 3 (blue) and the fixture's
// plate (GBK), and the clock fixed at 2024-03-05 07:08:09.123. TearDown
// turns the archive off again.
class FilingTest : public LibraryTest {
  protected:
    explicit FilingTest(const char* plateText) : plate(plateText) {}
    void SetUp() override;
    void TearDown() override;
    ClientSlot* slot = nullptr;

  private:
    const char* plate;
};

// Sets an environment variable for this process and the programs it starts;
// an empty value removes it.
void setVariable(const char* name, const char* value);

}  // namespace testing_support

#endif
