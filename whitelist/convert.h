// CSV white lists into the camera's text form.
//
// Input: a CSV file read line by line (LF or CR LF); line 1 is the header,
// every later line one vehicle. Output: the header line with the ten keys
// in fixed order, each followed by '|', then one line per vehicle with the
// ten fields joined by '|' and the three times normalised to
// YYYY-MM-DD hh:mm:ss. Every output line ends in CR LF on every platform.
// The first faulty row stops the conversion; the lines before it stay.
//
// Row codes (convertWhiteListRow; the file conversion turns each into
// -100, and its message names the line and, where it has one, the column):
//   -2 year outside 1970-2038            -3 month outside 1-12
//   -4 day outside 1-31                  -5 hour outside 0-24
//   -6 minute or second outside 0-60     -8 end earlier than begin
//   -9 end equal to begin (line only)
//  -12 a time cell of the wrong shape, empty or missing, or whose seconds
//      count is not positive or does not fit 32 bits. A time key that the
//      header does not name stands at column index 36 (letter 'e').
// Rows the buffers cannot hold are refused, never cut, header included:
//  -13 a line over 1,023 bytes (its line end not counted; line only)
//  -14 more than 36 cells (line only)
//  -15 a cell over 49 bytes after unquoting (line and column)
//  -16 a quoted cell without its closing quote, or a closing quote followed
//      by anything but a comma or the line's end (line and column)
//  -17 a NUL byte in a cell (line and column)
//
// No state is shared between conversions: each one keeps its cells, column
// map and time values in a WhiteListConversion of its own.
#ifndef DURIRERA_CONVERT_H
#define DURIRERA_CONVERT_H

#include <cstddef>
#include <cstdio>
#include <cstdint>

enum {
    WHITELIST_CELLS = 36,
    WHITELIST_CELL_SIZE = 50,  // 49 bytes of text and a NUL
    WHITELIST_EMPTY_CELL = 36,
    WHITELIST_KEYS = 10,
    WHITELIST_LINE_SIZE = 1024,  // lines of at most 1,023 bytes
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

enum WhiteListResult {
    WHITELIST_OK = 0,
    WHITELIST_FILE_ERROR = -1,  // convertWhiteListFile: a file could not be used
    // A time cell with one part out of its range.
    WHITELIST_YEAR = -2,
    WHITELIST_MONTH = -3,
    WHITELIST_DAY = -4,
    WHITELIST_HOUR = -5,
    WHITELIST_MINUTE = -6,
    // The row's end time against its begin time.
    WHITELIST_END_BEFORE_BEGIN = -8,
    WHITELIST_END_IS_BEGIN = -9,
    WHITELIST_BAD_TIME = -12,  // a time cell that is empty or no date and time
    // The row's shape: its bytes, cells and quotes.
    WHITELIST_LINE_TOO_LONG = -13,
    WHITELIST_TOO_MANY_CELLS = -14,
    WHITELIST_CELL_TOO_LONG = -15,
    WHITELIST_BAD_QUOTE = -16,
    WHITELIST_NUL_BYTE = -17,
    WHITELIST_ROW_FAILED = -100  // convertWhiteListFile: a row failed its checks
};

// The cells of the row being converted; cell 36 always stays empty.
struct WhiteListRowTable {
    char cells[WHITELIST_CELLS + 1][WHITELIST_CELL_SIZE];
};
// The column of each key, learnt from the header (userId defaults to
// column 0, the others to the empty cell 36).
struct WhiteListColumnMap {
    int column[WHITELIST_KEYS];
};
// The state of one conversion.
struct WhiteListConversion {
    WhiteListRowTable rows;
    WhiteListColumnMap map;
    int32_t timeValue[3];  // begin, end, changeTime; 0 = not given
};

// Clears the cells, sets the map to its defaults and the times to 0.
void resetWhiteListConversion(WhiteListConversion* c);

// Converts csvPath into txtPath (created or truncated). errorText may be
// null, else holds at least 100 bytes; each message replaces its text.
//  0 every line converted (an empty CSV gives an empty .txt);
// -1 "非csv文件" (no ".csv" anywhere in csvPath, case-sensitive),
//    "txt 文件打开错误" (txtPath not created), "csv 文件打开错误" (csvPath
//    not opened, or no ordinary file: a FIFO or a device is never read;
//    the empty .txt stays), "txt 文件写入错误" (a line or the
//    close of the .txt failed: the disk is full or the file went away; each
//    short line was also reported on the console as "no write ! error:%d");
// -100 a row failed (the message names it); the .txt keeps the lines before.
int convertWhiteListFile(const char* csvPath, const char* txtPath, char* errorText);
// As convertWhiteListFile, into a file the caller has created (csvPath is
// not checked for ".csv"); out is closed here whatever the result.
int convertWhiteListInto(const char* csvPath, FILE* out, char* errorText);
// Converts csvPath as convertWhiteListFile does, line by line with the same
// checks and messages, but writes nothing: 0, -1 "非csv文件" or
// "csv 文件打开错误", or -100 with the faulty row's message.
int checkWhiteListFile(const char* csvPath, char* errorText);

// Converts one line (NUL-terminated, without its line end) of the file;
// rowIndex is the zero-based line number (0 = the header). On 0 the
// output line (without line end) is in outputLine[1024]; otherwise the
// row's code is returned and its message written to errorText (may be null).
int convertWhiteListRow(WhiteListConversion* c, const char* line, char* outputLine, int rowIndex, char* errorText);
// The same for a line of length bytes that may hold NUL bytes.
int convertWhiteListRowBytes(WhiteListConversion* c, const char* line, size_t length, char* outputLine, int rowIndex,
                             char* errorText);

// 1 when the text has the shape of a date-time (see convert_time.cpp).
int checkDateTimeShape(const char* text);
// Reads a date-time of that shape: 0 with the normalised text in cell[50]
// and the seconds count (0 when it is not positive or does not fit 32
// bits) in *seconds; else -2..-6 for a number out of range, -12 for a text
// without the shape.
int parseDateTime(const char* text, char* cell, int32_t* seconds);
// Writes the message of a row code into errorText[100] (nothing when it is
// null); rowNumber is rowIndex + 1, the letter is 'A' + columnIndex.
void formatWhiteListError(int code, int rowNumber, int columnIndex, char* errorText);

#endif
