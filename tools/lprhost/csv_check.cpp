// lprhost: the white-list CSV checker (see csv_check.h).
//
// The rules are the converter's: a line ends at LF (one CR before it goes
// with it); cells split at commas, a cell opened by '"' runs to its closing
// quote ("" is one quote) which a comma or the line's end must follow; at
// most 1,023 bytes a line, 36 cells, 49 bytes a cell, no NUL; '|' counts as
// ';'. The header maps Chinese or English words to the ten keys (a later
// column wins; userId defaults to the first column). A data row needs the
// three date-times, each of the shape YYYY-M-D h:m[:s] with '-' or '/' in
// the date and numbers in range, a positive seconds count, and an end after
// its begin.
#include "csv_check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

const char* const csvKeyNames[10] = {"userId",  "userName", "carPlate", "phoneNumber", "userAddress",
                                     "carType", "begin",    "end",      "changeTime",  "cardID"};

namespace {

enum { CELLS = 36, EMPTY_CELL = 36, CELL_TEXT = 49, LINE_TEXT = 1023 };
enum { KEY_BEGIN = 6, KEY_END = 7, KEY_CHANGE_TIME = 8 };
enum {
    YEAR = -2, MONTH = -3, DAY = -4, HOUR = -5, MINUTE = -6, END_BEFORE_BEGIN = -8, END_IS_BEGIN = -9,
    BAD_TIME = -12, LINE_TOO_LONG = -13, TOO_MANY_CELLS = -14, CELL_TOO_LONG = -15, BAD_QUOTE = -16,
    NUL_BYTE = -17
};

const struct {
    const char* text;
    int key;
} headerWords[] = {
    {"用户ID", 0},      {"userId", 0},      {"用户名", 1},   {"userName", 1},   {"车牌号码", 2},
    {"carPlate", 2},    {"手机号", 3},      {"phoneNumber", 3}, {"房号", 4},    {"userAddress", 4},
    {"车辆类别", 5},    {"carType", 5},     {"开始时间", 6}, {"begin", 6},      {"结束时间", 7},
    {"end", 7},         {"变更时间", 8},    {"changeTime", 8}, {"卡号", 9},     {"cardID", 9},
};

const int timeKeys[3] = {KEY_BEGIN, KEY_END, KEY_CHANGE_TIME};

std::string message(int code, int line, int column) {
    const char* format;
    switch (code) {
    case YEAR: format = "第%d行第%c列 年份错了"; break;
    case MONTH: format = "第%d行第%c列 月份错了"; break;
    case DAY: format = "第%d行第%c列 日期错了"; break;
    case HOUR: format = "第%d行第%c列 小时错了"; break;
    case MINUTE: format = "第%d行第%c列 分钟错了"; break;
    case END_BEFORE_BEGIN: format = "第%d行 结束时间 < 开始时间"; break;
    case END_IS_BEGIN: format = "第%d行 结束时间 = 开始时间"; break;
    case BAD_TIME: format = "第%d行第%c列 日期错误或格式错误或日期不能为空"; break;
    case LINE_TOO_LONG: format = "第%d行 超过1023字节"; break;
    case TOO_MANY_CELLS: format = "第%d行 超过36列"; break;
    case CELL_TOO_LONG: format = "第%d行第%c列 超过49字节"; break;
    case BAD_QUOTE: format = "第%d行第%c列 引号不成对"; break;
    case NUL_BYTE: format = "第%d行第%c列 含有空字节"; break;
    default: format = "第%d行 错误"; break;
    }
    char text[128];
    std::snprintf(text, sizeof text, format, line, static_cast<char>('A' + column));
    return text;
}

// ---- encodings ---------------------------------------------------------------
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) continue;
        size_t trail = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
        if (trail == 0 || i + trail >= s.size()) return false;
        for (size_t k = 1; k <= trail; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += trail;
    }
    return true;
}

bool validGbk(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) continue;
        if (c == 0x80 || c == 0xFF || i + 1 >= s.size()) return false;
        unsigned char t = static_cast<unsigned char>(s[++i]);
        if (t < 0x40 || t == 0x7F || t == 0xFF) return false;
    }
    return true;
}

CsvEncoding encodingOf(const std::string& s) {
    if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) return CSV_UTF8_BOM;
    bool ascii = true;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) return CSV_ASCII;
    if (validUtf8(s)) return CSV_UTF8;  // Chinese GBK text is almost never valid UTF-8
    if (validGbk(s)) return CSV_GBK;
    return CSV_UNKNOWN;
}

// ---- one row -------------------------------------------------------------------
struct Failure {
    int code = 0;
    int column = 0;
};

