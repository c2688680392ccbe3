// lprhost: checks a white-list CSV before it is uploaded.
//
// An application sees only the library's public header, and the library
// converts a CSV only as part of an upload to a camera, stops at the first
// faulty row and puts its message in the log. So the host carries its own
// checker: it reads the file as the library's converter does (cells, header
// words, date-times, limits), but goes on past a faulty row, names the
// encoding and the missing columns, and gives each faulty row the
// converter's own message (GBK, as the library logs it).
#ifndef LPRHOST_CSV_CHECK_H
#define LPRHOST_CSV_CHECK_H

#include <string>
#include <vector>

enum CsvEncoding {
    CSV_ASCII,        // only 7-bit bytes: GBK and UTF-8 read it alike
    CSV_GBK,          // what the library expects
    CSV_UTF8,         // UTF-8 without a byte-order mark
    CSV_UTF8_BOM,     // UTF-8 with a byte-order mark (Excel's "CSV UTF-8")
    CSV_UNKNOWN       // neither valid GBK nor valid UTF-8
};

struct CsvFault {
    int line;             // 1-based line of the file
    std::string message;  // the converter's message (GBK), without its line end
};

struct CsvCheck {
    CsvEncoding encoding = CSV_ASCII;
    int headerColumn[10] = {0, 36, 36, 36, 36, 36, 36, 36, 36, 36};  // per key, 36: not named
    std::vector<int> unknownHeaderColumns;  // header cells that are no header word
    std::vector<std::string> headerCells;   // the header's cells as they stand
    int dataRows = 0;
    bool headerFaulty = false;  // the header row itself failed: no data row was checked
    std::vector<CsvFault> faults;
};

// The ten keys in output order (userId .. cardID).
extern const char* const csvKeyNames[10];

// Checks the bytes of a CSV file.
CsvCheck checkWhiteListCsv(const std::string& bytes);

// The report of a check as lines (GBK texts, ASCII words); true when the
// file converts without a fault.
bool describeCsvCheck(const CsvCheck& check, std::vector<std::string>* lines);

#endif
