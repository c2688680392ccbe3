// The daily log: layout, levels, sources, folders and the day's file.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "log/line_text.h"
#include "log/log.h"
#include "log/log_queue.h"
#include "platform/platform.h"
#include "support/harness.h"

using namespace testing_support;

namespace {

// Writes log lines through the library and compares the day's file, byte for byte where it can,
// with what the settings in force should let through. fixedClock replaces the real clock so that
// heads and file names are known in advance, and fixedDay is the one part of it a test may move.
// Lines go through a queue, so dayFile flushes before it reads. Settings changed by
// zezavaEnableSaveLog are checked twice, by the result and by which later lines appear. The
// escaping of control bytes is also tested directly, on plain buffers.
std::atomic<int> fixedDay{5};

// The seconds value is 07:08:09 UTC on 5 March 2024, matching the calendar fields for day 5. It
// stays the same when fixedDay moves, so the calendar fields alone carry the change of day.
void fixedClock(PlatLocalTime* t, int64_t* seconds) {
    *t = PlatLocalTime{2024, 3, fixedDay.load(), 7, 8, 9, 123};
    *seconds = 1709622489;
}

class LogTest : public LibraryTest {
  protected:
    // The flush must come before the read, or lines still in the queue would be missing. For 2024,
    // 3, 5 the name ends in _20240305.log. A day without lines reads as an empty text, which the
    // tests of silenced logging rely on.
    std::string dayFile(int year, int month, int day) const {
        char name[64];
        std::snprintf(name, sizeof name, "%sReReziRodedu_%04d%02d%02d.log", platPathSeparatorText, year, month, day);
        flushLog();
        return readFile(logFolder + name);
    }
};

TEST_F(LogTest, LineLayoutToTheMillisecond) {
    platSetClockOverride(fixedClock);
    writeLogLine(LOG_INFO, LOG_SERVER, "hello %d\n", 42);
    writeLogLine(LOG_FATAL, LOG_CLIENT, "x\n");
    EXPECT_EQ(dayFile(2024, 3, 5),
              "[2024-03-05 07:08:09.123][INFO](Server): hello 42\n"
              "[2024-03-05 07:08:09.123][FATAL](Client): x\n");
}

TEST_F(LogTest, MessageTextIsDataNotAFormat) {
    platSetClockOverride(fixedClock);
    // The argument holds conversions of its own. If the finished message were used as a format a
    // second time, %n would write through an argument that was not passed.
    writeLogLine(LOG_INFO, LOG_CLIENT, "Recv(%s)\n", "%d%s%n");
    EXPECT_NE(dayFile(2024, 3, 5).find("Recv(%d%s%n)\n"), std::string::npos);
}

// A line too long for its buffer is cut, ends in the cut marker and its
// line end, and the next line stands on a line of its own.
TEST_F(LogTest, LongLineIsCutWithAMarkerAndStillEnds) {
    platSetClockOverride(fixedClock);
    std::string dump;
    for (int i = 0; i < 1000; ++i) dump += "5A ";  // the hex dump of a 1,000-byte request
    const struct {
        const char* what;
        std::string text;
        bool cut;
        size_t length;  // of the whole line in the file (0: any up to the limit)
    } cases[] = {
        {"a formatted message over the buffer", std::string(5000, 'a'), true, LOG_LINE_SIZE - 1},
        {"a trace dump", dump, true, LOG_LINE_SIZE - 1},
        {"escapes that outgrow the buffer", std::string(1000, '\x01'), true, 0},
        // head (42 bytes) + "Recv(127.0.0.2):" (16) + text + line end: exactly 2,047
        {"a line that just fits", std::string(LOG_LINE_SIZE - 1 - 58 - 1, 'b'), false, LOG_LINE_SIZE - 1},
    };
    for (const auto& c : cases) {
        // Every case starts from fresh settings, with threshold 7 so that the TRACE line is let
        // through.
        resetLogSettings();
        ASSERT_EQ(zezavaEnableSaveLog(1, 7, 7, folder.c_str()), 2);
        // The checks take the first line of the file as the long one, so the lines of the case
        // before must be gone.
        std::remove((logFolder + platPathSeparatorText + "ReReziRodedu_20240305.log").c_str());
        writeLogLine(LOG_TRACE, LOG_CLIENT, "Recv(127.0.0.2):%s\n", c.text.c_str());
        writeLogLine(LOG_INFO, LOG_SERVER, "next\n");
        std::string text = dayFile(2024, 3, 5);
        size_t end = text.find('\n');
        ASSERT_NE(end, std::string::npos) << c.what;
        std::string first = text.substr(0, end + 1);
        EXPECT_LE(first.size(), static_cast<size_t>(LOG_LINE_SIZE - 1)) << c.what;
        // Length 0 marks the case whose size is not fixed: each \x01 byte grows to four
        // characters, and since an escape is not split, the cut can fall a few bytes short of the
        // limit.
        if (c.length != 0) {
            EXPECT_EQ(first.size(), c.length) << c.what;
        }
        // The size test comes first because the subtraction is unsigned and would wrap on a line
        // shorter than the marker. Comparing with c.cut checks both ways: a cut line has the
        // marker, and the line that just fits has none.
        EXPECT_EQ(first.size() > LINE_CUT_MARKER_LENGTH && first.compare(first.size() - LINE_CUT_MARKER_LENGTH,
                                                                         LINE_CUT_MARKER_LENGTH, LINE_CUT_MARKER) == 0,
                  c.cut)
            << c.what;
        EXPECT_EQ(text.substr(end + 1), "[2024-03-05 07:08:09.123][INFO](Server): next\n") << c.what;
        // The 42 bytes are 25 for the time in brackets, 7 for [TRACE] and 10 for "(Client): ". The
        // cut may take from the message but not from this head.
        EXPECT_EQ(first.compare(0, 42, "[2024-03-05 07:08:09.123][TRACE](Client): "), 0) << c.what;
    }
}

TEST(LineText, ControlBytesAreEscapedAndTheLineEndStays) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain\n", "plain\n"},
        {"a\nb\n", "a\\x0Ab\n"},  // only the final line end ends the line
        {"x\r\n[FATAL] forged\n", "x\\x0D\\x0A[FATAL] forged\n"},
        {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1F\\x7F"},
        {"\x1b[2J\t", "\\x1B[2J\\x09"},
        {"京\x81\x40\xFE\xFE ~\n", "京\x81\x40\xFE\xFE ~\n"},  // GBK and printable bytes as they are
        {"", ""},
        {"\n", "\n"},
    };
    for (const Case& c : cases) {
        char out[64];
        // The input goes in with its length, so a zero byte inside it is escaped and does not end
        // the text. The result counts the characters written without the terminator: "\x1b[2J\t"
        // is 5 bytes in and 4 + 3 + 4 = 11 out.
        size_t n = escapeLineText(c.in.data(), c.in.size(), out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
        EXPECT_EQ(n, std::strlen(c.out));
    }
    // Cut when full, never inside an escape.
    char small[7];
    // Two letters, four characters of escape and the terminator fill the 7 bytes exactly.
    EXPECT_EQ(escapeLineText("ab\x01", 3, small, sizeof small), 6u);
    EXPECT_STREQ(small, "ab\\x01");
    // One letter more would need 8 bytes, so the whole escape is dropped and 3 is returned.
    EXPECT_EQ(escapeLineText("abc\x01", 4, small, sizeof small), 3u);
    EXPECT_STREQ(small, "abc");
}

TEST_F(LogTest, WireTextsCannotForgeLines) {
    platSetClockOverride(fixedClock);
    // Both the camera name and the plate carry line breaks. Escaped, they leave one line in the
    // file, and the forged head stays in the middle of it.
    writeLogLine(LOG_INFO, LOG_CLIENT, "Recv(%s):车牌:%s\n", "CAM\n01", "A\r\n[2024-03-05 07:08:09.123][FATAL]");
    EXPECT_EQ(dayFile(2024, 3, 5),
              "[2024-03-05 07:08:09.123][INFO](Client): Recv(CAM\\x0A01):车牌:A\\x0D\\x0A"
              "[2024-03-05 07:08:09.123][FATAL]\n");
    clearConsole();
    // Console output has to escape in the same way, or a name sent by a camera could clear the
    // screen with a terminal sequence.
    consolePrint("%s connected\n", "ID\x1b[2J");
    EXPECT_TRUE(consoleContains("ID\\x1B[2J connected\n"));
}

TEST_F(LogTest, MidnightStartsTheNextDaysFile) {
    platSetClockOverride(fixedClock);
    fixedDay = 5;
    writeLogLine(LOG_INFO, LOG_SERVER, "before\n");
    fixedDay = 6;
    writeLogLine(LOG_INFO, LOG_SERVER, "after\n");
    EXPECT_NE(dayFile(2024, 3, 5).find("before"), std::string::npos);
    EXPECT_EQ(dayFile(2024, 3, 5).find("after"), std::string::npos);
    EXPECT_NE(dayFile(2024, 3, 6).find("after"), std::string::npos);
    // fixedDay is shared by the tests of this process, and the others read the file of 5 March.
    fixedDay = 5;
}

TEST_F(LogTest, GbkBytesWrittenAsTheyStand) {
    platSetClockOverride(fixedClock);
    writeLogLine(LOG_WARN, LOG_SERVER, "设备重复！\n");
    // The expected text is spelled as GBK bytes, \xc9\xe8 being the first character, so a
    // conversion to another encoding on the way to the file would show.
    EXPECT_NE(dayFile(2024, 3, 5).find("[WARN](Server): \xc9\xe8\xb1\xb8\xd6\xd8\xb8\xb4\xa3\xa1\n"),
              std::string::npos);
}

// The cases agree with one rule: a line is written when its level is at most the threshold and its
// source shares a bit with the filter. Source 9 passes filter 7 (9 & 7 = 1) under the name OTHER,
// but not filter 6 (9 & 6 = 0).
struct FilterCase {
    int threshold, filter, level, source;
    bool written;
    const char* head;  // level and source names of the line
};

TEST_F(LogTest, LevelAndSourceFilter) {
    const FilterCase cases[] = {
        {5, 7, 5, 1, true, "[DEBUG](Server)"},
        {5, 7, 6, 1, false, ""},
        {7, 7, 7, 2, true, "[ALL](Client)"},
        {3, 3, 1, 1, true, "[FATAL](Server)"},
        {3, 3, 2, 2, true, "[ERROR](Client)"},
        {3, 3, 2, 4, false, ""},
        {7, 7, 4, 9, true, "[INFO](OTHER)"},
        {7, 6, 4, 9, false, ""},
        {7, 4, 4, 4, true, "[INFO](LED)"},
        {7, 1, 4, 2, false, ""},
        {7, 0, 1, 1, false, ""},
        {0, 7, 0, 1, true, "[OTHER](Server)"},
        {7, 7, 9, 1, false, ""},
        {7, 5, 3, 4, true, "[WARN](LED)"},
    };
    platSetClockOverride(fixedClock);
    for (const FilterCase& c : cases) {
        ASSERT_EQ(zezavaEnableSaveLog(1, c.threshold, c.filter, folder.c_str()), 2);
        // The cases share one file, so only the text added after this point belongs to the case.
        std::string before = dayFile(2024, 3, 5);
        writeLogLine(c.level, c.source, "line\n");
        std::string added = dayFile(2024, 3, 5).substr(before.size());
        if (c.written) {
            EXPECT_EQ(added, std::string("[2024-03-05 07:08:09.123]") + c.head + ": line\n")
                << "threshold " << c.threshold << " filter " << c.filter << " level " << c.level;
        } else {
            EXPECT_EQ(added, "") << "threshold " << c.threshold << " filter " << c.filter << " level " << c.level
                                 << " source " << c.source;
        }
    }
}

TEST_F(LogTest, EnableZeroStopsEveryLineUntilEnabledAgain) {
    platSetClockOverride(fixedClock);
    EXPECT_EQ(zezavaEnableSaveLog(0, 7, 7, nullptr), 0);
    writeLogLine(LOG_FATAL, LOG_SERVER, "silent\n");
    EXPECT_EQ(dayFile(2024, 3, 5), "");
    EXPECT_EQ(zezavaEnableSaveLog(-1, 7, 7, nullptr), 0) << "negative changes nothing";
    writeLogLine(LOG_FATAL, LOG_SERVER, "still silent\n");
    EXPECT_EQ(dayFile(2024, 3, 5), "");
    EXPECT_EQ(zezavaEnableSaveLog(1, 5, 7, folder.c_str()), 2);
    writeLogLine(LOG_FATAL, LOG_SERVER, "back\n");
    EXPECT_NE(dayFile(2024, 3, 5).find("back"), std::string::npos);
}

TEST_F(LogTest, EnableSaveLogResults) {
    platSetClockOverride(fixedClock);
    std::string missing = folder + platPathSeparatorText + "missing";
    // A level outside 0 to 7 gives -1, a filter outside 0 to 7 gives -2, a folder that does not
    // exist gives -3, and a given folder that is taken into use gives 2.
    struct Case {
        int enable, level, filter;
        const char* folder;
        int result;
    } cases[] = {
        {1, 8, 7, nullptr, -1},       {1, -1, 7, nullptr, -1},        {1, 5, 8, nullptr, -2},
        {1, 5, -3, nullptr, -2},      {1, 6, 3, missing.c_str(), -3}, {1, 5, 7, folder.c_str(), 2},
        {1, 0, 7, folder.c_str(), 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zezavaEnableSaveLog(c.enable, c.level, c.filter, c.folder), c.result)
            << "level " << c.level << " filter " << c.filter;
    }
    // -3 still put level 6 and filter 3 in force.
    ASSERT_EQ(zezavaEnableSaveLog(1, 8, 7, nullptr), -1);
    // TRACE is level 6 and passes threshold 6. Filter 3 has the bits of Server and Client, so the
    // LED line (4 & 3 = 0) is dropped. Both checks read the old folder, which stays in use after
    // -3.
    ASSERT_EQ(zezavaEnableSaveLog(1, 6, 3, missing.c_str()), -3);
    writeLogLine(LOG_TRACE, LOG_CLIENT, "trace kept\n");
    writeLogLine(LOG_TRACE, LOG_LED, "led dropped\n");
    EXPECT_NE(dayFile(2024, 3, 5).find("trace kept"), std::string::npos);
    EXPECT_EQ(dayFile(2024, 3, 5).find("led dropped"), std::string::npos);
    // Level 0 succeeds and stops every line.
    ASSERT_EQ(zezavaEnableSaveLog(1, 0, 7, folder.c_str()), 2);
    writeLogLine(LOG_FATAL, LOG_SERVER, "never\n");
    EXPECT_EQ(dayFile(2024, 3, 5).find("never"), std::string::npos);
}

TEST_F(LogTest, FolderTextLimit) {
    // A folder whose "<folder>/Log" text passes 199 bytes is refused with -4.
    std::string deep = folder;
    // Each pass adds 11 bytes and creates that level before going deeper. The loop ends at 200
    // bytes or more, so the text is over the limit even before "/Log" is added.
    while (deep.size() < 200) {
        deep += platPathSeparatorText;
        deep += "abcdefghij";
        platCreateFolder(deep.c_str());
    }
    ASSERT_TRUE(platFolderExists(deep.c_str()));
    EXPECT_EQ(zezavaEnableSaveLog(1, 5, 7, deep.c_str()), -4);
    char kept[256];
    copyLogFolder(kept, sizeof kept);
    EXPECT_EQ(std::string(kept), logFolder) << "a refused folder leaves the old one";
}

TEST_F(LogTest, ConfigFolderAndFallbacks) {
    std::string other = folder + platPathSeparatorText + "other";
    ASSERT_EQ(platCreateFolder(other.c_str()), PLAT_OK);
    writeFile("ConfigA.ini", "[path]\nlogpath=" + other + "\n");
    // With no folder given, the path comes from ConfigA.ini, and 3 reports that source. The lines
    // then go to a Log folder below it, which the call creates.
    EXPECT_EQ(zezavaEnableSaveLog(1, 5, 7, nullptr), 3);
    char now[256];
    copyLogFolder(now, sizeof now);
    EXPECT_EQ(std::string(now), other + platPathSeparatorText + "Log");
    EXPECT_TRUE(platFolderExists(now));

    writeFile("ConfigA.ini", "[path]\nlogpath=" + other + "-missing\n");
    EXPECT_EQ(zezavaEnableSaveLog(1, 5, 7, nullptr), 1) << "a missing config folder falls back to the executable's";
    writeFile("ConfigA.ini", "[path]\nlogpath=\n");
    EXPECT_EQ(zezavaEnableSaveLog(1, 5, 7, nullptr), 1);
    // The length is given because the text begins with a zero byte; without it the string would be
    // empty and the unreadable file would not be tested.
    writeFile("ConfigA.ini", std::string("\x00\xff\x01[[[", 6));
    EXPECT_EQ(zezavaEnableSaveLog(1, 5, 7, nullptr), 1);
    copyLogFolder(now, sizeof now);
    char exe[1024], exeFolder[1024];
    ASSERT_GT(platExecutablePath(exe, sizeof exe), 0);
    ASSERT_GE(platFolderOfPath(exe, exeFolder, sizeof exeFolder), 0);
    // No separator is added before "Log" because the folder text from platFolderOfPath already
    // ends in one.
    EXPECT_EQ(std::string(now), std::string(exeFolder) + "Log");
}

TEST(Version, SdkVersionText) { EXPECT_STREQ(zezavaGetSDKVersion(), "DURIRera_V3.3.0"); }

}  // namespace
