// CSV white lists into the camera's text form.
#ifndef DURIRERA_CONVERT_H
#define DURIRERA_CONVERT_H

#include <cstdint>

enum {
    WHITELIST_CELLS = 36,
    WHITELIST_CELL_SIZE = 50,
    WHITELIST_KEYS = 10,
    WHITELIST_LINE_SIZE = 1024,
    WHITELIST_ERROR_SIZE = 100
};

enum WhiteListKey {
    KEY_USER_ID = 0,
    KEY_USER_NAME,
    KEY_CAR_PLATE,
    KEY_PHONE_NUMBER,
    KEY_USER_ADDRESS,
    KEY_CAR_TYPE,
    KEY_BEGIN,
    KEY_END,
    KEY_CHANGE_TIME,
    KEY_CARD_ID
};

// The state of one conversion: cells of the row, the column map and the
// row's three time values.
struct WhiteListRowTable {
    char cells[WHITELIST_CELLS + 1][WHITELIST_CELL_SIZE];  // cell 36 stays empty
};
struct WhiteListColumnMap {
    int column[WHITELIST_KEYS];
};
struct WhiteListConversion {
    WhiteListRowTable rows;
    WhiteListColumnMap map;
    int32_t timeValue[3];  // begin, end, changeTime; 0 = not given
};

void resetWhiteListConversion(WhiteListConversion* c);

// 0, -1 (file errors), -100 (a row failed; errorText names line and column).
// errorText may be null, else holds at least 100 bytes.
int convertWhiteListFile(const char* csvPath, const char* txtPath, char* errorText);
// line without its line end; outputLine[1024] receives the text without
// line end. 0 or the row's code.
int convertWhiteListRow(WhiteListConversion* c, const char* line, char* outputLine, int rowIndex,
                        char* errorText);
int checkDateTimeShape(const char* text);  // 1 or 0
// 0, or -2..-6; cell[50] receives the normalised text.
int parseDateTime(const char* text, char* cell, int32_t* seconds);
void formatWhiteListError(int code, int rowNumber, int columnIndex, char* errorText);

#endif
