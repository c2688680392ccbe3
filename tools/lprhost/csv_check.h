// lprhost: the report of a white-list CSV check.
//
// The verdict and the message are the library's own (zezavaCheckWhiteList:
// the upload's conversion, stopping at the first faulty row). What the host
// adds is the file's encoding: the library reads GBK, and a file saved as
// UTF-8 (Excel's "CSV UTF-8" puts a byte-order mark in front) loses its
// Chinese header words and texts, which the operator is told how to mend.
#ifndef LPRHOST_CSV_CHECK_H
#define LPRHOST_CSV_CHECK_H

#include <string>
#include <vector>

enum CsvEncoding {
    CSV_ASCII,     // only 7-bit bytes: GBK and UTF-8 read it alike
    CSV_GBK,       // what the library expects
    CSV_UTF8,      // UTF-8 without a byte-order mark
    CSV_UTF8_BOM,  // UTF-8 with a byte-order mark (Excel's "CSV UTF-8")
    CSV_UNKNOWN    // neither valid GBK nor valid UTF-8
};

CsvEncoding csvEncodingOf(const std::string& bytes);

// The report as lines (GBK texts, ASCII words) for the library's result
// and message and the file's encoding; true when the library converts the
// file and its encoding is one the library reads as meant.
bool describeCsvCheck(int result, const std::string& message, CsvEncoding encoding, std::vector<std::string>* lines);

#endif
