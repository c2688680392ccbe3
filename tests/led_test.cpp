// The LED display commands: the pass display's defaults and limits, the
// status display's checks and their sequence gap, the free text's rules.
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DURIRera.h"
#include "support/command_camera.h"

using namespace testing_support;
using namespace command_testing;
using camsim::Bytes;
using camsim::Frame;

namespace {

// The test's clock; the receive thread reads it too (its log lines).
std::mutex clockMutex;
PlatLocalTime clockNow;
void setClock(const PlatLocalTime& t) {
    std::lock_guard<std::mutex> lock(clockMutex);
    clockNow = t;
}
// Copies clockNow out under the mutex and skips an output whose pointer is null. The seconds stay
// at 1700000000 whatever setClock stored, so the two outputs do not describe the same moment.
void testClock(PlatLocalTime* local, int64_t* seconds) {
    std::lock_guard<std::mutex> lock(clockMutex);
    if (local != nullptr) *local = clockNow;
    if (seconds != nullptr) *seconds = 1700000000;
}

// Fixture for the display commands. Tests issue a call through sent(), read the captured payload
// with field(), and bracket calls with marker() to count the sequence numbers they used.
class LedTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        // Set before the override is installed, so no read through testClock sees an unset time. A
        // later setClock call changes the date without installing the override again.
        setClock(PlatLocalTime{2025, 1, 31, 23, 59, 58, 0});
        platSetClockOverride(testClock);
    }

    // Issues the call and returns the frame it sent (fails the test if none).
    Frame sent(const std::function<int()>& call) {
        // Counted before the call, so that frames from earlier calls are not taken for this one's.
        size_t before = camera.frameCount();
        EXPECT_EQ(call(), 0);
        Frame f;
        // The ASSERT macros need a void function, so a missing frame is recorded as a failure and
        // the default Frame is still returned.
        EXPECT_TRUE(frameAfter(before, &f));
        return f;
    }
    // The sequence of a reboot sent now: marks the numbers around a call.
    uint32_t marker() {
        // The reboot takes a sequence number itself. If one marker reads 10, the next reads 11
        // when the call between them took no number and 12 when it took one.
        return sent([this] { return zezavaReboot(key.c_str()); }).sequence;
    }

    // Field n (1..12) of a pass display, by its table entry.
    static Bytes field(const Frame& f, int n) {
        // Byte 2n holds the offset of field n, and the field runs up to the next field's offset.
        // Field 12 has no successor and runs to the end of the payload. One byte per offset means
        // a field can start no later than 255.
        size_t start = f.payload.at(2 * n);
        size_t end = n < 12 ? f.payload.at(2 * n + 2) : f.payload.size();
        return Bytes(f.payload.begin() + static_cast<long>(start), f.payload.begin() + static_cast<long>(end));
    }
};

TEST_F(LedTest, PassDisplayDefaultsFollowTheClock) {
    Frame jan = sent([this] { return zezavaLedShow(key.c_str(), ""); });
    EXPECT_EQ(field(jan, 1), bytesOf("01312359")) << "month, day, hour, minute";
    EXPECT_EQ(field(jan, 2), bytesOf("01312359"));
    EXPECT_EQ(field(jan, 12), bytesOf("2025"));
    EXPECT_EQ(field(jan, 3), bytesOf("未知"));
    EXPECT_EQ(field(jan, 7), bytesOf("0"));
    EXPECT_EQ(field(jan, 9), bytesOf("00000000"));
    EXPECT_EQ(field(jan, 11), bytesOf("0000000"));

    // Single-digit day, hour and minute show the zero padding: 5, 7 and 8 become "05", "07" and
    // "08". The seconds (9) do not appear.
    setClock(PlatLocalTime{2024, 12, 5, 7, 8, 9, 0});
    Frame dec = sent([this] { return zezavaLedShow(key.c_str(), ""); });
    EXPECT_EQ(field(dec, 1), bytesOf("12050708"));
    EXPECT_EQ(field(dec, 12), bytesOf("2024"));
}

TEST_F(LedTest, PassDisplayCarriesTheCallersFieldsAsGiven) {
    Frame f = sent([this] {
        // The two integers are each sent as one byte, the low eight bits: 0x1FF becomes 0xFF and
        // -2 becomes 0xFE.
        return zezavaLedShow_P(key.c_str(), 1, "0305", "03051210", "临时车", "月卡", "120", 0x1FF, "5", -2, "京A12345",
                               "f10", "f11", "y");
    });
    const Bytes expected[12] = {
        bytesOf("0305"), bytesOf("03051210"), bytesOf("临时车"), bytesOf("月卡"), bytesOf("120"), {0xFF}, bytesOf("5"),
        {0xFE},          bytesOf("京A12345"), bytesOf("f10"),    bytesOf("f11"),  bytesOf("y")};
    // Field 1 starts after one leading byte and twelve two-byte table entries: 1 + 12 * 2 = 25.
    size_t position = 25;
    for (int n = 1; n <= 12; ++n) {
        EXPECT_EQ(f.payload.at(2 * n - 1), 0x00) << n;
        EXPECT_EQ(f.payload.at(2 * n), position) << "field " << n << " starts where the last ended";
        EXPECT_EQ(field(f, n), expected[n - 1]) << n;
        position += expected[n - 1].size();
    }
    EXPECT_EQ(f.payload.size(), position);
    EXPECT_TRUE(f.checksumOk) << "FF and FE bytes of fields 6 and 8 travel escaped";
    EXPECT_TRUE(
        waitForLog("[INFO](Server): " + key +
                   "调用zezavaLedShow_P(P:50)成功,[屏颜色:双色,进场时间:0305,出场时间:03051210,车牌号码:京A12345]\n"));
}

