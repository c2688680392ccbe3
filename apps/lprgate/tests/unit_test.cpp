// lprgate: the request guard, the options and the token, without a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http/console_token.h"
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
        {"127.0.0.1", true},   {"127.10.20.30", true}, {"::1", true},          {"localhost", true},
        {"0.0.0.0", false},    {"192.168.1.5", false}, {"::", false},          {"", false},
        {"127.evil.example", false}, {"127.0.0.1.nip.example", false}, {"1270.0.0.1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isLoopbackAddress(c.address), c.loopback) << c.address;
}

GuardRequest request(const char* method, const char* path, const char* host = "127.0.0.1:8080") {
    GuardRequest r;
    r.method = method;
    r.path = path;
    r.host = host;
    return r;
}

TEST(Guard, VerdictsForEveryKindOfRequest) {
    const std::string token(64, 'a');
    GuardSettings open;                          // loopback, no token asked
    GuardSettings network{false, true, token};   // another address: token always
    struct Case {
        const char* what;
        const GuardSettings* settings;
        GuardRequest request;
        GuardVerdict verdict;
    };
    std::vector<Case> cases;
    cases.push_back({"plain read on loopback", &open, request("GET", "/api/cameras"), GUARD_PASS});
    cases.push_back({"loopback by name", &open, request("GET", "/", "localhost:8080"), GUARD_PASS});
    cases.push_back({"IPv6 loopback", &open, request("GET", "/", "[::1]:8080"), GUARD_PASS});
    cases.push_back({"rebound name", &open, request("GET", "/api/cameras", "evil.example:8080"), GUARD_BAD_HOST});
    cases.push_back({"no Host", &open, request("GET", "/", ""), GUARD_BAD_HOST});
    cases.push_back({"PUT", &open, request("PUT", "/api/cameras/x/open"), GUARD_BAD_METHOD});
    cases.push_back({"DELETE", &open, request("DELETE", "/api/passes/1"), GUARD_BAD_METHOD});
    Case crossOrigin{"POST from another origin", &open, request("POST", "/api/cameras/x/open"), GUARD_CROSS_SITE};
    crossOrigin.request.origin = "http://evil.example";
    cases.push_back(crossOrigin);
    Case crossSite{"POST marked cross-site", &open, request("POST", "/api/cameras/x/open"), GUARD_CROSS_SITE};
    crossSite.request.fetchSite = "cross-site";
    cases.push_back(crossSite);
    Case sameSite{"POST from a sibling site", &open, request("POST", "/api/cameras/x/open"), GUARD_CROSS_SITE};
    sameSite.request.fetchSite = "same-site";
    cases.push_back(sameSite);
    Case own{"POST from our own page", &open, request("POST", "/api/cameras/x/open"), GUARD_PASS};
    own.request.origin = "http://127.0.0.1:8080";
    own.request.fetchSite = "same-origin";
    cases.push_back(own);
    cases.push_back({"POST of a program (no browser headers)", &open, request("POST", "/api/cameras/x/open"),
                     GUARD_PASS});
    cases.push_back({"network without token", &network, request("GET", "/api/cameras", "10.0.0.5:8080"),
                     GUARD_NO_TOKEN});
    cases.push_back({"network login form", &network, request("GET", "/login", "10.0.0.5:8080"), GUARD_PASS});
    cases.push_back({"network style sheet", &network, request("GET", "/style.css", "10.0.0.5:8080"), GUARD_PASS});
    Case bearer{"network with the bearer token", &network, request("GET", "/api/passes", "10.0.0.5:8080"),
                GUARD_PASS};
    bearer.request.authorization = "Bearer " + token;
    cases.push_back(bearer);
    Case cookie{"network with the cookie", &network, request("GET", "/", "10.0.0.5:8080"), GUARD_PASS};
    cookie.request.cookie = "theme=dark; lprgate_token=" + token + "; other=1";
    cases.push_back(cookie);
    Case wrong{"network with a wrong token", &network, request("GET", "/", "10.0.0.5:8080"), GUARD_NO_TOKEN};
    wrong.request.cookie = "lprgate_token=" + std::string(64, 'b');
    cases.push_back(wrong);
    Case prefix{"network with a prefix of the token", &network, request("GET", "/", "10.0.0.5:8080"),
                GUARD_NO_TOKEN};
    prefix.request.authorization = "Bearer " + token.substr(0, 63);
    cases.push_back(prefix);
    Case crossLogin{"login posted from another site", &network, request("POST", "/login", "10.0.0.5:8080"),
                    GUARD_CROSS_SITE};
    crossLogin.request.origin = "http://evil.example";
    cases.push_back(crossLogin);

    for (const Case& c : cases) EXPECT_EQ(guardCheck(*c.settings, c.request), c.verdict) << c.what;
}

