// lprhost: the report of a white-list CSV check (see csv_check.h).
#include "csv_check.h"

#include "DURIRera.h"

namespace {

// Judges a file's encoding from its bytes alone, then turns that and the library's result into
// report lines and one verdict. csvEncodingOf tries the byte-order mark, pure ASCII, validUtf8 and
// validGbk in that order; the two validators give up at the first sequence that does not fit.
// describeCsvCheck appends to the caller's vector and returns false when either the result or the
// encoding speaks against the file.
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
        // 0x80 and 0xFF begin no pair, and a lead byte at the very end has no partner; the size
        // test also keeps the read below inside the text.
        if (c == 0x80 || c == 0xFF || i + 1 >= s.size()) return false;
        unsigned char t = static_cast<unsigned char>(s[++i]);
        if (t < 0x40 || t == 0x7F || t == 0xFF) return false;
    }
    return true;
}

}  // namespace

CsvEncoding csvEncodingOf(const std::string& s) {
    // Tested first because the mark is itself valid UTF-8 and would otherwise count as CSV_UTF8. A
    // text shorter than three bytes simply compares unequal.
    if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) return CSV_UTF8_BOM;
    bool ascii = true;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) return CSV_ASCII;
    // Must precede the GBK test, since UTF-8 bytes can also pass as GBK pairs. D6 D0 fails here,
    // D0 being no trail byte, and then passes validGbk as one pair.
    if (validUtf8(s)) return CSV_UTF8;  // Chinese GBK text is almost never valid UTF-8
    if (validGbk(s)) return CSV_GBK;
    return CSV_UNKNOWN;
}

bool describeCsvCheck(int result, const std::string& message, CsvEncoding encoding, std::vector<std::string>* lines) {
    auto add = [lines](const std::string& text) { lines->push_back(text); };
    bool good = result == DURIRERA_OK;
    switch (encoding) {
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
    case CSV_UNKNOWN:
        add("encoding: neither GBK nor UTF-8 - save the file as GBK");
        good = false;
        break;
    }
    switch (result) {
    case DURIRERA_OK: break;
    case DURIRERA_E_WHITELIST_ROW:
        // The library stops at the first faulty row; the rows after it are
        // checked once it is mended.
        add("faulty row: " + message);
        break;
    case DURIRERA_E_WHITELIST_TYPE: add("not a CSV: the path holds no \".csv\""); break;
    default:
        add("cannot be converted: " +
            (message.empty() ? std::string("no such file, or the path is too long") : message));
        break;
    }
    add(good ? "OK, the library converts this file" : "NOT OK");
    return good;
}
