// The MQTT bridge's parts that need no broker.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mqtt/mqtt_command.h"
#include "mqtt/mqtt_json.h"
#include "mqtt/mqtt_outbox.h"
#include "mqtt/mqtt_topic.h"
#include "store/store.h"

namespace {

// ---- topic levels --------------------------------------------------------

struct LevelCase {
    const char* name;
    const char* level;
};

// Each row is checked three ways: the level's exact text, the absence of +, # and /, which mean
// something to MQTT inside a topic, and the way back to the name through the decoder. The names
// are C strings, so none can hold a zero byte; that leaves %00 free to stand for the empty name.
TEST(MqttTopic, NamesBecomeOneSafeLevelAndBack) {
    const LevelCase cases[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"CAM001", "CAM001"},
        {"a/b", "a%2Fb"},
        {"+", "%2B"},
        {"#", "%23"},
        {"50%", "50%25"},          // the escape byte itself, so a/b and a%2Fb stay apart
        {"x\ny\x7f", "x%0Ay%7F"},  // controls
        {"\xE5\x85\xA5\xE5\x8F\xA3", "\xE5\x85\xA5\xE5\x8F\xA3"},  // UTF-8 stays as it is
        {"\xC8\xEB", "%C8%EB"},                                    // GBK bytes that are not UTF-8 are escaped
        {"\xC2\x85", "%C2%85"},                                    // a C1 control in UTF-8
        {"\xED\xA0\x80", "%ED%A0%80"},                             // a surrogate
        {"", "%00"},
    };
    for (const LevelCase& c : cases) {
        std::string level = mqttTopicLevel(c.name);
        EXPECT_EQ(level, c.level) << c.name;
        EXPECT_EQ(level.find_first_of("+#/"), std::string::npos) << c.name;
        std::string back;
        ASSERT_TRUE(mqttTopicLevelDecode(level, &back)) << level;
        EXPECT_EQ(back, c.name);
    }
    // The percent sign is itself escaped, so the name a%2Fb becomes a%252Fb while a/b becomes
    // a%2Fb. Without that, two different cameras would share one topic.
    EXPECT_NE(mqttTopicLevel("a/b"), mqttTopicLevel("a%2Fb"));
}

TEST(MqttTopic, LevelsNoEncoderMakesAreRefused) {
    // Each text breaks the rule that a name has one spelling: %2 is cut short, %zz is not hex, %41
    // is an A the encoder leaves bare, + and # must come escaped, %00 stands alone or not at all,
    // and bytes that are not UTF-8 or are controls must be escaped.
    for (const char* level : {"%2", "%zz", "%41", "a+b", "a#", "%00x", "\xC8\xEB", "x\ny"}) {
        std::string name;
        EXPECT_FALSE(mqttTopicLevelDecode(level, &name)) << level;
    }
}

TEST(MqttTopic, CommandTopicsOfThisSiteOnly) {
    std::string camera, action;
    // The site is handed over plain (lot/1) and matched against its escaped level in the topic,
    // while the camera comes back decoded.
    ASSERT_TRUE(mqttParseCommandTopic("durirera/lot%2F1/a%2Fb/set/open", "lot/1", &camera, &action));
    EXPECT_EQ(camera, "a/b");
    EXPECT_EQ(action, "open");
    EXPECT_EQ(mqttTopic("lot/1", "a/b", "pass"), "durirera/lot%2F1/a%2Fb/pass");
    // An empty camera drops its level altogether here; it does not turn into the %00 of
    // mqttTopicLevel.
    EXPECT_EQ(mqttTopic("lot/1", "", "status"), "durirera/lot%2F1/status");
    EXPECT_EQ(mqttCommandFilter("lot/1"), "durirera/lot%2F1/+/set/+");
    // In turn: another site, an empty action, one level too many, get where set belongs, a topic
    // that ends too early, and a camera level that does not decode.
    for (const char* topic :
         {"durirera/other/cam/set/open", "durirera/lot%2F1/cam/set/", "durirera/lot%2F1/cam/set/open/x",
          "durirera/lot%2F1/cam/get/open", "durirera/lot%2F1/cam/pass", "durirera/lot%2F1/%zz/set/open"})
        EXPECT_FALSE(mqttParseCommandTopic(topic, "lot/1", &camera, &action)) << topic;
}

// ---- commands ------------------------------------------------------------

struct CommandCase {
    const char* action;
    const char* payload;
    const char* error;  // "" : runs
    const char* id;     // the id echoed, "" none
};

