// The CSV row converter on arbitrary lines: the input up to its first LF is
// the header, the rest one data row (NUL bytes included). Nothing may be
// written past a cell, the output line or the message buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "whitelist/convert.h"

static void checkFits(const char* text, size_t size) {
    if (std::memchr(text, '\0', size) == nullptr) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* lf = static_cast<const char*>(std::memchr(bytes, '\n', size));
    size_t headerLength = lf != nullptr ? static_cast<size_t>(lf - bytes) : size;
    std::string header(bytes, headerLength);
    std::string row = lf != nullptr ? std::string(lf + 1, size - headerLength - 1) : std::string();

    WhiteListConversion c;
    resetWhiteListConversion(&c);
    char out[WHITELIST_LINE_SIZE];
    char error[WHITELIST_ERROR_SIZE];
    // The NUL-terminated form stops at a NUL, as a C caller's line would.
    int code = convertWhiteListRow(&c, header.c_str(), out, 0, error);
    if (code == 0) checkFits(out, sizeof out);
    if (code != 0) checkFits(error, sizeof error);
    code = convertWhiteListRowBytes(&c, row.data(), row.size(), out, 1, error);
    if (code == 0) checkFits(out, sizeof out);
    if (code != 0) checkFits(error, sizeof error);
    if (code > 0 || (code < -17 && code != -100)) std::abort();

    // The date-time reader on the row as one cell.
    std::string cell = row.substr(0, WHITELIST_CELL_SIZE - 1);
    char normalised[WHITELIST_CELL_SIZE];
    int32_t seconds = 0;
    int shape = checkDateTimeShape(cell.c_str());
    int parsed = parseDateTime(cell.c_str(), normalised, &seconds);
    if ((shape == 1) != (parsed != WHITELIST_BAD_TIME)) std::abort();
    if (parsed == 0 && (std::strlen(normalised) != 19 || seconds < 0)) std::abort();
    return 0;
}
