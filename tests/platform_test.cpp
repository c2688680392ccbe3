// The platform layer and its two dependency adapters, on both systems: the
// same cases run natively and, for the Windows build, under Wine.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/md5.h"
#include "platform/platform.h"
#include "support/harness.h"

using namespace testing_support;

namespace {

// ---- MD5 ---------------------------------------------------------------------

std::string md5Hex(const std::string& data, size_t chunk) {
    // The data goes in as pieces of chunk bytes and a shorter last one: 26 letters with chunk 7
    // make 7, 7, 7 and 5. Empty data makes no update call at all, and chunk must not be 0 or the
    // loop would not advance.
    Md5Context c;
    EXPECT_EQ(md5Begin(&c), 0);
    for (size_t i = 0; i < data.size(); i += chunk)
        EXPECT_EQ(md5Update(&c, data.data() + i, std::min(chunk, data.size() - i)), 0);
    uint8_t digest[16];
    EXPECT_EQ(md5End(&c, digest), 0);
    char hex[33];
    // Two digits and a terminator are written for each byte; the next byte overwrites that
    // terminator, and the last one lands in hex[32], the 33rd place.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

TEST(Md5, KnownDigestsWholeAndInPieces) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(md5Hex(c.text, 1000), c.digest) << '"' << c.text << '"';
        // Pieces of 7 do not line up with MD5's 64-byte blocks. In the 80-character text the tenth
        // piece covers bytes 63 to 69, so it ends one block and begins the next; the twelfth holds
        // the last 3 bytes.
        EXPECT_EQ(md5Hex(c.text, 7), c.digest) << '"' << c.text << "\" in pieces";
    }
}

// ---- ConfigA.ini -------------------------------------------------------------

class IniTest : public LibraryTest {};