TEST(MqttCommand, BodiesAndIds) {
    const CommandCase cases[] = {
        {"open", "", "", ""},
        {"open", "  \n", "", ""},
        {"led", "{\"text\":\"hi\",\"id\":7}", "", "7"},
        {"voice", "{\"id\":\"r-1\",\"text\":\"x\"}", "", "\"r-1\""},
        {"open", "{", "the body is not a JSON object", ""},
        {"open", "[1,2]", "the body is not a JSON object", ""},
        {"open", "\xff\xfe", "the body is not a JSON object", ""},
        {"fly", "{\"id\":3}",
         "unknown action (open, close, hold, release, capture, reboot, query, led, voice, whitelist)", "3"},
    };
    for (const CommandCase& c : cases) {
        MqttCommandRequest r;
        // The length is passed beside the pointer, as a payload is counted bytes and not a C
        // string.
        mqttParseCommand("cam", c.action, c.payload, static_cast<int>(std::strlen(c.payload)), &r);
        EXPECT_EQ(r.error, c.error) << c.action << " " << c.payload;
        // The id is kept as JSON text, so 7 stays a number and "r-1" keeps its quotes. The fly row
        // shows that a refused command still gives its id back, which lets the sender match the
        // error to its request.
        EXPECT_EQ(r.id, c.id) << c.payload;
        // This also covers the empty and blank payloads: they run, so the parser has to supply an
        // object as the body itself.
        if (r.error.empty()) {
            EXPECT_TRUE(nlohmann::json::parse(r.body).is_object());
        }
    }
}

// One message nested a hundred thousand levels deep once overflowed the
// stack; an id is echoed only as a plain value of bounded size.
TEST(MqttCommand, DeepNestingAndLargeIdsAreRefusedBeforeParsing) {
    // The body is one object whose "more" member holds the given levels, so the depth is levels +
    // 1. With {"a": as the opening, the innermost object has no value and the text is not valid
    // JSON; the row still expects the depth error, which therefore has to be found before parsing.
    auto nested = [](int levels, const char* open, const char* close) {
        std::string inner;
        for (int i = 0; i < levels; ++i) inner += open;
        for (int i = 0; i < levels; ++i) inner += close;
        return "{\"text\":\"x\",\"more\":" + inner + "}";
    };
    const std::string deep = "the body is nested deeper than 32 levels";
    const std::string badId = "id takes at most 256 bytes as JSON";
    struct Case {
        std::string payload;
        std::string error;
    };
    // The rows sit on both sides of each bound. 31 brackets and the body make 32 levels and pass,
    // 32 make 33 and fail. An id is measured as whole JSON: the array comes to 2 + 200 + 3 + 60 +
    // 2 = 267 bytes, and 254 letters with two quotes are exactly the 256 allowed. The row with \"
    // checks that an escaped quote does not end the text for the bracket count.
    const Case cases[] = {
        {nested(100000, "[", "]"), deep},
        {nested(100000, "{\"a\":", "}"), deep},
        {nested(31, "[", "]"), ""},  // 32 with the body itself
        {nested(32, "[", "]"), deep},
        {"{\"text\":\"" + std::string(5000, '[') + "\"}", ""},  // brackets in a text do not count
        {"{\"text\":\"\\\"[[\",\"id\":1}", ""},
        {"{\"id\":{\"a\":[1]},\"text\":\"x\"}", ""},
        {"{\"id\":[\"" + std::string(200, 'a') + "\",\"" + std::string(60, 'b') + "\"],\"text\":\"x\"}", badId},
        {"{\"id\":\"" + std::string(255, 'i') + "\",\"text\":\"x\"}", badId},  // 257 with its quotes
        {"{\"id\":\"" + std::string(254, 'i') + "\",\"text\":\"x\"}", ""},
    };
    for (const Case& c : cases) {
        MqttCommandRequest r;
        mqttParseCommand("cam", "led", c.payload.data(), static_cast<int>(c.payload.size()), &r);
        EXPECT_EQ(r.error, c.error) << c.payload.substr(0, 60);
    }
}

TEST(MqttCommand, BodiesPastTheLimitAreRefusedUnread) {
    // The wrapping takes ten bytes, eight for {"csv":" and two for "}, hence the - 10.
    std::string csv(MQTT_COMMAND_BODY_LIMIT - 10, 'x');  // the body exactly at the limit
    std::string body = "{\"csv\":\"" + csv + "\"}";
    MqttCommandRequest r;
    mqttParseCommand("cam", "whitelist", body.data(), static_cast<int>(body.size()), &r);
    EXPECT_EQ(r.error, "");
    // Position 9 lies inside the csv text, so the body stays valid JSON and is one byte too long;
    // size is the one thing left to refuse it for. The same r is used again, so the parser must
    // also overwrite what the first call left there.
    body.insert(9, "y");
    mqttParseCommand("cam", "whitelist", body.data(), static_cast<int>(body.size()), &r);
    EXPECT_EQ(r.error, "the body is larger than " + std::to_string(MQTT_COMMAND_BODY_LIMIT) + " bytes");
}

