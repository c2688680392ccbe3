// lprgate: the request guard, the options, the token and the texts it
// shares with the other tools, without a server.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DURIRera.h"
#include "common/export_results.h"
#include "common/gbk_text.h"
#include "http/console_token.h"
#include "http/http_history.h"
#include "http/http_messages.h"
#include "system/gate_log.h"
#include "http/http_guard.h"
#include "options.h"
#include "store/pass_spool.h"
#include "store/store.h"

namespace {

TEST(LoopbackAddress, OnlyLoopbackBindsGoWithoutTheToken) {
    struct Case {
        const char* address;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},         {"127.10.20.30", true},           {"::1", true},         {"localhost", true},
        {"0.0.0.0", false},          {"192.168.1.5", false},           {"::", false},         {"", false},
        {"127.evil.example", false}, {"127.0.0.1.nip.example", false}, {"1270.0.0.1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isLoopbackAddress(c.address), c.loopback) << c.address;
}

// The origin, fetchSite, authorization and cookie stay empty, which is how a request from a
// program other than a browser looks. Cases that need one of them set it afterwards.
GuardRequest request(const char* method, const char* path, const char* host = "127.0.0.1:8080") {
    GuardRequest r;
    r.method = method;
    r.path = path;
    r.host = host;
    return r;
}

TEST(Guard, VerdictsForEveryKindOfRequest) {
    const std::string token(64, 'a');
    GuardSettings open;                         // loopback, no token asked
    GuardSettings network{false, true, token};  // another address: token always
    struct Case {
        const char* what;
        const GuardSettings* settings;
        GuardRequest request;
        GuardVerdict verdict;
    };
    // A case points at open or network, so both have to outlive the vector. push_back copies the
    // case, which is why the named ones get their headers before they are pushed.
    std::vector<Case> cases;
    cases.push_back({"plain read on loopback", &open, request("GET", "/api/cameras"), GUARD_PASS});
    cases.push_back({"loopback by name", &open, request("GET", "/", "localhost:8080"), GUARD_PASS});
    cases.push_back({"IPv6 loopback", &open, request("GET", "/", "[::1]:8080"), GUARD_PASS});
    cases.push_back({"rebound name", &open, request("GET", "/api/cameras", "evil.example:8080"), GUARD_BAD_HOST});
    cases.push_back({"no Host", &open, request("GET", "/", ""), GUARD_BAD_HOST});
    // PUT and DELETE are refused for the method itself, even with a good Host and no foreign
    // origin.
    cases.push_back({"PUT", &open, request("PUT", "/api/cameras/x/open"), GUARD_BAD_METHOD});
    cases.push_back({"DELETE", &open, request("DELETE", "/api/passes/1"), GUARD_BAD_METHOD});
    Case crossOrigin{"POST from another origin", &open, request("POST", "/api/cameras/x/open"), GUARD_CROSS_SITE};
    crossOrigin.request.origin = "http://evil.example";
    cases.push_back(crossOrigin);
    Case crossSite{"POST marked cross-site", &open, request("POST", "/api/cameras/x/open"), GUARD_CROSS_SITE};
    // No Origin is set here, so the browser's fetch-site mark must be enough on its own to refuse
    // the request.
    crossSite.request.fetchSite = "cross-site";
    cases.push_back(crossSite);
    Case sameSite{"POST from a sibling site", &open, request("POST", "/api/cameras/x/open"), GUARD_CROSS_SITE};
    // A sibling site, such as another port of the same host, counts as foreign too: of the marks
    // tested, same-origin is the one that passes.
    sameSite.request.fetchSite = "same-site";
    cases.push_back(sameSite);
    Case own{"POST from our own page", &open, request("POST", "/api/cameras/x/open"), GUARD_PASS};
    own.request.origin = "http://127.0.0.1:8080";
    own.request.fetchSite = "same-origin";
    cases.push_back(own);
    cases.push_back(
        {"POST of a program (no browser headers)", &open, request("POST", "/api/cameras/x/open"), GUARD_PASS});
    cases.push_back(
        {"network without token", &network, request("GET", "/api/cameras", "10.0.0.5:8080"), GUARD_NO_TOKEN});
    // The login form and its style sheet must open without a token, or nobody could ever enter
    // one.
    cases.push_back({"network login form", &network, request("GET", "/login", "10.0.0.5:8080"), GUARD_PASS});
    cases.push_back({"network style sheet", &network, request("GET", "/style.css", "10.0.0.5:8080"), GUARD_PASS});
    Case bearer{"network with the bearer token", &network, request("GET", "/api/passes", "10.0.0.5:8080"), GUARD_PASS};
    bearer.request.authorization = "Bearer " + token;
    cases.push_back(bearer);
    Case cookie{"network with the cookie", &network, request("GET", "/", "10.0.0.5:8080"), GUARD_PASS};
    // The token's cookie stands between two others, so it has to be picked out by name and ended
    // at the semicolon.
    cookie.request.cookie = "theme=dark; lprgate_token=" + token + "; other=1";
    cases.push_back(cookie);
    Case wrong{"network with a wrong token", &network, request("GET", "/", "10.0.0.5:8080"), GUARD_NO_TOKEN};
    wrong.request.cookie = "lprgate_token=" + std::string(64, 'b');
    cases.push_back(wrong);
    Case prefix{"network with a prefix of the token", &network, request("GET", "/", "10.0.0.5:8080"), GUARD_NO_TOKEN};
    // 63 of the 64 characters are right. A comparison that stopped at the end of the shorter text
    // would let this through.
    prefix.request.authorization = "Bearer " + token.substr(0, 63);
    cases.push_back(prefix);
    // The login path needs no token, but that does not excuse it from the origin check, which has
    // to refuse this request before anything looks at the token.
    Case crossLogin{"login posted from another site", &network, request("POST", "/login", "10.0.0.5:8080"),
                    GUARD_CROSS_SITE};
    crossLogin.request.origin = "http://evil.example";
    cases.push_back(crossLogin);

    for (const Case& c : cases) EXPECT_EQ(guardCheck(*c.settings, c.request), c.verdict) << c.what;
}

TEST(Guard, CookieValuePicksTheNamedCookie) {
    EXPECT_EQ(cookieValue("a=1; lprgate_token=xyz; b=2", "lprgate_token"), "xyz");
    // The first cookie's name ends in the one asked for. A plain search for "lprgate_token=" would
    // stop there and answer no.
    EXPECT_EQ(cookieValue("xlprgate_token=no; lprgate_token=yes", "lprgate_token"), "yes");
    // A missing cookie gives an empty text, the same as an empty header, so callers cannot tell
    // the two apart.
    EXPECT_EQ(cookieValue("a=1", "lprgate_token"), "");
    EXPECT_EQ(cookieValue("", "lprgate_token"), "");
}

TEST(Token, EqualOnlyForTheSameText) {
    EXPECT_TRUE(consoleTokenEqual("abc", "abc"));
    EXPECT_FALSE(consoleTokenEqual("abd", "abc"));
    EXPECT_FALSE(consoleTokenEqual("ab", "abc"));
    // An empty text, as a missing cookie yields, must not match a token.
    EXPECT_FALSE(consoleTokenEqual("", "abc"));
}

// Builds an argv as main would get it, with the program's name first. args is taken by value
// because the parser wants writable char pointers; they point into these strings and die with the
// call, so GateOptions has to keep copies. No null pointer closes the array, so the count alone
// marks its end.
int parse(std::vector<std::string> args, GateOptions* o, std::string* message) {
    std::vector<char*> argv{const_cast<char*>("lprgate")};
    for (std::string& a : args) argv.push_back(&a[0]);
    return parseGateOptions(static_cast<int>(argv.size()), argv.data(), o, message);
}

TEST(Options, CommandLineSettings) {
    GateOptions o;
    std::string message;
    // Mixes both spellings of a value, "--data=/srv/gate" and "--port 9000". --device-id takes no
    // value, so the --mqtt after it must be read as the next option.
    ASSERT_EQ(parse({"--port", "9000", "--http", "0.0.0.0:8090", "--data=/srv/gate", "--retention-days", "30",
                     "--device-id", "--mqtt", "broker.lan:8883", "--site", "north"},
                    &o, &message),
              GATE_OPTIONS_OK)
        << message;
    EXPECT_EQ(o.port, 9000);
    EXPECT_EQ(o.httpAddress, "0.0.0.0");
    EXPECT_EQ(o.httpPort, 8090);
    EXPECT_EQ(o.dataDir, "/srv/gate");
    EXPECT_EQ(o.retentionDays, 30);
    // --device-id sets idMode to 2.
    EXPECT_EQ(o.idMode, 2);
    EXPECT_EQ(o.mqttHost, "broker.lan");
    EXPECT_EQ(o.mqttPort, 8883);
    // Nothing on the command line names the client id; it is derived from the site, so gates of
    // different sites do not present the same one to a broker.
    EXPECT_EQ(o.clientId, "lprgate-north");

    GateOptions d;
    // No arguments at all is valid. The defaults listen on loopback, which is why requireToken may
    // stay false.
    ASSERT_EQ(parse({}, &d, &message), GATE_OPTIONS_OK);
    EXPECT_EQ(d.httpAddress, "127.0.0.1");
    EXPECT_EQ(d.httpPort, 8080);
    EXPECT_EQ(d.port, 0);  // ConfigA.ini's port
    EXPECT_FALSE(d.requireToken);

    GateOptions v6;
    // The brackets keep the colons of the address apart from the one before the port, and they are
    // dropped from httpAddress.
    ASSERT_EQ(parse({"--http", "[::1]:8080"}, &v6, &message), GATE_OPTIONS_OK);
    EXPECT_EQ(v6.httpAddress, "::1");
}

TEST(Options, Refusals) {
    struct Case {
        std::vector<std::string> args;
        const char* words;
    };
    // Ports 0 and 65536 lie just outside 1 to 65535. A password given directly is refused in both
    // spellings, with a pointer to the password file. A password file that cannot be opened
    // already fails here, during parsing.
    const Case cases[] = {
        {{"--port", "0"}, "--port"},
        {{"--port", "65536"}, "--port"},
        {{"--port"}, "needs a value"},
        {{"--http", "8080"}, "ADDRESS:PORT"},
        {{"--http", "host:port"}, "ADDRESS:PORT"},
        {{"--log-level", "9"}, "0-7"},
        {{"--site", "a/b"}, "--site"},
        {{"--mqtt-password", "hunter2"}, "password-file"},
        {{"--mqtt-password=hunter2"}, "password-file"},
        {{"--mqtt-password-file", "/nonexistent/pw"}, "password file"},
        {{"--frobnicate"}, "unknown option"},
        {{"stray"}, "unexpected argument"},
    };
    for (const Case& c : cases) {
        GateOptions o;
        std::string message;
        EXPECT_EQ(parse(c.args, &o, &message), GATE_OPTIONS_ERROR) << c.args[0];
        EXPECT_NE(message.find(c.words), std::string::npos) << message;
        // The refusal must not repeat the password it was given, since messages end up on screens
        // and in logs. For the other rows this holds trivially.
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
    }
}

// Consumers deduplicate passes by their id: an id must never come back,
// also when retention has removed every pass.
TEST(Store, PassIdsAreNeverGivenTwice) {
    std::string path = ::testing::TempDir() + "lprgate-ids.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    Store* store = storeOpen(path.c_str());
    ASSERT_NE(store, nullptr);
    PassRecord pass;
    pass.camera = "127.0.0.2";
    pass.plate = "A12345";
    pass.plateGbk = "A12345";
    pass.timeMs = 1000;
    int64_t first = storeInsertPass(store, &pass);
    // The same record without a receipt is stored again as a pass of its own. That gives two rows,
    // and second is the highest id handed out so far.
    int64_t second = storeInsertPass(store, &pass);
    ASSERT_GT(second, first);
    // Both passes are at 1000 and the limit is 2000, so the table is empty afterwards. A plain
    // SQLite rowid would start at 1 again from here.
    ASSERT_EQ(storeRemoveOlderThan(store, 2000), 2);
    ASSERT_EQ(storePassCount(store), 0);
    pass.timeMs = 3000;
    EXPECT_GT(storeInsertPass(store, &pass), second);
    storeClose(store);
}

// Removes -wal and -shm along with the database, because SQLite would take a leftover -wal as part
// of the new file.
std::string freshPath(const char* name) {
    std::string path = ::testing::TempDir() + name;
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    return path;
}

// The plate is plain ASCII, which has the same bytes in GBK and UTF-8, so both fields may hold the
// same text. The picture is only a path here; no file is created for it.
PassRecord passAt(int64_t timeMs, const std::string& picture = std::string()) {
    PassRecord pass;
    pass.camera = "127.0.0.2";
    pass.plate = "A12345";
    pass.plateGbk = "A12345";
    pass.timeMs = timeMs;
    pass.picturePath = picture;
    return pass;
}

// A pass drained from the spool again after a crash (stored, spool not yet
// cleared) keeps its one row.
TEST(Store, ASpooledPassIsStoredOnce) {
    std::string path = freshPath("lprgate-receipt.sqlite");
    Store* store = storeOpen(path.c_str());
    ASSERT_NE(store, nullptr);
    PassRecord pass = passAt(1000);
    int64_t first = storeInsertPass(store, &pass, 77);
    ASSERT_GT(first, 0);
    // 77 is the receipt the spool gave the pass. Storing it again returns the id of the row
    // already there and not an error, so a caller can go on and clear its spool.
    EXPECT_EQ(storeInsertPass(store, &pass, 77), first);
    // The contents are identical but the receipt is new, so this is another pass. The receipt
    // decides, not the plate or the time.
    EXPECT_GT(storeInsertPass(store, &pass, 78), first);
    EXPECT_EQ(storePassCount(store), 2);
    // Meeting a known receipt is an ordinary outcome and must not be left behind as a failure of
    // the store.
    EXPECT_EQ(storeFailure(store), "");
    storeClose(store);
}

// Retention counts what it really removed, takes a picture only with its
// row, and removes the folders this leaves empty (never the root).
TEST(Store, RetentionRemovesRowsThenPicturesThenEmptyFolders) {
    namespace fs = std::filesystem;
    std::string path = freshPath("lprgate-retention.sqlite");
    std::string root = ::testing::TempDir() + "lprgate-retention-pictures";
    fs::remove_all(root);
    struct Picture {
        const char* file;  // under root ("" none)
        int64_t timeMs;
        bool written;  // on disk at the start
        bool stays;    // newer than the cutoff
    };
    // Four rows are older than the cutoff of 2000. Two of them have a picture on disk, one names a
    // picture that is already gone, and one has no picture at all, so rows and pictures are
    // counted apart: 4 passes but 2 pictures.
    const Picture pictures[] = {
        {"/day1/camA/10/a.jpg", 1000, true, false},  // its folders go with it
        {"/day1/camB/10/b.jpg", 1100, true, false},
        {"/day1/camB/10/c.jpg", 5000, true, true},       // keeps day1/camB/10
        {"/day1/camC/11/gone.jpg", 1200, false, false},  // already missing: the row still goes
        {"", 1300, false, false},
    };
    Store* store = storeOpen(path.c_str());
    ASSERT_NE(store, nullptr);
    for (const Picture& p : pictures) {
        // A row without a picture keeps an empty path. Adding the root regardless would make the
        // pictures' root itself look like the picture to remove.
        std::string file = *p.file ? root + p.file : std::string();
        if (p.written) {
            fs::create_directories(fs::path(file).parent_path());
            std::ofstream(file) << "jpeg";
        }
        PassRecord pass = passAt(p.timeMs, file);
        ASSERT_GT(storeInsertPass(store, &pass), 0);
    }
    // Creates the folder of the missing picture, empty. No picture is removed from it, and it is
    // not among the 2 folders reported below.
    fs::create_directories(root + "/day1/camC/11");
    RetentionReport report;
    EXPECT_EQ(storeRemoveOlderThan(store, 2000, root, &report), 4);
    EXPECT_EQ(report.passes, 4);
    EXPECT_EQ(report.pictures, 2);
    EXPECT_EQ(report.folders, 2);  // day1/camA/10 and day1/camA
    EXPECT_EQ(storePassCount(store), 1);
    for (const Picture& p : pictures) {
        if (*p.file == '\0') continue;
        EXPECT_EQ(fs::exists(root + p.file), p.stays) << p.file;
    }
    EXPECT_FALSE(fs::exists(root + "/day1/camA"));
    // b.jpg went from this folder, but c.jpg at 5000 is newer than the cutoff and keeps it. Only a
    // folder left empty may go.
    EXPECT_TRUE(fs::exists(root + "/day1/camB/10"));
    EXPECT_TRUE(fs::exists(root));
    storeClose(store);
}

// ---- the spool ----------------------------------------------------------------

// One file per test: the suite's tests run as processes side by side.
struct SpoolFile {
    std::string path = ::testing::TempDir() + "lprgate-test-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".spool";
    // Clears what an earlier run that was killed may have left; the destructor clears up after
    // this one. path is initialised before this body runs.
    SpoolFile() { std::remove(path.c_str()); }
    ~SpoolFile() { std::remove(path.c_str()); }
    // Uses EXPECT because ASSERT returns without a value, which does not compile in a function
    // that has a result. After a failure the caller therefore still gets the null pointer. The
    // default capacity is 65536 bytes.
    PassSpool* open(size_t capacity = 1 << 16) {
        std::string error;
        PassSpool* s = spoolOpen(path, capacity, &error);
        EXPECT_NE(s, nullptr) << error;
        return s;
    }
};

// Time, picture and plates are derived from the two arguments, so a test can rebuild the record it
// expects: receipt 2 with B2 gives time 20 and /pictures/B2.jpg. The two GBK bytes are not valid
// UTF-8 and the head code is negative, so a spool that converted texts or lost signs would be
// noticed.
SpooledPass spooled(int64_t receipt, const std::string& plate) {
    SpooledPass s;
    s.receipt = receipt;
    s.pass = passAt(receipt * 10, "/pictures/" + plate + ".jpg");
    s.pass.plate = plate;
    s.pass.plateGbk = std::string("\xBE\xA9", 2) + plate;  // bytes kept as they came
    s.pass.colour = 3;
    s.pass.headCode = -5;
    return s;
}

TEST(Spool, PassesWaitAcrossReopeningWithEveryField) {
    SpoolFile f;
    PassSpool* s = f.open();
    ASSERT_TRUE(spoolAppend(s, spooled(1, "A1")));
    ASSERT_TRUE(spoolAppend(s, spooled(2, "B2")));
    // Closed without spoolTaken, so both passes have to be found again in the file.
    spoolClose(s);
    s = f.open();
    std::vector<SpooledPass> waiting = spoolWaiting(s);
    ASSERT_EQ(waiting.size(), 2u);
    SpooledPass want = spooled(2, "B2");
    // The second record is the one to compare, because it is found correctly only if the length of
    // the first was read correctly too.
    EXPECT_EQ(waiting[1].receipt, 2);
    EXPECT_EQ(waiting[1].pass.plate, "B2");
    EXPECT_EQ(waiting[1].pass.plateGbk, want.pass.plateGbk);
    EXPECT_EQ(waiting[1].pass.picturePath, want.pass.picturePath);
    EXPECT_EQ(waiting[1].pass.timeMs, 20);
    EXPECT_EQ(waiting[1].pass.colour, 3);
    EXPECT_EQ(waiting[1].pass.headCode, -5);
    spoolClose(s);
}

TEST(Spool, TakenPassesAreNotReadAgainAndTheFileStartsOver) {
    SpoolFile f;
    PassSpool* s = f.open();
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(spoolAppend(s, spooled(i, "P" + std::to_string(i))));
    // The 2 is a number of passes from the oldest on, not a receipt: one of three is left, and
    // taking 1 more leaves none.
    spoolTaken(s, 2);
    EXPECT_EQ(spoolCount(s), 1u);
    spoolTaken(s, 1);
    EXPECT_EQ(spoolCount(s), 0u);
    // One new record over the start of the old ones: the old ones behind it
    // are of an older generation and stay unread.
    ASSERT_TRUE(spoolAppend(s, spooled(9, "N9")));
    // Reopening forces the spool to be read from the file. As long as it is open, a list in memory
    // could hide a wrong record on disk.
    spoolClose(s);
    s = f.open();
    std::vector<SpooledPass> waiting = spoolWaiting(s);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].receipt, 9);
    spoolClose(s);
}