TEST_F(IniTest, LookupsAsIniparserGivesThem) {
    writeFile("ConfigA.ini",
              "; settings\n"
              "[server]\n"
              "port = 0x1F90\n"
              "\n"
              "[Path]\n"
              "LogPath = D:\\日志\\今天 ; where the log goes\n"
              "imgpath=\n"
              "quoted = \"x y\"\n"
              "long = 123456789\n");
    // outSize is the size the reader is told, which may be less than the real 64 bytes. It has to
    // cover the terminator: "123456789" fits in 10 and is refused with 9.
    struct Case {
        const char* key;
        int outSize;
        int result;
        const char* value;
    };
    const Case cases[] = {
        {"server:port", 64, INI_OK, "0x1F90"},
        {"SERVER:Port", 64, INI_OK, "0x1F90"},           // sections and keys in any case
        {"path:logpath", 64, INI_OK, "D:\\日志\\今天"},  // GBK kept, comment cut
        {"path:imgpath", 64, INI_OK, ""},                // present but empty
        {"path:quoted", 64, INI_OK, "x y"},
        {"path:long", 10, INI_OK, "123456789"},
        {"path:long", 9, INI_E_TOO_LONG, ""},
        {"path:missing", 64, INI_E_KEY, ""},
        {"other:port", 64, INI_E_KEY, ""},
        {"port", 64, INI_E_KEY, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        // The fill makes sure that the empty string expected on a failed lookup was written by the
        // call and was not there before it.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(iniReadString(CONFIG_FILE_PATH, c.key, out, c.outSize), c.result) << c.key;
        EXPECT_STREQ(out, c.value) << c.key;
    }
}

TEST_F(IniTest, MissingFileAndFileInAnotherFolder) {
    char out[64];
    EXPECT_EQ(iniReadString(CONFIG_FILE_PATH, "server:port", out, sizeof out), INI_E_FILE);
    EXPECT_STREQ(out, "");
    // Only the file of the current folder counts, wherever else one lies.
    ASSERT_EQ(platCreateFolder("sub"), PLAT_OK);
    // The path is relative, so the file lands in sub while the parent is still the current folder;
    // the next lookup must therefore fail just as the first did.
    writeFile(std::string("sub") + platPathSeparatorText + "ConfigA.ini", "[server]\nport=1\n");
    EXPECT_EQ(iniReadString(CONFIG_FILE_PATH, "server:port", out, sizeof out), INI_E_FILE);
    ASSERT_EQ(platSetCurrentFolder("sub"), PLAT_OK);
    EXPECT_EQ(iniReadString(CONFIG_FILE_PATH, "server:port", out, sizeof out), INI_OK);
    EXPECT_STREQ(out, "1");
    // The current folder belongs to the whole process. Going back to the fixture's folder keeps
    // whatever runs next from starting inside sub.
    EXPECT_EQ(platSetCurrentFolder(folder.c_str()), PLAT_OK);
}

// ---- files, folders, paths ------------------------------------------------

class FolderTest : public LibraryTest {};

TEST_F(FolderTest, GbkNamesCreateFindAndRemove) {
    std::string sub = folder + platPathSeparatorText + "图片";
    EXPECT_EQ(platFolderExists(sub.c_str()), 0);
    ASSERT_EQ(platCreateFolder(sub.c_str()), PLAT_OK) << "narrow (GBK) names need code page 936";
    EXPECT_EQ(platFolderExists(sub.c_str()), 1);
    EXPECT_NE(platCreateFolder(sub.c_str()), PLAT_OK) << "it exists already";

    std::string file = sub + platPathSeparatorText + "车牌.jpg";
    writeFile(file, "jpeg");
    EXPECT_EQ(platPathExists(file.c_str()), 1);
    EXPECT_EQ(platFolderExists(file.c_str()), 0) << "a file is no folder";
    EXPECT_EQ(readFile(file), "jpeg");
    // A missing file gives -1, as checked after the removal below, so a value above 0 shows that
    // the time was really read. The bound of 600 seconds then ties it to the present clock.
    int64_t modified = platFileModifiedTime(file.c_str());
    EXPECT_GT(modified, 0);
    EXPECT_LT(std::llabs(modified - platTimeNow()), 600);

    EXPECT_EQ(platRemoveFile(file.c_str()), PLAT_OK);
    // From here on the same path names nothing: the existence check says 0, the time -1, and a
    // second removal must report a failure instead of passing quietly.
    EXPECT_EQ(platPathExists(file.c_str()), 0);
    EXPECT_EQ(platFileModifiedTime(file.c_str()), -1);
    EXPECT_NE(platRemoveFile(file.c_str()), PLAT_OK);
    EXPECT_EQ(platPathExists(nullptr), 0);
}

TEST(Paths, FolderPartAndSeparators) {
    // The system is told by the separator at run time, so one test body serves both. A backslash
    // separates folders only on Windows, while '/' does on both.
    const bool windows = platPathSeparator == '\\';
    EXPECT_EQ(platIsSeparator('/'), 1);
    EXPECT_EQ(platIsSeparator('\\') != 0, windows);
    EXPECT_EQ(platPathSeparatorText[0], platPathSeparator);
    EXPECT_EQ(platPathSeparatorText[1], '\0');

    // folderPart keeps its closing separator, so "a/b/" comes back whole, and a bare name such as
    // "c.txt" has an empty folder part.
    struct Case {
        const char* path;
        const char* folderPart;
    };
    // GBK: a lead byte without a valid second byte is a byte of its own, so
    // the '/' after it (2F is no second byte) still ends a folder.
    std::vector<Case> cases = {
        {"/a/b/c.txt", "/a/b/"},         {"c.txt", ""},        {"", ""}, {"/", "/"}, {"a/b/", "a/b/"},
        {"a/\xD5\xC5/b", "a/\xD5\xC5/"}, {"a\x81/b", "a\x81/"}};
    if (windows) {
        cases.push_back({"C:\\a\\b.txt", "C:\\a\\"});
        cases.push_back({"C:\\a/b\\c", "C:\\a/b\\"});
        // 81 5C is one character, not a folder and a backslash.
        cases.push_back({"C:\\\x81\\b.txt", "C:\\"});
    }
    for (const Case& c : cases) {
        char out[64];
        // The result is the length without the terminator. A path without a folder gives 0, which
        // is a success and not an error.
        EXPECT_EQ(platFolderOfPath(c.path, out, sizeof out), static_cast<int>(std::strlen(c.folderPart))) << c.path;
        EXPECT_STREQ(out, c.folderPart) << c.path;
    }
    // The folder part "/abc/" needs 5 characters and a terminator, 6 bytes in all. With 4 the call
    // must fail rather than hand back a shortened path, which could name another folder.
    char small[4];
    EXPECT_EQ(platFolderOfPath("/abc/d", small, sizeof small), PLAT_E_OTHER);
}

TEST(Paths, CreateFolderPathMakesEveryParent) {
    char base[512];
    ASSERT_EQ(platMakeTempFolder(base, sizeof base), PLAT_OK);
    std::string sep = platPathSeparatorText;
    std::string leaf = std::string(base) + sep + "a" + sep + "b" + sep + "c" + sep;
    // The path ends in a separator, so c is a folder to be made too. The call's own result is not
    // looked at; finding c afterwards is the proof, since it cannot exist without a and b.
    platCreateFolderPath(leaf.c_str());
    EXPECT_TRUE(platFolderExists((std::string(base) + sep + "a" + sep + "b" + sep + "c").c_str()));
}

TEST(Paths, ExecutableAndTempFolders) {
    char exe[1024];
    int n = platExecutablePath(exe, sizeof exe);
    ASSERT_GT(n, 0);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(exe));
    EXPECT_EQ(platPathExists(exe), 1);
    char dir[1024];
    ASSERT_GT(platFolderOfPath(exe, dir, sizeof dir), 0);
    EXPECT_EQ(platFolderExists(dir), 1);
    // Four bytes hold three characters and a terminator, too few for either path asked for with
    // this buffer, so both calls must report an error.
    char tiny[4];
    EXPECT_EQ(platExecutablePath(tiny, sizeof tiny), PLAT_E_OTHER);

    char a[512], b[512];
    ASSERT_EQ(platMakeTempFolder(a, sizeof a), PLAT_OK);
    ASSERT_EQ(platMakeTempFolder(b, sizeof b), PLAT_OK);
    // Two calls in a row must give different folders, and both must exist already: the call
    // creates the folder and does not merely propose a name.
    EXPECT_STRNE(a, b);
    EXPECT_EQ(platFolderExists(a), 1);
    EXPECT_EQ(platFolderExists(b), 1);
    EXPECT_EQ(platMakeTempFolder(tiny, sizeof tiny), PLAT_E_OTHER);
}