TEST(MqttCommand, ResultIsValidJsonAlsoForBadBytes) {
    MqttCommandRequest r;
    // The camera ends in half a GBK character, and the message below holds GBK bytes too.
    // nlohmann's dump throws on text that is not UTF-8 unless told otherwise, so the result has to
    // deal with such bytes before or while it is written.
    mqttParseCommand("cam\xC8", "open", "{\"id\":[1,\"a\"]}", 14, &r);
    std::string text = mqttCommandResultJson(r, -2, "no camera \xC8\xEB");
    nlohmann::json j = nlohmann::json::parse(text);
    EXPECT_EQ(j["id"], nlohmann::json::parse("[1,\"a\"]"));
    EXPECT_EQ(j["code"], -2);
    EXPECT_EQ(j["action"], "open");
    MqttCommandRequest none;
    mqttParseCommand("cam", "open", "", 0, &none);
    // Without an id in the command the key is left out, rather than sent as null or as an empty
    // text.
    EXPECT_FALSE(nlohmann::json::parse(mqttCommandResultJson(none, 0, "ok")).contains("id"));
}

// ---- pass messages -------------------------------------------------------

TEST(MqttJson, PassCarriesEveryFieldAndThePictureUrlOnlyWithHttp) {
    PassRecord p;
    p.id = 42;
    p.timeMs = 1798106400123;  // 2026-12-24T10:00:00.123Z
    p.camera = "127.0.0.2";
    p.plate =
        "\xE4\xBA\xAC"
        "A12345";
    p.colour = 3;
    p.confidence = 95;
    p.left = 1, p.top = 2, p.right = 3, p.bottom = 4;
    p.headText = "in";
    p.headCode = 5;
    p.pictureSize = 1234;
    // The last argument is the base of the picture's address; the pass id and the fixed path are
    // appended to it.
    nlohmann::json j = nlohmann::json::parse(mqttPassJson("lot", p, "http://10.0.0.5:8080"));
    EXPECT_EQ(j["site"], "lot");
    EXPECT_EQ(j["id"], 42);
    EXPECT_EQ(j["time"], "2026-12-24T10:00:00.123Z");
    EXPECT_EQ(j["timeMs"], 1798106400123);
    EXPECT_EQ(j["plate"], p.plate);
    EXPECT_EQ(j["rect"], nlohmann::json::parse("{\"left\":1,\"top\":2,\"right\":3,\"bottom\":4}"));
    EXPECT_EQ(j["headCode"], 5);
    EXPECT_EQ(j["pictureSize"], 1234);
    EXPECT_EQ(j["pictureUrl"], "http://10.0.0.5:8080/api/passes/42/picture");
    // An empty base means there is no HTTP address to offer, so the key is absent although the
    // pass still has a pictureSize.
    EXPECT_FALSE(nlohmann::json::parse(mqttPassJson("lot", p, "")).contains("pictureUrl"));
    p.plate = "\xC8\xEB";  // not UTF-8: replaced, the message stays valid
    // With exceptions switched off, a broken text gives a discarded value, so a failure shows up
    // as a failed expectation and not as an exception.
    EXPECT_FALSE(nlohmann::json::parse(mqttPassJson("lot", p, ""), nullptr, false).is_discarded());
}

// ---- the outbox ----------------------------------------------------------

class OutboxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The database is named after the test, so tests running side by side do not share one.
        // The -wal and -shm files go with it, because SQLite would take a leftover -wal as part of
        // the new database.
        path = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".db";
        for (const char* tail : {"", "-wal", "-shm"}) std::remove((path + tail).c_str());
        std::string error;
        store = storeOpen(path.c_str(), &error);
        ASSERT_NE(store, nullptr) << error;
    }
    // The outbox works on the store, so it is closed first. A test that reopens them must leave
    // both members pointing at the new pair, since they are closed once more here.
    void TearDown() override {
        mqttOutboxClose(box);
        storeClose(store);
    }
    void open(int64_t limit) { box = mqttOutboxOpen(store, limit); }
    // Reads from sequence number 0, hence from the oldest message. Reading does not remove
    // anything, so a test may call this as often as it likes; 1000 is far above what these tests
    // queue.
    std::vector<int64_t> waitingPasses() {
        std::vector<MqttOutboxMessage> all;
        mqttOutboxNext(box, 0, 1000, &all);
        std::vector<int64_t> ids;
        for (const MqttOutboxMessage& m : all) ids.push_back(m.passId);
        return ids;
    }
    std::string path;
    Store* store = nullptr;
    MqttOutbox* box = nullptr;
};

