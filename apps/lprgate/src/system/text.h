// lprgate: texts between the library (GBK) and the web (UTF-8). One small
// file so that another system's conversion can take its place.
#ifndef LPRGATE_TEXT_H
#define LPRGATE_TEXT_H

#include <string>

// Bytes that do not convert become U+FFFD (to UTF-8) or '?' (to GBK).
std::string gbkToUtf8(const std::string& gbk);
std::string utf8ToGbk(const std::string& utf8);
// True when text is well-formed UTF-8.
bool isUtf8(const std::string& text);

#endif
