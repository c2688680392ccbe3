// lprhost's own checks: the white-list report (the library's verdict and
// the encoding hint), the sample white lists, and the port of ConfigA.ini
// read as the library reads it.
#include <algorithm>
#include <string>
#include <vector>

#include <cstdlib>

#include "config_port.h"
#include "csv_check.h"
#include "platform/ini.h"
#include "support/harness.h"
#include "whitelist/convert.h"

using namespace testing_support;

namespace {

// Ten column names, and kRow below has ten fields in the same order, so the two joined make a list
// of one complete record. Both are plain ASCII, which is why the first case expects CSV_ASCII.
const char* const kHeader = "userId,userName,carPlate,phoneNumber,userAddress,carType,begin,end,changeTime,cardID\n";
const char* const kRow = "1,Zhang,A12345,138,1-101,monthly,2026-01-01 00:00,2026-12-31 23:59,2026-01-01 08:00,C1\n";

// The report: the library's verdict, with the encoding hint on top.
TEST(CsvReport, EncodingAndTheLibrarysVerdictMakeTheReport) {
    const std::string gbkHeader = "\xB3\xB5\xC5\xC6\xBA\xC5\xC2\xEB,begin,end,changeTime\n";  // 车牌号码
    // The literal is split after \xA9 because a hex escape swallows every hex digit that follows:
    // written in one piece, "\xA9A1" would be read as a single escape too large for a char.
    const std::string gbkRow =
        "\xBE\xA9"
        "A1,2026-1-1 0:00,2026-1-2 0:00,2026-1-1 0:00\n";  // 京A1
    const struct {
        const char* what;
        std::string csv;
        CsvEncoding encoding;
        // This value is handed straight to describeCsvCheck and no conversion runs in this test.
        // That is why "ASCII" and "faulty row" can share one text and still expect opposite
        // verdicts; the text itself only decides the encoding.
        int result;  // the library's
        // A result of 0 is not enough for a good verdict: both UTF-8 cases carry 0 and must still
        // end in "NOT OK", because the encoding counts as well.
        bool good;
        const char* line;  // a line the report holds
    } cases[] = {
        {"ASCII", std::string(kHeader) + kRow, CSV_ASCII, 0, true, "OK, the library converts this file"},
        {"GBK", gbkHeader + gbkRow, CSV_GBK, 0, true, "encoding: GBK (as the library expects)"},
        {"UTF-8", "\xE8\xBD\xA6\xE7\x89\x8C\xE5\x8F\xB7\xE7\xA0\x81,begin,end,changeTime\n", CSV_UTF8, 0, false,
         "encoding: UTF-8 - the library reads GBK: Chinese header words are not recognised and Chinese"},
        {"UTF-8 with BOM", "\xEF\xBB\xBFuserId,begin,end,changeTime\n", CSV_UTF8_BOM, 0, false, "NOT OK"},
        {"neither", "userId,begin\n\xFF\xFE,x\n", CSV_UNKNOWN, -100, false,
         "encoding: neither GBK nor UTF-8 - save the file as GBK"},
        {"faulty row", std::string(kHeader) + kRow, CSV_ASCII, -100, false, "faulty row: MESSAGE"},
        {"not a CSV", std::string(kHeader), CSV_ASCII, -4, false, "not a CSV: the path holds no \".csv\""},
        {"unreadable", std::string(kHeader), CSV_ASCII, -1, false, "cannot be converted: MESSAGE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(csvEncodingOf(c.csv), c.encoding) << c.what;
        std::vector<std::string> lines;
        EXPECT_EQ(describeCsvCheck(c.result, "MESSAGE", c.encoding, &lines), c.good) << c.what;
        // The expected line must match a whole entry but may stand anywhere in the report; only
        // the verdict is tied to a place, the last line.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.what;
        EXPECT_EQ(lines.back(), c.good ? "OK, the library converts this file" : "NOT OK") << c.what;
    }
}

class SampleWhiteLists : public LibraryTest {};

// The shipped samples convert, both to the same header, and the check
// passes them.
TEST_F(SampleWhiteLists, BothSamplesConvert) {
    std::string header[2];
    const char* const names[2] = {"whitelist-zh.csv", "whitelist-en.csv"};
    for (int i = 0; i < 2; ++i) {
        std::string path = std::string(DURIRERA_SAMPLES_DIR) + "/" + names[i];
        std::string bytes = readFile(path);
        ASSERT_FALSE(bytes.empty()) << path;
        // The sample is copied under its bare name, so the conversion and the check below both
        // read this copy instead of the shipped file.
        writeFile(names[i], bytes);
        char error[WHITELIST_ERROR_SIZE] = "";
        EXPECT_EQ(convertWhiteListFile(names[i], "sample.txt", error), 0) << names[i] << ": " << error;
        std::string txt = readFile("sample.txt");
        // Keeps the first line with its line feed. If the output held no line feed, find would
        // return npos, npos + 1 wraps to 0, and the empty header would fail the comparison after
        // the loop.
        header[i] = txt.substr(0, txt.find('\n') + 1);
        char message[128] = "";
        int r = zezavaCheckWhiteList(names[i], message, sizeof message);
        std::vector<std::string> lines;
        EXPECT_TRUE(describeCsvCheck(r, message, csvEncodingOf(bytes), &lines)) << names[i];
    }
    // The converted header puts a '|' after each name, the last one included, and ends in CR LF,
    // unlike the comma-separated input.
    EXPECT_EQ(header[0], "userId|userName|carPlate|phoneNumber|userAddress|carType|begin|end|changeTime|cardID|\r\n");
    EXPECT_EQ(header[0], header[1]);
}

class ConfigPortTest : public LibraryTest {};

// Each case: the expected reading, and the library's own reading of the
// same file agrees with it.
TEST_F(ConfigPortTest, ReadAsTheLibraryReadsIt) {
    // The number forms all come to 9000: 0x2328 is hex, 021450 is octal (8192 + 512 + 256 + 40),
    // and 74536 - 65536 = 9000. By the same cut to 16 bits, 65536 becomes 0 and gets a status of
    // its own.
    const struct {
        const char* text;
        ConfigPortStatus status;
        int port;
    } cases[] = {
        {"[server]\nport = 9000\n", CONFIG_PORT_OK, 9000},
        {"[SERVER]\r\nPort=0x2328 ; hex\r\n", CONFIG_PORT_OK, 9000},
        {"[server]\nport = 021450\n", CONFIG_PORT_OK, 9000},
        {"[server]\nport = \"9000\"\n", CONFIG_PORT_OK, 9000},
        {"[server]\nport = 74536\n", CONFIG_PORT_OK, 9000},  // low 16 bits
        {"[server]\nport = 65536\n", CONFIG_PORT_ZERO, 0},
        {"[server]\nport = abc\n", CONFIG_PORT_NOT_NUMBER, 0},
        {"[server]\nport =\n", CONFIG_PORT_NOT_NUMBER, 0},
        {"[path]\nport = 9000\n", CONFIG_PORT_NO_KEY, 0},
        {"\xEF\xBB\xBF[server]\nport = 9000\n", CONFIG_PORT_OK, 9000},
    };
    for (const auto& c : cases) {
        ConfigPort p = configPortOfText(c.text);
        EXPECT_EQ(p.status, c.status) << c.text;
        EXPECT_EQ(p.port, c.port) << c.text;
        EXPECT_EQ(p.byteOrderMark, c.text[0] == '\xEF') << c.text;
        writeFile("ConfigA.ini", c.text);
        char value[256] = "";
        int read = iniReadString(CONFIG_FILE_PATH, "server:port", value, sizeof value);
        // Base 0 lets strtol take decimal, 0x hex and leading-zero octal, and the mask keeps the
        // low 16 bits. For "abc" or an empty value strtol gives 0, which matches the port expected
        // with CONFIG_PORT_NOT_NUMBER.
        int libraryPort = read == INI_OK ? static_cast<int>(std::strtol(value, nullptr, 0) & 0xFFFF) : -1;
        // A byte-order mark: iniparser refuses the file, the Windows
        // profile functions may read it; either way the host says which.
        if (read == INI_OK) {
            EXPECT_TRUE(p.status == CONFIG_PORT_OK || p.status == CONFIG_PORT_ZERO ||
                        p.status == CONFIG_PORT_NOT_NUMBER)
                << c.text;
            EXPECT_EQ(libraryPort, p.port) << c.text;
        } else {
            EXPECT_TRUE(p.status == CONFIG_PORT_NO_KEY || p.byteOrderMark) << c.text;
        }
    }
}

}  // namespace