// ---- time ------------------------------------------------------------------

TEST(Time, CalendarConversionsAgree) {
    // 2024-01-15 12:00 UTC: January, so no zone is on daylight saving.
    const int64_t t = 1705320000;
    // Only year and month are compared with fixed numbers, because noon UTC on the 15th may fall
    // on another day or hour locally: at UTC+14 it is 02:00 on the 16th. The conversion back to t
    // covers the remaining fields.
    PlatLocalTime local;
    ASSERT_EQ(platLocalFromSeconds(t, &local), PLAT_OK);
    EXPECT_EQ(local.year, 2024);
    EXPECT_EQ(local.month, 1);
    EXPECT_EQ(local.millisecond, 0);
    EXPECT_EQ(platSecondsFromLocalStandard(local.year, local.month, local.day, local.hour, local.minute, local.second),
              t);
    // Fields out of range roll over.
    EXPECT_EQ(platSecondsFromLocalStandard(2023, 13, 1, 0, 0, 0), platSecondsFromLocalStandard(2024, 1, 1, 0, 0, 0));
    // 90 seconds carry over as 1 minute 30, just as month 13 of 2023 above becomes January 2024.
    EXPECT_EQ(platSecondsFromLocalStandard(2024, 1, 1, 0, 0, 90), platSecondsFromLocalStandard(2024, 1, 1, 0, 1, 30));

    // The time of day and the calendar seconds name the same moment (up to
    // the daylight-saving hour that standard time leaves out).
    PlatLocalTime now;
    // The two clocks are read one after the other, so a second may tick over in between. The check
    // below thus takes a gap of 0 to 2 seconds, or of 3598 to 3602 when daylight saving is on.
    platLocalNow(&now);
    int64_t seconds = platTimeNow();
    int64_t standard = platSecondsFromLocalStandard(now.year, now.month, now.day, now.hour, now.minute, now.second);
    int64_t gap = std::llabs(seconds - standard);
    EXPECT_TRUE(gap <= 2 || std::llabs(gap - 3600) <= 2) << gap;
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
}

TEST(Time, MonotonicClockAdvances) {
    int64_t before = platMonotonicMs();
    platSleepMs(50);
    int64_t after = platMonotonicMs();
    EXPECT_GE(after - before, 30);  // a sleep never ends early; ticks may be coarse
}

// ---- threads and locks -------------------------------------------------------