TEST_F(LedTest, PassDisplayBeyondItsOffsetsOrBufferIsRefusedWithoutUsingASequence) {
    // Fields 1 to 11 may take 230 bytes: field 12 then starts at 255.
    std::string long3(230 - 8 - 8 - 4 - 6 - 1 - 1 - 1 - 8 - 6 - 7, 'x');
    // Leaves the other texts empty so their defaults fill in. Those of fields 1 to 11 and the two
    // single bytes take 50 bytes, which leaves 230 - 50 = 180 for field 3.
    auto withField3 = [this](const std::string& f3, const std::string& f12) {
        return zezavaLedShow_P(key.c_str(), 0, "", "", f3.c_str(), "", "", 0, "", 0, "", "", "", f12.c_str());
    };
    Frame fits = sent([&] { return withField3(long3, ""); });
    EXPECT_EQ(fits.payload.at(24), 255);
    // Field 12 starts at 255 and its default, the four-digit year, ends the payload at 259.
    EXPECT_EQ(fits.payload.size(), 259u);

    uint32_t before = marker();
    // One more byte would make field 12 start at 256, which does not fit its one-byte offset.
    EXPECT_EQ(withField3(long3 + "x", ""), -1);
    EXPECT_EQ(withField3("", std::string(2000, 'y')), -1);
    // Field 12 may fill the 1,024-byte buffer, not one byte more.
    Frame full = sent([&] { return withField3(long3, std::string(1024 - 255, 'y')); });
    EXPECT_EQ(full.payload.size(), 1024u);
    EXPECT_EQ(full.sequence, before + 1) << "refusals take no sequence";
    // 255 + 770 = 1025, one byte over the buffer, although the offsets still fit.
    EXPECT_EQ(withField3(long3, std::string(1024 - 255 + 1, 'y')), -1);
    // The defaults of the other ten fields before field 12 take 46 bytes here, so 185 makes 231,
    // one over the 230 allowed.
    EXPECT_EQ(zezavaLedShow(key.c_str(), std::string(185, '9').c_str()), -1);
    EXPECT_EQ(marker(), full.sequence + 1);
    // With only the plate given, the plate may take 184 bytes.
    Frame plate = sent([this] { return zezavaLedShow(key.c_str(), std::string(184, '9').c_str()); });
    EXPECT_EQ(plate.payload.at(24), 255);
}

TEST_F(LedTest, NullTextsAreRefusedBeforeTheLookup) {
    for (int which = 0; which < 10; ++which) {
        const char* t[10];
        for (const char*& p : t) p = "";
        // One text is null per round and the rest are empty, which the call accepts, so the
        // refusal can be blamed on that position.
        t[which] = nullptr;
        EXPECT_EQ(zezavaLedShow_P(key.c_str(), 0, t[0], t[1], t[2], t[3], t[4], 0, t[5], 0, t[6], t[7], t[8], t[9]), -1)
            << which;
        // No camera has this address. Getting -1 and not the lookup's -2 shows that the null check
        // comes first.
        EXPECT_EQ(zezavaLedShow_P("127.0.0.9", 0, t[0], t[1], t[2], t[3], t[4], 0, t[5], 0, t[6], t[7], t[8], t[9]), -1)
            << which;
    }
    EXPECT_EQ(zezavaLedShow(key.c_str(), nullptr), -1);
    EXPECT_EQ(zezavaLedShow_ZF1(key.c_str(), nullptr), -1);
    EXPECT_EQ(zezavaLedShow_ZF1("127.0.0.9", nullptr), -1);
    EXPECT_EQ(camera.frameCount(), 0u);
    EXPECT_EQ(logText().find("127.0.0.9调用"), std::string::npos);
}

// One refused call: its arguments and the code expected back.
struct Z3Case {
    int colour, mode, value;
    int result;
};