TEST_F(OutboxTest, MessagesWaitInOrderUntilAcknowledged) {
    open(100);
    // The result of mqttOutboxAdd is the number of old messages dropped to make room, here 0.
    for (int64_t id = 1; id <= 5; ++id) ASSERT_EQ(mqttOutboxAdd(box, id, "t/" + std::to_string(id), "p"), 0);
    std::vector<MqttOutboxMessage> batch;
    ASSERT_EQ(mqttOutboxNext(box, 0, 3, &batch), 3);
    EXPECT_EQ(batch[0].passId, 1);
    EXPECT_EQ(batch[2].topic, "t/3");
    // Acknowledged out of the middle: the rest still go, in order.
    ASSERT_EQ(mqttOutboxMarkSent(box, {batch[1].seq}), 0);
    EXPECT_EQ(waitingPasses(), (std::vector<int64_t>{1, 3, 4, 5}));
    // Asks for what follows pass 3, which gives passes 4 and 5. The batch is replaced and not
    // added to: its first entry is now pass 4.
    ASSERT_EQ(mqttOutboxNext(box, batch[2].seq, 10, &batch), 2);
    EXPECT_EQ(batch[0].passId, 4);
    // Five were added and one acknowledged. Handing messages out in a batch does not count as
    // sending them.
    EXPECT_EQ(mqttOutboxCount(box), 4);
}

TEST_F(OutboxTest, PastTheLimitTheOldestGo) {
    open(3);
    for (int64_t id = 1; id <= 3; ++id) EXPECT_EQ(mqttOutboxAdd(box, id, "t", "p"), 0);
    // The fourth message exceeds the limit of 3, so pass 1 is dropped and the result is 1.
    EXPECT_EQ(mqttOutboxAdd(box, 4, "t", "p"), 1);
    EXPECT_EQ(waitingPasses(), (std::vector<int64_t>{2, 3, 4}));
    // Acknowledged messages make room: nothing is dropped while under it.
    std::vector<MqttOutboxMessage> batch;
    mqttOutboxNext(box, 0, 2, &batch);
    // Passes 2 and 3 are acknowledged and only 4 is left, so 5 and 6 bring the outbox back to
    // exactly 3 without a loss.
    mqttOutboxMarkSent(box, {batch[0].seq, batch[1].seq});
    EXPECT_EQ(mqttOutboxAdd(box, 5, "t", "p"), 0);
    EXPECT_EQ(mqttOutboxAdd(box, 6, "t", "p"), 0);
    EXPECT_EQ(waitingPasses(), (std::vector<int64_t>{4, 5, 6}));
}

TEST_F(OutboxTest, AnEmptiedOutboxNeverGivesASequenceNumberAgain) {
    open(10);
    mqttOutboxAdd(box, 1, "t", "p");
    std::vector<MqttOutboxMessage> batch;
    mqttOutboxNext(box, 0, 10, &batch);
    // A plain SQLite rowid starts at 1 again once its table is empty. Pass 2 would then get the
    // number of pass 1, and a reader asking for numbers after first would not see it.
    int64_t first = batch[0].seq;
    mqttOutboxMarkSent(box, {first});
    mqttOutboxAdd(box, 2, "t", "p");
    // The bridge asks for what comes after the last seq it sent.
    ASSERT_EQ(mqttOutboxNext(box, first, 10, &batch), 1);
    EXPECT_EQ(batch[0].passId, 2);
}

TEST_F(OutboxTest, RemembersTheLastQueuedPassAcrossReopening) {
    open(10);
    int64_t last = -1;
    // 0 says that no pass was queued yet, 1 that last has been filled in.
    EXPECT_EQ(mqttOutboxLastPass(box, &last), 0);
    PassRecord p;
    p.camera = "cam";
    for (int i = 0; i < 3; ++i) ASSERT_GT(storeInsertPass(store, &p), 0);
    // The newest pass is the newest one stored, queued or not; mqttOutboxLastPass tells the last
    // one that went into the outbox.
    EXPECT_EQ(mqttOutboxNewestPass(box), 3);
    // Queues pass 2 alone. After reopening, last is therefore 2, and pass 3 is found as stored but
    // not yet queued, while pass 1 lies before the mark and is not offered.
    mqttOutboxAdd(box, 2, "t", "p");
    mqttOutboxClose(box);
    storeClose(store);
    store = storeOpen(path.c_str());
    ASSERT_NE(store, nullptr);
    open(10);
    ASSERT_EQ(mqttOutboxLastPass(box, &last), 1);
    EXPECT_EQ(last, 2);
    std::vector<int64_t> ids;
    EXPECT_EQ(mqttOutboxPassesAfter(box, last, 10, &ids), 1);
    EXPECT_EQ(ids, std::vector<int64_t>{3});
    EXPECT_EQ(waitingPasses(), std::vector<int64_t>{2});
}

}  // namespace