// The loop fills 4096 bytes until an append is refused. appended counts the successes alone, and
// the receipts run from 1 because each call offers appended + 1.
TEST(Spool, ATornRecordEndsTheReadingAndAFullSpoolRefuses) {
    SpoolFile f;
    PassSpool* s = f.open(4096);
    int appended = 0;
    while (spoolAppend(s, spooled(appended + 1, "FULL"))) ++appended;
    // Guards the rest of the test: with hardly any record in the file, losing the last one would
    // prove little.
    EXPECT_GT(appended, 5);
    EXPECT_EQ(spoolCount(s), static_cast<size_t>(appended));
    // The spool is closed before its file is changed from outside, and the block below closes the
    // stream, which writes out its buffer, before the spool is opened again.
    spoolClose(s);
    {
        // A kill in the middle of the last record: one byte of it is wrong.
        std::fstream io(f.path, std::ios::in | std::ios::out | std::ios::binary);
        io.seekg(0, std::ios::end);
        std::vector<char> all(static_cast<size_t>(io.tellg()));
        io.seekg(0);
        io.read(all.data(), static_cast<std::streamsize>(all.size()));
        // The bytes go into a std::string by range, so zero bytes among them do not cut it short.
        // rfind finds the start of the last record by its PASS mark; the plate FULL is a text that
        // cannot be mistaken for it.
        size_t last = std::string(all.begin(), all.end()).rfind("PASS");
        ASSERT_NE(last, std::string::npos);
        // 30 bytes past the mark is inside the last record, so the mark itself stays intact and
        // the damage has to be noticed from the contents.
        io.seekp(static_cast<std::streamoff>(last + 30));
        io.put('\x7f');
    }
    s = f.open(4096);
    // One record fewer than before: the damaged one is dropped, and those ahead of it are still
    // read.
    EXPECT_EQ(spoolCount(s), static_cast<size_t>(appended - 1));
    spoolClose(s);
}

