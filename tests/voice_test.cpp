// The voice commands: the order of their checks against the lookup, their
// log lines, and the announcement's length limit.
#include <string>
#include <vector>

#include "DURIRera.h"
#include "support/command_camera.h"

using namespace testing_support;
using namespace command_testing;
using camsim::Bytes;
using camsim::Frame;

namespace {

// Sends voice commands with bad or extreme arguments and checks the return code, the log line and
// what reached the simulated camera. Refusals must leave the frame sequence alone, which marker()
// makes visible: it sends a reboot and returns that frame's number, so two markers around a
// refused call must be neighbours. Settings look the camera up before checking ranges, while
// announcements check their arguments first, so an unknown key gives different codes in the two
// groups.
class VoiceTest : public CommandTest {
  protected:
    // Waits for the reboot's own frame by counting from before the call. EXPECT is used because
    // ASSERT cannot return from a function that gives a value.
    uint32_t marker() {
        size_t before = camera.frameCount();
        EXPECT_EQ(zezavaReboot(key.c_str()), 0);
        Frame f;
        EXPECT_TRUE(frameAfter(before, &f));
        return f.sequence;
    }
};

struct SettingCase {
    int speed, tone, volume, voice, basis;
    int result;
    const char* reason;
};

TEST_F(VoiceTest, SettingsAreCheckedInOrderAfterTheLookup) {
    // Rows with two faults fix the order: speed 0 with volume 11 gives -4, tone 0 with voice 2
    // gives -5, voice 2 with basis 3 gives -7. The smallest int is written as a subtraction
    // because 2147483648 does not fit an int.
    const SettingCase cases[] = {
        {0, 5, 11, 0, 0, -4, "语速超出范围[1,10]"},  // speed before volume
        {11, 5, 5, 0, 0, -4, "语速超出范围[1,10]"},
        {-1, 5, 5, 0, 0, -4, "语速超出范围[1,10]"},  // unsigned: negatives fail
        {1, 0, 5, 2, 0, -5, "语调超出范围[1,10]"},
        {1, 11, 5, 0, 0, -5, "语调超出范围[1,10]"},
        {1, 1, 11, 0, 0, -6, "音量音超出范围[0,10]"},
        {1, 1, -1, 0, 0, -6, "音量音超出范围[0,10]"},
        {1, 1, 0, 2, 3, -7, "男女音超出范围[0,1]"},
        {1, 1, 0, -1, 0, -7, "男女音超出范围[0,1]"},
        {1, 1, 0, 0, 2, -8, "播报依据超出范围[0,1]"},
        {1, 1, 0, 0, -2147483647 - 1, -8, "播报依据超出范围[0,1]"},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.reason);
        uint32_t before = marker();
        std::string line = "[ERROR](Server): " + key + "调用zqVoiceSetting 返回值 " + std::to_string(c.result) + "：" +
                           c.reason + "\n";
        // Several rows expect the same text, so the line is counted before and after the call.
        size_t linesBefore = countInLog(line);
        EXPECT_EQ(zqVoiceSetting(key.c_str(), c.speed, c.tone, c.volume, c.voice, c.basis), c.result);
        EXPECT_TRUE(waitForLog(line)) << line;
        EXPECT_EQ(countInLog(line), linesBefore + 1) << "one line per refusal";
        EXPECT_EQ(marker(), before + 1) << "no sequence is taken for a refusal";
        // An unknown key is found missing before the ranges are looked at.
        EXPECT_EQ(zqVoiceSetting("127.0.0.9", c.speed, c.tone, c.volume, c.voice, c.basis), -2);
    }
    EXPECT_TRUE(waitForLog("[ERROR](Server): 127.0.0.9调用zqVoiceSetting 返回值 -2：未能获取该IP相关网络信息\n"));
    EXPECT_EQ(logText().find("127.0.0.9调用zqVoiceSetting 返回值 -4"), std::string::npos);
    // The markers' reboots did arrive, so this looks for one command and not for an empty list.
    for (const Frame& f : camera.frames()) EXPECT_NE(f.command, 'Z');
}

TEST_F(VoiceTest, SpeedAndVolumeBothWrongWritesOnlyTheSpeedLine) {
    EXPECT_EQ(zqVoiceSetting(key.c_str(), 0, 5, 11, 0, 0), -4);
    EXPECT_TRUE(waitForLog("返回值 -4：语速超出范围[1,10]\n"));
    // Looked for only after the speed line has appeared, since an absent line proves nothing
    // before that.
    EXPECT_EQ(logText().find("返回值 -6"), std::string::npos);
}

TEST_F(VoiceTest, AnnouncementChecksComeBeforeTheLookup) {
    struct Case {
        const char* key;
        int interrupt;
        const char* text;
        int result;
    };
    // The order is key form (-1), text (-4), interrupt flag (-5), lookup (-2). The second row
    // breaks three of these and gets -4.
    const Case cases[] = {
        {"127.0.0.9", 0, nullptr, -4}, {"127.0.0.9", 2, nullptr, -4},  // missing text first
        {"127.0.0.9", 2, "x", -5},     {"127.0.0.9", -1, "x", -5},
        {"127.0.0.9", 1, "x", -2},     {"1.2.3", 0, nullptr, -1},  // key check before all
        {"127.0.0.2", 2, "x", -5},
    };
    for (const Case& c : cases) EXPECT_EQ(zqBroadcastContent(c.key, c.interrupt, c.text), c.result) << c.key;
    EXPECT_TRUE(waitForLog("[ERROR](Server): 127.0.0.9调用zqBroadcastContent 返回值 -4：语音内容不可为空\n"));
    EXPECT_TRUE(waitForLog("[ERROR](Server): 127.0.0.9调用zqBroadcastContent 返回值 -5：语音中断标志超出范围[0,1]\n"));
    EXPECT_TRUE(waitForLog("[ERROR](Server): 127.0.0.9调用zqBroadcastContent 返回值 -2：未能获取该IP相关网络信息\n"));
    // Two, although three rows pass no text: the malformed key 1.2.3 is refused earlier and logs
    // nothing.
    EXPECT_EQ(countInLog("返回值 -4"), 2u);
    EXPECT_EQ(logText().find("1.2.3调用"), std::string::npos);
    EXPECT_EQ(camera.frameCount(), 0u);
}

TEST_F(VoiceTest, AnnouncementFillsTheBufferAndNotMore) {
    // 1017 characters and 7 other bytes make the 1024-byte payload. Bytes 5 and 6 carry the text
    // length, high byte first: 1017 is 0x03F9.
    std::string longest(1017, 'a');
    size_t before = camera.frameCount();
    ASSERT_EQ(zqBroadcastContent(key.c_str(), 1, longest.c_str()), 0);
    Frame f;
    ASSERT_TRUE(frameAfter(before, &f));
    EXPECT_EQ(f.payload.size(), 1024u);
    EXPECT_EQ(f.payload[5], 0x03);
    EXPECT_EQ(f.payload[6], 0xF9);
    uint32_t sequence = f.sequence;
    EXPECT_EQ(zqBroadcastContent(key.c_str(), 1, (longest + "a").c_str()), -1);
    // One character more gives -1 even for an unknown key, so the length is checked before the
    // lookup, which would give -2.
    EXPECT_EQ(zqBroadcastContent("127.0.0.9", 1, (longest + "a").c_str()), -1);
    EXPECT_EQ(marker(), sequence + 1) << "the refused text took no number";
}

}  // namespace