struct Counter {
    // value is a plain int, so its total is right only if every change is made while lock is held.
    // The lock must be set up before the first thread starts, by PLAT_MUTEX_INIT or by
    // platMutexInit.
    PlatMutex lock;
    int value = 0;
};

void countUp(void* p) {
    Counter* c = static_cast<Counter*>(p);
    for (int i = 0; i < 20000; ++i) {
        // The increment reads, adds and writes back. Without the lock two threads could read the
        // same number and one step would be lost, leaving the total short of 60000.
        platMutexLock(&c->lock);
        ++c->value;
        platMutexUnlock(&c->lock);
    }
}

// The library's own locks are static and set up by PLAT_MUTEX_INIT alone.
Counter staticCounter = {PLAT_MUTEX_INIT, 0};

TEST(Threads, StaticallyInitialisedLockSerialises) {
    PlatThread threads[3];
    for (PlatThread& t : threads)
        ASSERT_EQ(platThreadStart(&t, countUp, &staticCounter, 0, PLAT_PRIORITY_NORMAL), PLAT_OK);
    // All three threads are joined before value is read, so the read needs no lock. The sum is 3
    // times 20000.
    for (PlatThread& t : threads) platThreadJoin(&t);
    EXPECT_EQ(staticCounter.value, 60000);
}

TEST(Threads, EveryPriorityRunsAndLocksSerialise) {
    Counter c;
    platMutexInit(&c.lock);
    PlatThread threads[3];
    const int priorities[3] = {PLAT_PRIORITY_NORMAL, PLAT_PRIORITY_ABOVE_NORMAL, PLAT_PRIORITY_HIGHEST};
    // The first thread passes 0 as the fourth argument and the others 262144, so both a zero and
    // an explicit value are tried, along with three priorities.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(platThreadStart(&threads[i], countUp, &c, i == 0 ? 0 : 256 * 1024, priorities[i]), PLAT_OK);
    EXPECT_EQ(platThreadIsCurrent(&threads[0]), 0);
    // c lives on this function's stack and the threads write to it, so they must have ended before
    // the test returns.
    for (PlatThread& t : threads) platThreadJoin(&t);
    EXPECT_EQ(c.value, 60000);
    EXPECT_EQ(threads[0].started, 0);
    platThreadJoin(&threads[0]);  // a second join does nothing
}

// A thread asks at its very first instruction: its PlatThread is filled in
// before it runs (the server's threads decide on it whether SocketClose was
// called from one of them).
struct SelfCheck {
    PlatThread thread;
    // Stays -1 until the thread has stored its answer, which tells a thread that never ran from
    // one that answered 0.
    std::atomic<int> seen{-1};
};

void reportCurrent(void* p) {
    SelfCheck* c = static_cast<SelfCheck*>(p);
    c->seen.store(platThreadIsCurrent(&c->thread));
}

TEST(Threads, ThreadKnowsItselfFromItsFirstInstruction) {
    // Static storage keeps the entries valid even if a failed start leaves the test while earlier
    // threads still run. With 64 starts, a PlatThread filled in too late has many chances to show
    // as a 0.
    static SelfCheck checks[64];
    for (SelfCheck& c : checks)
        ASSERT_EQ(platThreadStart(&c.thread, reportCurrent, &c, 0, PLAT_PRIORITY_HIGHEST), PLAT_OK);
    for (SelfCheck& c : checks) {
        platThreadJoin(&c.thread);
        EXPECT_EQ(c.seen.load(), 1);
        EXPECT_EQ(platThreadIsCurrent(&c.thread), 0) << "joined";
    }
}

// ---- sockets -----------------------------------------------------------------

