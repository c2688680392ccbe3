// One line of a CSV white list: cells, header words, checks, output line.
//
// Cells are split at commas from the left. A cell that begins with '"' runs
// to the next quote that is not doubled ("" stands for one quote, commas
// belong to the cell) and must be followed by a comma or the line's end;
// any other cell runs to the next comma. A comma at the very end of the
// line opens no further cell. '|' is the output separator, so every '|' of
// a cell becomes ';'. Nothing is trimmed.
#include <cstdio>
#include <cstring>

#include "whitelist/convert.h"

namespace {

struct HeaderWord {
    const char* text;
    int key;
};

// The Chinese and English header words of the ten keys.
const HeaderWord headerWords[] = {
    {"用户ID", KEY_USER_ID},       {"userId", KEY_USER_ID},
    {"用户名", KEY_USER_NAME},     {"userName", KEY_USER_NAME},
    {"车牌号码", KEY_CAR_PLATE},   {"carPlate", KEY_CAR_PLATE},
    {"手机号", KEY_PHONE_NUMBER},  {"phoneNumber", KEY_PHONE_NUMBER},
    {"房号", KEY_USER_ADDRESS},    {"userAddress", KEY_USER_ADDRESS},
    {"车辆类别", KEY_CAR_TYPE},    {"carType", KEY_CAR_TYPE},
    {"开始时间", KEY_BEGIN},       {"begin", KEY_BEGIN},
    {"结束时间", KEY_END},         {"end", KEY_END},
    {"变更时间", KEY_CHANGE_TIME}, {"changeTime", KEY_CHANGE_TIME},
    {"卡号", KEY_CARD_ID},         {"cardID", KEY_CARD_ID},
};

// The English key of each position, in output order.
const char* const keyNames[WHITELIST_KEYS] = {"userId",  "userName", "carPlate", "phoneNumber", "userAddress",
                                              "carType", "begin",    "end",      "changeTime",  "cardID"};

const int timeKeys[3] = {KEY_BEGIN, KEY_END, KEY_CHANGE_TIME};

struct Failure {
    int code;
    int column;
};

// Appends text and a separator (0 for none) to out at *used; the output
// line always fits: ten cells of 49 bytes and ten separators.
void appendField(char* out, size_t* used, const char* text, char separator) {
    size_t n = std::strlen(text);
    std::memcpy(out + *used, text, n);
    *used += n;
    if (separator != 0) out[(*used)++] = separator;
    out[*used] = '\0';
}

// The time key at a column, or -1.
int timeSlotOfColumn(const WhiteListConversion* c, int column) {
    for (int k = 0; k < 3; ++k)
        if (c->map.column[timeKeys[k]] == column) return k;
    return -1;
}

// Checks a cell of a data row as it is reached; a time cell is replaced by
// its normalised text.
int checkDataCell(WhiteListConversion* c, int column) {
    int slot = timeSlotOfColumn(c, column);
    if (slot < 0) return 0;
    char* cell = c->rows.cells[column];
    if (checkDateTimeShape(cell) != 1) return WHITELIST_BAD_TIME;
    char normalised[WHITELIST_CELL_SIZE];
    int32_t seconds = 0;
    int code = parseDateTime(cell, normalised, &seconds);
    if (code != 0) return code;
    std::memcpy(cell, normalised, sizeof normalised);
    c->timeValue[slot] = seconds;
    return 0;
}

// Splits the line into the row table; data cells are checked on the way.
// 0, or the first failure with its column.
Failure splitLine(WhiteListConversion* c, const char* line, size_t length, bool dataRow, int* cellCount) {
    size_t i = 0;
    int column = 0;
    *cellCount = 0;
    while (i < length) {
        if (column >= WHITELIST_CELLS) return {WHITELIST_TOO_MANY_CELLS, column};
        char* cell = c->rows.cells[column];
        size_t n = 0;
        bool quoted = line[i] == '"';
        if (quoted) ++i;
        for (;;) {
            if (i >= length) {
                if (quoted) return {WHITELIST_BAD_QUOTE, column};
                break;
            }
            char ch = line[i];
            if (quoted && ch == '"') {
                if (i + 1 < length && line[i + 1] == '"') {
                    i += 2;
                } else {
                    ++i;  // the closing quote
                    if (i < length && line[i] != ',') return {WHITELIST_BAD_QUOTE, column};
                    break;
                }
            } else if (!quoted && ch == ',') {
                break;
            } else {
                ++i;
            }
            if (ch == '\0') return {WHITELIST_NUL_BYTE, column};
            if (n + 1 >= WHITELIST_CELL_SIZE) return {WHITELIST_CELL_TOO_LONG, column};
            cell[n++] = ch == '|' ? ';' : ch;
        }
        cell[n] = '\0';
        ++column;
        *cellCount = column;
        if (dataRow) {
            int code = checkDataCell(c, column - 1);
            if (code != 0) return {code, column - 1};
        }
        if (i < length) ++i;  // the comma; one at the very end opens nothing
    }
    return {0, 0};
}

void clearRow(WhiteListConversion* c) {
    std::memset(&c->rows, 0, sizeof c->rows);
    for (int32_t& t : c->timeValue) t = 0;
}

void convertHeader(WhiteListConversion* c, int cellCount, char* outputLine) {
    for (int k = 0; k < WHITELIST_KEYS; ++k) c->map.column[k] = k == KEY_USER_ID ? 0 : WHITELIST_EMPTY_CELL;
    for (int column = 0; column < cellCount; ++column) {
        char* cell = c->rows.cells[column];
        for (const HeaderWord& word : headerWords) {
            if (std::strcmp(cell, word.text) != 0) continue;
            c->map.column[word.key] = column;  // a later column wins
            std::snprintf(cell, WHITELIST_CELL_SIZE, "%s", keyNames[word.key]);
            break;
        }
    }
    size_t used = 0;
    outputLine[0] = '\0';
    for (int k = 0; k < WHITELIST_KEYS; ++k) appendField(outputLine, &used, c->rows.cells[c->map.column[k]], '|');
}

Failure checkTimes(const WhiteListConversion* c) {
    for (int k = 0; k < 3; ++k)
        if (c->timeValue[k] <= 0) return {WHITELIST_BAD_TIME, c->map.column[timeKeys[k]]};
    if (c->timeValue[1] < c->timeValue[0]) return {WHITELIST_END_BEFORE_BEGIN, c->map.column[KEY_END]};
    if (c->timeValue[1] == c->timeValue[0]) return {WHITELIST_END_IS_BEGIN, c->map.column[KEY_END]};
    return {0, 0};
}

}  // namespace