// A camera's name with a line break would forge a line of the gate's log.
TEST(GateLog, ControlBytesOfOutsideTextsAreEscaped) {
    std::string path = ::testing::TempDir() + "lprgate-escape.log";
    std::remove(path.c_str());
    gateLogOpen(path.c_str(), 0, 1, false);
    // The name carries a line break followed by what looks like a log line's time, then an escape
    // sequence for terminals and a DEL byte.
    gateLog("a pass of %s is stored", "cam\n[2026-01-01 00:00:00] forged\x1b[2J\x7f");
    gateLogClose();
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The doubled backslashes mean the log holds the four characters \x0A in place of the line
    // break. The final \n is the end of the log's own line.
    EXPECT_NE(all.find("a pass of cam\\x0A[2026-01-01 00:00:00] forged\\x1B[2J\\x7F is stored\n"), std::string::npos)
        << all;
    // One line break in the whole file shows that the one call made one line, whatever the name
    // contained.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1);
    std::remove(path.c_str());
}

}  // namespace

// A store left by an earlier lprgate is brought up to date step by step, in
// order, and what it held is found by every kind of search afterwards.
TEST(Store, AStoreOfAnyEarlierSchemaIsUpgradedInOrder) {
    // Takes the last entry as the newest, so the table of steps must be sorted by version; the
    // loop below relies on the same order when it stops at the first step that is too new.
    const int newest = storeMigrations[storeMigrationCount - 1].version;
    ASSERT_GE(newest, 4);
    // Schema 0 stands for no file at all: nothing is prepared and storeOpen has to build the whole
    // store. The other rounds start from a database made by the first steps.
    for (int from = 0; from < newest; ++from) {
        SCOPED_TRACE("schema " + std::to_string(from));
        std::string path = ::testing::TempDir() + "lprgate-upgrade-" + std::to_string(from) + ".sqlite";
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
        if (from > 0) {
            // The store as that lprgate left it: its steps, and a pass and an
            // online change in the columns it had.
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            for (int i = 0; i < storeMigrationCount && storeMigrations[i].version <= from; ++i)
                ASSERT_EQ(sqlite3_exec(db, storeMigrations[i].sql, nullptr, nullptr, nullptr), SQLITE_OK) << i;
            // The same insert is used for each starting version, so it may name only columns that
            // were there from the first step on.
            const char* rows =
                "INSERT INTO passes (time_ms, camera, plate, plate_gbk, colour, confidence, rect_left, rect_top,"
                " rect_right, rect_bottom, head_text, head_code, picture_path, picture_size)"
                " VALUES (5000, '127.0.0.2', '京A12345', x'BEA9', 3, 90, 0, 0, 0, 0, '', 0, '', 0);"
                "INSERT INTO online_changes (time_ms, camera, online) VALUES (4000, '127.0.0.2', 1);";
            ASSERT_EQ(sqlite3_exec(db, rows, nullptr, nullptr, nullptr), SQLITE_OK);
            // SQLite starts user_version at 0, so the file has to be marked with the schema its
            // tables really have; an upgrade that relied on this number would otherwise begin with
            // steps already applied.
            ASSERT_EQ(
                sqlite3_exec(db, ("PRAGMA user_version=" + std::to_string(from)).c_str(), nullptr, nullptr, nullptr),
                SQLITE_OK);
            sqlite3_close(db);
        }
        std::string error;
        Store* store = storeOpen(path.c_str(), &error);
        ASSERT_NE(store, nullptr) << error;
        EXPECT_EQ(storeSchemaVersion(store), newest);
        // The one old pass, or none when the store is new. The counts below build on this.
        int64_t held = from > 0 ? 1 : 0;
        // Texts of five, two and one character, which a search may handle by different means. Each
        // must find the old pass, which was inserted before the later steps existed.
        for (const char* text : {"12345", "A1", "京"}) {
            PassQuery q;
            q.plate = text;
            std::vector<PassRecord> got;
            ASSERT_EQ(storeSearchPasses(store, &q, &got), 0) << text;
            EXPECT_EQ(static_cast<int64_t>(got.size()), held) << text;
        }
        // The later steps' columns and tables work on the old rows' store.
        PassRecord pass = passAt(6000);
        // Uses the receipt on an upgraded store: storing 501 twice must give one row, so the count
        // is held + 1 and not held + 2.
        int64_t id = storeInsertPass(store, &pass, 501);
        EXPECT_GT(id, 0);
        EXPECT_EQ(storeInsertPass(store, &pass, 501), id);
        EXPECT_EQ(storePassCount(store), held + 1);
        EXPECT_EQ(storeRecordOnline(store, "127.0.0.2", 0, 7000, DURIRERA_LEFT_SILENT, "silent for 30 s"), 0);
        EXPECT_EQ(storeSetLaneName(store, "127.0.0.2", "东门入口"), 0);
        storeClose(store);
        // Opened again, nothing is applied twice.
        store = storeOpen(path.c_str(), &error);
        ASSERT_NE(store, nullptr) << error;
        EXPECT_EQ(storeSchemaVersion(store), newest);
        EXPECT_EQ(storePassCount(store), held + 1);
        storeClose(store);
    }
}

