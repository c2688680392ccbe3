// lprgate: the request guard, the options and the token, without a server.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "http/console_token.h"
#include "http/http_guard.h"
#include "options.h"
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

}  // namespace