struct Row {
    std::string cells[CELLS + 1];
    int count = 0;
};

Failure split(const std::string& line, Row* row) {
    size_t i = 0;
    int column = 0;
    while (i < line.size()) {
        if (column >= CELLS) return {TOO_MANY_CELLS, column};
        std::string& cell = row->cells[column];
        bool quoted = line[i] == '"';
        if (quoted) ++i;
        for (;;) {
            if (i >= line.size()) {
                if (quoted) return {BAD_QUOTE, column};
                break;
            }
            char ch = line[i];
            if (quoted && ch == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    i += 2;
                } else {
                    ++i;
                    if (i < line.size() && line[i] != ',') return {BAD_QUOTE, column};
                    break;
                }
            } else if (!quoted && ch == ',') {
                break;
            } else {
                ++i;
            }
            if (ch == '\0') return {NUL_BYTE, column};
            if (cell.size() >= CELL_TEXT) return {CELL_TOO_LONG, column};
            cell += ch == '|' ? ';' : ch;
        }
        row->count = ++column;
        if (i < line.size()) ++i;
    }
    return {};
}

// The date-time of a time cell: 0 and its seconds count (0 when not
// positive or past 32 bits), or the code of its fault.
int readDateTime(const std::string& text, int32_t* seconds) {
    size_t length = text.size();
    if (length < 13) return BAD_TIME;
    size_t at[6];
    int found = 0;
    size_t from = 0;
    for (int step = 0; step < 6 && found == 0; ++step) {
        const char* wanted = step <= 1 ? "-/" : step == 2 ? " " : step <= 4 ? ":" : "";
        size_t pos = length;
        for (size_t i = from; i < length && step < 5; ++i)
            if (text[i] != '\0' && std::strchr(wanted, text[i]) != nullptr) {
                pos = i;
                break;
            }
        if (pos == length && step < 4) return BAD_TIME;
        if (step == 0 && pos != 4) return BAD_TIME;
        if (step > 0 && (pos - (at[step - 1] + 1) < 1 || pos - (at[step - 1] + 1) > 2)) return BAD_TIME;
        at[step] = pos;
        if (pos == length) found = step + 1;
        from = pos + 1;
    }
    if (found == 0) return BAD_TIME;  // a third colon where the end belongs
    int part[6] = {0, 0, 0, 0, 0, 0};
    from = 0;
    for (int k = 0; k < found; ++k) {
        for (size_t i = from; i < at[k] && text[i] >= '0' && text[i] <= '9'; ++i) part[k] = part[k] * 10 + (text[i] - '0');
        from = at[k] + 1;
    }
    static const int low[6] = {1970, 1, 1, 0, 0, 0}, high[6] = {2038, 12, 31, 24, 60, 60};
    static const int codes[6] = {YEAR, MONTH, DAY, HOUR, MINUTE, MINUTE};
    for (int k = 0; k < 6; ++k)
        if (part[k] < low[k] || part[k] > high[k]) return codes[k];
    std::tm parts{};
    parts.tm_year = part[0] - 1900;
    parts.tm_mon = part[1] - 1;
    parts.tm_mday = part[2];
    parts.tm_hour = part[3];
    parts.tm_min = part[4];
    parts.tm_sec = part[5];
    parts.tm_isdst = 0;  // standard time, as the library counts
    std::time_t t = std::mktime(&parts);
    long long count = t == static_cast<std::time_t>(-1) ? -1 : static_cast<long long>(t);
    *seconds = count > 0 && count <= INT32_MAX ? static_cast<int32_t>(count) : 0;
    return 0;
}

Failure checkDataRow(const std::string& line, const int* map) {
    Row row;
    int32_t times[3] = {0, 0, 0};
    // Time cells are checked as they are reached: split first, then walk
    // the cells in order, which finds the same first fault.
    Failure f = split(line, &row);
    int reached = f.code != 0 ? f.column : row.count;
    for (int column = 0; column < reached; ++column) {
        for (int k = 0; k < 3; ++k) {
            if (map[timeKeys[k]] != column) continue;
            int code = readDateTime(row.cells[column], &times[k]);
            if (code != 0) return {code, column};
        }
    }
    if (f.code != 0) return f;
    for (int k = 0; k < 3; ++k)
        if (times[k] <= 0) return {BAD_TIME, map[timeKeys[k]]};
    if (times[1] < times[0]) return {END_BEFORE_BEGIN, map[KEY_END]};
    if (times[1] == times[0]) return {END_IS_BEGIN, map[KEY_END]};
    return {};
}

}  // namespace

