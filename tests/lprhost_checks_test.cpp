// lprhost's own checks: the white-list checker must judge a CSV as the
// library's converter does (same verdict, same first message), the sample
// white lists must convert, and the port of ConfigA.ini must be read as the
// library reads it.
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

const char* const kHeader = "userId,userName,carPlate,phoneNumber,userAddress,carType,begin,end,changeTime,cardID\n";
const char* const kRow = "1,Zhang,A12345,138,1-101,monthly,2026-01-01 00:00,2026-12-31 23:59,2026-01-01 08:00,C1\n";

class CheckerAgainstConverter : public LibraryTest {
protected:
    // The converter's verdict and message for the CSV bytes.
    std::string convert(const std::string& csv, int* result) {
        writeFile("list.csv", csv);
        char error[WHITELIST_ERROR_SIZE] = "";
        *result = convertWhiteListFile("list.csv", "list.txt", error);
        return error;
    }
};

// Each case: the checker finds the converter's first fault (or none).
TEST_F(CheckerAgainstConverter, FirstFaultAndVerdictAgree) {
    const std::string longCell(50, 'x');
    const std::string longLine(1030, 'y');
    const struct {
        const char* what;
        std::string csv;
    } cases[] = {
        {"clean", std::string(kHeader) + kRow + kRow},
        {"empty file", ""},
        {"header only", kHeader},
        {"CR LF line ends", "userId,begin,end,changeTime\r\n1,2026-1-1 0:00,2026-1-2 0:00,2026-1-1 0:00\r\n"},
        {"year", std::string(kHeader) + "1,a,b,c,d,e,2039-01-01 00:00,2026-12-31 23:59,2026-01-01 08:00,f\n"},
        {"month", std::string(kHeader) + "1,a,b,c,d,e,2026-13-01 00:00,2026-12-31 23:59,2026-01-01 08:00,f\n"},
        {"day", std::string(kHeader) + "1,a,b,c,d,e,2026-01-32 00:00,2026-12-31 23:59,2026-01-01 08:00,f\n"},
        {"hour", std::string(kHeader) + "1,a,b,c,d,e,2026-01-01 25:00,2026-12-31 23:59,2026-01-01 08:00,f\n"},
        {"second", std::string(kHeader) + "1,a,b,c,d,e,2026-01-01 10:10:61,2026-12-31 23:59,2026-01-01 08:00,f\n"},
        {"shape", std::string(kHeader) + "1,a,b,c,d,e,26-01-01 00:00,2026-12-31 23:59,2026-01-01 08:00,f\n"},
        {"trailing colon", std::string(kHeader) + "1,a,b,c,d,e,2026-01-01 08:05:,2026-12-31 23:59,2026-01-01 08:00,f\n"},
        {"end before begin", std::string(kHeader) + "1,a,b,c,d,e,2026-02-01 00:00,2026-01-01 00:00,2026-01-01 08:00,f\n"},
        {"end is begin", std::string(kHeader) + "1,a,b,c,d,e,2026-02-01 00:00,2026-02-01 00:00,2026-01-01 08:00,f\n"},
        {"blank data line", std::string(kHeader) + kRow + "\n" + kRow},
        {"row too short", std::string(kHeader) + "1,a,b\n"},
        {"fault in line 4", std::string(kHeader) + kRow + kRow + "1,a,b,c,d,e,2026-01-01 00:00,x,2026-01-01 08:00,f\n"},
        {"missing time column", "userId,carPlate,begin,end\n1,A1,2026-1-1 0:00,2026-1-2 0:00\n"},
        {"times in another order", "changeTime,end,begin,carPlate\n2026-1-1 0:00,2026-1-2 0:00,2026-1-3 0:00,A1\n"},
        {"cell too long", std::string(kHeader) + "1," + longCell + ",b,c,d,e,2026-1-1 0:00,2026-1-2 0:00,2026-1-1 0:00,f\n"},
        {"line too long", std::string(kHeader) + longLine + "\n"},
        {"header too long", longLine + "\n" + kRow},
        {"open quote", std::string(kHeader) + "1,\"a,b\n"},
        {"quote then text", std::string(kHeader) + "1,\"a\"b,c\n"},
        {"quoted comma and bar",
         std::string(kHeader) + "1,\"a,\"\"b|\",c,d,e,f,2026-1-1 0:00,2026-1-2 0:00,2026-1-1 0:00,g\n"},
        {"too many cells", std::string(kHeader) + "1" + std::string(40, ',') + "x\n"},
        {"NUL byte", std::string(kHeader) + std::string("1,a\0b,c\n", 8)},
        {"time fault before a long cell",
         std::string(kHeader) + "1,a,b,c,d,e,2026-13-01 00:00," + longCell + ",2026-01-01 08:00,f\n"},
        {"Chinese header",
         "\xD3\xC3\xBB\xA7ID,\xBF\xAA\xCA\xBC\xCA\xB1\xBC\xE4,\xBD\xE1\xCA\xF8\xCA\xB1\xBC\xE4,"
         "\xB1\xE4\xB8\xFC\xCA\xB1\xBC\xE4\n1,2026-1-1 0:00,2026-1-2 0:00,2026-1-1 0:00\n"},
        {"Chinese header in UTF-8",
         "\xE7\x94\xA8\xE6\x88\xB7ID,\xE5\xBC\x80\xE5\xA7\x8B\xE6\x97\xB6\xE9\x97\xB4\n1,2026-1-1 0:00\n"},
    };
    for (const auto& c : cases) {
        int result = 0;
        std::string converterMessage = convert(c.csv, &result);
        CsvCheck check = checkWhiteListCsv(c.csv);
        EXPECT_EQ(result == 0, check.faults.empty()) << c.what;
        if (result == WHITELIST_ROW_FAILED && !check.faults.empty()) {
            EXPECT_EQ(check.faults[0].message + "\n", converterMessage) << c.what;
        }
    }
}