// A search reads few matching passes through an index and many by going back
// in time; both must find what a plain look at every plate finds. The
// plates: a frequent one (past the point where the search goes back in
// time), a few rare ones, and texts with % and _.
TEST(Store, EverySearchFindsWhatEveryPlateHolds) {
    std::string path = ::testing::TempDir() + "lprgate-search.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    Store* store = storeOpen(path.c_str());
    ASSERT_NE(store, nullptr);
    const char* const plates[] = {"京A12345", "沪B67890", "A%_1", "AX91", "无牌", "a12399"};
    std::vector<PassRecord> all;
    // One transaction around 3000 inserts, since SQLite would otherwise commit each of them to
    // disk. It is opened on the store's own connection, so that storeInsertPass takes part in it.
    sqlite3_exec(storeDatabase(store), "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < 3000; ++i) {
        PassRecord p;
        p.camera = i % 3 == 0 ? "127.0.0.2" : "127.0.0.3";
        // Eight of every ten passes, 2400 of the 3000, carry the first plate, which makes it the
        // frequent one.
        p.plate = i % 10 < 8 ? plates[0] : plates[1 + (i + (i % 7 == 0)) % 5];
        p.plateGbk = p.plate;
        p.colour = 1 + i % 5;
        // Times rise with the index, one second apart, so newest first is the reverse of the order
        // in all.
        p.timeMs = 1000000 + i * 1000;
        p.id = storeInsertPass(store, &p);
        all.push_back(p);
    }
    sqlite3_exec(storeDatabase(store), "COMMIT", nullptr, nullptr, nullptr);
    auto lower = [](std::string t) {
        // tolower is undefined for negative values, and the bytes of a Chinese character are
        // negative where char is signed; hence the cast to unsigned char.
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    struct Case {
        const char* plate;
        int colour;
        const char* camera;
    };
    const Case cases[] = {
        {"123", 0, ""},         {"12345", 0, ""}, {"京A", 0, ""}, {"A1", 0, ""},
        {"京", 0, ""},          {"%", 0, ""},     {"_", 0, ""},   {"a%_", 0, ""},
        {"X9", 0, ""},          {"67890", 0, ""}, {"123", 3, ""}, {"123", 0, "127.0.0.2"},
        {"99", 0, "127.0.0.3"}, {"zz", 0, ""},    {"zzz", 0, ""},
    };
    for (const Case& c : cases) {
        // A colour of 0 and an empty camera mean no filter, both in the query and in the plain
        // look below.
        PassQuery q;
        q.plate = c.plate;
        q.colour = c.colour;
        q.camera = c.camera;
        q.limit = 50;
        std::vector<int64_t> expected;
        // The yardstick: goes from the newest pass back, compares plates without regard to the
        // case of ASCII letters, and stops at 50, the query's limit. find takes % and _ as
        // ordinary characters, so a search that let them act as LIKE wildcards would return ids
        // that are not expected.
        for (auto it = all.rbegin(); it != all.rend() && expected.size() < 50; ++it)
            if (lower(it->plate).find(lower(c.plate)) != std::string::npos && (!c.colour || it->colour == c.colour) &&
                (!*c.camera || it->camera == c.camera))
                expected.push_back(it->id);
        std::vector<PassRecord> got;
        ASSERT_EQ(storeSearchPasses(store, &q, &got), 0) << c.plate;
        std::vector<int64_t> ids;
        for (const PassRecord& p : got) ids.push_back(p.id);
        // Compares the ids in order, so the right passes in the wrong order fail as well. For the
        // frequent plate this also checks that the newest 50 were chosen.
        EXPECT_EQ(ids, expected) << c.plate << " colour " << c.colour << " camera " << c.camera;
    }
    // Retention keeps the plate texts in step: a text whose passes are gone finds nothing.
    ASSERT_GT(storeRemoveOlderThan(store, 1000000 + 3000 * 1000), 0);
    PassQuery q;
    q.plate = "X9";
    std::vector<PassRecord> got;
    ASSERT_EQ(storeSearchPasses(store, &q, &got), 0);
    EXPECT_TRUE(got.empty());
    storeClose(store);
}

// ---- what lprgate shares with the other tools -------------------------------------

TEST(ToolText, OneRuleForWhatDoesNotConvert) {
    struct Case {
        const char* gbk;
        const char* utf8;
    };
    // A text that does not convert must not stop the rest: a bad byte becomes one U+FFFD and what
    // follows still comes through. The literals are split after \xFF because a hex escape would
    // otherwise take the B as another digit.
    const Case toUtf8[] = {
        {"\xBE\xA9\x41\x31\x32\x33\x34\x35", "京A12345"},
        {"A\xFF"
         "B",
         "A\xEF\xBF\xBD"
         "B"},                         // no GBK byte: U+FFFD, and the rest comes through
        {"AB\xBE", "AB\xEF\xBF\xBD"},  // a character cut off at the end
        {"", ""},
    };
    for (const Case& c : toUtf8) EXPECT_EQ(gbkToUtf8(c.gbk), c.utf8) << c.utf8;
    // Towards GBK the replacement is a question mark, one for each byte that does not convert: the
    // two bytes of the cut-off character give two.
    const Case toGbk[] = {
        {"\xBE\xA9\x41", "京A"},
        {"A?B",
         "A\xFF"
         "B"},               // a byte that is no UTF-8
        {"??", "\xE2\x82"},  // a character cut off at the end
    };
    for (const Case& c : toGbk) EXPECT_EQ(utf8ToGbk(c.utf8), c.gbk) << c.gbk;
    EXPECT_TRUE(isUtf8("京A12345"));
    EXPECT_FALSE(isUtf8("A\xFF"));
    EXPECT_FALSE(isUtf8("\xC0\xAF"));  // an overlong '/'
}

TEST(ExportResults, TheExportsOwnMeaningComesBeforeTheSharedOne) {
    struct Case {
        const char* exportName;
        int result;
        const char* words;  // a part of the meaning; null: no export gives it
        bool shared;
    };
    // The same code can mean different things. DURIRERA_E_NO_CAMERA has a meaning of its own for
    // zezavaImportWhiteList but the general one for zezavaOpen, so the export's name must be
    // looked up before the shared table.
    const Case cases[] = {
        {"zezavaLedShow_ZF1", DURIRERA_E_LED_NO_END, "does not end in", false},
        {"zqBroadcastContent", DURIRERA_E_SPEAK_INTERRUPT, "interrupt", false},
        {"zezavaImportWhiteList", DURIRERA_E_WHITELIST_ROW, "CSV row", false},
        {"zezavaImportWhiteList", DURIRERA_E_NO_CAMERA, "a CSV has been converted", false},
        {"SocketInit", DURIRERA_E_INIT_NETWORK, "socket library", false},  // -2, not "no camera"
        {"zezavaOpen", DURIRERA_E_NO_CAMERA, "no admitted camera", true},
        {"zezavaOpen", DURIRERA_E_ARGUMENT, "bad camera key", true},
        {"zezavaOpen", -99, nullptr, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so the check below passes only if the call
        // really wrote it.
        bool shared = !c.shared;
        const char* words = exportResultWords(c.exportName, c.result, &shared);
        if (c.words == nullptr) {
            EXPECT_EQ(words, nullptr) << c.exportName << " " << c.result;
            // For a code that no table knows, exportResultWords gives null but exportResultMeaning
            // still gives a sentence, so callers can print it without a check.
            EXPECT_NE(std::string(exportResultMeaning(c.exportName, c.result)).find("does not give"),
                      std::string::npos);
            continue;
        }
        ASSERT_NE(words, nullptr) << c.exportName << " " << c.result;
        EXPECT_NE(std::string(words).find(c.words), std::string::npos) << words;
        EXPECT_EQ(shared, c.shared) << c.exportName << " " << c.result;
        // Wherever there are words, both functions must tell the same; they differ only in the
        // unknown case above.
        EXPECT_STREQ(exportResultMeaning(c.exportName, c.result), words);
    }
}

// ---- the console's texts ----------------------------------------------------------

TEST(Messages, ChineseFromTheTableEnglishOtherwise) {
    struct Case {
        const char* english;
        const char* chinese;  // what a Chinese request gets
    };
    // The detail after the colon is carried over untranslated, and the number moves into the
    // brackets of the Chinese sentence. A message without a translation comes back in English, not
    // empty.
    const Case cases[] = {
        {"no such pass", "没有这条通行记录"},
        {"unknown action: explode", "未知的操作：explode"},  // a message with its detail
        {"the library refused the command (-7)", "库拒绝了这个命令（-7）"},
        {"a message nobody translated", "a message nobody translated"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(localMessage(c.english, true), c.chinese);
        EXPECT_EQ(localMessage(c.english, false), c.english);
    }
}

TEST(CsvExport, FieldsAreQuotedAndFormulasStayText) {
    PassRecord p;
    p.id = 7;
    p.timeMs = 0;
    p.camera = "127.0.0.2";
    // A spreadsheet would run a field that begins with =. The export puts an apostrophe before it,
    // then quotes the field and doubles the quotes inside, giving "'=HYPERLINK(""x"")".
    p.plate = "=HYPERLINK(\"x\")";
    p.colour = 3;
    p.confidence = 95;
    // The comma and the line break are kept, and the quotes around the field stop them from ending
    // it or the row.
    p.headText = "a,b\nc";
    std::string line = passCsvLine(p, false);
    // The comma right before the line end is the picture column, empty because the pass has no
    // picture yet.
    EXPECT_NE(line.find(",127.0.0.2,127.0.0.2,\"'=HYPERLINK(\"\"x\"\")\",blue,95,\"a,b\nc\",\r\n"), std::string::npos)
        << line;
    EXPECT_EQ(line.compare(0, 2, "7,"), 0);
    // With a picture the last column holds the address built from the pass id, 7 here, and not the
    // path of the file on the gate's disk.
    p.picturePath = "/x.jpg";
    EXPECT_NE(passCsvLine(p, true).find(",蓝,95,"), std::string::npos);
    EXPECT_NE(passCsvLine(p, true).find("/api/passes/7/picture\r\n"), std::string::npos);
}

TEST(GateLog, RotatedBySizeKeepingTheNewestFiles) {
    std::string path = ::testing::TempDir() + "lprgate-rotation.log";
    // Clears .3 too: a file left there by an earlier run would fail the check that it does not
    // exist.
    for (const char* suffix : {"", ".1", ".2", ".3"}) std::remove((path + suffix).c_str());
    // Rotates at 200 bytes and keeps 2 older files beside the current one.
    gateLogOpen(path.c_str(), 200, 2, false);
    // The 40 messages alone come to 1110 bytes, more than five times the size limit, so rotation
    // goes well past the three files that may stay, and a .3 would show up if old ones were not
    // dropped.
    for (int i = 0; i < 40; ++i) gateLog("line %d of the rotation test", i);
    gateLogClose();
    auto exists = [](const std::string& p) {
        FILE* f = std::fopen(p.c_str(), "r");
        if (f != nullptr) std::fclose(f);
        return f != nullptr;
    };
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(exists(path + ".1"));
    EXPECT_TRUE(exists(path + ".2"));
    EXPECT_FALSE(exists(path + ".3"));
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    // 260 is the limit of 200 and room for about one more line.
    EXPECT_LT(std::ftell(f), 260);  // never much past the size it is rotated at
    std::fclose(f);
}