void resetWhiteListConversion(WhiteListConversion* c) {
    clearRow(c);
    for (int k = 0; k < WHITELIST_KEYS; ++k) c->map.column[k] = k == KEY_USER_ID ? 0 : WHITELIST_EMPTY_CELL;
}

void formatWhiteListError(int code, int rowNumber, int columnIndex, char* errorText) {
    if (errorText == nullptr) return;
    const char* format;
    switch (code) {
    case WHITELIST_YEAR: format = "第%d行第%c列 年份错了\n"; break;
    case WHITELIST_MONTH: format = "第%d行第%c列 月份错了\n"; break;
    case WHITELIST_DAY: format = "第%d行第%c列 日期错了\n"; break;
    case WHITELIST_HOUR: format = "第%d行第%c列 小时错了\n"; break;
    case WHITELIST_MINUTE: format = "第%d行第%c列 分钟错了\n"; break;
    case WHITELIST_END_BEFORE_BEGIN: format = "第%d行 结束时间 < 开始时间\n"; break;
    case WHITELIST_END_IS_BEGIN: format = "第%d行 结束时间 = 开始时间\n"; break;
    case WHITELIST_BAD_TIME: format = "第%d行第%c列 日期错误或格式错误或日期不能为空\n"; break;
    case WHITELIST_LINE_TOO_LONG: format = "第%d行 超过1023字节\n"; break;
    case WHITELIST_TOO_MANY_CELLS: format = "第%d行 超过36列\n"; break;
    case WHITELIST_CELL_TOO_LONG: format = "第%d行第%c列 超过49字节\n"; break;
    case WHITELIST_BAD_QUOTE: format = "第%d行第%c列 引号不成对\n"; break;
    case WHITELIST_NUL_BYTE: format = "第%d行第%c列 含有空字节\n"; break;
    default: format = "第%d行 错误\n"; break;
    }
    char letter = static_cast<char>('A' + columnIndex);
    // The messages without a column have no %c; the extra argument is unused.
    std::snprintf(errorText, WHITELIST_ERROR_SIZE, format, rowNumber, letter);
}

int convertWhiteListRowBytes(WhiteListConversion* c, const char* line, size_t length, char* outputLine, int rowIndex,
                             char* errorText) {
    outputLine[0] = '\0';
    if (length > WHITELIST_LINE_SIZE - 1) {
        formatWhiteListError(WHITELIST_LINE_TOO_LONG, rowIndex + 1, 0, errorText);
        return WHITELIST_LINE_TOO_LONG;
    }
    clearRow(c);
    bool dataRow = rowIndex > 0;
    int cellCount = 0;
    Failure failure = splitLine(c, line, length, dataRow, &cellCount);
    if (failure.code == 0 && dataRow) failure = checkTimes(c);
    if (failure.code != 0) {
        formatWhiteListError(failure.code, rowIndex + 1, failure.column, errorText);
        clearRow(c);
        return failure.code;
    }
    if (!dataRow) {
        convertHeader(c, cellCount, outputLine);
    } else {
        size_t used = 0;
        for (int k = 0; k < WHITELIST_KEYS; ++k)
            appendField(outputLine, &used, c->rows.cells[c->map.column[k]], k + 1 < WHITELIST_KEYS ? '|' : 0);
    }
    clearRow(c);
    return 0;
}

int convertWhiteListRow(WhiteListConversion* c, const char* line, char* outputLine, int rowIndex, char* errorText) {
    return convertWhiteListRowBytes(c, line, std::strlen(line), outputLine, rowIndex, errorText);
}