TEST_F(LedTest, StatusDisplayChecksRunAfterTheLookupAndEachUsesASequence) {
    // Rows with several bad arguments fix the order of the checks: 3/9/0 is wrong in all three and
    // gives -6, while 1/-1/99 has a good colour and gives -5. The value's range depends on the
    // mode, 1 to 6 in mode 1 and 0 to 9999 in mode 2.
    const Z3Case cases[] = {
        {3, 1, 1, -6},  {-1, 1, 1, -6},    {3, 9, 0, -6},    // colour first
        {0, 3, 1, -5},  {2, 0, 1, -5},     {1, -1, 99, -5},  // then the mode
        {0, 1, 0, -4},  {0, 1, 7, -4},     {0, 1, -1, -4},   // message 1..6
        {0, 2, -1, -4}, {0, 2, 10000, -4},                   // four digits only
    };
    for (const Z3Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.colour << "/" << c.mode << "/" << c.value);
        uint32_t before = marker();
        EXPECT_EQ(zezavaLedShow_Z3(key.c_str(), c.colour, c.mode, c.value), c.result);
        EXPECT_EQ(marker(), before + 2) << "the refused call used one number";
        EXPECT_EQ(zezavaLedShow_Z3("127.0.0.9", c.colour, c.mode, c.value), -2) << "lookup first";
        EXPECT_EQ(marker(), before + 3) << "no number without a camera";
    }
    EXPECT_EQ(logText().find("zezavaLedShow_Z3(Z:5A)"), std::string::npos) << "refusals log nothing";
    // The markers' reboot frames are in this list too, so the test looks at the command and not at
    // the frame count.
    for (const Frame& f : camera.frames()) EXPECT_NE(f.command, 'Z');
}

TEST_F(LedTest, StatusDisplayMessagesAndNumbers) {
    const char* const messages[] = {"已满", "空位", "车位已满", "非授权车辆", "入车请让行", "出车请让行"};
    for (int value = 1; value <= 6; ++value) {
        Frame f = sent([&] { return zezavaLedShow_Z3(key.c_str(), 1, 1, value); });
        // The value appears twice, at bytes 5 and 11, each time in a four-byte slot whose other
        // three bytes are zero in this mode.
        EXPECT_EQ(camsim::hex(f.payload),
                  camsim::hex(Bytes{0x00, 0x03, 0x01, 0x01, 0x01, static_cast<uint8_t>(value), 0, 0, 0, 0x01, 0x01,
                                    static_cast<uint8_t>(value), 0, 0, 0}));
        EXPECT_TRUE(waitForLog(
            key + "调用zezavaLedShow_Z3(Z:5A)成功![颜色:双色 显示模式:汉字 显示内容:" + messages[value - 1] + "]\n"));
    }
    // Both ends of the accepted range. The number fills the same two slots as four digits, so 0 is
    // sent as "0000".
    for (int value : {0, 9999}) {
        Frame f = sent([&] { return zezavaLedShow_Z3(key.c_str(), 2, 2, value); });
        std::string digits = value == 0 ? "0000" : "9999";
        EXPECT_EQ(Bytes(f.payload.begin() + 5, f.payload.begin() + 9), bytesOf(digits));
        EXPECT_EQ(Bytes(f.payload.begin() + 11, f.payload.begin() + 15), bytesOf(digits));
        EXPECT_TRUE(waitForLog("显示内容:剩余车位:" + digits + "]\n"));
    }
}

TEST_F(LedTest, FreeTextNeedsItsSemicolonAndFitsTheBuffer) {
    uint32_t before = marker();
    EXPECT_EQ(zezavaLedShow_ZF1(key.c_str(), "01|abc"), -4);
    EXPECT_EQ(marker(), before + 2) << "the sequence comes before the ';' check";
    EXPECT_EQ(zezavaLedShow_ZF1("127.0.0.9", "01|abc"), -2);
    EXPECT_TRUE(waitForLog("[ERROR](Server): 127.0.0.9调用zezavaLedShow_ZF1 返回值 -2：未能获取该IP相关网络信息\n"));

    // 1,018 characters and the semicolon make 1,019 bytes; with the five bytes in front of the
    // text that is exactly 1,024.
    std::string longest = std::string(1018, 'x') + ";";
    Frame f = sent([&] { return zezavaLedShow_ZF1(key.c_str(), longest.c_str()); });
    EXPECT_EQ(f.payload.size(), 1024u);
    EXPECT_EQ(Bytes(f.payload.begin() + 5, f.payload.end()), bytesOf(longest));
    uint32_t after = marker();
    // The text still ends in a semicolon, so its length of 1,020 is the sole reason for the
    // refusal.
    EXPECT_EQ(zezavaLedShow_ZF1(key.c_str(), ("x" + longest).c_str()), -1);
    EXPECT_EQ(marker(), after + 1) << "a text over 1,019 bytes takes no number";
    // The missing semicolon is reported through the return value and leaves no such log line,
    // unlike the failed lookup above.
    EXPECT_EQ(logText().find("ZF1 返回值 -4"), std::string::npos);
}

TEST_F(LedTest, PayloadsFullOfEscapedBytesStillTravelWhole) {
    // Every byte of a 1,024-byte payload needs escaping: the frame is at the
    // link's limit and must still arrive intact.
    std::string text(1018, static_cast<char>(0xFF));
    // Without the semicolon the call would return -4 and send nothing.
    text += ";";
    Frame f = sent([&] { return zezavaLedShow_ZF1(key.c_str(), text.c_str()); });
    EXPECT_EQ(f.payload.size(), 1024u);
    EXPECT_TRUE(f.checksumOk);
    EXPECT_EQ(Bytes(f.payload.begin() + 5, f.payload.end()), bytesOf(text));
}

}  // namespace