CsvCheck checkWhiteListCsv(const std::string& bytes) {
    CsvCheck check;
    check.encoding = encodingOf(bytes);
    size_t at = 0;
    for (int lineNumber = 1; at < bytes.size(); ++lineNumber) {
        size_t end = bytes.find('\n', at);
        bool hasEnd = end != std::string::npos;
        std::string line = bytes.substr(at, hasEnd ? end - at : std::string::npos);
        at = hasEnd ? end + 1 : bytes.size();
        if (hasEnd && !line.empty() && line.back() == '\r') line.pop_back();
        Failure f;
        if (line.size() > LINE_TEXT) f = {LINE_TOO_LONG, 0};
        if (lineNumber == 1) {
            Row row;
            if (f.code == 0) f = split(line, &row);
            if (f.code != 0) {
                check.headerFaulty = true;
                check.faults.push_back({lineNumber, message(f.code, lineNumber, f.column)});
                break;
            }
            for (int column = 0; column < row.count; ++column) {
                check.headerCells.push_back(row.cells[column]);
                bool known = false;
                for (const auto& word : headerWords) {
                    if (row.cells[column] != word.text) continue;
                    check.headerColumn[word.key] = column;
                    known = true;
                    break;
                }
                if (!known) check.unknownHeaderColumns.push_back(column);
            }
            continue;
        }
        ++check.dataRows;
        if (f.code == 0) f = checkDataRow(line, check.headerColumn);
        if (f.code != 0) check.faults.push_back({lineNumber, message(f.code, lineNumber, f.column)});
    }
    return check;
}

bool describeCsvCheck(const CsvCheck& check, std::vector<std::string>* lines) {
    auto add = [lines](const std::string& text) { lines->push_back(text); };
    bool good = check.faults.empty();
    switch (check.encoding) {
    case CSV_ASCII: add("encoding: ASCII only (reads alike as GBK)"); break;
    case CSV_GBK: add("encoding: GBK (as the library expects)"); break;
    case CSV_UTF8:
        add("encoding: UTF-8 - the library reads GBK: Chinese header words are not recognised and Chinese");
        add("          texts reach the camera garbled; save the file as GBK (Excel: \"CSV (Comma delimited)\")");
        good = false;
        break;
    case CSV_UTF8_BOM:
        add("encoding: UTF-8 with a byte-order mark (Excel's \"CSV UTF-8\") - the library reads GBK: the");
        add("          first header word and Chinese header words are not recognised, and rows then fail at");
        add("          column \"e\"; save the file as GBK (Excel: \"CSV (Comma delimited)\")");
        good = false;
        break;
    case CSV_UNKNOWN: add("encoding: neither GBK nor UTF-8 - save the file as GBK"); good = false; break;
    }
    if (!check.headerFaulty) {
        std::string found = "header:";
        for (int k = 0; k < 10; ++k) {
            int column = check.headerColumn[k];
            if (column == EMPTY_CELL) continue;
            char text[64];
            std::snprintf(text, sizeof text, " %s=%c", csvKeyNames[k], static_cast<char>('A' + column));
            found += text;
        }
        add(found + (check.headerColumn[0] == 0 && check.headerCells.size() > 0 &&
                             check.headerCells[0] != "userId" && check.headerCells[0] != "用户ID"
                         ? "  (userId taken from column A, which names no key)"
                         : ""));
        for (int k : timeKeys)
            if (check.headerColumn[k] == EMPTY_CELL) {
                add(std::string("missing required column: ") + csvKeyNames[k] +
                    " (every row fails at column \"e\", the converter's letter for a column the header lacks)");
                good = false;
            }
        if (check.headerColumn[2] == EMPTY_CELL) add("warning: no carPlate column - every plate field stays empty");
        for (int column : check.unknownHeaderColumns) {
            char text[64];
            std::snprintf(text, sizeof text, "column %c is no header word, ignored: ", static_cast<char>('A' + column));
            bool printable = check.encoding == CSV_ASCII || check.encoding == CSV_GBK;
            add(text + (printable ? "\"" + check.headerCells[static_cast<size_t>(column)] + "\"" : std::string("(not GBK)")));
        }
    }
    for (const CsvFault& f : check.faults) add("faulty row: " + f.message);
    char summary[160];
    std::snprintf(summary, sizeof summary, "%d data row(s), %d faulty%s: %s", check.dataRows,
                  static_cast<int>(check.faults.size()) - (check.headerFaulty ? 1 : 0),
                  check.headerFaulty ? ", the header row is faulty (no data row checked)" : "",
                  good ? "OK, the library converts this file" : "NOT OK");
    add(summary);
    return good;
}
