// CSV white lists into the camera's text form: cells, header words, times,
// row checks and the file-level results.
#include <cstring>
#include <random>
#include <string>

#include "platform/platform.h"
#include "support/harness.h"
#include "whitelist/convert.h"

using namespace testing_support;

namespace {

const char* const kHeaderOut = "userId|userName|carPlate|phoneNumber|userAddress|carType|begin|end|changeTime|cardID|";

// Three valid times and their normalised forms, for rows that test other
// cells.
const char* const kTimes = "2021-03-09 08:05,2021-03-10 08:05,2021-03-09 08:05";
const char* const kTimesOut = "2021-03-09 08:05:00|2021-03-10 08:05:00|2021-03-09 08:05:00";

struct Converted {
    int result;
    std::string txt;
    std::string error;
};

class ConvertTest : public LibraryTest {
  protected:
    // Writes csv to list.csv and converts it into list.txt.
    Converted convert(const std::string& csv, const std::string& name = "list.csv") {
        writeFile(name, csv);
        char error[WHITELIST_ERROR_SIZE] = "";
        Converted c;
        c.result = convertWhiteListFile(name.c_str(), "list.txt", error);
        c.txt = readFile("list.txt");
        c.error = error;
        return c;
    }
};

// One data row after the given header, converted on its own.
struct RowResult {
    int code;
    std::string output;
    std::string error;
};

RowResult convertRow(const std::string& header, const std::string& row) {
    WhiteListConversion c;
    resetWhiteListConversion(&c);
    char out[WHITELIST_LINE_SIZE];
    char error[WHITELIST_ERROR_SIZE] = "";
    EXPECT_EQ(convertWhiteListRow(&c, header.c_str(), out, 0, error), 0) << header;
    RowResult r;
    r.code = convertWhiteListRowBytes(&c, row.data(), row.size(), out, 1, error);
    r.output = out;
    r.error = error;
    return r;
}

std::string headerOf(const std::string& header) {
    WhiteListConversion c;
    resetWhiteListConversion(&c);
    char out[WHITELIST_LINE_SIZE];
    EXPECT_EQ(convertWhiteListRow(&c, header.c_str(), out, 0, nullptr), 0);
    return out;
}

TEST(WhiteListHeader, WordsOfEitherLanguageAndAnyOrderGiveTheFixedHeader) {
    const char* headers[] = {
        "userId,userName,carPlate,phoneNumber,userAddress,carType,begin,end,changeTime,cardID",
        "用户ID,用户名,车牌号码,手机号,房号,车辆类别,开始时间,结束时间,变更时间,卡号",
        "cardID,changeTime,end,begin,carType,userAddress,phoneNumber,carPlate,userName,userId",
        "卡号,备注,变更时间,end,开始时间,carType,房号,phoneNumber,车牌号码,userName,用户ID",
    };
    for (const char* h : headers) EXPECT_EQ(headerOf(h), kHeaderOut) << h;
}

TEST(WhiteListHeader, MissingWordsAndRepeatedWords) {
    // No userId word: the first column stands in, unchanged.
    EXPECT_EQ(headerOf("名字,carPlate"), "名字||carPlate||||||||");
    // Unknown words are ignored; an empty header gives empty fields.
    EXPECT_EQ(headerOf("x,y,z"), "x||||||||||");
    EXPECT_EQ(headerOf(""), "||||||||||");
    // Words are compared whole and case-sensitively.
    EXPECT_EQ(headerOf("userid,CarPlate,carPlate "), "userid||||||||||");
}

TEST(WhiteListRows, FieldsFollowTheHeaderMap) {
    // Columns in another order come out in the fixed order.
    RowResult r = convertRow("cardID,end,carPlate,begin,userId,changeTime",
                             "C1,2021-03-10 08:05,京A12345,2021-03-09 08:05,U1,2021-03-09 08:05");
    EXPECT_EQ(r.code, 0) << r.error;
    EXPECT_EQ(r.output, "U1||京A12345||||2021-03-09 08:05:00|2021-03-10 08:05:00|2021-03-09 08:05:00|C1");
    // No userId word: the first column is the userId; no cardID: empty last field.
    r = convertRow("begin,end,changeTime,carPlate", std::string(kTimes) + ",P1");
    EXPECT_EQ(r.code, 0) << r.error;
    EXPECT_EQ(r.output, "2021-03-09 08:05:00||P1||||" + std::string(kTimesOut) + "|");
    // The same key twice: the rightmost column wins.
    r = convertRow("begin,end,changeTime,userId,userId", std::string(kTimes) + ",left,right");
    EXPECT_EQ(r.output, "right||||||" + std::string(kTimesOut) + "|");
}

TEST(WhiteListRows, CellGrammar) {
    struct Case {
        const char* cells;
        const char* fields;  // userId|userName|carPlate
    } cases[] = {
        {"a,b,c", "a|b|c"},
        {"a,b,c,", "a|b|c"},  // a comma at the end opens no cell
        {",b,c", "|b|c"},     // a comma first: empty first cell
        {"a,,c", "a||c"},
        {"a,b,\"c\"", "a|b|c"},                  // last cell quoted: no extra cell
        {"\"q\"\"uo,te\",b,c", "q\"uo,te|b|c"},  // doubled quote and a comma inside
        {"\"\",b,c", "|b|c"},
        {"a|1,\"b|2\",c", "a;1|b;2|c"},    // bars become semicolons, also quoted
        {"a\"b,c\",d", "a\"b|c\"|d"},      // quotes inside an unquoted cell are text
        {"\" a \", b ,c ", " a | b |c "},  // nothing is trimmed
    };
    for (const Case& c : cases) {
        RowResult r = convertRow("begin,end,changeTime,userId,userName,carPlate", std::string(kTimes) + "," + c.cells);
        EXPECT_EQ(r.code, 0) << c.cells << ": " << r.error;
        EXPECT_EQ(r.output, std::string(c.fields) + "||||" + kTimesOut + "|") << c.cells;
    }
}

TEST(WhiteListRows, RowsTheBuffersCannotHoldAreRefused) {
    const std::string header = "begin,end,changeTime,userId";
    const std::string prefix = std::string(kTimes) + ",";
    std::string cells36 = prefix;
    for (int i = 3; i < 36; ++i) cells36 += "x,";
    std::string longLine = prefix;
    while (longLine.size() < 1023) longLine += std::string(40, 'y') + ",";
    struct Case {
        std::string row;
        int code;
        const char* message;
    } cases[] = {
        {prefix + std::string(49, 'a'), 0, ""},
        {prefix + std::string(50, 'a'), WHITELIST_CELL_TOO_LONG, "第2行第D列 超过49字节\n"},
        {prefix + "\"" + std::string(49, 'a') + "\"\"\"", WHITELIST_CELL_TOO_LONG, "第2行第D列 超过49字节\n"},
        {prefix + "\"abc,def", WHITELIST_BAD_QUOTE, "第2行第D列 引号不成对\n"},
        {prefix + "\"abc\"def,x", WHITELIST_BAD_QUOTE, "第2行第D列 引号不成对\n"},
        {prefix + "\"", WHITELIST_BAD_QUOTE, "第2行第D列 引号不成对\n"},
        {prefix + "ab" + std::string(1, '\0') + "c", WHITELIST_NUL_BYTE, "第2行第D列 含有空字节\n"},
        {cells36, 0, ""},  // 36 cells and a trailing comma
        {cells36 + "x", WHITELIST_TOO_MANY_CELLS, "第2行 超过36列\n"},
        {longLine.substr(0, 1023), 0, ""},
        {longLine.substr(0, 1024), WHITELIST_LINE_TOO_LONG, "第2行 超过1023字节\n"},
    };
    for (const Case& c : cases) {
        RowResult r = convertRow(header, c.row);
        EXPECT_EQ(r.code, c.code) << c.row.size() << ": " << r.error;
        if (c.code != 0) {
            EXPECT_EQ(r.error, c.message);
        }
    }
}

TEST(WhiteListTimes, ShapesAndNumbers) {
    struct Case {
        const char* begin;
        int code;
        const char* text;  // normalised begin, or the message
    } cases[] = {
        {"2021-3-9 8:05", 0, "2021-03-09 08:05:00"},
        {"2021/03/09 08:05:00", 0, "2021-03-09 08:05:00"},
        {"2021/3-09 8:5", 0, "2021-03-09 08:05:00"},
        {"2021-02-30 24:00", 0, "2021-02-30 24:00:00"},  // the text is not normalised
        {"2021-02-01 10:60:60", 0, "2021-02-01 10:60:60"},
        {"21-03-09 08:05", WHITELIST_BAD_TIME, "第2行第A列 日期错误或格式错误或日期不能为空\n"},
        {"2021-03-09 08:05:", WHITELIST_BAD_TIME, "第2行第A列 日期错误或格式错误或日期不能为空\n"},
        {"2021-03-09  08:05", WHITELIST_BAD_TIME, "第2行第A列 日期错误或格式错误或日期不能为空\n"},
        {"2021-03-09 08:05:00:00", WHITELIST_BAD_TIME, "第2行第A列 日期错误或格式错误或日期不能为空\n"},
        {"2021-03-0908:05:00", WHITELIST_BAD_TIME, "第2行第A列 日期错误或格式错误或日期不能为空\n"},
        {"", WHITELIST_BAD_TIME, "第2行第A列 日期错误或格式错误或日期不能为空\n"},
        {"2039-01-01 00:00", WHITELIST_YEAR, "第2行第A列 年份错了\n"},
        {"1969-12-31 23:00", WHITELIST_YEAR, "第2行第A列 年份错了\n"},
        {"2021-13-01 00:00", WHITELIST_MONTH, "第2行第A列 月份错了\n"},
        {"2021-00-01 00:00", WHITELIST_MONTH, "第2行第A列 月份错了\n"},
        {"2021-02-32 00:00", WHITELIST_DAY, "第2行第A列 日期错了\n"},
        {"2021-02-01 25:00", WHITELIST_HOUR, "第2行第A列 小时错了\n"},
        {"2021-02-01 10:61", WHITELIST_MINUTE, "第2行第A列 分钟错了\n"},
        {"2021-02-01 10:10:61", WHITELIST_MINUTE, "第2行第A列 分钟错了\n"},
        // Within the year range but past the 32-bit count: not given.
        {"2038-12-31 00:00", WHITELIST_BAD_TIME, "第2行第A列 日期错误或格式错误或日期不能为空\n"},
    };
    for (const Case& c : cases) {
        RowResult r = convertRow("begin,end,changeTime", std::string(c.begin) + ",2037-12-31 00:00,2021-01-01 00:00");
        EXPECT_EQ(r.code, c.code) << c.begin;
        if (c.code == 0) {
            // Without a userId word the first column (begin) stands in for it.
            EXPECT_EQ(r.output, std::string(c.text) + "||||||" + c.text + "|2037-12-31 00:00:00|2021-01-01 00:00:00|")
                << c.begin;
        } else {
            EXPECT_EQ(r.error, c.text) << c.begin;
        }
    }
}

int32_t secondsOf(const char* text) {
    char cell[WHITELIST_CELL_SIZE];
    int32_t seconds = -1;
    EXPECT_EQ(parseDateTime(text, cell, &seconds), 0) << text;
    return seconds;
}

TEST(WhiteListTimes, CountRollsOverAndIgnoresDaylightSaving) {
    EXPECT_EQ(secondsOf("2021-02-30 00:00"), secondsOf("2021-03-02 00:00"));
    EXPECT_EQ(secondsOf("2021-03-09 24:00"), secondsOf("2021-03-10 00:00"));
    EXPECT_EQ(secondsOf("2021-03-09 10:60"), secondsOf("2021-03-09 11:00"));
    EXPECT_EQ(secondsOf("2021-03-09 08:05:01") - secondsOf("2021-03-09 08:05"), 1);
    // Standard time all year: summer and winter are whole days apart in any
    // time zone.
    EXPECT_EQ(secondsOf("2021-07-01 12:00") - secondsOf("2021-01-01 12:00"), 181 * 86400);
    EXPECT_EQ(checkDateTimeShape("2021-3-9 8:05"), 1);
    EXPECT_EQ(checkDateTimeShape("2021-3-9 8:5"), 0);      // 12 characters
    EXPECT_EQ(checkDateTimeShape("abcd-ef-gh ij:kl"), 1);  // digits are not required by the shape
    char cell[WHITELIST_CELL_SIZE];
    int32_t seconds = 0;
    EXPECT_EQ(parseDateTime("abcd-ef-gh ij:kl", cell, &seconds), WHITELIST_YEAR);
    EXPECT_EQ(parseDateTime("2021-03-09", cell, &seconds), WHITELIST_BAD_TIME);
}

TEST(WhiteListRows, TimeChecksAfterTheLastCell) {
    struct Case {
        const char* header;
        const char* row;
        int code;
        const char* message;
    } cases[] = {
        {"begin,end,changeTime", "2021-03-09 08:05,2021-03-09 08:05,2021-03-09 08:05", WHITELIST_END_IS_BEGIN,
         "第2行 结束时间 = 开始时间\n"},
        {"begin,end,changeTime", "2021-03-09 08:05,2021-03-09 08:04:59,2021-03-09 08:05", WHITELIST_END_BEFORE_BEGIN,
         "第2行 结束时间 < 开始时间\n"},
        // changeTime is not compared with the others.
        {"begin,end,changeTime", "2021-03-09 08:05,2021-03-10 08:05,2020-01-01 00:00", 0, ""},
        // A row too short to reach a time column, a blank row, an empty cell.
        {"userId,begin,end,changeTime", "u1", WHITELIST_BAD_TIME, "第2行第B列 日期错误或格式错误或日期不能为空\n"},
        {"userId,begin,end,changeTime", "", WHITELIST_BAD_TIME, "第2行第B列 日期错误或格式错误或日期不能为空\n"},
        {"userId,begin,end,changeTime", "u1,2021-03-09 08:05,,2021-03-09 08:05", WHITELIST_BAD_TIME,
         "第2行第C列 日期错误或格式错误或日期不能为空\n"},
        // A time key the header does not name stands at the empty cell 36.
        {"begin,end", "2021-03-09 08:05,2021-03-10 08:05", WHITELIST_BAD_TIME,
         "第2行第e列 日期错误或格式错误或日期不能为空\n"},
        // The first failing cell ends the row, before the later checks.
        {"begin,end,changeTime", "2021-13-09 08:05,2021-03-09 08:05,x", WHITELIST_MONTH, "第2行第A列 月份错了\n"},
        {"end,begin,changeTime", "2021-03-09 08:05,2021-03-09 25:05,x", WHITELIST_HOUR, "第2行第B列 小时错了\n"},
    };
    for (const Case& c : cases) {
        RowResult r = convertRow(c.header, c.row);
        EXPECT_EQ(r.code, c.code) << c.row;
        if (c.code != 0) {
            EXPECT_EQ(r.error, c.message) << c.row;
        }
    }
}

TEST(WhiteListRows, ColumnLettersRunPastZ) {
    char text[WHITELIST_ERROR_SIZE];
    formatWhiteListError(WHITELIST_BAD_TIME, 12, 26, text);
    EXPECT_STREQ(text, "第12行第[列 日期错误或格式错误或日期不能为空\n");
    formatWhiteListError(WHITELIST_DAY, 3, 3, nullptr);  // no buffer: nothing written
}

const char* const kCsv =
    "userId,userName,carPlate,begin,end,changeTime\n"
    "1,张三,京A00001,2021-3-9 8:05,2022-3-9 8:05,2021-3-9 8:05\n"
    "2,李四,京A00002,2021/03/09 08:05:00,2022/03/09 08:05:00,2021/03/09 08:05:00\n";
// Keys the header does not name give empty header fields too.
const char* const kPartialHeaderOut = "userId|userName|carPlate||||begin|end|changeTime||";
const char* const kTxt =
    "userId|userName|carPlate||||begin|end|changeTime||\r\n"
    "1|张三|京A00001||||2021-03-09 08:05:00|2022-03-09 08:05:00|2021-03-09 08:05:00|\r\n"
    "2|李四|京A00002||||2021-03-09 08:05:00|2022-03-09 08:05:00|2021-03-09 08:05:00|\r\n";

TEST_F(ConvertTest, LfAndCrLfInputBothGiveCrLfOutput) {
    Converted lf = convert(kCsv);
    EXPECT_EQ(lf.result, 0) << lf.error;
    EXPECT_EQ(lf.txt, kTxt);
    std::string crlf;
    for (const char* p = kCsv; *p != '\0'; ++p) crlf += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
    Converted c = convert(crlf);
    EXPECT_EQ(c.result, 0) << c.error;
    EXPECT_EQ(c.txt, kTxt);
    // The last line may end without a line end.
    std::string open(kCsv);
    open.pop_back();
    EXPECT_EQ(convert(open).txt, kTxt);
}

TEST_F(ConvertTest, EmptyCsvAndHeaderOnly) {
    Converted empty = convert("");
    EXPECT_EQ(empty.result, 0);
    EXPECT_TRUE(platPathExists("list.txt"));
    EXPECT_EQ(empty.txt, "");
    Converted header = convert("userId,begin,end,changeTime\n");
    EXPECT_EQ(header.result, 0);
    EXPECT_EQ(header.txt, "userId||||||begin|end|changeTime||\r\n");
}

TEST_F(ConvertTest, FailingRowKeepsTheLinesBeforeIt) {
    std::string csv = "userId,userName,carPlate,begin,end,changeTime\n";
    std::string expected = std::string(kPartialHeaderOut) + "\r\n";
    for (int row = 2; row <= 6; ++row) {
        csv += std::to_string(row) + ",n,p,2021-3-9 8:05,2022-3-9 8:05,2021-3-9 8:05\n";
        expected += std::to_string(row) + "|n|p||||2021-03-09 08:05:00|2022-03-09 08:05:00|2021-03-09 08:05:00|\r\n";
    }
    csv += "7,n,p,2021-3-32 8:05,2022-3-9 8:05,2021-3-9 8:05\n";
    csv += "8,n,p,2021-3-9 8:05,2022-3-9 8:05,2021-3-9 8:05\n";
    Converted c = convert(csv);
    EXPECT_EQ(c.result, WHITELIST_ROW_FAILED);
    EXPECT_EQ(c.error, "第7行第D列 日期错了\n");
    EXPECT_EQ(c.txt, expected);
    // A blank second line fails at the begin column.
    c = convert("userId,userName,carPlate,begin,end,changeTime\n\n");
    EXPECT_EQ(c.result, WHITELIST_ROW_FAILED);
    EXPECT_EQ(c.error, "第2行第D列 日期错误或格式错误或日期不能为空\n");
    EXPECT_EQ(c.txt, std::string(kPartialHeaderOut) + "\r\n");
}

TEST_F(ConvertTest, FileLevelResults) {
    char error[WHITELIST_ERROR_SIZE];
    writeFile("list.CSV", kCsv);
    EXPECT_EQ(convertWhiteListFile("list.CSV", "list.txt", error), WHITELIST_FILE_ERROR);
    EXPECT_STREQ(error, "非csv文件\n");
    EXPECT_FALSE(platPathExists("list.txt"));

    writeFile("list.csv.bak", kCsv);
    EXPECT_EQ(convertWhiteListFile("list.csv.bak", "list.txt", error), 0);
    EXPECT_EQ(readFile("list.txt"), kTxt);

    EXPECT_EQ(convertWhiteListFile("list.csv.bak", "no-such-folder/list.txt", error), WHITELIST_FILE_ERROR);
    EXPECT_STREQ(error, "txt 文件打开错误\n");

    EXPECT_EQ(convertWhiteListFile("missing.csv", "out.txt", error), WHITELIST_FILE_ERROR);
    EXPECT_STREQ(error, "csv 文件打开错误\n");
    EXPECT_TRUE(platPathExists("out.txt"));  // created before the CSV was looked for
    EXPECT_EQ(readFile("out.txt"), "");

    EXPECT_EQ(convertWhiteListFile(nullptr, "out.txt", nullptr), WHITELIST_FILE_ERROR);
    EXPECT_EQ(convertWhiteListFile("list.csv.bak", nullptr, nullptr), WHITELIST_FILE_ERROR);
}

TEST_F(ConvertTest, HostileFilesEndInAClearError) {
    struct Case {
        std::string csv;
        const char* message;
    } cases[] = {
        {std::string("userId,begin\n1,20") + std::string(1, '\0') + "21-03-09 08:05\n", "第2行第B列 含有空字节\n"},
        {std::string(5000, 'x') + "\n", "第1行 超过1023字节\n"},
        {"userId\n" + std::string(100000, ','), "第2行 超过1023字节\n"},
        {"userId\n\"" + std::string(30, 'q'), "第2行第A列 引号不成对\n"},
        // A CR that is not directly before the LF stays in the cell.
        {"begin,end,changeTime\n2021-03-09 08:05,2021-03-10 08:05,2021-03-09 08:05\r\r\n",
         "第2行第C列 日期错误或格式错误或日期不能为空\n"},
    };
    for (const Case& c : cases) {
        Converted r = convert(c.csv);
        EXPECT_EQ(r.result, WHITELIST_ROW_FAILED);
        EXPECT_EQ(r.error, c.message);
    }
    // Binary data: some row fails, nothing hangs or overruns.
    std::mt19937 random(7);
    std::string noise;
    for (int i = 0; i < 200000; ++i) noise += static_cast<char>(random() & 0xFF);
    EXPECT_EQ(convert(noise).result, WHITELIST_ROW_FAILED);
}

TEST_F(ConvertTest, ShortWriteIsReportedAndNotTakenForSuccess) {
    if (!platPathExists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    writeFile("big.csv", [] {
        std::string csv = "userId,begin,end,changeTime\n";
        for (int i = 0; i < 400; ++i) csv += std::to_string(i) + ",2021-3-9 8:05,2022-3-9 8:05,2021-3-9 8:05\n";
        return csv;
    }());
    char error[WHITELIST_ERROR_SIZE];
    EXPECT_EQ(convertWhiteListFile("big.csv", "/dev/full", error), WHITELIST_FILE_ERROR);
    EXPECT_STREQ(error, "txt 文件写入错误\n");
    EXPECT_TRUE(consoleContains("no write ! error:"));
}

}  // namespace