class SocketTest : public ::testing::Test {
  protected:
    // Port 0 lets the system pick a free port, which is then read back for the clients. stage
    // begins at -1, so the 0 expected after success must come from the call.
    void SetUp() override {
        ASSERT_EQ(platNetStart(), PLAT_OK);
        int stage = -1;
        ASSERT_EQ(platListen(0, 64, &listener, &stage), PLAT_OK);
        EXPECT_EQ(stage, 0);
        port = static_cast<uint16_t>(platLocalPort(listener));
        ASSERT_NE(port, 0);
    }
    // The sockets are closed before platNetStop, which pairs with the start in SetUp. googletest
    // runs this after a fatal failure in the test body as well.
    void TearDown() override {
        for (PlatSocket s : open) platCloseSocket(s);
        platCloseSocket(listener);
        platNetStop();
    }
    // Connects from source address 127.0.0.<n> and accepts the connection.
    void connectPair(int n, PlatSocket* client, PlatSocket* server, char ip[16] = nullptr,
                     uint32_t* portNet = nullptr) {
        ASSERT_EQ(platConnect(loopback(n).c_str(), "127.0.0.1", port, client), PLAT_OK);
        // Each socket is noted as soon as it exists, so that TearDown closes it even if a later
        // step here fails.
        open.push_back(*client);
        char ipText[16];
        uint32_t p = 0;
        int r = PLAT_E_WOULD_BLOCK;
        ASSERT_TRUE(
            waitUntil([&] { return (r = platAccept(listener, server, ipText, &p)) != PLAT_E_WOULD_BLOCK; }, 5000));
        ASSERT_EQ(r, PLAT_OK);
        open.push_back(*server);
        if (ip != nullptr) std::memcpy(ip, ipText, 16);
        if (portNet != nullptr) *portNet = p;
    }
    PlatSocket listener = 0;
    uint16_t port = 0;
    std::vector<PlatSocket> open;
};

TEST_F(SocketTest, PortHeldIsInUseAndAcceptGivesThePeer) {
    PlatSocket second = 0;
    int stage = 0;
    EXPECT_EQ(platListen(port, 1, &second, &stage), PLAT_E_INUSE);
    // SetUp saw stage 0 after a success; here it starts at 0, so the 2 can only have been set by
    // the failing call.
    EXPECT_EQ(stage, 2);
    platCloseSocket(second);

    PlatSocket s;
    char ip[16];
    uint32_t p;
    EXPECT_EQ(platAccept(listener, &s, ip, &p), PLAT_E_WOULD_BLOCK) << "the listener does not block";
    PlatSocket client, server;
    connectPair(3, &client, &server, ip, &p);
    EXPECT_STREQ(ip, "127.0.0.3");
    // The port arrives in network byte order (both systems run little-endian here).
    uint16_t hostPort = static_cast<uint16_t>(((p & 0xFF) << 8) | ((p >> 8) & 0xFF));
    // The conversion swaps the two low bytes: port 8080 is 1F90, arrives as 901F and becomes 1F90
    // again. It must match the port that the client's own socket reports.
    EXPECT_EQ(hostPort, platLocalPort(client));
}

TEST_F(SocketTest, ReceiveSendAndTheEndOfAConnection) {
    PlatSocket client, server;
    connectPair(2, &client, &server);
    char buffer[64];
    EXPECT_EQ(platRecv(server, buffer, sizeof buffer), PLAT_E_WOULD_BLOCK) << "accepted sockets do not block";
    ASSERT_EQ(platSend(client, "hello", 5), 5);
    int n = 0;
    ASSERT_TRUE(waitUntil([&] { return (n = platRecv(server, buffer, sizeof buffer)) != PLAT_E_WOULD_BLOCK; }, 5000));
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // The camera goes away: its end reads as closed, and sending to it
    // soon fails as closed (never a signal that ends the process).
    platCloseSocket(client);
    // connectPair stored the client first, so the first entry is the one just closed; left in the
    // list, it would be closed a second time in TearDown.
    open.erase(open.begin());
    ASSERT_TRUE(waitUntil([&] { return (n = platRecv(server, buffer, sizeof buffer)) != PLAT_E_WOULD_BLOCK; }, 5000));
    EXPECT_EQ(n, PLAT_E_CLOSED);
    int sent = 0;
    // The first sends may still succeed, because the other end's refusal takes a moment to come
    // back. Up to 200 tries, 5 ms apart, give it about a second.
    for (int i = 0; i < 200 && sent != PLAT_E_CLOSED; ++i) {
        sent = platSend(server, "x", 1);
        if (sent != PLAT_E_CLOSED) platSleepMs(5);
    }
    EXPECT_EQ(sent, PLAT_E_CLOSED);
}