TEST(Guard, CookieValuePicksTheNamedCookie) {
    EXPECT_EQ(cookieValue("a=1; lprgate_token=xyz; b=2", "lprgate_token"), "xyz");
    EXPECT_EQ(cookieValue("xlprgate_token=no; lprgate_token=yes", "lprgate_token"), "yes");
    EXPECT_EQ(cookieValue("a=1", "lprgate_token"), "");
    EXPECT_EQ(cookieValue("", "lprgate_token"), "");
}

TEST(Token, EqualOnlyForTheSameText) {
    EXPECT_TRUE(consoleTokenEqual("abc", "abc"));
    EXPECT_FALSE(consoleTokenEqual("abd", "abc"));
    EXPECT_FALSE(consoleTokenEqual("ab", "abc"));
    EXPECT_FALSE(consoleTokenEqual("", "abc"));
}

int parse(std::vector<std::string> args, GateOptions* o, std::string* message) {
    std::vector<char*> argv{const_cast<char*>("lprgate")};
    for (std::string& a : args) argv.push_back(&a[0]);
    return parseGateOptions(static_cast<int>(argv.size()), argv.data(), o, message);
}

TEST(Options, CommandLineSettings) {
    GateOptions o;
    std::string message;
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
    EXPECT_EQ(o.idMode, 2);
    EXPECT_EQ(o.mqttHost, "broker.lan");
    EXPECT_EQ(o.mqttPort, 8883);
    EXPECT_EQ(o.clientId, "lprgate-north");

    GateOptions d;
    ASSERT_EQ(parse({}, &d, &message), GATE_OPTIONS_OK);
    EXPECT_EQ(d.httpAddress, "127.0.0.1");
    EXPECT_EQ(d.httpPort, 8080);
    EXPECT_EQ(d.port, 0);  // ConfigA.ini's port
    EXPECT_FALSE(d.requireToken);

    GateOptions v6;
    ASSERT_EQ(parse({"--http", "[::1]:8080"}, &v6, &message), GATE_OPTIONS_OK);
    EXPECT_EQ(v6.httpAddress, "::1");
}

TEST(Options, Refusals) {
    struct Case {
        std::vector<std::string> args;
        const char* words;
    };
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
    int64_t second = storeInsertPass(store, &pass);
    ASSERT_GT(second, first);
    ASSERT_EQ(storeRemoveOlderThan(store, 2000), 2);
    ASSERT_EQ(storePassCount(store), 0);
    pass.timeMs = 3000;
    EXPECT_GT(storeInsertPass(store, &pass), second);
    storeClose(store);
}