TEST(CsvChecker, ReportsEveryFaultyRowNotOnlyTheFirst) {
    std::string csv = std::string(kHeader) + kRow + "1,a,b,c,d,e,2026-13-01 00:00,2026-12-31 23:59,2026-01-01 08:00,f\n" +
                      kRow + "\n";
    CsvCheck check = checkWhiteListCsv(csv);
    ASSERT_EQ(check.faults.size(), 2u);
    EXPECT_EQ(check.faults[0].line, 3);
    EXPECT_EQ(check.faults[1].line, 5);
    EXPECT_EQ(check.dataRows, 4);
}

TEST(CsvChecker, EncodingsAndMissingColumnsMakeTheVerdict) {
    const std::string gbkHeader = "\xB3\xB5\xC5\xC6\xBA\xC5\xC2\xEB,begin,end,changeTime\n";  // 车牌号码
    const std::string gbkRow = "\xBE\xA9" "A1,2026-1-1 0:00,2026-1-2 0:00,2026-1-1 0:00\n";  // 京A1
    const struct {
        const char* what;
        std::string csv;
        CsvEncoding encoding;
        bool good;
    } cases[] = {
        {"ASCII", std::string(kHeader) + kRow, CSV_ASCII, true},
        {"GBK", gbkHeader + gbkRow, CSV_GBK, true},
        {"UTF-8", "\xE8\xBD\xA6\xE7\x89\x8C\xE5\x8F\xB7\xE7\xA0\x81,begin,end,changeTime\n", CSV_UTF8, false},
        {"UTF-8 with BOM", "\xEF\xBB\xBFuserId,begin,end,changeTime\n1,2026-1-1 0:00,2026-1-2 0:00,2026-1-1 0:00\n",
         CSV_UTF8_BOM, false},
        {"neither", "userId,begin\n\xFF\xFE,x\n", CSV_UNKNOWN, false},
        {"no changeTime column", "userId,carPlate,begin,end\n", CSV_ASCII, false},
    };
    for (const auto& c : cases) {
        CsvCheck check = checkWhiteListCsv(c.csv);
        EXPECT_EQ(check.encoding, c.encoding) << c.what;
        std::vector<std::string> lines;
        EXPECT_EQ(describeCsvCheck(check, &lines), c.good) << c.what;
    }
    CsvCheck gbk = checkWhiteListCsv(gbkHeader + gbkRow);
    EXPECT_EQ(gbk.headerColumn[2], 0);  // carPlate found by its Chinese word
}

class SampleWhiteLists : public LibraryTest {};

// The shipped samples convert, both to the same header, and the checker
// passes them.
TEST_F(SampleWhiteLists, BothSamplesConvert) {
    std::string header[2];
    const char* const names[2] = {"whitelist-zh.csv", "whitelist-en.csv"};
    for (int i = 0; i < 2; ++i) {
        std::string path = std::string(DURIRERA_SAMPLES_DIR) + "/" + names[i];
        std::string bytes = readFile(path);
        ASSERT_FALSE(bytes.empty()) << path;
        writeFile(names[i], bytes);
        char error[WHITELIST_ERROR_SIZE] = "";
        EXPECT_EQ(convertWhiteListFile(names[i], "sample.txt", error), 0) << names[i] << ": " << error;
        std::string txt = readFile("sample.txt");
        header[i] = txt.substr(0, txt.find('\n') + 1);
        std::vector<std::string> lines;
        EXPECT_TRUE(describeCsvCheck(checkWhiteListCsv(bytes), &lines)) << names[i];
    }
    EXPECT_EQ(header[0], "userId|userName|carPlate|phoneNumber|userAddress|carType|begin|end|changeTime|cardID|\r\n");
    EXPECT_EQ(header[0], header[1]);
}

class ConfigPortTest : public LibraryTest {};

// Each case: the expected reading, and the library's own reading of the
// same file agrees with it.
TEST_F(ConfigPortTest, ReadAsTheLibraryReadsIt) {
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
        int libraryPort = read == INI_OK ? static_cast<int>(std::strtol(value, nullptr, 0) & 0xFFFF) : -1;
        // A byte-order mark: iniparser refuses the file, the Windows
        // profile functions may read it; either way the host says which.
        if (read == INI_OK) {
            EXPECT_TRUE(p.status == CONFIG_PORT_OK || p.status == CONFIG_PORT_ZERO ||
                        p.status == CONFIG_PORT_NOT_NUMBER) << c.text;
            EXPECT_EQ(libraryPort, p.port) << c.text;
        } else {
            EXPECT_TRUE(p.status == CONFIG_PORT_NO_KEY || p.byteOrderMark) << c.text;
        }
    }
}

}  // namespace