TEST_F(SocketTest, ShutdownWakesABlockedReceive) {
    PlatSocket client, server;
    connectPair(2, &client, &server);
    // Nothing is ever sent on this connection, so platRecv cannot return 1 and the value safely
    // stands for "still waiting".
    std::atomic<int> result{1};
    std::thread reader([&] {
        char buffer[16];
        result.store(platRecv(client, buffer, sizeof buffer));  // client is blocking
    });
    platSleepMs(20);  // lets the reader block; the test holds without it
    // A shutdown ends the connection but keeps the socket itself open, so the reader is not left
    // using a closed one; TearDown closes it later.
    platShutdownSocket(client);
    EXPECT_TRUE(waitUntil([&] { return result.load() != 1; }, 5000));
    reader.join();
    EXPECT_EQ(result.load(), PLAT_E_CLOSED);
}

TEST_F(SocketTest, PollOverMoreSocketsThanTheStackSetHolds) {
    const int count = 300;
    std::vector<PlatSocket> servers(count);
    for (int i = 0; i < count; ++i) {
        PlatSocket client;
        connectPair(2 + i % 200, &client, &servers[i]);
        // A failed ASSERT inside connectPair leaves only that helper, so the test has to check for
        // it and stop by itself.
        if (HasFatalFailure()) return;
        // Only the last connection gets a byte, so the single ready entry is number 299, at the
        // far end of the set.
        if (i == count - 1) {
            ASSERT_EQ(platSend(client, "z", 1), 1);
        }
    }
    std::vector<PlatPollEntry> set(count);
    // The second field says what to wait for, as the calls below show: 0 for reading, 1 for
    // writing, 2 for both. The third receives the answer.
    for (int i = 0; i < count; ++i) set[i] = PlatPollEntry{servers[i], 0, 0};
    ASSERT_EQ(platPoll(set.data(), count, 5000), 1);
    for (int i = 0; i < count - 1; ++i) ASSERT_EQ(set[i].ready, 0) << i;
    EXPECT_EQ(set[count - 1].ready, 1);

    // An idle connection is writable and not readable; asked for both, the
    // entry says which holds.
    PlatPollEntry writable{servers[0], 1, 0};
    EXPECT_EQ(platPoll(&writable, 1, 1000), 1);
    EXPECT_EQ(writable.ready, PLAT_READY_WRITE);
    // The "z" was never read, so the last socket is still readable as well as writable, while the
    // first is only writable.
    PlatPollEntry either[2] = {{servers[0], 2, 0}, {servers[count - 1], 2, 0}};
    EXPECT_EQ(platPoll(either, 2, 1000), 2);
    EXPECT_EQ(either[0].ready, PLAT_READY_WRITE);
    EXPECT_EQ(either[1].ready, PLAT_READY_READ | PLAT_READY_WRITE);
    EXPECT_EQ(platPoll(nullptr, 0, 1), 0);
}

TEST_F(SocketTest, WakerWakesAWaitAndDrains) {
    PlatWaker w;
    ASSERT_EQ(platWakerOpen(&w), PLAT_OK);
    PlatPollEntry entry{w.readEnd, 0, 0};
    // With a time-out of 0 the call only looks: a fresh waker must not appear signalled.
    EXPECT_EQ(platPoll(&entry, 1, 0), 0);
    std::thread signaller([&] {
        platSleepMs(20);
        platWakerSignal(&w);
    });
    EXPECT_EQ(platPoll(&entry, 1, 10000), 1);
    EXPECT_EQ(entry.ready, 1);
    signaller.join();
    // The first signal has not been drained either, so 101 are pending here, and one drain must
    // clear them all for the last poll to find nothing.
    for (int i = 0; i < 100; ++i) platWakerSignal(&w);  // many wake-ups, one drain
    ASSERT_TRUE(waitUntil([&] { return platPoll(&entry, 1, 0) == 1; }, 5000));
    platWakerDrain(&w);
    EXPECT_EQ(platPoll(&entry, 1, 0), 0);
    platWakerClose(&w);
}

TEST(Network, StartsAreCounted) {
    ASSERT_EQ(platNetStart(), PLAT_OK);
    ASSERT_EQ(platNetStart(), PLAT_OK);
    platNetStop();
    // One start is still in force: sockets keep working.
    PlatSocket s;
    int stage = 0;
    ASSERT_EQ(platListen(0, 1, &s, &stage), PLAT_OK);
    EXPECT_GT(platLocalPort(s), 0);
    platCloseSocket(s);
    // The second stop balances the second start, and comes only after the socket is closed.
    platNetStop();
}

}  // namespace