std::string freshPath(const char* name) {
    std::string path = ::testing::TempDir() + name;
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    return path;
}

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
    EXPECT_EQ(storeInsertPass(store, &pass, 77), first);
    EXPECT_GT(storeInsertPass(store, &pass, 78), first);
    EXPECT_EQ(storePassCount(store), 2);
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
        const char* file;   // under root ("" none)
        int64_t timeMs;
        bool written;       // on disk at the start
        bool stays;         // newer than the cutoff
    };
    const Picture pictures[] = {
        {"/day1/camA/10/a.jpg", 1000, true, false},   // its folders go with it
        {"/day1/camB/10/b.jpg", 1100, true, false},
        {"/day1/camB/10/c.jpg", 5000, true, true},     // keeps day1/camB/10
        {"/day1/camC/11/gone.jpg", 1200, false, false}, // already missing: the row still goes
        {"", 1300, false, false},
    };
    Store* store = storeOpen(path.c_str());
    ASSERT_NE(store, nullptr);
    for (const Picture& p : pictures) {
        std::string file = *p.file ? root + p.file : std::string();
        if (p.written) {
            fs::create_directories(fs::path(file).parent_path());
            std::ofstream(file) << "jpeg";
        }
        PassRecord pass = passAt(p.timeMs, file);
        ASSERT_GT(storeInsertPass(store, &pass), 0);
    }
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
    EXPECT_TRUE(fs::exists(root + "/day1/camB/10"));
    EXPECT_TRUE(fs::exists(root));
    storeClose(store);
}

// ---- the spool ----------------------------------------------------------------

struct SpoolFile {
    std::string path = ::testing::TempDir() + "lprgate-test.spool";
    SpoolFile() { std::remove(path.c_str()); }
    ~SpoolFile() { std::remove(path.c_str()); }
    PassSpool* open(size_t capacity = 1 << 16) {
        std::string error;
        PassSpool* s = spoolOpen(path, capacity, &error);
        EXPECT_NE(s, nullptr) << error;
        return s;
    }
};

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
    spoolClose(s);
    s = f.open();
    std::vector<SpooledPass> waiting = spoolWaiting(s);
    ASSERT_EQ(waiting.size(), 2u);
    SpooledPass want = spooled(2, "B2");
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
    spoolTaken(s, 2);
    EXPECT_EQ(spoolCount(s), 1u);
    spoolTaken(s, 1);
    EXPECT_EQ(spoolCount(s), 0u);
    // One new record over the start of the old ones: the old ones behind it
    // are of an older generation and stay unread.
    ASSERT_TRUE(spoolAppend(s, spooled(9, "N9")));
    spoolClose(s);
    s = f.open();
    std::vector<SpooledPass> waiting = spoolWaiting(s);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].receipt, 9);
    spoolClose(s);
}

TEST(Spool, ATornRecordEndsTheReadingAndAFullSpoolRefuses) {
    SpoolFile f;
    PassSpool* s = f.open(4096);
    int appended = 0;
    while (spoolAppend(s, spooled(appended + 1, "FULL"))) ++appended;
    EXPECT_GT(appended, 5);
    EXPECT_EQ(spoolCount(s), static_cast<size_t>(appended));
    spoolClose(s);
    {
        // A kill in the middle of the last record: one byte of it is wrong.
        std::fstream io(f.path, std::ios::in | std::ios::out | std::ios::binary);
        io.seekg(0, std::ios::end);
        std::vector<char> all(static_cast<size_t>(io.tellg()));
        io.seekg(0);
        io.read(all.data(), static_cast<std::streamsize>(all.size()));
        size_t last = std::string(all.begin(), all.end()).rfind("PASS");
        ASSERT_NE(last, std::string::npos);
        io.seekp(static_cast<std::streamoff>(last + 30));
        io.put('\x7f');
    }
    s = f.open(4096);
    EXPECT_EQ(spoolCount(s), static_cast<size_t>(appended - 1));
    spoolClose(s);
}

// A camera's name with a line break would forge a line of the gate's log.
TEST(GateLog, ControlBytesOfOutsideTextsAreEscaped) {
    std::string path = ::testing::TempDir() + "lprgate-escape.log";
    std::remove(path.c_str());
    gateLogOpen(path.c_str());
    gateLog("a pass of %s is stored", "cam\n[2026-01-01 00:00:00] forged\x1b[2J\x7f");
    gateLogClose();
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("a pass of cam\\x0A[2026-01-01 00:00:00] forged\\x1B[2J\\x7F is stored\n"), std::string::npos) << all;
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1);
    std::remove(path.c_str());
}

}  // namespace
